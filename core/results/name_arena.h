#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quendel {

// A reference to a name kept in a NameArena: the chunk, the offset in it and the length,
// packed into one word.
using NameRef = std::uint64_t;

// Names stored once, back to back in chunks of 64 KiB, without a string object or a heap
// block per name. A name never straddles two chunks; the tail of a chunk that cannot take
// the next name stays unused (at most one longest name per chunk).
class NameArena {
public:
    // Longer names are cut to this many bytes at a character boundary. No volume's names
    // come near it (NTFS and FAT long names are at most 255 UTF-16 units, 765 bytes).
    static constexpr std::size_t kMaxLength = 0xFFFF;

    NameRef Add(std::string_view name);
    std::string_view Get(NameRef ref) const
    {
        const std::uint32_t chunk = static_cast<std::uint32_t>(ref >> 32);
        const std::size_t offset = (ref >> 16) & 0xFFFF;
        const std::size_t length = ref & 0xFFFF;
        if (length == 0)
            return {};
        return {chunks_[chunk].get() + offset, length};
    }

    void Clear();
    // Bytes held by the chunks.
    std::size_t MemoryBytes() const { return chunks_.size() * kChunkBytes; }

private:
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 16;

    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t used_ = kChunkBytes; // bytes used in the last chunk
};

} // namespace quendel
