#include "results/name_arena.h"

#include <cstring>

namespace quendel {

NameRef NameArena::Add(std::string_view name)
{
    if (name.size() > kMaxLength) {
        std::size_t cut = kMaxLength;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut; // name[cut] continues a character: cut before the character begins
        name = name.substr(0, cut);
    }
    if (name.empty())
        return 0;
    if (kChunkBytes - used_ < name.size()) {
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunkBytes));
        used_ = 0;
    }
    const std::size_t chunk = chunks_.size() - 1;
    std::memcpy(chunks_[chunk].get() + used_, name.data(), name.size());
    const NameRef ref = (static_cast<NameRef>(chunk) << 32) | (static_cast<NameRef>(used_) << 16) | name.size();
    used_ += name.size();
    return ref;
}

void NameArena::Clear()
{
    chunks_.clear();
    chunks_.shrink_to_fit();
    used_ = kChunkBytes;
}

} // namespace quendel
