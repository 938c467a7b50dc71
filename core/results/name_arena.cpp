#include "results/name_arena.h"

#include <cstring>

namespace quendel {

NameArena::NameArena() { Clear(); }

NameRef NameArena::Add(std::string_view name)
{
    if (name.size() > kMaxLength) {
        std::size_t cut = kMaxLength;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut; // name[cut] continues a character: cut before the character begins
        name = name.substr(0, cut);
    }
    if (name.empty())
        return 0; // the empty name at the start of the first chunk
    const std::size_t head = name.size() < 0x80 ? 1 : 2;
    if (kChunkBytes - used_ < head + name.size()) {
        if (chunks_.size() == kMaxChunks)
            return 0;
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunkBytes));
        used_ = 0;
    }
    char* at = chunks_.back().get() + used_;
    if (head == 1) {
        at[0] = static_cast<char>(name.size());
    } else {
        at[0] = static_cast<char>(0x80 | name.size() >> 8);
        at[1] = static_cast<char>(name.size() & 0xFF);
    }
    std::memcpy(at + head, name.data(), name.size());
    const auto ref = static_cast<NameRef>((chunks_.size() - 1) << kChunkBits | used_);
    used_ += head + name.size();
    return ref;
}

void NameArena::Clear()
{
    chunks_.clear();
    chunks_.shrink_to_fit();
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunkBytes));
    chunks_.back()[0] = 0; // reference 0: the empty name
    used_ = 1;
}

} // namespace quendel
