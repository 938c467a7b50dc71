// The exFAT boot sector, boot region checksum and entry-set decoders, fed with volumes and
// entries the builder crafts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/support/exfat_image_builder.h"
#include "exfat/exfat_boot.h"
#include "exfat/exfat_entries.h"
#include "util/datetime.h"

using namespace quendel;
using test::ExfatFile;
using test::ExfatImage;

namespace {

ByteView BootSector(ExfatImage& image) { return ByteView(std::span(image.Bytes()).first(512)); }

std::vector<std::byte> Flatten(const std::vector<test::ExfatEntry>& set)
{
    std::vector<std::byte> bytes;
    for (const auto& entry : set)
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    return bytes;
}

} // namespace

TEST(ExfatBootSector, ReadsTheGeometryOfASoundVolume)
{
    ExfatImage image({.sectorShift = 12, .clusterShift = 5, .clusterCount = 40});
    const Result<exfat::Geometry> geometry = exfat::ParseBootSector(BootSector(image));
    ASSERT_TRUE(geometry) << geometry.error().text;
    EXPECT_EQ(geometry->bytesPerSector, 4096u);
    EXPECT_EQ(geometry->ClusterBytes(), 4096u * 32);
    EXPECT_EQ(geometry->clusterCount, 40u);
    EXPECT_EQ(geometry->rootCluster, ExfatImage::kRootCluster);
    EXPECT_EQ(geometry->VolumeBytes(), image.Bytes().size());
    EXPECT_EQ(geometry->ClusterOffset(7), image.ClusterOffset(7));
    EXPECT_TRUE(geometry->IsCluster(41));
    EXPECT_FALSE(geometry->IsCluster(42));
    EXPECT_FALSE(geometry->IsCluster(1));
}

TEST(ExfatBootSector, RefusesEachImpossibleField)
{
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t width;
        std::uint64_t value;
        const char* says;
    };
    const Case cases[] = {
        {"a FAT parameter block", 11, 1, 0x02, "bytes 11-63"},
        {"sector shift 8", 108, 1, 8, "bytes per sector"},
        {"sector shift 13", 108, 1, 13, "bytes per sector"},
        {"clusters of 64 MiB", 109, 1, 17, "cluster size"},
        {"three FATs", 110, 1, 3, "number of FATs"},
        {"no FAT sectors", 84, 4, 0, "FAT has no sectors"},
        {"FAT inside the boot regions", 80, 4, 12, "overlaps the boot regions"},
        {"heap over the FAT", 88, 4, 24, "overlaps the FAT"},
        {"no clusters", 92, 4, 0, "cluster count"},
        {"more clusters than sectors", 92, 4, 100000, "more clusters"},
        {"volume shorter than its heap", 72, 8, 30, "past the volume's end"},
        {"root cluster 1", 96, 4, 1, "root folder"},
        {"root cluster past the heap", 96, 4, 66, "root folder"},
        {"no signature", 510, 1, 0, "signature"},
    };
    for (const Case& c : cases) {
        ExfatImage image;
        if (c.width == 1)
            image.SetBootU8(c.offset, static_cast<std::uint8_t>(c.value));
        else if (c.width == 4)
            image.SetBootU32(c.offset, static_cast<std::uint32_t>(c.value));
        else
            image.SetBootU64(c.offset, c.value);
        const Result<exfat::Geometry> geometry = exfat::ParseBootSector(BootSector(image));
        ASSERT_FALSE(geometry) << c.what;
        EXPECT_NE(geometry.error().text.find(c.says), std::string::npos) << c.what << ": " << geometry.error().text;
    }
}

TEST(ExfatBootRegion, ChecksumCoversTheRegionButTheFieldsThatChangeWhileMounted)
{
    ExfatImage image;
    const auto region = [&](std::size_t first) { return ByteView(std::span(image.Bytes()).subspan(first * 512, 12 * 512)); };
    EXPECT_TRUE(exfat::BootRegionChecksumMatches(region(0), 512));
    EXPECT_TRUE(exfat::BootRegionChecksumMatches(region(12), 512));

    // The dirty flag and the percentage in use are left out...
    image.PutU8(106, 0x02);
    image.PutU8(112, 42);
    EXPECT_TRUE(exfat::BootRegionChecksumMatches(region(0), 512));
    // ...any other byte of the eleven sectors counts, boot code and OEM sector included.
    for (const std::size_t offset : {std::size_t{100}, std::size_t{300}, std::size_t{9 * 512 + 7}}) {
        ExfatImage spoilt;
        spoilt.PutU8(offset, 0x5A);
        EXPECT_FALSE(exfat::BootRegionChecksumMatches(ByteView(std::span(spoilt.Bytes()).first(12 * 512)), 512))
            << offset;
    }
    // Every word of the checksum sector must carry it.
    image.PutU8(11 * 512 + 200, 0);
    EXPECT_FALSE(exfat::BootRegionChecksumMatches(region(0), 512));
}

TEST(ExfatEntrySet, DecodesLiveAndDeletedSetsWithTheirWholeName)
{
    // 40 units: three name entries, the last one partly used.
    const std::u16string name = u"Записка с очень длинным именем файла.txt";
    for (const bool deleted : {false, true}) {
        ExfatFile file{.name = name, .firstCluster = 9, .dataLength = 10000, .validDataLength = 6000, .noFatChain = true,
                       .deleted = deleted};
        const std::vector<std::byte> bytes = Flatten(test::EncodeExfatEntrySet(file));
        const auto set = exfat::DecodeEntrySet(ByteView(bytes), 0);
        ASSERT_TRUE(set) << deleted;
        EXPECT_EQ(set->deleted, deleted);
        EXPECT_TRUE(set->checksumMatches);
        EXPECT_EQ(set->entries, 5u);
        EXPECT_EQ(set->name, "Записка с очень длинным именем файла.txt");
        EXPECT_EQ(set->firstCluster, 9u);
        EXPECT_EQ(set->dataLength, 10000u);
        EXPECT_EQ(set->validDataLength, 6000u);
        EXPECT_TRUE(set->NoFatChain());
        EXPECT_FALSE(set->IsFolder());
    }
}

TEST(ExfatEntrySet, TellsTornAndForeignSetsApart)
{
    const ExfatFile file{.name = u"holiday-photo-0001.jpg", .firstCluster = 5, .dataLength = 3000, .deleted = true};
    const std::vector<std::byte> sound = Flatten(test::EncodeExfatEntrySet(file));

    // A changed byte breaks the checksum; the set is still decoded, and says so.
    std::vector<std::byte> torn = sound;
    torn[32 + 24] = std::byte{0x77};
    auto set = exfat::DecodeEntrySet(ByteView(torn), 0);
    ASSERT_TRUE(set);
    EXPECT_FALSE(set->checksumMatches);

    // A live set written over the deleted one's last name entry: the deleted set keeps what
    // is left of its name and does not match.
    std::vector<std::byte> overwritten = sound;
    overwritten[3 * 32] = std::byte{0x85};
    set = exfat::DecodeEntrySet(ByteView(overwritten), 0);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->entries, 3u);
    EXPECT_EQ(set->name, "holiday-photo-0");
    EXPECT_FALSE(set->checksumMatches);

    // A deleted file entry over a live stream extension is not a set at all.
    std::vector<std::byte> mixed = sound;
    mixed[32] = std::byte{0xC0};
    EXPECT_FALSE(exfat::DecodeEntrySet(ByteView(mixed), 0));
    // Neither is anything but a file entry, nor a file entry at the folder's end.
    EXPECT_FALSE(exfat::DecodeEntrySet(ByteView(sound), 32));
    EXPECT_FALSE(exfat::DecodeEntrySet(ByteView(std::span(sound).first(32)), 0));
}

TEST(ExfatTimestamp, WithAnOffsetIsAnInstantToTheTenMillisecondAndWithoutOneALocalTime)
{
    const std::uint32_t stamp = test::ExfatStamp(2024, 2, 29, 23, 59, 58);
    // 1.5 s past, at UTC+02:00 (eight quarter hours): 21:59:59.5 UTC.
    const FileTime east = exfat::DecodeTimestamp(stamp, 150, 0x80 | 8);
    ASSERT_FALSE(east.Empty());
    EXPECT_FALSE(east.IsFat());
    EXPECT_EQ(east.UnixSeconds(), 1709243999);
    EXPECT_EQ(east.Raw() % 10'000'000, 5'000'000u);
    // UTC-05:00 is -20 quarter hours, stored in seven bits.
    const FileTime west = exfat::DecodeTimestamp(stamp, 0, 0x80 | (128 - 20));
    EXPECT_EQ(west.UnixSeconds(), 1709269198); // 2024-03-01T04:59:58Z

    const FileTime local = exfat::DecodeTimestamp(stamp, 150, 0x08);
    EXPECT_TRUE(local.IsFat());
    EXPECT_EQ(FormatIsoDateTime(local), "2024-02-29T23:59:58");
    EXPECT_TRUE(exfat::DecodeTimestamp(0, 0, 0x80).Empty());
    EXPECT_TRUE(exfat::DecodeTimestamp(test::ExfatStamp(2023, 2, 29, 0, 0, 0), 0, 0x80).Empty());
}
