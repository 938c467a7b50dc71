#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quendel {

// A reference to a name kept in a NameArena: where it starts, counted over all chunks.
using NameRef = std::uint32_t;

// Names stored once, back to back in chunks of 64 KiB, each after a one- or two-byte length,
// without a string object or a heap block per name. A name never straddles two chunks; the
// tail of a chunk that cannot take the next name stays unused (less than one longest name
// per chunk). References are 32 bits, so the arena holds 4 GiB of names at most; a name that
// no longer fits is kept empty.
class NameArena {
public:
    // Longer names are cut to this many bytes at a character boundary. No volume's names
    // come near it (NTFS and FAT long names are at most 255 UTF-16 units, 765 bytes).
    static constexpr std::size_t kMaxLength = 0x7FFF;

    NameArena();

    NameRef Add(std::string_view name);
    std::string_view Get(NameRef ref) const
    {
        const char* at = chunks_[ref >> kChunkBits].get() + (ref & (kChunkBytes - 1));
        std::size_t length = static_cast<unsigned char>(at[0]);
        if (length < 0x80)
            return {at + 1, length};
        length = (length & 0x7F) << 8 | static_cast<unsigned char>(at[1]);
        return {at + 2, length};
    }

    void Clear();
    // Bytes held by the chunks.
    std::size_t MemoryBytes() const { return chunks_.size() * kChunkBytes; }

private:
    static constexpr unsigned kChunkBits = 16;
    static constexpr std::size_t kChunkBytes = std::size_t{1} << kChunkBits;
    static constexpr std::size_t kMaxChunks = std::size_t{1} << (32 - kChunkBits);

    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t used_ = 0; // bytes used in the last chunk
};

} // namespace quendel
