#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/careful_read.h"
#include "disk/recognize.h"

namespace quendel {

// What a scan found and met: how it ended, what it listed, and the damage on the way.
struct ScanReport {
    enum class Outcome : std::uint8_t {
        Complete, // walked to the end
        Stopped,  // asked to stop; what was found until then has been delivered
        Failed,   // could not go on (the root cannot be read, an error of the program)
    };
    Outcome outcome = Outcome::Complete;
    std::string error; // why it failed

    FileSystemType fileSystem = FileSystemType::FAT32;
    // Entries handed over (the root folder not counted; a hard-linked file once per name).
    std::uint64_t folders = 0;
    std::uint64_t files = 0;
    std::uint64_t deleted = 0; // deleted files and folders
    std::uint64_t good = 0;    // deleted files judged "Good"
    std::uint64_t bad = 0;     // and "Bad"
    // Folders handed over whose contents a stopped scan did not read (see ScanItem).
    std::uint64_t foldersNotRead = 0;

    // Ranges of the source that could not be read (byte offsets of the source, not of the
    // volume, so that a tool that copies a failing disk can be pointed at them).
    std::vector<ByteRange> unreadable;
    std::uint64_t unreadableBytes = 0;
    std::string firstReadError;

    std::uint64_t skippedRecords = 0; // NTFS records in unreadable sectors
    std::string volumeDamage;         // damage to the volume's own structures that the scan worked around
    std::uint64_t loops = 0;          // FAT directory chains that looped or crossed others
    std::uint64_t cutChains = 0;      // FAT directory chains cut by damage

    std::uint64_t Entries() const { return folders + files; }
    bool HasUnreadable() const { return !unreadable.empty(); }
};

// The report in one line, for a status bar or a terminal:
// "Scan complete: 21 folders, 71 files, 12 deleted (10 Good, 2 Bad); 1 unreadable range
// (512 bytes, first at byte 1048576: Input/output error); 1 record skipped". A stopped scan
// names the folders it did not read after the counts: "Scan stopped: 3 folders, 9 files,
// 0 deleted; 2 folders not read". Damage the scan worked around comes last: "...; the $MFT
// record has no usable data attribute, so the MFT's runs were taken from its copy in $MFTMirr"
std::string ReportSummary(const ScanReport& report);

} // namespace quendel
