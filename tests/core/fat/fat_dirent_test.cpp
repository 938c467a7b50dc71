// Decoders of 32-byte FAT directory entries, fed with literal entry bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/support/fat_image_builder.h"
#include "fat/fat_dirent.h"
#include "util/datetime.h"

using namespace quendel;
using test::EncodeLongNameSlots;
using test::EncodeShortEntry;
using test::EntryBytes;
using test::ShortEntry;

namespace {

// An entry whose 11 name bytes are given literally (high bytes included).
EntryBytes NamedEntry(const char (&name11)[12], std::uint8_t caseFlags = 0)
{
    EntryBytes entry = EncodeShortEntry({.name = "", .caseFlags = caseFlags});
    std::memcpy(entry.data(), name11, 11);
    return entry;
}

std::string Iso(TDateTime value) { return value == 0 ? "invalid" : FormatIsoDateTime(value); }

} // namespace

TEST(FirstCluster, JoinsHighAndLowWords)
{
    struct Case {
        std::uint16_t high, low;
        std::uint32_t expected;
    };
    for (const Case c : {Case{0, 5, 5}, Case{1, 0, 0x10000}, Case{0x0FFF, 0xFFFF, 0x0FFFFFFF},
                         Case{0x1234, 0x5678, 0x12345678}}) {
        EntryBytes entry{};
        entry[20] = std::byte(c.high & 0xFF);
        entry[21] = std::byte(c.high >> 8);
        entry[26] = std::byte(c.low & 0xFF);
        entry[27] = std::byte(c.low >> 8);
        EXPECT_EQ(FirstCluster(ByteView(entry)), c.expected) << std::hex << c.high << ":" << c.low;
    }
}

TEST(FATDateTime, DecodesValidStampsAndRefusesImpossibleOnes)
{
    struct Case {
        std::uint16_t date, time;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0, "invalid"},
        {0x5859, 0xBF7D, "2024-02-25T23:59:58"}, // time 0xBF7D is 23:59:58
        {0x585D, 0xBF7D, "2024-02-29T23:59:58"}, // a leap day
        {0x0021, 0x0000, "1980-01-01T00:00:00"}, // the first day FAT can store
        {0xFF9F, 0x0000, "2107-12-31T00:00:00"}, // the last
        {0x585E, 0x0000, "invalid"},             // 30 February
        {0x565D, 0x0000, "invalid"},             // 29 February 2023
        {0x59A1, 0x0000, "invalid"},             // month 13
        {0x5800, 0x0000, "invalid"},             // month 0, day 0
        {0x5820, 0x0000, "invalid"},             // day 0
        {0x0000, 0x6000, "invalid"},             // a time without a date
        {0x5859, 0xC000, "invalid"},             // hour 24
        {0x5859, 0x0780, "invalid"},             // minute 60
        {0x5859, 0x001E, "invalid"},             // 60 seconds
        {0x5859, 0x001D, "2024-02-25T00:00:58"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Iso(FATDateTimeToDateTime(c.date, c.time)), c.expected) << std::hex << c.date << " " << c.time;
}

TEST(ShortName, DecodesNameExtensionCaseFlagsAndCodePage437)
{
    struct Case {
        const char* what;
        EntryBytes entry;
        bool replaceFirst;
        std::string expected;
    };
    const Case cases[] = {
        {"name and extension", NamedEntry("README  TXT"), false, "README.TXT"},
        {"no extension", NamedEntry("MAKEFILE   "), false, "MAKEFILE"},
        {"full eight and three", NamedEntry("ABCDEFGHIJK"), false, "ABCDEFGH.IJK"},
        {"lower-case base", NamedEntry("README  TXT", 0x08), false, "readme.TXT"},
        {"lower-case extension", NamedEntry("README  TXT", 0x10), false, "README.txt"},
        {"both lower case", NamedEntry("README  TXT", 0x18), false, "readme.txt"},
        {"case flags leave digits", NamedEntry("A1_B2   C3D", 0x18), false, "a1_b2.c3d"},
        {"0x05 stands for 0xE5", NamedEntry("\x05" "BCDEF  TXT"), false, "\u03C3BCDEF.TXT"},
        {"0x05 only counts first", NamedEntry("AB\x05     TXT"), false, "AB\x05.TXT"},
        {"deleted, first replaced", NamedEntry("\xE5" "EPORT  DOC"), true, "?EPORT.DOC"},
        {"deleted, lower-case flag", NamedEntry("\xE5" "EPORT  DOC", 0x18), true, "?eport.doc"},
        {"code page 437 base", NamedEntry("\x80\x81\x82     TXT"), false, "\u00C7\u00FC\u00E9.TXT"},
        {"code page 437 extension", NamedEntry("DATA    \x9B\x9C\x9D"), false, "DATA.\u00A2\u00A3\u00A5"},
        {"lower case leaves 437", NamedEntry("\x8E" "BC     TXT", 0x08), false, "\u00C4bc.TXT"},
        {"zero byte ends base", NamedEntry("AB\0DEFGHTXT"), false, "AB.TXT"},
        {"inner blanks stay", NamedEntry("A B     T X"), false, "A B.T X"},
        {"dot entry", NamedEntry(".          "), false, "."},
        {"dot-dot entry", NamedEntry("..         "), false, ".."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortName(ByteView(c.entry), c.replaceFirst), c.expected) << c.what;
}

TEST(LooksLikeShortName, ALongNameSlotThatLostItsAttributeIsNoName)
{
    // The second slot of DFTT #2's root, a deleted long-name slot for "file5.dat" whose
    // attribute byte is 0.
    const unsigned char remnant[32] = {0xE5, 0x66, 0x00, 0x69, 0x00, 0x6C, 0x00, 0x65, 0x00, 0x35, 0x00,
                                       0x00, 0x00, 0x6E, 0x2E, 0x00, 0x64, 0x00, 0x61, 0x00, 0x74, 0x00,
                                       0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    EntryBytes lost{};
    std::memcpy(lost.data(), remnant, 32);
    struct Case {
        const char* what;
        EntryBytes entry;
        bool name;
    };
    const Case cases[] = {
        {"long-name text without its attribute", lost, false},
        {"a control character", NamedEntry("RE\x01" "DME  TXT"), false},
        {"a control character in the extension", NamedEntry("README  T\x1FT"), false},
        {"more name after a zero byte", NamedEntry("AB\0DEFGHTXT"), false},
        {"more extension after a zero byte", NamedEntry("README  \0XT"), false},
        {"blank padding", NamedEntry("README  TXT"), true},
        {"zero padding", NamedEntry("AB\0\0\0\0\0\0TX\0"), true},
        {"no extension", NamedEntry("MAKEFILE   "), true},
        {"the first byte is not looked at", NamedEntry("\x05" "ELLO   TXT"), true},
        {"code page 437 letters", NamedEntry("\x8E\x99GER   TXT"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LooksLikeShortName(ByteView(c.entry)), c.name) << c.what;
}

TEST(TrimTrailingSpaces, RemovesOnlyCharacter32)
{
    EXPECT_EQ(TrimTrailingSpaces("AB  "), "AB");
    EXPECT_EQ(TrimTrailingSpaces("   "), "");
    EXPECT_EQ(TrimTrailingSpaces(" A\t"), " A\t");
}

namespace {

std::vector<std::byte> Join(const std::vector<EntryBytes>& slots)
{
    std::vector<std::byte> bytes;
    for (const EntryBytes& slot : slots)
        bytes.insert(bytes.end(), slot.begin(), slot.end());
    return bytes;
}

// Long-name slots for the name followed by its 8.3 entry, as a directory holds them.
std::vector<EntryBytes> LongEntry(std::u16string_view name, bool deleted = false)
{
    std::vector<EntryBytes> slots = EncodeLongNameSlots(name, 0x42, deleted);
    slots.push_back(EncodeShortEntry({.name = "LONGNA~1TXT", .deleted = deleted}));
    return slots;
}

} // namespace

TEST(LongName, AssemblesSlotsLastPartFirst)
{
    struct Case {
        const char* what;
        std::u16string name;
        bool deleted;
        std::string expected;
    };
    const Case cases[] = {
        {"short name with filler", u"a.txt", false, "a.txt"},
        {"13 units fill one slot, no zero unit", u"ABCDEFGHIJKLM", false, "ABCDEFGHIJKLM"},
        {"14 units span two slots", u"ABCDEFGHIJKLMN", false, "ABCDEFGHIJKLMN"},
        {"26 units fill two slots", u"abcdefghijklmnopqrstuvwxyz", false, "abcdefghijklmnopqrstuvwxyz"},
        {"three slots", u"Quarterly report for the board.docx", false, "Quarterly report for the board.docx"},
        {"non-ASCII", u"Gr\u00FC\u00DFe \u65E5\u672C.txt", false, "Gr\u00FC\u00DFe \u65E5\u672C.txt"},
        {"surrogate pair", u"\U0001F600 smile.txt", false, "\U0001F600 smile.txt"},
        {"surrogate pair across slots", u"abcdefghijkl\U0001F600", false, "abcdefghijkl\U0001F600"},
        {"deleted slots keep the name", u"Quarterly report.docx", true, "Quarterly report.docx"},
    };
    for (const Case& c : cases) {
        const std::vector<EntryBytes> entries = LongEntry(c.name, c.deleted);
        const std::vector<std::byte> directory = Join(entries);
        std::size_t offset = 0;
        std::string name;
        ASSERT_TRUE(LongName(ByteView(directory), offset, name)) << c.what;
        EXPECT_EQ(name, c.expected) << c.what;
        // The offset now names the 8.3 entry that followed the slots.
        EXPECT_EQ(offset, (entries.size() - 1) * 32) << c.what;
    }
}

TEST(LongName, StartsAtTheGivenOffset)
{
    std::vector<EntryBytes> entries = {EncodeShortEntry({.name = "FIRST   TXT"})};
    for (const EntryBytes& slot : LongEntry(u"second file.txt"))
        entries.push_back(slot);
    const std::vector<std::byte> directory = Join(entries);
    std::size_t offset = 32;
    std::string name;
    ASSERT_TRUE(LongName(ByteView(directory), offset, name));
    EXPECT_EQ(name, "second file.txt");
    EXPECT_EQ(offset, 32 + 2 * 32u);
}

TEST(LongName, SlotsRunningIntoTheEndOfTheDataFail)
{
    // The 8.3 entry is missing: the slots are the last bytes of the directory.
    for (const std::u16string name : {u"one slot", u"a name of two slots"}) {
        const std::vector<std::byte> directory = Join(EncodeLongNameSlots(name, 0));
        std::size_t offset = 0;
        std::string text;
        EXPECT_FALSE(LongName(ByteView(directory), offset, text)) << directory.size() / 32 << " slots";
    }
    // Data that ends within the slot after the long name.
    std::vector<std::byte> cut = Join(LongEntry(u"cut short"));
    cut.resize(cut.size() - 1);
    std::size_t offset = 0;
    std::string text;
    EXPECT_FALSE(LongName(ByteView(cut), offset, text));
}
