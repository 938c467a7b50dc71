#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "util/sha256.h"

using namespace quendel;

namespace {

std::span<const std::byte> Bytes(const std::string& text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

// A file as the recovery hands it over: pieces of bytes, with holes between them.
struct Step {
    std::string bytes;
    std::uint64_t zeros = 0;
};

template <typename Hash>
std::string Digest(Hash& hash, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        hash.Update(Bytes(step.bytes));
        hash.UpdateZeros(step.zeros);
    }
    return hash.FinalHex();
}

} // namespace

TEST(Sha256, PiecesAndHolesGiveTheDigestOfTheWholeFile)
{
    const std::string large(3u << 20, 'q'); // more than the background queue holds at once
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string whole;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, ""},
        {"one piece", {{"abc"}}, "abc"},
        {"pieces", {{"a"}, {"bc"}, {""}, {"d"}}, "abcd"},
        {"a hole between pieces", {{"ab", 5}, {"cd"}}, std::string("ab") + std::string(5, '\0') + "cd"},
        {"a hole longer than the zeros kept", {{"", 200000}}, std::string(200000, '\0')},
        {"large pieces", {{large}, {large, 70000}, {large}}, large + large + std::string(70000, '\0') + large},
        {"small pieces right after a large one", {{large}, {"x", 10}, {"y"}},
         large + "x" + std::string(10, '\0') + "y"},
    };
    for (const Case& c : cases) {
        Sha256 whole;
        whole.Update(Bytes(c.whole));
        const std::string expected = whole.FinalHex();
        Sha256 plain;
        BackgroundSha256 background;
        EXPECT_EQ(Digest(plain, c.steps), expected) << c.what;
        EXPECT_EQ(Digest(background, c.steps), expected) << c.what;
    }

    // A known digest, so the two cannot agree on a wrong one.
    Sha256 abc;
    abc.Update(Bytes("abc"));
    EXPECT_EQ(abc.FinalHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, EachDigestStartsOverAfterTheLastOrAReset)
{
    BackgroundSha256 hash;
    const std::string first = Digest(hash, {{"first file"}});
    hash.Update(Bytes("the start of a file that was given up"));
    hash.Reset();
    EXPECT_EQ(Digest(hash, {{"first file"}}), first);
    EXPECT_NE(Digest(hash, {{"second file"}}), first);
}
