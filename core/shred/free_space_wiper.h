#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "util/worker_control.h"

namespace quendel {

// The byte written by each pass, in pass order; more passes cycle through them.
inline constexpr std::uint8_t kWipePassBytes[] = {0x00, 0xFF, 0x00, 0xF0, 0x0F};
std::uint8_t WipePassByte(int pass); // pass counted from 0

// Where a wipe stands, handed to the watcher after each write of the fill.
struct WipeProgress {
    int pass = 0;              // counted from 1
    int passes = 0;
    std::uint64_t written = 0; // bytes of fill written in this pass so far
    // The pass's whole: what it has written plus the room it may still write, measured again
    // at each write (the superuser may write the blocks held back for it too). It grows when
    // files are removed meanwhile and shrinks when others write, and is never below written.
    std::uint64_t total = 0;
};

// How far the pass has come, 0 to 100: written of total.
int WipePercent(const WipeProgress& progress);

// How a wipe ended.
struct WipeReport {
    enum class Outcome { Complete, Stopped, Failed };
    Outcome outcome = Outcome::Failed;
    int passesDone = 0;
    std::uint64_t bytesWiped = 0;   // fill written over all passes
    std::uint64_t lastPassBytes = 0;
    std::uint64_t leftFree = 0;     // free bytes still there when the last fill was complete
                                    // (blocks held back for the superuser or the file system)
    std::uint64_t tinyFiles = 0;    // small files made after the fill in the last pass
    std::string error;              // why it failed
};

// Overwrites the free space of the mounted file system that holds a folder, in passes:
// each pass fills it with files of the pass's byte until the file system is full, makes
// small files after that to take the file records and folder slots the fill left free (small
// deleted files live there on NTFS), flushes them to the disk and removes them again. The
// files live in a hidden folder of their own made in the given folder
// (".quendel-wipe.XXXXXX"); it is removed after each pass, on a stop and on a failure.
//
// The blocks a file system holds back for the superuser cannot be written by anyone else;
// leftFree in the report tells how much stayed unwritten.
class FreeSpaceWiper {
public:
    FreeSpaceWiper(std::filesystem::path folder, int passes);

    // Checks that the folder is a folder; an empty text when it is, else why not.
    static std::string CheckFolder(const std::filesystem::path& folder);

    // Runs the passes. control: stop request and overall progress (percent);
    // watch: called from this thread as the fill grows.
    WipeReport Run(WorkerControl& control, const std::function<void(const WipeProgress&)>& watch = {});

    // The size of the first writes of the fill; tests make it small.
    void SetBlockSize(std::size_t bytes) { blockSize_ = bytes; }

private:
    std::filesystem::path folder_;
    int passes_;
    std::size_t blockSize_ = 4u << 20;
};

// "Free space cleaned on MOUNTPOINT" and the bytes wiped, a note on what stayed unwritten.
std::string WipeSummary(const std::filesystem::path& folder, const WipeReport& report);

} // namespace quendel
