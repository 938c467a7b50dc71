#include <gtest/gtest.h>

#include "core/support/failing_source.h"
#include "core/support/ntfs_image_builder.h"
#include "ntfs/compressed_reader.h"
#include "ntfs/ntfs_volume.h"

using namespace quendel;
using namespace quendel::ntfs;
using namespace quendel::test;

namespace {

constexpr std::uint64_t kCluster = 4096;
constexpr std::uint64_t kUnit = 16 * kCluster; // compression unit 4

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Pattern(std::size_t n, unsigned seed)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::byte>((i * 13 + seed) % 253);
    return out;
}

Bytes Text(std::string_view text)
{
    Bytes out;
    for (const char c : text)
        out.push_back(static_cast<std::byte>(c));
    return out;
}

Bytes Slice(const Bytes& bytes, std::uint64_t offset, std::uint64_t length)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// A volume holding one compressed value of five units, and the value as it must read:
//   unit 0  two clusters of LZNT1 chunks, 14 sparse: Windows's example text (a compressed
//           chunk), a stored chunk, a short compressed chunk, a zero header;
//   unit 1  sparse: a hole;
//   unit 2  16 clusters stored as is;
//   unit 3  one cluster whose chunk has a broken header, 15 sparse: damaged;
//   unit 4  the last unit, 3 clusters of chunks stored as is, and the runs end there: this
//           is how ntfs-3g writes a last unit it cannot compress.
struct Fixture {
    NtfsImage image{Geometry()};
    std::uint64_t data = image.FirstDataCluster();
    std::vector<ntfs::Run> runs;
    std::uint64_t dataSize = 4 * kUnit + 3 * kCluster - 100;
    Bytes expected;

    static NtfsGeometry Geometry()
    {
        NtfsGeometry geometry;
        geometry.totalSectors = 160 * 8;
        return geometry;
    }

    Fixture()
    {
        const Bytes example = Join({Text("F# F# G A A G F# E D D E F# F# E E F# F# G A A G F# E D D E F# E D D E E F# D E F# G "
                                         "F# D E F# G F# E D E A F# F# G A A G F# E D D E F# E D D"),
                                    Bytes(1)});
        const Bytes stored = Join({HexBytes("38 b0 88 46 23 20 00 20 47 20 41 00 10 a2 47 01 a0 45 20 44 00 08 45 01 50 79 00 "
                                            "c0 45 20 05 24 13 88 05 b4 02 4a 44 ef 03 58 02 8c 09 16 01 48 45 00 be 00 9e 00 "
                                            "04 01 18 90 00"),
                                   HexBytes("FF 3F"), Pattern(4096, 1), HexBytes("04 B0 00"), Text("tail"), HexBytes("00 00")});
        Bytes clusters = stored;
        clusters.resize(2 * kCluster);
        image.WriteCluster(data, Slice(clusters, 0, kCluster));
        image.WriteCluster(data + 1, Slice(clusters, kCluster, kCluster));
        const Bytes unit2 = Pattern(kUnit, 2);
        for (unsigned k = 0; k < 16; ++k)
            image.WriteCluster(data + 2 + k, Slice(unit2, k * kCluster, kCluster));
        Bytes broken(kCluster);
        broken[0] = std::byte{0x03};
        broken[1] = std::byte{0x80};
        image.WriteCluster(data + 18, broken);
        const Bytes unit4 = Pattern(3 * kCluster - 100, 4);
        Bytes chunks4 = Join({HexBytes("FF 3F"), Slice(unit4, 0, 4096), HexBytes("FF 3F"), Slice(unit4, 4096, 4096),
                              HexBytes("9B 3F"), Slice(unit4, 8192, 3996)});
        chunks4.resize(3 * kCluster);
        for (unsigned k = 0; k < 3; ++k)
            image.WriteCluster(data + 19 + k, Slice(chunks4, k * kCluster, kCluster));

        runs = {{0, 2, data, false},       {2, 14, 0, true},  {16, 16, 0, true}, {32, 16, data + 2, false},
                {48, 1, data + 18, false}, {49, 15, 0, true}, {64, 3, data + 19, false}};

        Bytes unit0 = example;
        unit0.resize(kCluster);
        unit0 = Join({unit0, Pattern(4096, 1), Text("tail")});
        unit0.resize(kUnit);
        expected = Join({unit0, Bytes(kUnit), unit2, Bytes(kUnit), unit4});
        expected.resize(dataSize);
    }

    std::unique_ptr<NTFSVolume> Open(std::shared_ptr<SectorSource> source = nullptr) const
    {
        std::string error;
        auto volume = NTFSVolume::Open(source ? source : image.Source(), error);
        EXPECT_TRUE(volume) << error;
        return volume;
    }
};

// Reads [offset, offset + length) in pieces of `piece` bytes; the reports' ranges are
// moved to offsets of the whole read.
struct WholeRead {
    Bytes bytes;
    CompressedReader::Report report;
    bool clean = true;
};
WholeRead ReadInPieces(CompressedReader& reader, std::uint64_t offset, std::uint64_t length, std::uint64_t piece)
{
    WholeRead whole;
    whole.bytes.assign(length, std::byte{0xEE});
    for (std::uint64_t at = 0; at < length; at += piece) {
        const std::uint64_t n = std::min(piece, length - at);
        CompressedReader::Report report;
        whole.clean &= reader.Read(offset + at, std::span(whole.bytes).subspan(at, n), &report);
        for (const auto& [from, into] : {std::pair{&report.damaged, &whole.report.damaged}, std::pair{&report.holes, &whole.report.holes}}) {
            for (const ByteRange& range : *from) {
                if (!into->empty() && into->back().End() == at + range.offset)
                    into->back().length += range.length;
                else
                    into->push_back(ByteRange{at + range.offset, range.length});
            }
        }
    }
    return whole;
}

} // namespace

TEST(CompressedReader, ReadsEveryKindOfUnitTheSameInAnyPieceSize)
{
    const Fixture f;
    auto volume = f.Open();
    ASSERT_TRUE(volume);
    const std::vector<ByteRange> damaged{{3 * kUnit, kUnit}};
    const std::vector<ByteRange> holes{{kUnit, kUnit}};
    for (const std::uint64_t piece : {f.dataSize, std::uint64_t{1} << 20, kUnit, std::uint64_t{70000}, kCluster,
                                      std::uint64_t{1000}, std::uint64_t{511}}) {
        CompressedReader reader(*volume, f.runs, 4, f.dataSize, f.dataSize);
        const WholeRead read = ReadInPieces(reader, 0, f.dataSize, piece);
        EXPECT_FALSE(read.clean) << piece;
        EXPECT_TRUE(read.bytes == f.expected) << piece;
        EXPECT_EQ(read.report.damaged, damaged) << piece;
        EXPECT_EQ(read.report.holes, holes) << piece;
    }
    // A piece within one unit, and past the data's end (zeros).
    CompressedReader reader(*volume, f.runs, 4, f.dataSize, f.dataSize);
    const WholeRead inside = ReadInPieces(reader, 100, 5000, 5000);
    EXPECT_TRUE(inside.clean);
    EXPECT_TRUE(inside.bytes == Slice(f.expected, 100, 5000));
    const WholeRead past = ReadInPieces(reader, f.dataSize - 10, 30, 30);
    EXPECT_TRUE(past.clean);
    EXPECT_TRUE(past.bytes == Join({Slice(f.expected, f.dataSize - 10, 10), Bytes(20)}));
}

TEST(CompressedReader, DecodesAUnitOnceHoweverManyPiecesItIsReadIn)
{
    const Fixture f;
    auto counting = std::make_shared<FailingSource>(f.image.Source());
    auto volume = f.Open(counting);
    ASSERT_TRUE(volume);
    CompressedReader reader(*volume, f.runs, 4, f.dataSize, f.dataSize);
    Bytes piece(1000);
    ASSERT_TRUE(reader.Read(0, piece));
    const int afterFirst = counting->reads;
    for (std::uint64_t at = 1000; at + piece.size() <= kUnit; at += piece.size())
        ASSERT_TRUE(reader.Read(at, piece));
    EXPECT_EQ(counting->reads, afterFirst);
    // A unit stored as is leaves it; another compressed unit (the broken one) replaces it.
    ASSERT_TRUE(reader.Read(2 * kUnit, piece));
    const int afterStored = counting->reads;
    ASSERT_TRUE(reader.Read(0, piece));
    EXPECT_EQ(counting->reads, afterStored);
    EXPECT_FALSE(reader.Read(3 * kUnit, piece));
    const int afterBroken = counting->reads;
    ASSERT_TRUE(reader.Read(0, piece));
    EXPECT_GT(counting->reads, afterBroken);
    EXPECT_TRUE(piece == Slice(f.expected, 0, 1000));
}

TEST(CompressedReader, UnreadableClustersSpoilACompressedUnitWholeAndAStoredOneWhereTheyAre)
{
    const Fixture f;
    auto failing = std::make_shared<FailingSource>(f.image.Source());
    // The second cluster of unit 0's chunks, and one sector of unit 2.
    failing->FailBytes((f.data + 1) * kCluster + 1024, 512);
    failing->FailBytes((f.data + 5) * kCluster, 512);
    auto volume = f.Open(failing);
    ASSERT_TRUE(volume);
    CompressedReader reader(*volume, f.runs, 4, f.dataSize, f.dataSize);
    const WholeRead read = ReadInPieces(reader, 0, 3 * kUnit, kUnit);
    const std::vector<ByteRange> damaged{{0, kUnit}, {2 * kUnit + 3 * kCluster, 512}};
    EXPECT_EQ(read.report.damaged, damaged);
    Bytes expected = Slice(f.expected, 0, 3 * kUnit);
    for (const ByteRange& range : damaged)
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(range.offset), range.length, std::byte{0});
    EXPECT_TRUE(read.bytes == expected);
}

TEST(CompressedReader, LayoutsThatAreNoUnitOfACompressedValueAreDamaged)
{
    const Fixture f;
    auto volume = f.Open();
    ASSERT_TRUE(volume);
    struct Case {
        const char* what;
        std::vector<ntfs::Run> runs;
        unsigned shift;
        std::vector<ByteRange> damaged; // within the first two units
        std::vector<ByteRange> holes;
    };
    const Case cases[] = {
        {"the runs end before the data", {{0, 2, f.data, false}, {2, 14, 0, true}}, 4, {{kUnit, kUnit}}, {}},
        {"raw bytes in a unit the runs end in", {{0, 16, f.data + 2, false}, {16, 3, f.data + 2, false}}, 4, {{kUnit, kUnit}}, {}},
        {"a gap in the runs", {{0, 2, f.data, false}, {2, 14, 0, true}, {20, 12, 0, true}}, 4, {{kUnit, kUnit}}, {}},
        {"a hole, then the compressed clusters",
         {{0, 14, 0, true}, {14, 2, f.data, false}, {16, 16, 0, true}}, 4, {{0, kUnit}}, {{kUnit, kUnit}}},
        {"a unit of one cluster", {{0, 2, f.data, false}, {2, 30, 0, true}}, 0, {{0, 2 * kUnit}}, {}},
        {"a unit of 2^30 clusters", {{0, 2, f.data, false}, {2, 30, 0, true}}, 30, {{0, 2 * kUnit}}, {}},
        {"clusters past the volume", {{0, 2, 1000, false}, {2, 30, 0, true}}, 4, {{0, kUnit}}, {{kUnit, kUnit}}},
    };
    for (const Case& c : cases) {
        CompressedReader reader(*volume, c.runs, c.shift, f.dataSize, f.dataSize);
        const WholeRead read = ReadInPieces(reader, 0, 2 * kUnit, 2 * kUnit);
        EXPECT_FALSE(read.clean) << c.what;
        EXPECT_EQ(read.report.damaged, c.damaged) << c.what;
        EXPECT_EQ(read.report.holes, c.holes) << c.what;
        for (const ByteRange& range : c.damaged)
            EXPECT_EQ(std::count(read.bytes.begin() + static_cast<std::ptrdiff_t>(range.offset),
                                 read.bytes.begin() + static_cast<std::ptrdiff_t>(range.End()), std::byte{0}),
                      static_cast<std::ptrdiff_t>(range.length))
                << c.what;
    }
}

TEST(CompressedReader, BytesPastTheInitializedSizeAreZeroAndSound)
{
    const Fixture f;
    auto volume = f.Open();
    ASSERT_TRUE(volume);
    // Initialized up to the middle of unit 0: the damaged unit 3 is not read at all.
    const std::uint64_t initialized = 4200;
    CompressedReader reader(*volume, f.runs, 4, f.dataSize, initialized);
    const WholeRead read = ReadInPieces(reader, 0, f.dataSize, std::uint64_t{1} << 20);
    EXPECT_TRUE(read.clean);
    EXPECT_TRUE(read.report.holes.empty());
    EXPECT_TRUE(read.bytes == Join({Slice(f.expected, 0, initialized), Bytes(f.dataSize - initialized)}));
}

TEST(CompressedReader, TakesItsSizesAndUnitFromTheAttribute)
{
    const Fixture f;
    auto volume = f.Open();
    ASSERT_TRUE(volume);
    NonResidentSpec layout;
    layout.runs = EncodeRuns(std::vector<Extent>{{2, f.data}, Hole(14), Hole(16), {16, f.data + 2}});
    layout.lastVCN = 47;
    layout.allocatedSize = 48 * kCluster;
    layout.dataSize = 3 * kUnit;
    Bytes bytes = NonResidentAttribute(layout);
    bytes[0x0C] = std::byte{0x01}; // compressed
    bytes[0x22] = std::byte{0x04}; // units of 16 clusters
    bytes[0x38] = std::byte{0x00}; // initialized size: 2 units and 2 KiB
    bytes[0x39] = std::byte{0x08};
    bytes[0x3A] = std::byte{0x02};
    const Attribute attribute{ByteView(bytes)};
    EXPECT_TRUE(attribute.Compressed());
    EXPECT_EQ(attribute.CompressionUnit(), 4u);
    EXPECT_EQ(attribute.InitializedSize(), 2 * kUnit + 2048);

    CompressedReader reader(*volume, attribute, DecodeRuns(attribute).runs);
    EXPECT_EQ(reader.UnitBytes(), kUnit);
    const WholeRead read = ReadInPieces(reader, 0, 3 * kUnit, 3 * kUnit);
    EXPECT_TRUE(read.clean);
    EXPECT_TRUE(read.bytes == Join({Slice(f.expected, 0, 2 * kUnit + 2048), Bytes(kUnit - 2048)}));

    bytes[0x0C] = std::byte{0x00};
    EXPECT_FALSE(Attribute{ByteView(bytes)}.Compressed());
}
