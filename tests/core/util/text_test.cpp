#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.h"

using namespace quendel;

namespace {

struct Utf16Case {
    std::vector<std::uint16_t> units;
    std::string utf8;
};

} // namespace

TEST(Utf16ToUtf8, EncodesEveryLengthAndPairsSurrogates)
{
    const std::vector<Utf16Case> cases = {
        {{}, ""},
        {{0x0041, 0x0062}, "Ab"},
        {{0x007F}, "\x7F"},
        {{0x0080}, "\xC2\x80"},
        {{0x00E9}, "é"},
        {{0x07FF}, "\xDF\xBF"},
        {{0x0800}, "\xE0\xA0\x80"},
        {{0x20AC}, "€"},
        {{0xFFFF}, "\xEF\xBF\xBF"},
        {{0xD83D, 0xDE00}, "😀"},             // U+1F600
        {{0xD800, 0xDC00}, "\xF0\x90\x80\x80"}, // U+10000, the first pair
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"}, // U+10FFFF, the last pair
        {{0x0061, 0xD83D, 0xDE00, 0x0062}, "a😀b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utf16ToUtf8(c.units), c.utf8);
    }
}

TEST(Utf16ToUtf8, LoneSurrogatesBecomeQuestionMarksWithoutEatingTheirNeighbours)
{
    const std::vector<Utf16Case> cases = {
        {{0xD83D}, "?"},                       // high surrogate at the end
        {{0xDE00}, "?"},                       // low surrogate alone
        {{0xD83D, 0x0041}, "?A"},              // high surrogate before a plain unit
        {{0x0041, 0xDE00, 0x0042}, "A?B"},     // low surrogate between plain units
        {{0xDE00, 0xD83D}, "??"},              // the pair in the wrong order
        {{0xD83D, 0xD83D, 0xDE00}, "?😀"},    // two highs: the second one pairs
        {{0xD83D, 0x00E9}, "?é"},
        {{0xDBFF, 0xE000}, "?\xEE\x80\x80"},   // U+E000 is just past the surrogates
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.units));
        EXPECT_EQ(Utf16ToUtf8(c.units), c.utf8);
    }
}

TEST(AppendCp437, MapsHighBytesThroughTheCodePageAndAppends)
{
    struct Case {
        std::uint8_t byte;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "Ç"},
        {0x81, "ü"},
        {0x9B, "¢"},
        {0x9E, "₧"},
        {0xB0, "░"},
        {0xE1, "ß"},
        {0xE3, "π"},
        {0xEE, "ε"},
        {0xF9, "∙"},
        {0xFA, "·"},
        {0xFF, "\xC2\xA0"}, // no-break space
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        std::string out = "x";
        AppendCp437(out, c.byte);
        EXPECT_EQ(out, "x" + c.utf8);
    }
}

TEST(UpperKey, UpperCasesAsciiAndNonAsciiLetters)
{
    struct Case {
        std::string text;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"abc", "ABC"},
        {"MiXeD_09.txt", "MIXED_09.TXT"},
        {"{|}~`@[", "{|}~`@["}, // neighbours of the letters stay
        {"é", "É"},
        {"École", "ÉCOLE"},
        {"ÿ", "Ÿ"}, // U+00FF to U+0178
        {"αβγ", "ΑΒΓ"},
        {"жёлтый", "ЖЁЛТЫЙ"},
        {"日本😀", "日本😀"}, // nothing to upper-case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UpperKey(c.text), c.key);
    }
    EXPECT_EQ(UpperKey("é"), UpperKey("É"));
    EXPECT_EQ(UpperKey("Ärger"), UpperKey("äRGER"));
}

TEST(UpperKey, KeepsBytesThatAreNotUtf8)
{
    EXPECT_EQ(UpperKey("\xFF" "a"), "\xFF" "A");
    EXPECT_EQ(UpperKey("a\xC3"), "A\xC3");          // sequence cut at the end
    EXPECT_EQ(UpperKey("\xC3" "a"), "\xC3" "A");    // lead byte without continuation
    EXPECT_EQ(UpperKey("\x80\x80z"), "\x80\x80Z"); // stray continuation bytes
    EXPECT_EQ(UpperKey("\xE9t\xE9"), "\xE9T\xE9"); // Latin-1 bytes, not UTF-8
}

TEST(TrimControlAndBlanks, RemovesCodesUpToSpaceAtBothEndsOnly)
{
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    using namespace std::string_view_literals;
    const std::vector<Case> cases = {
        {""sv, ""sv},
        {"   "sv, ""sv},
        {"NO NAME    "sv, "NO NAME"sv},
        {"  FAT32   "sv, "FAT32"sv},
        {"\0\0MSDOS5.0\0"sv, "MSDOS5.0"sv},
        {"\t\r\nX\x01\x1F"sv, "X"sv},
        {"a \x01 b"sv, "a \x01 b"sv},           // inside stays
        {"\x7F" "x\x7F"sv, "\x7F" "x\x7F"sv},   // DEL is above 32
        {"\xE9t\xE9 "sv, "\xE9t\xE9"sv},        // high bytes are not control codes
        {" \xC2\xA0x\xC2\xA0 "sv, "\xC2\xA0x\xC2\xA0"sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(TrimControlAndBlanks(c.text), c.trimmed);
    }
}
