#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/worker_control.h"

namespace quendel {

// The byte written over the whole file in each pass, in pass order.
inline constexpr std::array<std::uint8_t, 5> kShredPasses = {0x00, 0xFF, 0x00, 0xF0, 0x0F};
// The names a file takes in its own folder: while it is overwritten, and just before it goes.
inline constexpr const char* kShredWorkName = "$temp.tmp";
inline constexpr const char* kShredLastName = "$000000.tmp";

// What became of one file given to the shredder.
struct ShredFileResult {
    enum class Outcome {
        Shredded,   // overwritten five times and deleted
        LeftAsWork, // renamed to "$temp.tmp" but not finished (a failure or a stop); still there
        Refused,    // not touched: cannot be renamed, or not a file the shredder may overwrite
        Passed,     // a folder or a symbolic link: passed over (message set when it became one during the run)
        NotReached, // the run ended before it
    };
    std::string path;
    Outcome outcome = Outcome::NotReached;
    std::string message;    // why it was refused or left, naming the file
    std::string deletedAs;  // the name it was deleted under when shredded
    std::uint64_t length = 0;
};

struct ShredReport {
    std::vector<ShredFileResult> files; // in the order given
    bool stopped = false;               // a stop request ended the run
    std::size_t Count(ShredFileResult::Outcome outcome) const;
    // The first refusal or failure, or empty.
    std::string FirstError() const;
};

// What the shredder tells its owner while it works. Every call comes on the shredding thread.
class ShredSink {
public:
    virtual ~ShredSink() = default;
    // The n-th of count files to shred (n from 1; folders and links are not counted).
    virtual void FileBegins(std::size_t /*n*/, std::size_t /*count*/, const std::string& /*path*/) {}
    // Pass 1..5 begins over length bytes.
    virtual void PassBegins(int /*pass*/, std::uint8_t /*value*/, std::uint64_t /*length*/) {}
    // written bytes of this pass are out (after each block).
    virtual void Written(std::uint64_t /*written*/, std::uint64_t /*length*/) {}
    // The pass's bytes are on the disk; the file is still "$temp.tmp" in its folder.
    virtual void PassDone(int /*pass*/, std::uint64_t /*written*/) {}
};

// Whether a file's old data may survive an overwrite in place: it lies on a copy-on-write
// file system (btrfs, ZFS, bcachefs) or on storage that is not rotational (flash). Returns
// the sentence to say once, or empty.
std::string SurvivingCopiesWarning(const std::vector<std::string>& paths);

// Of the paths given, those the shredder would overwrite: regular files, in the same order
// (folders, symbolic links and what cannot be looked at are left out).
std::vector<std::string> ShreddableFiles(const std::vector<std::string>& paths);

// Shreds the files in the order given, on the calling thread: each regular file is renamed
// to "$temp.tmp" in its folder (never over an existing file), overwritten over its whole
// length with each pass's byte, synced after every pass, renamed to "$000000.tmp" and
// deleted. When the folder already holds a "$000000.tmp", that one is kept and the file is
// deleted as "$temp.tmp". Folders and symbolic links are passed over; a file with more than
// one hard link is refused. The first refusal or failure ends the run, as does a stop asked
// of control (after the block being written); the files after it are not touched.
ShredReport ShredFiles(const std::vector<std::string>& paths, WorkerControl& control, ShredSink* sink = nullptr);

// The summary of a run in a few lines: what was shredded, what was left as "$temp.tmp" and
// why, what was refused or passed over once the run had begun, and what was not touched.
std::string ShredSummary(const ShredReport& report);

} // namespace quendel
