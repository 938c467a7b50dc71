#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/recognize.h"
#include "results/file_info.h"
#include "util/datetime.h"

namespace quendel {

// A stretch of an entry's data: clusters from lcn on for its clusters vcn.. (NTFS: the
// attribute's runs; FAT: the chain's consecutive clusters). A sparse run has no clusters.
struct ClusterRun {
    std::uint64_t vcn = 0;
    std::uint64_t lcn = 0;
    std::uint64_t length = 0;
    bool sparse = false;

    friend bool operator==(const ClusterRun&, const ClusterRun&) = default;
};

// A time the volume keeps, with what the stamp itself does not carry: NTFS keeps 100 ns
// ticks (the stamp's own), FAT a creation time to 10 ms and an accessed date without a time.
struct PropertyTime {
    FileTime stamp;
    unsigned hundredths = 0; // FAT creation time: the 10 ms part, 0-199 past the two-second step
    bool dateOnly = false;   // FAT accessed date

    bool Empty() const { return stamp.Empty(); }
};

// Everything the volume says about one entry of a scan, read again on demand.
struct EntryProperties {
    FileSystemType fileSystem = FileSystemType::FAT32;
    std::string path;       // "DOCS/report.txt", as listings print it ("." for the root)
    std::string parentPath; // the containing folder's, "." for the root
    std::uint32_t id = 0;   // NTFS: record number; FAT: first cluster
    std::uint32_t parentId = 0;
    bool folder = false;
    bool deleted = false;
    std::int64_t size = 0;
    std::uint64_t allocated = 0; // bytes the volume sets aside for the data
    std::uint8_t condition = kConditionNotJudged;
    std::uint8_t reason = kReasonNone;

    PropertyTime created;
    PropertyTime modified;
    PropertyTime changed; // NTFS: record changed
    PropertyTime accessed;

    std::uint32_t attributes = 0;          // NTFS: $STANDARD_INFORMATION's flags; FAT: the attribute byte
    std::vector<std::string> attributeNames; // "read-only", "hidden", ...
    std::vector<std::string> names;          // NTFS: every $FILE_NAME name; FAT: the long name and the 8.3 name
    std::string shortName;                   // FAT: the 8.3 name
    std::string stream; // NTFS: a named stream's entry: the stream's name (the data, size and runs are its)

    bool resident = false;      // NTFS: the data is kept inside the record
    bool attributeList = false; // NTFS: the record has an attribute list
    bool runsAssumed = false;   // FAT, deleted: the chain is gone, the clusters are where recovery takes them
    std::vector<ClusterRun> runs;

    bool found = false; // the record or directory entry was read and matched the scan's entry
    std::string error;  // why it was not

    // What the look-up on the volume starts from, as the scan saw it.
    FileTime scanModified;
    FileTime scanCreated; // a file's; where a deleted FAT file's clusters lie depends on it
    bool root = false;
};

} // namespace quendel
