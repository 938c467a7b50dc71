// Files in two pieces with other data between them: a JPEG's or a ZIP's first piece ends on a
// block boundary, a gap of whole blocks follows, then the rest of the file. The search must
// give back both pieces exactly, so that joining them makes the file byte for byte.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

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

constexpr std::uint64_t kBlock = 512;

struct SplitCase {
    const char* file;
    const char* extension;
    std::uint64_t splitBlock; // the first piece holds this many blocks
    std::uint64_t gapBlocks;
    const char* gapFrom;      // the gap's data: "noise", "zeros", or a fixture's bytes
};

const SplitCase kSplits[] = {
    {"photo.jpg", "jpg", 2, 1, "noise"},
    {"photo.jpg", "jpg", 3, 37, "noise"},
    {"photo.jpg", "jpg", 4, 5, "zeros"},
    {"restart.jpg", "jpg", 2, 9, "noise"},
    {"photo.jpg", "jpg", 3, 3, "progressive.jpg"}, // the gap holds another picture's data
    {"archive.zip", "zip", 2, 4, "noise"},
    {"document.docx", "docx", 3, 12, "noise"},
    {"document.odt", "odt", 10, 2, "zeros"},
    {"sheet.xlsx", "xlsx", 5, 64, "image.png"},
};

class TwoPieceTest : public testing::TestWithParam<SplitCase> {};

TEST_P(TwoPieceTest, BothPiecesAreFoundExactly)
{
    const SplitCase& c = GetParam();
    const std::vector<std::byte> file = Fixture(c.file);
    const std::uint64_t split = c.splitBlock * kBlock;
    ASSERT_LT(split, file.size());
    const std::uint64_t gapLength = c.gapBlocks * kBlock;
    std::vector<std::byte> gap;
    const std::string from = c.gapFrom;
    if (from == "noise")
        gap = Noise(gapLength, 11);
    else if (from == "zeros")
        gap.assign(gapLength, std::byte{0});
    else {
        gap = Fixture(from);
        gap.resize(gapLength, std::byte{0x33});
    }
    // A block of other data, the first piece, the gap, the second piece, more other data.
    std::vector<std::byte> region = Noise(kBlock, 12);
    const std::uint64_t start = region.size();
    region.insert(region.end(), file.begin(), file.begin() + static_cast<std::ptrdiff_t>(split));
    region.insert(region.end(), gap.begin(), gap.end());
    region.insert(region.end(), file.begin() + static_cast<std::ptrdiff_t>(split), file.end());
    const std::vector<std::byte> after = Noise(3000, 13);
    region.insert(region.end(), after.begin(), after.end());

    MemoryCarveBytes bytes(region);
    const Validator& validator = *ValidatorFor(c.extension);
    EXPECT_FALSE(validator.Validate(bytes, start, region.size()).valid);

    TwoPieceLimits limits;
    limits.blockSize = kBlock;
    const CarveOutcome outcome = CarveAt(validator, bytes, start, region.size(), &limits);
    ASSERT_TRUE(outcome.find.valid) << outcome.find.reason << " after " << outcome.attempts << " attempts";
    EXPECT_EQ(outcome.find.extension, c.extension);
    EXPECT_EQ(outcome.first, (CarvePiece{start, split}));
    EXPECT_EQ(outcome.second, (CarvePiece{start + split + gapLength, file.size() - split}));
    EXPECT_EQ(outcome.find.length, file.size());
    std::vector<std::byte> joined(region.begin() + static_cast<std::ptrdiff_t>(outcome.first.offset),
                                  region.begin() + static_cast<std::ptrdiff_t>(outcome.first.End()));
    joined.insert(joined.end(), region.begin() + static_cast<std::ptrdiff_t>(outcome.second.offset),
                  region.begin() + static_cast<std::ptrdiff_t>(outcome.second.End()));
    EXPECT_TRUE(joined == file);
}

INSTANTIATE_TEST_SUITE_P(Carve, TwoPieceTest, testing::ValuesIn(kSplits), [](const auto& param) {
    std::string name = std::string(param.param.file) + "_" + std::to_string(param.param.splitBlock) + "_" +
                       std::to_string(param.param.gapBlocks) + "_" + param.param.gapFrom;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

TEST(CarveTwoPieces, LimitsBoundTheSearch)
{
    const std::vector<std::byte> file = Fixture("photo.jpg");
    const std::uint64_t split = 2 * kBlock;
    std::vector<std::byte> region(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(split));
    const std::vector<std::byte> gap = Noise(20 * kBlock, 21);
    region.insert(region.end(), gap.begin(), gap.end());
    region.insert(region.end(), file.begin() + static_cast<std::ptrdiff_t>(split), file.end());
    MemoryCarveBytes bytes(region);
    const Validator& jpeg = *ValidatorFor("jpg");

    TwoPieceLimits limits;
    limits.blockSize = kBlock;
    limits.maxGapBlocks = 19; // one block short of the gap
    CarveOutcome outcome = CarveAt(jpeg, bytes, 0, region.size(), &limits);
    EXPECT_FALSE(outcome.find.valid);
    EXPECT_LE(outcome.attempts, limits.maxEnds * limits.maxGapBlocks);

    limits.maxGapBlocks = 4096;
    limits.maxAttempts = 10;
    outcome = CarveAt(jpeg, bytes, 0, region.size(), &limits);
    EXPECT_FALSE(outcome.find.valid);
    EXPECT_LE(outcome.attempts, 10u);

    limits.maxAttempts = 16384;
    outcome = CarveAt(jpeg, bytes, 0, region.size(), &limits);
    EXPECT_TRUE(outcome.find.valid);
    EXPECT_EQ(outcome.second.offset, split + gap.size());

    // Without the search the find stays broken, proven no further than its first piece.
    outcome = CarveAt(jpeg, bytes, 0, region.size(), nullptr);
    EXPECT_FALSE(outcome.find.valid);
    EXPECT_LE(outcome.find.length, split + gap.size());
    EXPECT_EQ(outcome.attempts, 0u);
}

TEST(CarveTwoPieces, NoSecondPieceGivesNoFind)
{
    // The first half of each file, then other data only (the rest was overwritten): nothing
    // that other data holds may pass for the file's second piece.
    for (const char* name : {"photo.jpg", "restart.jpg", "archive.zip", "document.docx"}) {
        const std::vector<std::byte> file = Fixture(name);
        const std::uint64_t split = (file.size() / 2 / kBlock) * kBlock;
        std::vector<std::byte> region(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(split));
        const std::vector<std::byte> other = Noise(64 * kBlock, 31);
        region.insert(region.end(), other.begin(), other.end());
        // Another file of the same type after the gap must not lend its end either.
        const std::vector<std::byte> same = Fixture(std::string(name).find(".jpg") != std::string::npos
                                                        ? "progressive.jpg"
                                                        : "program.jar");
        region.insert(region.end(), same.begin(), same.end());
        MemoryCarveBytes bytes(region);
        TwoPieceLimits limits;
        limits.blockSize = kBlock;
        const CarveOutcome outcome =
            CarveAt(*ValidatorFor(name == std::string("document.docx") ? "docx" : std::string(name).substr(std::string(name).find('.') + 1)),
                    bytes, 0, region.size(), &limits);
        EXPECT_FALSE(outcome.find.valid) << name << ": second piece at " << outcome.second.offset;
        EXPECT_GT(outcome.attempts, 0u) << name;
    }
}

} // namespace
} // namespace quendel
