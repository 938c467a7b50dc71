#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "results/name_arena.h"

using namespace quendel;

TEST(NameArena, GivesBackEveryNameAcrossChunksAndLengthForms)
{
    // Lengths on both sides of the one-byte length form, names that fill chunks unevenly so
    // that some do not fit the end of a chunk, and the empty name.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 3000; ++i) {
        const std::size_t length = (i * 37) % 300;
        std::string name(length, static_cast<char>('a' + i % 26));
        if (length > 0)
            name[0] = static_cast<char>('0' + i % 10);
        names.push_back(name);
    }
    names.push_back(std::string(127, 'x'));
    names.push_back(std::string(128, 'y'));
    names.push_back("");
    names.push_back("ünïcødé ✓ 日本");

    NameArena arena;
    std::vector<NameRef> refs;
    for (const std::string& name : names)
        refs.push_back(arena.Add(name));
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(arena.Get(refs[i]), names[i]) << i;
    // Stored back to back: little more than the bytes and their lengths.
    std::size_t bytes = 0;
    for (const std::string& name : names)
        bytes += name.size() + 2;
    EXPECT_LE(arena.MemoryBytes(), bytes + bytes / 50 + 65536);

    arena.Clear();
    EXPECT_EQ(arena.Get(arena.Add("after")), "after");
    EXPECT_EQ(arena.Get(arena.Add("")), "");
}

TEST(NameArena, CutsAnOverlongNameAtACharacterBoundary)
{
    NameArena arena;
    // Two-byte characters placed so that the limit falls inside one.
    std::string name = "a";
    while (name.size() <= NameArena::kMaxLength + 4)
        name += "é";
    const std::string_view kept = arena.Get(arena.Add(name));
    EXPECT_LE(kept.size(), NameArena::kMaxLength);
    EXPECT_GE(kept.size(), NameArena::kMaxLength - 1);
    EXPECT_EQ(kept, std::string_view(name).substr(0, kept.size()));
    EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80) << "the cut splits a character";
    // The names after it are not disturbed.
    EXPECT_EQ(arena.Get(arena.Add("next")), "next");
}
