#pragma once

#include <cstdint>
#include <string>

#include "util/datetime.h"

namespace quendel {

// Recovery probability of a deleted file.
enum : std::uint8_t {
    kConditionNotJudged = 0,
    kConditionGood = 1,
    kConditionBad = 2,
};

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
    // NTFS: the record's sequence number, and the one its parent reference names; the entry
    // belongs in the parent folder only when they agree (0: not known, any folder will do).
    std::uint16_t Sequence = 0;
    std::uint16_t ParentSequence = 0;
};

} // namespace quendel
