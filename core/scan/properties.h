#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/results_model.h"
#include "scan/scan_job.h"
#include "util/datetime.h"
#include "util/worker_control.h"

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

// The names of NTFS file attribute flags and of FAT attribute bits that are set.
std::vector<std::string> NtfsAttributeNames(std::uint32_t flags);
std::vector<std::string> FatAttributeNames(std::uint8_t attributes);

// "2024-03-05T10:20:30+01:00": NTFS stamps as instants in the local time zone with 100 ns
// ticks ("…30.1234567+01:00"), FAT stamps as the local time they store with the offset that
// time had, the creation time with its 10 ms part, the accessed date as a date. Empty for
// an empty stamp.
std::string FormatPropertyTime(const PropertyTime& time);

// The properties as "field: value" lines for people, in the order they are shown: parent,
// allocated, the times, attributes, names, the data's form, the runs' heading (the runs
// themselves are RunsTable's), a read error. Fields the volume does not keep are left out.
std::vector<std::pair<std::string, std::string>> PropertyLines(const EntryProperties& entry);
// The runs as a small table, a heading row and one row per run, each row indented by two
// spaces and ended by a newline; empty without runs.
std::string RunsTable(const EntryProperties& entry);

// What the model knows of a file (file != kNoFile) or of the folder itself: path, parent,
// id, size, condition. Quick; on the thread that owns the model.
EntryProperties EntryFromModel(const ResultsModel& model, FolderHandle folder, FileHandle file);

// Reads the rest from the scanned source: the entry's MFT record (NTFS) or its directory
// entry in the parent folder (FAT), and its runs. Needs no model: runs on a worker thread.
void ReadVolumeProperties(const RecoverySource& source, EntryProperties& entry, WorkerControl& control);

// Both in turn, on the calling thread.
EntryProperties ReadEntryProperties(const RecoverySource& source, const ResultsModel& model, FolderHandle folder,
                                    FileHandle file, WorkerControl& control);

} // namespace quendel
