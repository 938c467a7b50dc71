#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "disk/image_format.h"
#include "disk/sector_source.h"
#include "util/result.h"

namespace quendel {

// What an image says of itself. Texts the image does not hold are empty.
struct ImageInfo {
    ImageFormat format = ImageFormat::Raw;
    std::string variant;          // "EnCase 6", "dynamic", "fixed", "differencing", "monolithicSparse", "version 3"
    std::uint64_t virtualSize = 0; // bytes of the disk it holds
    std::uint32_t sectorSize = 512;
    std::vector<std::string> files;   // every file read: the segments or extents, then the parents'
    std::vector<std::string> parents; // parent (backing) images as found, the nearest first
    // Evidence files (E01): what the examiner entered at the acquisition, and the hashes of
    // the media data computed then (lower-case hex).
    std::string caseNumber;
    std::string evidenceNumber;
    std::string examiner;
    std::string description;
    std::string notes;
    std::string acquisitionDate; // as the image stores it ("2027-01-05T05:37:03" for EnCase)
    std::string md5;
    std::string sha1;
    bool incomplete = false; // segments are missing or cut short: what they held reads as failed
};

// A source read through an image library. The libraries keep a position and caches in each
// handle, so a handle must not be read by two threads at once; one source may be (the scan
// and an on-demand read of the window share it), and its reads take turns behind a lock.
class ImageSource : public SectorSource {
public:
    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) final;
    std::uint64_t Size() const final { return info_.virtualSize; }
    std::uint32_t SectorSize() const final { return info_.sectorSize; }
    std::string ErrorText(int error) const final;
    const ImageInfo* Image() const final { return &info_; }

protected:
    explicit ImageSource(ImageInfo info) : info_(std::move(info)) {}

    // Reads the whole buffer, which lies inside the disk, with the lock held. On a failure
    // returns how many bytes arrived first and an error number, with the library's words in
    // failure.
    virtual ReadResult ReadLocked(std::uint64_t offset, std::span<std::byte> buffer, std::string& failure) = 0;

private:
    ImageInfo info_;
    mutable std::mutex mutex_;
    std::string lastFailure_; // the library's words on the last read that failed; guarded by mutex_
};

// EnCase evidence files (E01) through libewf; the other segments (.E02, ...) are found beside
// the first. A chunk that fails its checksum, or lies in a segment that is missing, reads as a
// failed read (EIO) from its first sector on.
class EwfSource final : public ImageSource {
public:
    static Result<std::unique_ptr<SectorSource>> Open(const std::string& path);
    ~EwfSource() override;

private:
    struct Handle;
    EwfSource(std::unique_ptr<Handle> handle, ImageInfo info);
    ReadResult ReadLocked(std::uint64_t offset, std::span<std::byte> buffer, std::string& failure) override;
    std::unique_ptr<Handle> handle_;
};

// VHD and VHDX through libvhdi, a differencing disk with its parents.
class VhdiSource final : public ImageSource {
public:
    static Result<std::unique_ptr<SectorSource>> Open(const std::string& path);
    ~VhdiSource() override;

private:
    struct Chain;
    VhdiSource(std::unique_ptr<Chain> chain, ImageInfo info);
    ReadResult ReadLocked(std::uint64_t offset, std::span<std::byte> buffer, std::string& failure) override;
    std::unique_ptr<Chain> chain_;
};

// VMDK through libvmdk: a descriptor with its extent files, or a sparse extent with the
// descriptor inside; a child disk with its parents.
class VmdkSource final : public ImageSource {
public:
    static Result<std::unique_ptr<SectorSource>> Open(const std::string& path);
    ~VmdkSource() override;

private:
    struct Chain;
    VmdkSource(std::unique_ptr<Chain> chain, ImageInfo info);
    ReadResult ReadLocked(std::uint64_t offset, std::span<std::byte> buffer, std::string& failure) override;
    std::unique_ptr<Chain> chain_;
};

// qcow and qcow2 through libqcow, an overlay with its backing files.
class QcowSource final : public ImageSource {
public:
    static Result<std::unique_ptr<SectorSource>> Open(const std::string& path);
    ~QcowSource() override;

private:
    struct Chain;
    QcowSource(std::unique_ptr<Chain> chain, ImageInfo info);
    ReadResult ReadLocked(std::uint64_t offset, std::span<std::byte> buffer, std::string& failure) override;
    std::unique_ptr<Chain> chain_;
};

// The format of the file at path by its content; Raw for a block device, for a file of no
// other format, and for a path that cannot be read.
ImageFormat ProbeImageFormat(const std::string& path);

// Opens any path as the source it holds, read-only: a block device or a raw image as a
// FileSource, an image of one of the formats above through its library. The format is told
// by the file's content, never by its name. On failure the Error says why: when the path
// itself cannot be opened, code is the system's error number and text its message; when the
// image it holds cannot be read, code is 0 and text the whole sentence for the user, naming
// the image and carrying the library's words.
Result<std::unique_ptr<SectorSource>> OpenSource(const std::string& path);

namespace detail {

// The file a child image names as its parent, found as the image's tool would: a relative
// name beside the child, an absolute one where it says, and a Windows path (VHD parents
// "C:\vms\base.vhd" or ".\base.vhd") by its last part beside the child. Empty when none of
// the candidates exists.
std::string FindParentFile(const std::string& childPath, const std::string& storedName);

// The innermost message of a libyal error backtrace (the line that names the cause), without
// the name of the function that raised it and without the final full stop.
std::string CauseOfBacktrace(const std::string& backtrace);

} // namespace detail

} // namespace quendel
