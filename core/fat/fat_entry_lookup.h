#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/bytes.h"
#include "util/datetime.h"

namespace quendel {

class TFAT32;

// Finds the 32-byte directory entry of a scanned file or folder again in its parent folder's
// data, for what the scan does not keep (the accessed date, the attribute byte, the 8.3 name).
// The folder last read is kept, so looking up the entries of one folder in turn reads it once.
class FatEntryLookup {
public:
    explicit FatEntryLookup(TFAT32& fat) : fat_(fat) {}

    // The offset of the entry in Directory() after the parent folder (its first cluster, or
    // the FAT12/16 root folder's first sector) was read: matched by first cluster, modified
    // time and, for a file, size (nothing as size: a folder). An entry deleted as itself is
    // preferred for a deleted entry; a file inside a deleted folder keeps a live entry.
    std::optional<std::size_t> Find(std::uint32_t parent, std::uint32_t first, FileTime modified,
                                    std::optional<std::uint32_t> size, bool deleted);
    ByteView Directory() const { return ByteView(data_); }
    // The long name whose slots stand right before the entry at offset; empty when none.
    std::string LongNameBefore(std::size_t offset) const;

private:
    void ReadDirectory(std::uint32_t parent);

    TFAT32& fat_;
    std::optional<std::uint32_t> directory_;
    std::vector<std::byte> data_;
};

} // namespace quendel
