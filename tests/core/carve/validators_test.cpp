// The carving validators over real files of each type (tests/fixtures/carve, made by
// make_fixtures.sh with the tools that make such files): whole, followed by other data, cut
// short, damaged in the middle, with bytes that cannot be read, and found by the registry.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "carve/content_name.h"
#include "carve/registry.h"

namespace quendel {
namespace {

std::vector<std::byte> Fixture(const std::string& name)
{
    std::ifstream in(std::string(QUENDEL_CARVE_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

std::vector<std::byte> Noise(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::byte> bytes(size);
    for (std::byte& b : bytes)
        b = static_cast<std::byte>(random() & 0xFF);
    return bytes;
}

struct Case {
    const char* file;
    const char* extension; // the type the content tells
    bool tellsDamage;      // the format holds what shows a damaged middle (CRCs, checksums, decoding)
    bool tellsCut;         // a file cut short, other data after it, does not pass for a whole one
    const char* name;      // what ContentName gives
};

// For text the end is where the text stops: its noise starts with a byte no text holds.
bool IsText(const Case& c)
{
    const std::string e = c.extension;
    return e == "txt" || e == "html" || e == "xml" || e == "rtf";
}

// A format that states its size and holds nothing that checks its data (BMP, WAV, SQLite, an
// OLE2 file, a DLL without a checksum) takes whatever follows a cut for its rest.
const Case kCases[] = {
    {"photo.jpg", "jpg", true, true, "20210614_093005_Canon EOS 80D"},
    {"restart.jpg", "jpg", true, true, ""},
    {"progressive.jpg", "jpg", false, true, ""},
    {"image.png", "png", true, true, ""},
    {"image.gif", "gif", true, true, ""},
    {"image.bmp", "bmp", false, false, ""},
    {"image.tif", "nef", false, true, "20200102_030405_NIKON D750"},
    {"image.heic", "heic", false, false, ""},
    {"video.mp4", "mp4", false, true, ""},
    {"video.mov", "mov", false, true, ""},
    {"video.3gp", "3gp", false, true, ""},
    {"video.avi", "avi", false, true, ""},
    {"sound.wav", "wav", false, false, ""},
    {"song.mp3", "mp3", false, true, "The Testers - Morning Tune"},
    {"document.pdf", "pdf", false, true, "Quarterly Report"},
    {"document-xrefstream.pdf", "pdf", false, true, "Quarterly Report"},
    {"document-linearized.pdf", "pdf", false, true, "Quarterly Report"},
    {"document.docx", "docx", true, true, "Quarterly Report"},
    {"document.odt", "odt", true, true, "Quarterly Report"},
    {"sheet.xlsx", "xlsx", true, true, "Budget Sheet"},
    {"book.epub", "epub", true, true, ""},
    {"program.jar", "jar", true, true, ""},
    {"archive.zip", "zip", true, true, ""},
    {"document.doc", "doc", false, false, "Quarterly Report"},
    {"sheet.xls", "xls", false, false, "Budget Sheet"},
    {"document.rtf", "rtf", false, true, ""},
    {"database.sqlite", "sqlite", false, false, ""},
    {"measurements.csv.gz", "gz", true, true, "measurements.csv"},
    {"archive.7z", "7z", false, true, ""},
    {"signed.exe", "exe", true, true, ""},
    {"library.dll", "dll", false, false, ""},
    {"page.html", "html", false, true, "Garden Notes"},
    {"data.xml", "xml", false, true, ""},
    {"notes.txt", "txt", false, false, ""},
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.file;
}

class FixtureTest : public testing::TestWithParam<Case> {};

// The validator the engine would use: the first in the registry's order whose header check
// answers at the file's first bytes.
const Validator* FirstMatch(std::span<const std::byte> bytes)
{
    for (const Validator* validator : AllValidators()) {
        const std::size_t want = std::min(bytes.size(), validator->HeaderBytes());
        if (validator->MatchesHeader(bytes.first(want)))
            return validator;
    }
    return nullptr;
}

TEST_P(FixtureTest, WholeFileValidatesToItsLengthAndType)
{
    const Case& c = GetParam();
    const std::vector<std::byte> file = Fixture(c.file);
    const Validator* validator = FirstMatch(file);
    ASSERT_NE(validator, nullptr);
    EXPECT_EQ(validator, ValidatorFor(c.extension));
    MemoryCarveBytes bytes(file);
    const CarveFind find = validator->Validate(bytes, 0, file.size());
    EXPECT_TRUE(find.valid) << find.reason;
    EXPECT_EQ(find.length, file.size());
    EXPECT_EQ(find.extension, c.extension);
    EXPECT_EQ(validator->ContentName(bytes, 0, find.length), c.name);
}

TEST_P(FixtureTest, EndsAtItsTrueEndWithOtherDataAround)
{
    const Case& c = GetParam();
    const std::vector<std::byte> file = Fixture(c.file);
    // The file at a block's start inside other data, as a carver meets it.
    std::vector<std::byte> region = Noise(1024, 1);
    std::vector<std::byte> after = Noise(8192, 2);
    if (IsText(c))
        after[0] = std::byte{0};
    region.insert(region.end(), file.begin(), file.end());
    region.insert(region.end(), after.begin(), after.end());
    MemoryCarveBytes bytes(region);
    const CarveFind find = ValidatorFor(c.extension)->Validate(bytes, 1024, region.size());
    EXPECT_TRUE(find.valid) << find.reason;
    EXPECT_EQ(find.length, file.size());
}

TEST_P(FixtureTest, FileWhoseBytesEndEarlyDoesNotValidate)
{
    const Case& c = GetParam();
    if (std::string(c.extension) == "txt")
        GTEST_SKIP() << "plain text ends wherever its bytes end";
    const std::vector<std::byte> file = Fixture(c.file);
    // Inside the first headers, and further on.
    for (const std::size_t cut : {std::size_t{40}, file.size() / 2, file.size() * 9 / 10}) {
        MemoryCarveBytes bytes(std::span<const std::byte>(file).first(cut));
        const CarveFind find = ValidatorFor(c.extension)->Validate(bytes, 0, file.size());
        EXPECT_FALSE(find.valid) << "cut at " << cut;
        EXPECT_FALSE(find.reason.empty());
        EXPECT_LE(find.length, cut);
    }
}

TEST_P(FixtureTest, FileCutShortBeforeOtherDataDoesNotValidate)
{
    const Case& c = GetParam();
    if (!c.tellsCut)
        GTEST_SKIP() << "the format takes the data after a cut for its own";
    const std::vector<std::byte> file = Fixture(c.file);
    for (const std::size_t cut : {file.size() / 2, file.size() * 9 / 10}) {
        // Followed by zeros (a cluster that was never written) or by other data.
        for (const bool zeros : {true, false}) {
            std::vector<std::byte> region(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
            std::vector<std::byte> after = zeros ? std::vector<std::byte>(4096) : Noise(4096, 3);
            region.insert(region.end(), after.begin(), after.end());
            MemoryCarveBytes bytes(region);
            const CarveFind find = ValidatorFor(c.extension)->Validate(bytes, 0, region.size());
            EXPECT_FALSE(find.valid) << "cut at " << cut << (zeros ? " before zeros" : " before noise");
            EXPECT_FALSE(find.reason.empty());
            EXPECT_LE(find.length, region.size());
        }
    }
}

TEST_P(FixtureTest, DamagedMiddleDoesNotValidate)
{
    const Case& c = GetParam();
    if (!c.tellsDamage)
        GTEST_SKIP() << "nothing in this format shows damage inside its data";
    std::vector<std::byte> file = Fixture(c.file);
    for (std::size_t i = file.size() / 2; i < file.size() / 2 + 16; ++i)
        file[i] ^= std::byte{0x5A};
    MemoryCarveBytes bytes(file);
    const CarveFind find = ValidatorFor(c.extension)->Validate(bytes, 0, file.size());
    EXPECT_FALSE(find.valid);
}

TEST_P(FixtureTest, UnreadableBytesAreNeverTakenForData)
{
    const Case& c = GetParam();
    const std::vector<std::byte> file = Fixture(c.file);
    // The last sector's worth of the file cannot be read: the find is not whole.
    const std::size_t from = file.size() > 600 ? file.size() - 512 : file.size() / 2;
    MemoryCarveBytes bytes(file, {{from, file.size() - from}});
    const CarveFind find = ValidatorFor(c.extension)->Validate(bytes, 0, file.size());
    EXPECT_FALSE(find.valid);
    EXPECT_LE(find.length, from);
}

INSTANTIATE_TEST_SUITE_P(Carve, FixtureTest, testing::ValuesIn(kCases), [](const auto& param) {
    std::string name = param.param.file;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

TEST(CarveScan, EveryFileFoundOnceAndNothingElse)
{
    // Every fixture, each on a block boundary, with other data between them: asking every
    // validator at every block start, as the engine will, and going on after each find, gives
    // the fixtures back with their types and lengths, and no find in the other data.
    constexpr std::size_t kBlock = 512;
    std::vector<std::byte> region;
    struct Placed {
        std::uint64_t offset;
        std::uint64_t length;
        std::string extension;
        bool operator==(const Placed&) const = default;
    };
    std::vector<Placed> placed;
    unsigned seed = 100;
    for (const Case& c : kCases) {
        const std::vector<std::byte> file = Fixture(c.file);
        placed.push_back({region.size(), file.size(), c.extension});
        region.insert(region.end(), file.begin(), file.end());
        std::vector<std::byte> other = Noise(kBlock + (kBlock - region.size() % kBlock) % kBlock, ++seed);
        other[0] = std::byte{0}; // text ends where other data starts
        region.insert(region.end(), other.begin(), other.end());
    }
    MemoryCarveBytes bytes(region);
    std::vector<Placed> found;
    for (std::uint64_t at = 0; at < region.size();) {
        const auto head = std::span<const std::byte>(region).subspan(at);
        std::uint64_t next = at + kBlock;
        for (const Validator* validator : AllValidators()) {
            if (!validator->MatchesHeader(head.first(std::min(head.size(), validator->HeaderBytes()))))
                continue;
            const CarveFind find = validator->Validate(bytes, at, region.size());
            if (!find.valid)
                continue;
            found.push_back({at, find.length, find.extension});
            next = (at + find.length + kBlock - 1) / kBlock * kBlock;
            break;
        }
        at = next;
    }
    ASSERT_EQ(found.size(), placed.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_TRUE(found[i] == placed[i]) << kCases[i].file << ": found " << found[i].extension << " at "
                                           << found[i].offset << ", " << found[i].length << " bytes";
}

TEST(CarveEdges, OddRiffSizeWithoutItsPadByteEndsWithTheData)
{
    // A WAV whose RIFF size is odd and whose writer left the pad byte out, at the end of the
    // bytes: the file ends where the data does, never past it.
    std::string wav("RIFF", 4);
    const std::string body = std::string("WAVEfmt ", 8) + std::string("\x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0", 20) +
                             std::string("data\x03\0\0\0\x10\x20\x30", 11);
    wav += static_cast<char>(body.size());
    wav += std::string(3, '\0');
    wav += body;
    ASSERT_EQ(body.size() % 2, 1u);
    const auto bytes = std::as_bytes(std::span(wav.data(), wav.size()));
    MemoryCarveBytes carve(bytes);
    const CarveFind find = ValidatorFor("wav")->Validate(carve, 0, bytes.size());
    EXPECT_TRUE(find.valid) << find.reason;
    EXPECT_EQ(find.length, bytes.size());
}

TEST(CarveEdges, HuffmanTableWithMoreCodesThanRoomIsRefused)
{
    // Five codes of two bits (room for four): the table is refused before it is filled.
    std::string jpeg("\xFF\xD8\xFF\xC4\x00\x18\x00", 7);
    std::string counts(16, '\0');
    counts[1] = 5;
    jpeg += counts + std::string("\x01\x02\x03\x04\x05", 5) + std::string("\xFF\xD9", 2);
    const auto bytes = std::as_bytes(std::span(jpeg.data(), jpeg.size()));
    MemoryCarveBytes carve(bytes);
    const CarveFind find = ValidatorFor("jpg")->Validate(carve, 0, bytes.size());
    EXPECT_FALSE(find.valid);
    EXPECT_EQ(find.reason, "Huffman table overflows its code space");
}

TEST(CarveEdges, PlainTextShorterThanItsLeastIsNoFind)
{
    // Seventeen bytes, the last two the start of a character that the end of the bytes cuts:
    // the text is fifteen bytes long, too short to be a find, whatever the head check said.
    const std::string text = "fifteen bytes!!\xE2\x82";
    const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
    MemoryCarveBytes carve(bytes);
    const Validator& plain = *ValidatorFor("txt");
    ASSERT_TRUE(plain.MatchesHeader(bytes.first(17)));
    EXPECT_FALSE(plain.Validate(carve, 0, bytes.size()).valid);
}

TEST(CarveRegistry, SelectsValidatorsByExtension)
{
    const ValidatorSelection some = SelectValidators(" jpg,PNG, docx,,jpeg,bogus ");
    ASSERT_EQ(some.validators.size(), 3u);
    EXPECT_EQ(some.validators[0], ValidatorFor("jpg"));
    EXPECT_EQ(some.validators[1], ValidatorFor("png"));
    EXPECT_EQ(some.validators[2], ValidatorFor("zip"));
    EXPECT_EQ(some.unknown, std::vector<std::string>{"bogus"});
    EXPECT_EQ(SelectValidators("").validators.size(), AllValidators().size());
    EXPECT_EQ(SelectValidators("all").validators.size(), AllValidators().size());
    EXPECT_EQ(ValidatorFor("cr2"), ValidatorFor("tif"));
    EXPECT_EQ(ValidatorFor("nope"), nullptr);
}

TEST(CarveNames, SafeContentNameKeepsNamesInsideTheFolderAndReadable)
{
    struct NameCase {
        std::string in;
        std::string out;
    };
    const NameCase cases[] = {
        {"Quarterly Report", "Quarterly Report"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"a\\b/c", "a_b_c"},
        {"..", ""},
        {" . hidden", "hidden"},
        {"line\none\ttab", "line one tab"},
        {"bell\x07\x1B[31mred", "bell[31mred"},
        {"caf\xC3\xA9 \xFF\xFEok", "caf\xC3\xA9 ok"},
        {"\xC2\x85next", "next"},
        {std::string(200, 'x'), std::string(kContentNameMost, 'x')},
        {std::string(95, 'x') + "\xC3\xA9", std::string(95, 'x')},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(SafeContentName(c.in), c.out) << c.in;
}

} // namespace
} // namespace quendel
