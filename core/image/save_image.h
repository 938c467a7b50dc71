#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/careful_read.h"
#include "disk/sector_source.h"
#include "util/worker_control.h"

namespace quendel {

// What to save as a raw image: a source (a device or an image file), the bytes of it to copy,
// and the file to write.
struct ImageRequest {
    std::string source;
    std::uint64_t offset = 0;             // first byte of the source to copy
    std::optional<std::uint64_t> length;  // bytes to copy; to the source's end when not given
    std::filesystem::path target;         // the image's final name, written exactly as given
    bool replace = false;                 // an existing file of that name may be replaced
};

// Why an image cannot be saved, in a sentence that names what it is about.
struct ImageFailure {
    std::string message;
    bool exists = false; // a file of the target's name is there and may not be replaced
};

// How a copy ended.
struct ImageReport {
    enum class Outcome { Complete, Stopped, Failed };
    Outcome outcome = Outcome::Failed;
    std::uint64_t bytes = 0;      // bytes of the image written (the whole image when complete)
    std::uint64_t zeroFilled = 0; // bytes the source would not give, written as zeros
    std::vector<ByteRange> unreadable; // those bytes as ranges of the image
    std::filesystem::path target;
    std::filesystem::path map;    // the list of unreadable ranges beside the image, or empty
    std::string error;            // why it failed
};

// The name of the list of unreadable ranges written beside an image: "disk1.dsk.unreadable.txt".
std::filesystem::path UnreadableMapPath(const std::filesystem::path& image);

// The question asked when the target's file system has less room than the image needs.
std::string InsufficientSpaceText(std::uint64_t imageBytes, std::uint64_t freeBytes);

// One line on how a copy ended: "Image complete: 1.41 Mb (1474560 bytes) written to
// disk1.dsk" and, when the source had unreadable sectors, how many bytes became zeros and
// where they are listed.
std::string ImageSummary(const ImageReport& report);

// A raw copy of a source's bytes into a new file. Open checks everything that can be
// checked before a byte is written: the source opens and holds the range, the target is
// neither the source nor on the volume or disk being copied, its folder exists, and a file
// of that name is only there when it may be replaced. Nothing is created until Run.
//
// Run copies in large blocks into a hidden temporary file beside the target and gives it
// the target's name only once every byte is written and on the disk; a stop or a write
// error removes the temporary file, so no incomplete image is ever left under the target's
// name. A block that cannot be read is read again in smaller pieces down to single sectors;
// what still fails is written as zeros and listed in NAME.unreadable.txt beside the image
// (ddrescue's mapfile format).
class ImageSaver {
public:
    static std::unique_ptr<ImageSaver> Open(const ImageRequest& request, ImageFailure& failure);
    // The same over a source opened by the caller; request.source is still the path that
    // the target is checked against.
    static std::unique_ptr<ImageSaver> Open(const ImageRequest& request, std::shared_ptr<SectorSource> source,
                                            ImageFailure& failure);

    // Bytes to copy.
    std::uint64_t Bytes() const { return length_; }
    // Room for the image on the target's file system (statvfs of its folder).
    std::uint64_t FreeSpace() const { return freeSpace_; }
    bool SpaceShort() const { return freeSpace_ < length_; }
    const ImageRequest& Request() const { return request_; }

    // Copies on the calling thread. Progress goes to control as a percentage; a stop asked
    // of it ends the copy at the next block, and the pause gate is passed between blocks.
    ImageReport Run(WorkerControl& control);

    // The block the copy reads and writes at a time.
    static constexpr std::size_t kBlockSize = 4 << 20;

private:
    ImageSaver() = default;

    ImageRequest request_;
    std::shared_ptr<SectorSource> source_;
    std::uint64_t length_ = 0;
    std::uint64_t freeSpace_ = 0;
};

} // namespace quendel
