#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/datetime.h"

namespace quendel {

// Recovery probability of a deleted file.
enum : std::uint8_t {
    kConditionNotJudged = 0,
    kConditionGood = 1,
    kConditionBad = 2,
};

// Why a deleted file was judged as it was: kept beside the condition, one byte. The texts
// are ReasonText's; the details (which clusters, whose) come from ExplainEntry on demand.
enum : std::uint8_t {
    kReasonNone = 0, // not judged
    // Good.
    kReasonResident = 1,     // the data is kept inside its record
    kReasonEmpty = 2,        // nothing to recover
    kReasonClustersFree = 3, // every cluster its runs map is free
    kReasonChainAssumed = 4, // FAT: the clusters from the first on are free; the chain is gone
    kReasonStoredAround = 14, // FAT: the free clusters from the first on, around older live files
    // Bad.
    kReasonClustersReused = 5,    // some of its clusters are in use again
    kReasonSizeBeyondRuns = 6,    // its size is more than its clusters can hold
    kReasonRunsDamaged = 7,       // a run list ends on a malformed entry
    kReasonRunsIncomplete = 8,    // an extent could not be read, or the runs stop short
    kReasonRunsGap = 9,           // the runs do not start at VCN 0, or leave a gap
    kReasonExtensionReused = 10,  // an extension record it names now belongs to another file
    kReasonNoData = 11,           // no data attribute
    kReasonPastVolumeEnd = 12,    // its clusters would lie past the volume's end
    kReasonNoFirstCluster = 13,   // FAT: a size but no valid first cluster
    kReasonRecordTorn = 15,       // NTFS: a record that holds it was torn by an interrupted write
    kReasonClustersShared = 16,   // NTFS: its runs map a cluster twice, or one another deleted file's map
    kReasonEntryDamaged = 17,     // exFAT: its entry set's checksum does not match
    kReasonLast = kReasonEntryDamaged,
};

// A condition and its reason, as a judge gives them.
struct Judgement {
    std::uint8_t condition = kConditionNotJudged;
    std::uint8_t reason = kReasonNone;
};

// A short text for the reason ("clusters in use again"); empty for kReasonNone.
const char* ReasonText(std::uint8_t reason);

// One entry found by a scan; a file of the results, or a folder while it is handed over.
struct TFileInfo {
    std::uint32_t Id = 0;       // FAT: first cluster; NTFS: MFT record number
    std::uint32_t ParentId = 0; // identity of the containing folder
    std::string Name;           // UTF-8
    std::int64_t Size = 0;
    FileTime Modified;
    FileTime Created;
    std::uint8_t Condition = kConditionNotJudged;
    bool Deleted = false;
    std::uint8_t Reason = kReasonNone; // why the condition is what it is
    // NTFS: the record's sequence number, and the one its parent reference names; the entry
    // belongs in the parent folder only when they agree (0: not known, any folder will do).
    std::uint16_t Sequence = 0;
    std::uint16_t ParentSequence = 0;
    // NTFS: the entry of a named data stream (an alternate data stream) is listed beside its
    // file as "FILE:STREAM"; this many bytes at the end of Name are STREAM. 0: the entry is
    // the file's own (unnamed) data.
    std::uint16_t StreamLength = 0;
};

// The file's part and the stream's part of an entry's name ("report.doc" and
// "Zone.Identifier" of "report.doc:Zone.Identifier"); an entry that is no stream is all file.
std::string_view FileNamePart(std::string_view name, std::uint16_t streamLength);
std::string_view StreamNamePart(std::string_view name, std::uint16_t streamLength);

} // namespace quendel
