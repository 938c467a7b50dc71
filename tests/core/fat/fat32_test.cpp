// TFAT32 over crafted volumes: geometry checks, FAT entries, cluster chains, condition.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/support/failing_source.h"
#include "core/support/fat_image_builder.h"
#include "disk/recognize.h"
#include "fat/fat32.h"

using namespace quendel;
using test::BootField;
using test::FatGeometry;
using test::FatImage;
using test::FatKind;

namespace {

// Every open also checks the error contract of Create: a null reader must come with a message and
// a usable reader with none. The expectation does not stop the test and null is still returned, so
// callers assert on the result before they use it.
std::unique_ptr<TFAT32> Open(std::shared_ptr<SectorSource> source, std::uint64_t offset = 0)
{
    std::string error;
    auto reader = TFAT32::Create(std::move(source), offset, error);
    EXPECT_EQ(reader == nullptr, !error.empty()) << error;
    return reader;
}

std::unique_ptr<TFAT32> Open(const FatImage& image) { return Open(image.Source()); }

// Fills every data cluster with its own number, so read bytes tell which cluster they came from.
void MarkClusters(FatImage& image)
{
    // Data clusters are numbered from 2, so a volume of 60 clusters runs from 2 to 61 and the loop
    // ends at 2 plus the count. The number is cut to one byte, so marks stay distinct only while
    // cluster numbers remain below 256; cluster 258 would look like cluster 2.
    for (std::uint32_t cluster = 2; cluster < 2 + image.ClusterCount(); ++cluster)
        image.FillCluster(cluster, static_cast<std::byte>(cluster));
}

// Builds the expected bytes straight from the image, in the order of the list and without going
// through the reader. An empty list gives an empty vector. Call it while the image still holds the
// named clusters in full, that is before Truncate, because the iterators are not checked against
// the end.
std::vector<std::byte> ClustersOf(const FatImage& image, const std::vector<std::uint32_t>& clusters)
{
    std::vector<std::byte> bytes;
    for (const std::uint32_t cluster : clusters) {
        const auto at = image.Bytes().begin() + static_cast<std::ptrdiff_t>(image.ClusterOffset(cluster));
        bytes.insert(bytes.end(), at, at + static_cast<std::ptrdiff_t>(image.ClusterSize()));
    }
    return bytes;
}

// The cluster numbers of bytes read from a MarkClusters image, one per cluster.
std::vector<std::uint32_t> ClusterNumbers(const std::vector<std::byte>& bytes, std::size_t clusterSize)
{
    std::vector<std::uint32_t> numbers;
    // Looks at the first byte of each cluster and takes it for the whole, so the other bytes are
    // not compared here. A partial cluster at the end would still count as one number, which is
    // why the loop test first asserts that the length is a multiple of 512.
    for (std::size_t at = 0; at < bytes.size(); at += clusterSize)
        numbers.push_back(static_cast<std::uint32_t>(bytes[at]));
    return numbers;
}

TFAT32::FATKind KindOf(FatKind kind)
{
    switch (kind) {
    case FatKind::Fat12: return TFAT32::FAT12;
    case FatKind::Fat16: return TFAT32::FAT16;
    case FatKind::Fat32: return TFAT32::FAT32;
    }
    // Reached only by a value outside the three enumerators; every function path has to return
    // something.
    return TFAT32::FAT12;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Geometry

TEST(TFAT32Geometry, SmallVolumesDecode)
{
    for (const FatKind kind : {FatKind::Fat12, FatKind::Fat16, FatKind::Fat32}) {
        const FatImage image(FatGeometry::Small(kind));
        const auto reader = Open(image);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->FATType(), KindOf(kind));
        EXPECT_EQ(reader->BytesPerSector(), 512u);
        EXPECT_EQ(reader->ClusterSize(), 512u);
        // The reader counts in sectors and the builder in bytes, hence the factor of 512, which
        // also holds for the data area and the root directory below.
        EXPECT_EQ(reader->FirstFATSector() * 512u, image.FATOffset());
        EXPECT_EQ(reader->FirstDataSector() * 512u, image.DataOffset());
        EXPECT_EQ(reader->ClusterCount(), image.ClusterCount());
        // FAT12 and FAT16 keep the root directory in a fixed area before the data, so it has a
        // sector number. On FAT32 the root is an ordinary cluster chain and is found through its
        // first cluster instead.
        if (kind != FatKind::Fat32) {
            EXPECT_EQ(reader->RootDirectorySector() * 512u, image.RootOffset());
        } else {
            EXPECT_EQ(reader->RootCluster(), 2u);
        }
    }
}

// Each case starts from a valid small volume and changes only the listed boot fields, so a refusal
// can be put down to them. Accepted cases stand next to refused ones to fix the exact limit, such
// as total sectors 4 and 5.
TEST(TFAT32Geometry, ImpossibleFieldsAreRefusedAndBoundariesAccepted)
{
    struct Case {
        const char* what;
        FatKind kind;
        std::vector<std::pair<BootField, std::uint32_t>> fields;
        bool accepted;
    };
    using F = BootField;
    // The small FAT16 volume has 64 sectors: one reserved, two FATs of one sector each and one
    // root sector, so data starts at sector 4. A total of 4 leaves no cluster and a total of 5
    // leaves one. A root of 4096 entries takes 4096 * 32 / 512 = 256 sectors and overshoots the
    // volume. The last FAT32 cluster is 59. With 2^32-1 sectors per FAT, even adding one reserved
    // sector overflows 32 bits, so the sum needs wider arithmetic.
    const Case cases[] = {
        {"bytes per sector 0", FatKind::Fat16, {{F::BytesPerSector, 0}}, false},
        {"bytes per sector 100", FatKind::Fat16, {{F::BytesPerSector, 100}}, false},
        {"bytes per sector 768", FatKind::Fat16, {{F::BytesPerSector, 768}}, false},
        {"bytes per sector 8192", FatKind::Fat16, {{F::BytesPerSector, 8192}}, false},
        {"sectors per cluster 0", FatKind::Fat16, {{F::SectorsPerCluster, 0}}, false},
        {"sectors per cluster 3", FatKind::Fat16, {{F::SectorsPerCluster, 3}}, false},
        {"cluster of 512 KiB", FatKind::Fat16,
         {{F::BytesPerSector, 4096}, {F::SectorsPerCluster, 128}, {F::TotalSectors16, 60000}}, true},
        {"cluster of 256 KiB", FatKind::Fat16,
         {{F::BytesPerSector, 4096}, {F::SectorsPerCluster, 64}, {F::TotalSectors16, 60000}}, true},
        {"reserved sectors 0", FatKind::Fat16, {{F::ReservedSectors, 0}}, false},
        {"number of FATs 0", FatKind::Fat16, {{F::NumberOfFATs, 0}}, false},
        {"sectors per FAT 0", FatKind::Fat12, {{F::SectorsPerFAT16, 0}}, false},
        {"FAT32 sectors per FAT 0", FatKind::Fat32, {{F::SectorsPerFAT32, 0}}, false},
        {"FAT32 sectors per FAT 2^32-1", FatKind::Fat32, {{F::SectorsPerFAT32, 0xFFFFFFFF}}, false},
        {"total sectors 0", FatKind::Fat16, {{F::TotalSectors16, 0}, {F::TotalSectors32, 0}}, false},
        {"FAT32 total sectors 0", FatKind::Fat32, {{F::TotalSectors32, 0}}, false},
        {"total sectors from the 32-bit field", FatKind::Fat16, {{F::TotalSectors16, 0}, {F::TotalSectors32, 64}},
         true},
        {"reserved sectors beyond the end", FatKind::Fat16, {{F::ReservedSectors, 100}}, false},
        {"root directory beyond the end", FatKind::Fat16, {{F::RootEntries, 4096}}, false},
        {"data starts at the last sector + 1", FatKind::Fat16, {{F::TotalSectors16, 4}}, false},
        {"one data cluster", FatKind::Fat16, {{F::TotalSectors16, 5}}, true},
        {"FAT32 root cluster 0", FatKind::Fat32, {{F::RootCluster, 0}}, false},
        {"FAT32 root cluster 1", FatKind::Fat32, {{F::RootCluster, 1}}, false},
        {"FAT32 root cluster past the last", FatKind::Fat32, {{F::RootCluster, 60}}, false},
        {"FAT32 root cluster the last", FatKind::Fat32, {{F::RootCluster, 59}}, true},
        {"FAT32 root cluster 2^32-1", FatKind::Fat32, {{F::RootCluster, 0xFFFFFFFF}}, false},
    };
    for (const Case& c : cases) {
        FatImage image(FatGeometry::Small(c.kind));
        // The fields are overwritten after the image was laid out, so its contents do not follow
        // the new values. The cases with 60000 sectors are accepted all the same: Create does not
        // demand that the source holds everything the boot sector claims.
        for (const auto& [field, value] : c.fields)
            image.SetBootField(field, value);
        std::string error;
        const auto reader = TFAT32::Create(image.Source(), 0, error);
        EXPECT_EQ(reader != nullptr, c.accepted) << c.what;
        // The text is compared for refusals alone; all of them, whichever field is at fault,
        // report the same message.
        if (!c.accepted) {
            EXPECT_EQ(error, kNoValidFileSystem) << c.what;
        }
    }
}

TEST(TFAT32Geometry, BootSectorShorterThan512BytesIsRefused)
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    // 300 bytes still contain the geometry fields, so the refusal has to come from the length of
    // the sector and not from a bad value in it.
    image.Truncate(300);
    std::string error;
    EXPECT_EQ(TFAT32::Create(image.Source(), 0, error), nullptr);
    EXPECT_EQ(error, kNoValidFileSystem);
    EXPECT_EQ(TFAT32::Create(std::make_shared<MemorySource>(std::vector<std::byte>{}), 0, error), nullptr);

    // A whole boot sector, but the start offset leaves only part of it.
    const FatImage whole(FatGeometry::Small(FatKind::Fat16));
    EXPECT_EQ(TFAT32::Create(whole.Source(), whole.Bytes().size() - 300, error), nullptr);
    // Start plus 512 wraps round 64 bits to 411, which lies inside the image. A bounds test on the
    // plain sum would pass here, so the remaining length has to be worked out without overflow.
    EXPECT_EQ(TFAT32::Create(whole.Source(), UINT64_MAX - 100, error), nullptr);
}

// Two deciders are compared on the same boot sector. The reader always settles on a type and falls
// back to FAT12 when no text matches, while RecognizeFileSystem gives no answer then. Code that
// needs to know whether the type was really stated must therefore ask the latter.
TEST(TFAT32Geometry, TypeComesFromTheTypeTexts)
{
    struct Case {
        const char* what;
        FatKind kind;
        std::string label;
        std::size_t textOffset; // 0: leave the builder's text
        std::string text;
        TFAT32::FATKind expected;
        // Empty when the boot sector names no known type, even though the reader still opens and
        // reports FAT12.
        std::optional<FileSystemType> recognized;
    };
    // On FAT16 the 11-byte label ends right where the type text begins at offset 54, so a full
    // label and the text form one unbroken run of characters; the label cases check that they are
    // kept apart. The text with zero bytes is given with its length of 8, because a plain literal
    // would stop at the first zero.
    const Case cases[] = {
        {"FAT12", FatKind::Fat12, "NO NAME", 0, "", TFAT32::FAT12, FileSystemType::FAT12},
        {"FAT16", FatKind::Fat16, "NO NAME", 0, "", TFAT32::FAT16, FileSystemType::FAT16},
        {"FAT32", FatKind::Fat32, "NO NAME", 0, "", TFAT32::FAT32, FileSystemType::FAT32},
        {"FAT16, label of 11 characters", FatKind::Fat16, "ABCDEFGHIJK", 0, "", TFAT32::FAT16,
         FileSystemType::FAT16},
        {"FAT16, label that reads FAT32", FatKind::Fat16, "FAT32 DRIVE", 0, "", TFAT32::FAT16,
         FileSystemType::FAT16},
        {"FAT32, label of 11 characters", FatKind::Fat32, "FAT16FAT16X", 0, "", TFAT32::FAT32,
         FileSystemType::FAT32},
        {"text ended by zero bytes", FatKind::Fat16, "NO NAME", 54, std::string("FAT16\0\0\0", 8), TFAT32::FAT16,
         FileSystemType::FAT16},
        {"blanks and controls trimmed", FatKind::Fat16, "NO NAME", 54, " FAT16\t ", TFAT32::FAT16,
         FileSystemType::FAT16},
        {"FAT32 text wins over FAT16 text", FatKind::Fat32, "NO NAME", 54, "FAT16   ", TFAT32::FAT32,
         FileSystemType::FAT32},
        {"case matters", FatKind::Fat16, "NO NAME", 54, "fat16   ", TFAT32::FAT12, std::nullopt},
        {"plain FAT text", FatKind::Fat16, "NO NAME", 54, "FAT     ", TFAT32::FAT12, std::nullopt},
    };
    for (const Case& c : cases) {
        FatGeometry geometry = FatGeometry::Small(c.kind);
        geometry.label = c.label;
        FatImage image(geometry);
        // The text is written after the image was built, so it replaces what the builder put at
        // that offset. On the FAT32 case offset 54 is not the place of its own type text, so both
        // texts are present at once.
        if (c.textOffset != 0)
            image.PutText(c.textOffset, c.text);
        const auto reader = Open(image);
        ASSERT_NE(reader, nullptr) << c.what;
        EXPECT_EQ(reader->FATType(), c.expected) << c.what;
        EXPECT_EQ(RecognizeFileSystem(reader->BootSector()), c.recognized) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// FAT entries

TEST(TFAT32Entries, Fat12PacksTwoEntriesIntoThreeBytes)
{
    FatImage image(FatGeometry::Small(FatKind::Fat12));
    // Entries 2 = 0x123 and 3 = 0x456 occupy bytes 3..5 as 23 61 45.
    const std::size_t fat = image.FATOffset();
    // The bytes are written by hand here, independent of SetFATEntry, so that the reader is
    // checked against the format and not against the builder.
    image.PutBytes(fat + 3, std::array{std::byte{0x23}, std::byte{0x61}, std::byte{0x45}});
    const auto reader = Open(image);
    ASSERT_NE(reader, nullptr);
    // Entry 2 starts at byte 3 * 2 / 2 = 3: 23 61 read little-endian is 0x6123, and the lower 12
    // bits are 0x123. Entry 3 starts at byte 4: 61 45 is 0x4561, and shifting out four bits leaves
    // 0x456. Even entries use the mask, odd ones the shift.
    EXPECT_EQ(reader->GetFATEntry(2), 0x123u);
    EXPECT_EQ(reader->GetFATEntry(3), 0x456u);

    // The builder writes the same bytes.
    FatImage built(FatGeometry::Small(FatKind::Fat12));
    built.SetFATEntry(2, 0x123);
    // Byte 4 belongs to both entries, so this second write has to keep the half that entry 2 put
    // there. Later tests lean on SetFATEntry; an error shared by builder and reader would cancel
    // out if the bytes were not compared here.
    built.SetFATEntry(3, 0x456);
    EXPECT_TRUE(std::equal(built.Bytes().begin() + static_cast<std::ptrdiff_t>(fat + 3),
                           built.Bytes().begin() + static_cast<std::ptrdiff_t>(fat + 6),
                           image.Bytes().begin() + static_cast<std::ptrdiff_t>(fat + 3)));
}

TEST(TFAT32Entries, Fat12EntryStraddlingTwoFATSectors)
{
    // The two sector sizes give one odd and one even straddling entry, so both ways of joining the
    // halves across a sector boundary are covered.
    for (const std::uint16_t sectorSize : {std::uint16_t{512}, std::uint16_t{4096}}) {
        FatGeometry geometry = FatGeometry::Small(FatKind::Fat12);
        geometry.bytesPerSector = sectorSize;
        // A directory entry takes 32 bytes, so the root fills exactly one sector at either size:
        // 16 entries for 512 bytes, 128 for 4096.
        geometry.rootEntries = static_cast<std::uint16_t>(sectorSize / 32);
        // With a single sector per FAT the second half of the straddling entry would lie outside
        // the FAT.
        geometry.sectorsPerFAT = 2;
        FatImage image(geometry);
        // Entry n lies at byte 3n/2: n = 341 (512) or 2730 (4096) starts on a sector's last byte.
        const std::uint32_t n = sectorSize == 512 ? 341 : 2730;
        ASSERT_EQ(n * 3 / 2, sectorSize - 1u);
        // The neighbours share bytes with entry n and get nonzero values, so a read that picks the
        // wrong half of a shared byte gives a visibly different number.
        image.SetFATEntry(n - 1, 0x123);
        image.SetFATEntry(n, 0xABC);
        image.SetFATEntry(n + 1, 0x456);
        const std::size_t last = image.FATOffset() + sectorSize - 1;
        // An odd entry keeps its lowest digit in the upper half of the first byte: 0xABC leaves C
        // there and AB in the next sector. An even entry fills the first byte with BC and leaves A
        // in the lower half of the next byte. The other halves belong to the neighbours and are
        // masked out.
        if (n % 2 == 1) {
            EXPECT_EQ(image.Bytes()[last] & std::byte{0xF0}, std::byte{0xC0});
            EXPECT_EQ(image.Bytes()[last + 1], std::byte{0xAB});
        } else {
            EXPECT_EQ(image.Bytes()[last], std::byte{0xBC});
            EXPECT_EQ(image.Bytes()[last + 1] & std::byte{0x0F}, std::byte{0x0A});
        }
        const auto reader = Open(image);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->GetFATEntry(n - 1), 0x123u) << sectorSize;
        EXPECT_EQ(reader->GetFATEntry(n), 0xABCu) << sectorSize;
        EXPECT_EQ(reader->GetFATEntry(n + 1), 0x456u) << sectorSize;
    }
}

TEST(TFAT32Entries, EveryEntryOfTheFATReadsBack)
{
    struct Case {
        FatKind kind;
        std::uint16_t sectorSize;
        std::uint32_t mask;
    };
    for (const Case c : {Case{FatKind::Fat12, 512, 0xFFF}, Case{FatKind::Fat12, 4096, 0xFFF},
                         Case{FatKind::Fat16, 512, 0xFFFF}, Case{FatKind::Fat16, 4096, 0xFFFF},
                         Case{FatKind::Fat32, 512, 0xFFFFFFFF}}) {
        FatGeometry geometry = FatGeometry::Small(c.kind);
        geometry.bytesPerSector = c.sectorSize;
        // Three sectors per FAT give inner sector boundaries as well as both ends. With 512-byte
        // sectors FAT12 entries 341 and 682 start on bytes 511 and 1023, so both boundaries are
        // straddled.
        geometry.sectorsPerFAT = 3;
        if (c.kind != FatKind::Fat32)
            geometry.rootEntries = static_cast<std::uint16_t>(c.sectorSize / 32);
        FatImage image(geometry);
        const std::uint32_t bits = c.kind == FatKind::Fat12 ? 12 : c.kind == FatKind::Fat16 ? 16 : 32;
        // The number of whole entries in one FAT copy, for example 3 * 512 * 8 / 12 = 1024 for
        // FAT12. This is far more than the small volume has clusters: GetFATEntry is bounded by
        // the FAT and not by the cluster count.
        const std::uint32_t entries = 3u * c.sectorSize * 8 / bits;
        // Distinct, scattered values; FAT32 values keep their upper four bits.
        auto value = [&](std::uint32_t n) { return static_cast<std::uint32_t>(n * 2654435761u) & c.mask; };
        for (std::uint32_t n = 2; n < entries; ++n)
            image.SetFATEntry(n, value(n));
        const auto reader = Open(image);
        ASSERT_NE(reader, nullptr);
        int wrong = 0;
        for (std::uint32_t n = 2; n < entries; ++n) {
            // The count goes up for every mismatch, but only the first five are reported, so a
            // broken decoder does not flood the log with thousands of lines. The check after the
            // loop fails on the total.
            if (reader->GetFATEntry(n) != value(n) && ++wrong <= 5)
                ADD_FAILURE() << "kind " << int(c.kind) << " sector " << c.sectorSize << " entry " << n << ": "
                              << std::hex << reader->GetFATEntry(n) << " != " << value(n);
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(TFAT32Entries, EntriesOutsideTheFATReadAsEndOfChain)
{
    for (const FatKind kind : {FatKind::Fat12, FatKind::Fat16, FatKind::Fat32}) {
        FatImage image(FatGeometry::Small(kind));
        const std::uint32_t bits = kind == FatKind::Fat12 ? 12 : kind == FatKind::Fat16 ? 16 : 32;
        // The FAT is one sector long, which gives 341, 256 and 128 entries. For FAT12 number 341
        // starts on byte 511 and is cut by the sector's end, while 342 starts at byte 513. Entry
        // count plus one therefore lies wholly outside the first copy for every type.
        const std::uint32_t entries = 512 * 8 / bits;
        // The second FAT copy follows the first; its bytes must not be read as entries.
        image.SetFATEntry(entries + 1, 5);
        auto reader = Open(image);
        ASSERT_NE(reader, nullptr);
        // The value 5 stored there would pass for an ordinary link to cluster 5, so reading into
        // the second copy would show up as a chain that goes on.
        EXPECT_TRUE(reader->IsEndOfChain(reader->GetFATEntry(entries + 1))) << int(kind);
        // Four times this number does not fit in 32 bits, so the byte offset of such an entry must
        // not be computed in 32-bit arithmetic.
        EXPECT_TRUE(reader->IsEndOfChain(reader->GetFATEntry(0xFFFFFFFF))) << int(kind);

        // An image cut inside the first FAT: entry 10 is whole, entry 100 is gone.
        image.Truncate(image.FATOffset() + 64);
        reader = Open(image);
        ASSERT_NE(reader, nullptr);
        // Entry 10 ends within the 64 bytes that remain, at byte 43 at the latest, and must still
        // read as free. Entry 100 starts at byte 150 or later. Returning zero for it as well would
        // make lost entries look like free clusters.
        EXPECT_EQ(reader->GetFATEntry(10), 0u) << int(kind);
        EXPECT_TRUE(reader->IsEndOfChain(reader->GetFATEntry(100))) << int(kind);
    }
}

TEST(TFAT32Entries, FATThatTheSourceHoldsOnlyInPart)
{
    // A FAT32 FAT of 2 MiB (two read pieces of 1 MiB), cut 1.6 MiB in by the image's end.
    FatGeometry geometry = FatGeometry::Small(FatKind::Fat32);
    geometry.numberOfFATs = 1;
    geometry.sectorsPerFAT = 4096;
    geometry.totalSectors = 4 + 4096 + 100;
    FatImage image(geometry);
    constexpr std::uint32_t kSecondPiece = 393216; // byte 1.5 MiB of the FAT
    constexpr std::uint32_t kPastTheEnd = 500000;  // byte 2,000,000
    image.SetFATEntry(7, 8);
    image.SetFATEntry(kSecondPiece, 0x1234);
    image.SetFATEntry(kPastTheEnd, 0x5678);
    // The cut lies at byte 1,638,400 of the FAT: behind the entry at 1,572,864 and before the one
    // at 2,000,000. The second piece is thus partly readable, and what it does hold must not be
    // thrown away with the rest.
    image.Truncate(image.FATOffset() + 1600 * 1024);

    for (const bool claimsTerabytes : {false, true}) {
        // The second round claims a FAT of almost 2 TiB over the same bytes. The total still
        // exceeds it by 255 sectors, so the geometry check passes and the reader has to go by what
        // the source really holds.
        if (claimsTerabytes) {
            image.SetBootField(BootField::SectorsPerFAT32, 0xFFFFFF00);
            image.SetBootField(BootField::TotalSectors32, 0xFFFFFFFF);
        }
        const auto reader = Open(image);
        ASSERT_NE(reader, nullptr) << claimsTerabytes;
        EXPECT_EQ(reader->GetFATEntry(7), 8u) << claimsTerabytes;
        EXPECT_EQ(reader->GetFATEntry(kSecondPiece), 0x1234u) << claimsTerabytes;
        EXPECT_TRUE(reader->IsEndOfChain(reader->GetFATEntry(kPastTheEnd))) << claimsTerabytes;
        // This entry lies about 1 GiB into the FAT. In the second round that is inside the claimed
        // FAT, so only the end of the source can rule it out.
        EXPECT_TRUE(reader->IsEndOfChain(reader->GetFATEntry(0x0FFFFFF0))) << claimsTerabytes;
    }
}

TEST(TFAT32Entries, EndOfChainMarksPerType)
{
    struct Case {
        FatKind kind;
        std::uint32_t value;
        bool end;
    };
    // The limit depends on the type: 0xFF8 ends a FAT12 chain but is an ordinary cluster number on
    // FAT16, as is 0xFFF8 on FAT32. The bad-cluster marks just below each limit are not end marks;
    // chains stop there because no such cluster exists on the volume.
    const Case cases[] = {
        {FatKind::Fat12, 0xFF6, false},     {FatKind::Fat12, 0xFF7, false},     {FatKind::Fat12, 0xFF8, true},
        {FatKind::Fat12, 0xFFF, true},      {FatKind::Fat16, 0xFF8, false},     {FatKind::Fat16, 0xFFF7, false},
        {FatKind::Fat16, 0xFFF8, true},     {FatKind::Fat16, 0xFFFF, true},     {FatKind::Fat32, 0xFFF8, false},
        {FatKind::Fat32, 0x0FFFFFF7, false}, {FatKind::Fat32, 0x0FFFFFF8, true}, {FatKind::Fat32, 0x0FFFFFFF, true},
        // The upper four bits of a FAT32 entry are not masked: any of them set ends a chain.
        {FatKind::Fat32, 0x10000003, true}, {FatKind::Fat32, 0xF0000000, true}, {FatKind::Fat32, 0xFFFFFFFF, true},
    };
    for (const Case& c : cases) {
        const auto reader = Open(FatImage(FatGeometry::Small(c.kind)));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->IsEndOfChain(c.value), c.end) << int(c.kind) << " " << std::hex << c.value;
    }
}

TEST(TFAT32Chains, Fat32EntryWithUpperBitsEndsTheChain)
{
    FatImage image(FatGeometry::Small(FatKind::Fat32));
    MarkClusters(image);
    image.SetFATEntry(5, 6);
    image.SetFATEntry(6, 0x10000007); // would name cluster 7 once masked
    // Cluster 7 gets a proper end of its own, so a reader that masked the entry would return 5, 6,
    // 7 as a complete chain and the comparison below would tell.
    image.SetFATEntry(7, image.EndOfChain());
    const auto reader = Open(image);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ClusterNumbers(reader->ReadClusterChain(5), 512), (std::vector<std::uint32_t>{5, 6}));
}

// ---------------------------------------------------------------------------------------------
// Cluster chains

TEST(TFAT32Chains, ChainsEndAtTheirMarksAndAtImpossibleClusters)
{
    // Each case writes pairs of cluster and FAT value and names the clusters that must come back,
    // in order. A link that leads nowhere usable ends the chain but keeps the cluster holding it:
    // with 5 to 6 and 6 to 62 on a volume ending at 61, clusters 5 and 6 are returned. An unusable
    // first cluster gives no data at all.
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
        std::uint32_t first;
        std::vector<std::uint32_t> expected;
    };
    // Small FAT16: clusters 2..61.
    const Case cases[] = {
        {"consecutive run", {{5, 6}, {6, 7}, {7, 0xFFFF}}, 5, {5, 6, 7}},
        {"scattered", {{5, 9}, {9, 7}, {7, 0xFFF8}}, 5, {5, 9, 7}},
        {"backwards", {{40, 30}, {30, 20}, {20, 0xFFFF}}, 40, {40, 30, 20}},
        {"single cluster", {{5, 0xFFFF}}, 5, {5}},
        {"up to the last cluster", {{60, 61}, {61, 0xFFFF}}, 60, {60, 61}},
        {"into a cluster beyond the volume", {{5, 6}, {6, 62}}, 5, {5, 6}},
        {"into a free entry", {{5, 6}, {6, 0}}, 5, {5, 6}},
        {"into reserved cluster 1", {{5, 1}}, 5, {5}},
        {"into a bad-cluster mark", {{5, 0xFFF7}}, 5, {5}},
        {"first cluster 0", {}, 0, {}},
        {"first cluster 1", {}, 1, {}},
        {"first cluster beyond the volume", {}, 62, {}},
    };
    for (const Case& c : cases) {
        FatImage image(FatGeometry::Small(FatKind::Fat16));
        MarkClusters(image);
        for (const auto& [cluster, value] : c.entries)
            image.SetFATEntry(cluster, value);
        const auto reader = Open(image);
        ASSERT_NE(reader, nullptr);
        const std::vector<std::byte> data = reader->ReadClusterChain(c.first);
        // Whole contents are compared, so wrong order, a missing cluster and one cluster too many
        // all fail. For an empty list the result must be empty too.
        EXPECT_EQ(data, ClustersOf(image, c.expected)) << c.what;
    }
}

TEST(TFAT32Chains, LoopingChainEndsAndIsBounded)
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    MarkClusters(image);
    image.Chain({5, 6});
    // Chain has put an end mark on cluster 6; this link back to 5 replaces it, so it has to come
    // second.
    image.SetFATEntry(6, 5);
    const auto reader = Open(image);
    ASSERT_NE(reader, nullptr);
    const std::vector<std::byte> data = reader->ReadClusterChain(5);
    ASSERT_EQ(data.size() % 512, 0u);
    // The test does not fix where the reader stops. It asks for at least one full pass, no more
    // bytes than the volume has clusters for, and a strict alternation of 5 and 6 in whatever is
    // returned.
    EXPECT_LE(data.size(), std::size_t{reader->ClusterCount()} * 512);
    const std::vector<std::uint32_t> numbers = ClusterNumbers(data, 512);
    ASSERT_GE(numbers.size(), 2u);
    for (std::size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], i % 2 == 0 ? 5u : 6u) << i;
}

TEST(TFAT32Chains, LoopOnALargeVolumeEndsLongBeforeTheClusterCount)
{
    // 20000 clusters; a loop through 100 of them.
    FatGeometry geometry = FatGeometry::Small(FatKind::Fat16);
    // 80 sectors of 256 entries each hold 20,480 entries, enough for the 20,002 that a volume of
    // 20,000 clusters needs with the two reserved ones.
    geometry.sectorsPerFAT = 80;
    geometry.totalSectors = 1 + 2 * 80 + 1 + 20000;
    FatImage image(geometry);
    std::vector<std::uint32_t> loop;
    for (std::uint32_t cluster = 1000; cluster < 1100; ++cluster)
        loop.push_back(cluster);
    image.Chain(loop);
    // Replaces the end mark of the last cluster in the list and closes the loop, so it must follow
    // Chain.
    image.SetFATEntry(1099, 1000);
    const auto reader = Open(image);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->ClusterCount(), 20000u);
    const std::vector<std::byte> data = reader->ReadClusterChain(1000);
    // One pass gives 51,200 bytes, and the upper bound is half the volume, 5,120,000 bytes. A
    // reader that stopped merely after as many steps as there are clusters would exceed it, so the
    // loop itself has to be noticed.
    EXPECT_GE(data.size(), 100u * 512);
    EXPECT_LE(data.size(), std::size_t{reader->ClusterCount()} / 2 * 512);
}

TEST(TFAT32Chains, MaxBytesCutsTheChain)
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    MarkClusters(image);
    image.Chain({5, 6, 7});
    const auto reader = Open(image);
    ASSERT_NE(reader, nullptr);
    // 700 bytes are one cluster of 512 and 188 bytes of the next. The limit applies to bytes and
    // not to whole clusters, so the result is cut inside cluster 6 and cluster 7 contributes
    // nothing.
    const std::vector<std::byte> data = reader->ReadClusterChain(5, 700);
    std::vector<std::byte> expected = ClustersOf(image, {5, 6});
    expected.resize(700);
    EXPECT_EQ(data, expected);
}

TEST(TFAT32Chains, ChainOfATruncatedImageKeepsItsLengthWithZerosForWhatIsGone)
{
    struct Case {
        const char* what;
        std::size_t cutInto; // the cluster the image ends in
        std::size_t cutAt;   // bytes of it that remain
    };
    for (const Case& c : {Case{"cut inside the last cluster", 7, 100}, Case{"cut at the second cluster's start", 6, 0},
                          Case{"cut inside the first cluster", 5, 511}}) {
        FatImage image(FatGeometry::Small(FatKind::Fat16));
        MarkClusters(image);
        image.Chain({5, 6, 7});
        // Taken before the image is cut, since the clusters are copied from it.
        std::vector<std::byte> expected = ClustersOf(image, {5, 6, 7});
        // The bytes of the chain that survive. For cluster 7 cut at 100 this is 2 * 512 + 100 =
        // 1124; everything after that is expected as zeros. This works because clusters 5 to 7 lie
        // next to each other on the volume.
        const std::size_t kept = (c.cutInto - 5) * image.ClusterSize() + c.cutAt;
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(kept), expected.end(), std::byte{0});
        image.Truncate(image.ClusterOffset(static_cast<std::uint32_t>(c.cutInto)) + c.cutAt);
        const auto reader = Open(image);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->ReadClusterChain(5), expected) << c.what;
        // What the volume claims past the source's end is unreadable.
        EXPECT_FALSE(reader->Errors().Empty()) << c.what;
        // The first recorded range must begin at the exact byte where the source ends, not at the
        // start of the sector or cluster around it.
        EXPECT_EQ(reader->Errors().Ranges().front().offset, image.ClusterOffset(static_cast<std::uint32_t>(c.cutInto)) + c.cutAt)
            << c.what;
        bool failed = false;
        // A cluster of which even one byte is missing counts as failed, as in the case where 511
        // of 512 bytes remain.
        reader->ReadCluster(static_cast<std::uint32_t>(c.cutInto), failed);
        EXPECT_TRUE(failed) << c.what;
    }
}

TEST(TFAT32Reads, ImpossibleClustersAndSectorsFail)
{
    const FatImage image(FatGeometry::Small(FatKind::Fat16));
    const auto reader = Open(image);
    ASSERT_NE(reader, nullptr);
    for (const std::uint32_t cluster : {0u, 1u, reader->MaxCluster() + 1, 0xFFFFFFFFu}) {
        // Starts as false here and as true for the valid cluster below, so the reader has to write
        // the flag in both outcomes for the checks to hold.
        bool failed = false;
        const auto data = reader->ReadCluster(cluster, failed);
        EXPECT_TRUE(failed) << cluster;
        // Even a refused cluster comes back as a buffer of full cluster size, so callers may index
        // it but must look at the flag before they believe the contents.
        EXPECT_EQ(data.size(), reader->ClusterSize());
    }
    bool failed = true;
    reader->ReadCluster(reader->MaxCluster(), failed);
    EXPECT_FALSE(failed);

    std::vector<std::byte> buffer(1024);
    // ReadSectors returns true on failure. This sector number times 512 is 2^64 - 512, which still
    // fits, but adding one sector's length wraps to zero; with the next number the multiplication
    // itself overflows.
    EXPECT_TRUE(reader->ReadSectors(1, buffer, UINT64_MAX / 512));
    EXPECT_TRUE(reader->ReadSectors(1, buffer, UINT64_MAX));
    EXPECT_TRUE(reader->ReadSectors(3, buffer, 0)) << "buffer too small for three sectors";
    // The image has 64 sectors, so number 63 is the last one. A request that is readable only in
    // its first half fails as a whole.
    EXPECT_TRUE(reader->ReadSectors(2, buffer, 63)) << "second sector beyond the image";
    EXPECT_FALSE(reader->ReadSectors(2, buffer, 0));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), image.Bytes().begin()));
}

// ---------------------------------------------------------------------------------------------
// Condition of deleted entries

TEST(TFAT32Condition, GoodOnlyWhenEveryClusterTheFileNeedsIsFree)
{
    // Expected 1 stands for good and 2 for bad. A deleted file's chain is gone from the FAT, so
    // the clusters are taken to follow each other from the first one: 1536 bytes from cluster 5
    // need 5 to 7, and 1537 bytes need 8 as well. For 4 GiB - 1 bytes, rounding up by adding 511
    // would wrap to 510 in 32 bits and give no clusters at all.
    struct Case {
        const char* what;
        FatKind kind;
        std::uint32_t size;
        std::uint32_t first;
        std::map<std::uint32_t, std::uint32_t> entries; // FAT entries in use
        std::uint8_t expected;
        std::uint8_t reason;
    };
    // Small volumes: 512-byte clusters; FAT16 clusters 2..61.
    const Case cases[] = {
        {"size 0 on a used cluster", FatKind::Fat16, 0, 5, {{5, 0xFFFF}}, 1, kReasonEmpty},
        {"one byte, free", FatKind::Fat16, 1, 5, {}, 1, kReasonChainAssumed},
        {"three clusters, neighbours used", FatKind::Fat16, 1536, 5, {{4, 0xFFFF}, {8, 0xFFFF}}, 1, kReasonChainAssumed},
        {"first cluster used", FatKind::Fat16, 1, 5, {{5, 0xFFFF}}, 2, kReasonClustersReused},
        {"middle cluster used", FatKind::Fat16, 1536, 5, {{6, 9}}, 2, kReasonClustersReused},
        {"last cluster used", FatKind::Fat16, 1536, 5, {{7, 0xFFFF}}, 2, kReasonClustersReused},
        {"one byte more needs a fourth cluster", FatKind::Fat16, 1537, 5, {{8, 0xFFFF}}, 2, kReasonClustersReused},
        {"bad-cluster mark counts as used", FatKind::Fat16, 512, 5, {{5, 0xFFF7}}, 2, kReasonClustersReused},
        {"ends on the last cluster", FatKind::Fat16, 1024, 60, {}, 1, kReasonChainAssumed},
        {"runs past the volume's end", FatKind::Fat16, 1536, 60, {}, 2, kReasonPastVolumeEnd},
        {"starts past the volume's end", FatKind::Fat16, 1, 62, {}, 2, kReasonPastVolumeEnd},
        {"4 GiB - 1 bytes", FatKind::Fat16, 0xFFFFFFFF, 5, {}, 2, kReasonPastVolumeEnd},
        {"cluster 0 holds the media mark", FatKind::Fat16, 10, 0, {}, 2, kReasonNoFirstCluster},
        {"FAT12 odd cluster used", FatKind::Fat12, 1024, 4, {{5, 0xFFF}}, 2, kReasonClustersReused},
        {"FAT12 free", FatKind::Fat12, 1024, 4, {{3, 0xFFF}, {6, 0xFFF}}, 1, kReasonChainAssumed},
        {"FAT32 used", FatKind::Fat32, 1024, 10, {{11, 0x0FFFFFFF}}, 2, kReasonClustersReused},
        {"FAT32 free", FatKind::Fat32, 1024, 10, {}, 1, kReasonChainAssumed},
    };
    for (const Case& c : cases) {
        FatImage image(FatGeometry::Small(c.kind));
        // The FAT entries are set without any directory entry to own them. With no live file to
        // explain the used clusters, the verdict is that they were reused and not that the file
        // was stored around them.
        for (const auto& [cluster, value] : c.entries)
            image.SetFATEntry(cluster, value);
        const auto reader = Open(image);
        ASSERT_NE(reader, nullptr);
        const auto entry = test::EncodeShortEntry({.name = "DELETED TXT", .cluster = c.first, .size = c.size,
                                                   .deleted = true});
        // GetCondition takes the raw directory entry and reads first cluster and size out of it
        // itself.
        const Judgement judgement = reader->GetCondition(ByteView(entry));
        EXPECT_EQ(judgement.condition, c.expected) << c.what;
        EXPECT_EQ(judgement.reason, c.reason) << c.what;
    }
}

TEST(TFAT32Condition, ZeroLengthFileIsGoodWithoutReadingTheFAT)
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    // The cluster is in use, so the good verdict for the empty file cannot come from a look at the
    // FAT.
    image.SetFATEntry(5, 0xFFFF);
    auto counting = std::make_shared<test::FailingSource>(image.Source());
    const auto reader = Open(counting);
    ASSERT_NE(reader, nullptr);
    // Create reads from the source too, so the count is taken after it and later reads are
    // measured against this value.
    const int afterCreate = counting->reads;
    const auto empty = test::EncodeShortEntry({.name = "EMPTY   TXT", .cluster = 5, .size = 0, .deleted = true});
    EXPECT_EQ(reader->GetCondition(ByteView(empty)).condition, 1);
    EXPECT_EQ(counting->reads, afterCreate);
    // The same entry with one byte does read the FAT (the counter sees reads).
    const auto one = test::EncodeShortEntry({.name = "ONE     TXT", .cluster = 5, .size = 1, .deleted = true});
    EXPECT_EQ(reader->GetCondition(ByteView(one)).condition, 2);
    EXPECT_GT(counting->reads, afterCreate);
}

TEST(TFAT32Condition, ADeletedFileWrittenAroundOlderLiveFilesSkipsTheirClusters)
{
    // The deleted file: four 512-byte clusters from cluster 10, created at 12:00:00. Stamps
    // are given in seconds from then (two-second steps); kNone leaves a stamp out.
    constexpr int kNone = 1 << 20;
    struct Live {
        // The clusters in chain order, which need not ascend; the first one goes into the
        // directory entry.
        std::vector<std::uint32_t> chain;
        // A minute before the deleted file was created, which makes a live file older unless the
        // case says otherwise.
        int created = -60;
        int written = -60;
        bool folder = false;
        bool inDeletedFolder = false; // a live-marked entry inside a deleted folder
    };
    struct Case {
        const char* what;
        std::vector<Live> live;
        std::vector<std::uint32_t> ownerless = {}; // clusters in use that no entry holds
        std::uint32_t first = 10;
        int created = 0;
        FatKind kind = FatKind::Fat16;
        std::uint8_t reason = kReasonStoredAround;
        // The expected runs as first cluster and number of clusters. They stay empty when the file
        // is not judged to be stored around others.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> runs = {};
        // The first cluster stepped over, not the start of the file that owns it: for the chain
        // 13, 12 the expected value is 12. It is 0 if nothing was stepped over.
        std::uint32_t older = 0;
    };
    // Four clusters are needed. With 12 and 13 held by an older file, the placement takes 10 and
    // 11, skips two and goes on with 14 and 15. That requires the live file to be created strictly
    // before the deleted one and written no later than its creation step. An equal creation stamp
    // leaves the order open and is refused. From cluster 58 with 59 and 60 skipped, 61 is the last
    // cluster, so the file cannot be placed.
    const Case cases[] = {
        {"an older file in the way is stepped over", {{{12, 13}}}, {}, 10, 0, FatKind::Fat16, kReasonStoredAround,
         {{10, 2}, {14, 2}}, 12},
        {"two older files, one of them fragmented around the other", {{{12, 15}}, {{13}, -10, -10}}, {}, 10, 0,
         FatKind::Fat16, kReasonStoredAround, {{10, 2}, {14, 1}, {16, 1}}, 12},
        {"last written in the step the deleted file was created in", {{{12, 13}, -60, 0}}, {}, 10, 0, FatKind::Fat16,
         kReasonStoredAround, {{10, 2}, {14, 2}}, 12},
        {"FAT12", {{{11}}}, {}, 10, 0, FatKind::Fat12, kReasonStoredAround, {{10, 1}, {12, 3}}, 11},
        {"FAT32", {{{13, 12}}}, {}, 10, 0, FatKind::Fat32, kReasonStoredAround, {{10, 2}, {14, 2}}, 12},
        {"created in the same two-second step: it may have come after", {{{12, 13}, 0, 0}}, {}, 10, 0,
         FatKind::Fat16, kReasonClustersReused},
        {"created later", {{{12, 13}, 60, 60}}, {}, 10, 0, FatKind::Fat16, kReasonClustersReused},
        {"written after the deleted file was created: it may have grown into its clusters", {{{12, 13}, -60, 60}}, {},
         10, 0, FatKind::Fat16, kReasonClustersReused},
        {"the live file keeps no creation time", {{{12, 13}, kNone, -60}}, {}, 10, 0, FatKind::Fat16,
         kReasonClustersReused},
        {"the deleted file keeps no creation time", {{{12, 13}}}, {}, 10, kNone, FatKind::Fat16, kReasonClustersReused},
        {"one older file and one newer", {{{12}}, {{14}, 60, 60}}, {}, 10, 0, FatKind::Fat16, kReasonClustersReused},
        {"an older folder in the way", {{{12}, -60, -60, true}}, {}, 10, 0, FatKind::Fat16, kReasonClustersReused},
        {"a cluster in use that no live file holds", {}, {12}, 10, 0, FatKind::Fat16, kReasonClustersReused},
        {"a file in a deleted folder is no live file", {{{12, 13}, -60, -60, false, true}}, {}, 10, 0, FatKind::Fat16,
         kReasonClustersReused},
        {"its own first cluster is an older file's", {{{10}}}, {}, 10, 0, FatKind::Fat16, kReasonClustersReused},
        {"stepping over runs past the volume's end", {{{59, 60}}}, {}, 58, 0, FatKind::Fat16, kReasonClustersReused},
    };
    const std::uint16_t day = test::FatDate(2021, 5, 1);
    // Turns an offset from noon into a FAT time stamp: -60 gives 43,140 seconds and so 11:59:00.
    // FAT times count in steps of two seconds, so offsets 0 and 1 give the same stamp.
    const auto at = [](int seconds) {
        const int t = 12 * 3600 + seconds;
        return test::FatTime(t / 3600, t / 60 % 60, t % 60);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FatImage image(FatGeometry::Small(c.kind));
        auto root = image.Root();
        std::optional<test::DirectoryWriter> gone;
        int n = 0;
        for (const Live& live : c.live) {
            image.Chain(live.chain);
            // Short names are 11 characters without a dot. The number must stay a single digit for
            // LIVE, the digit, three blanks and BIN to add up to that.
            test::ShortEntry entry{.name = "LIVE" + std::to_string(++n) + "   BIN",
                                   .attributes = live.folder ? test::kAttrDirectory : test::kAttrArchive,
                                   .cluster = live.chain.front(),
                                   .size = live.folder ? 0 : static_cast<std::uint32_t>(live.chain.size() * 512),
                                   .writeDate = day,
                                   .writeTime = at(live.written),
                                   .creationDate = live.created == kNone ? std::uint16_t{0} : day,
                                   .creationTime = live.created == kNone ? std::uint16_t{0} : at(live.created)};
            // A folder needs a readable directory in its cluster, with its own number and 0 for
            // the root as parent, so that a walk through the tree can enter it.
            if (live.folder)
                image.Directory({live.chain.front()}).Dots(live.chain.front(), 0);
            if (live.inDeletedFolder) {
                // The deleted folder is created on first use and shared by later entries. Its
                // cluster 40 is away from the clusters the deleted file could take, so it does not
                // affect the placement itself.
                if (!gone) {
                    root.Add({.name = "GONE       ", .attributes = test::kAttrDirectory, .cluster = 40, .deleted = true});
                    gone.emplace(image.Directory({40}));
                    gone->Dots(40, 0);
                }
                gone->Add(entry);
            } else {
                root.Add(entry);
            }
        }
        // Marks clusters as used with no directory entry behind them, so nothing can show that
        // they were taken before the deleted file was written.
        for (const std::uint32_t cluster : c.ownerless)
            image.SetFATEntry(cluster, image.EndOfChain());
        // No FAT entries are set for this file, as its chain was released when it was deleted;
        // just the first cluster and the size remain to place it by.
        const test::ShortEntry deleted{.name = "DELETED BIN", .cluster = c.first, .size = 4 * 512,
                                       .writeDate = day, .writeTime = at(0),
                                       .creationDate = c.created == kNone ? std::uint16_t{0} : day,
                                       .creationTime = c.created == kNone ? std::uint16_t{0} : at(c.created),
                                       .deleted = true};
        root.Add(deleted);
        const auto reader = Open(image);
        ASSERT_NE(reader, nullptr);
        const FileTime created = c.created == kNone ? FileTime() : FileTime::FromFat(day, at(c.created));
        const TFAT32::DeletedPlacement placed = reader->PlaceDeletedFile(c.first, 4 * 512, created);
        EXPECT_EQ(placed.judgement.reason, c.reason);
        EXPECT_EQ(placed.judgement.condition, c.reason == kReasonStoredAround ? kConditionGood : kConditionBad);
        // Refused cases expect no runs and no older cluster, so a placement that was begun and
        // then given up must not leave partial results behind.
        EXPECT_EQ(placed.around, c.runs);
        EXPECT_EQ(placed.olderCluster, c.older);
        // The scan judges the directory entry itself, by the creation time it holds.
        const auto slot = test::EncodeShortEntry(deleted);
        // Both ways in must agree: PlaceDeletedFile is given cluster, size and time, while
        // GetCondition takes them from the encoded entry. An entry without a creation date must
        // lead to the same refusal as an empty FileTime.
        EXPECT_EQ(reader->GetCondition(ByteView(slot)).reason, c.reason);
    }
}

// ---------------------------------------------------------------------------------------------
// Sector sizes and volume placement

TEST(TFAT32Reads, VolumeWith4096ByteSectors)
{
    FatGeometry geometry = FatGeometry::Small(FatKind::Fat16);
    geometry.bytesPerSector = 4096;
    // 128 entries of 32 bytes fill exactly one sector of 4096 bytes.
    geometry.rootEntries = 128;
    FatImage image(geometry);
    MarkClusters(image);
    image.Chain({3, 4, 9});
    const auto reader = Open(image);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->BytesPerSector(), 4096u);
    EXPECT_EQ(reader->ClusterSize(), 4096u);
    EXPECT_EQ(reader->FirstDataSector() * 4096, image.DataOffset());
    EXPECT_EQ(reader->GetFATEntry(4), 9u);
    EXPECT_EQ(reader->ReadClusterChain(3), ClustersOf(image, {3, 4, 9}));
    std::vector<std::byte> sector(4096);
    // With one sector per cluster, the sixth data sector is cluster 2 + 5 = 7. The sector number
    // is in units of 4096 bytes; counting in 512-byte units would land elsewhere.
    ASSERT_FALSE(reader->ReadSectors(1, sector, reader->FirstDataSector() + 5));
    EXPECT_EQ(sector, ClustersOf(image, {7}));
}

TEST(TFAT32Reads, VolumeAtAnOffsetInsideALargerSource)
{
    // A decoy volume at the source's start: every read that forgets the offset lands in it.
    FatImage decoy(FatGeometry::Small(FatKind::Fat16));
    for (std::uint32_t cluster = 2; cluster < 2 + decoy.ClusterCount(); ++cluster)
        decoy.FillCluster(cluster, std::byte{0xDD});
    FatImage volume(FatGeometry::Small(FatKind::Fat32));
    MarkClusters(volume);
    volume.Chain({5, 8, 6});
    // 1,080,832 bytes: a multiple of 512 but not of 4096, and beyond the end of the 32 KiB decoy.
    constexpr std::uint64_t kOffset = 63 * 512 + 1024 * 1024;
    // The volume is followed by 4096 further bytes, so its end is not the end of the source. The
    // filler 0x11 lies outside both volumes.
    std::vector<std::byte> disk(kOffset + volume.Bytes().size() + 4096, std::byte{0x11});
    std::copy(decoy.Bytes().begin(), decoy.Bytes().end(), disk.begin());
    std::copy(volume.Bytes().begin(), volume.Bytes().end(), disk.begin() + kOffset);
    auto source = std::make_shared<MemorySource>(disk);

    // The volume is reached once through the reader's own offset and once through a source that
    // shifts all reads, with offset 0 in the reader. Both must give the same results; applying the
    // offset twice or not at all would fail in one of them.
    for (int variant = 0; variant < 2; ++variant) {
        const auto reader = variant == 0 ? Open(source, kOffset)
                                         : Open(std::make_shared<OffsetSource>(source, kOffset), 0);
        ASSERT_NE(reader, nullptr) << variant;
        // The decoy is FAT16, so a boot sector read from the wrong place shows in the type at
        // once.
        EXPECT_EQ(reader->FATType(), TFAT32::FAT32) << variant;
        EXPECT_EQ(reader->GetFATEntry(8), 6u) << variant;
        EXPECT_EQ(reader->ReadClusterChain(5), ClustersOf(volume, {5, 8, 6})) << variant;
        std::vector<std::byte> boot(512);
        ASSERT_FALSE(reader->ReadSectors(1, boot, 0));
        EXPECT_TRUE(std::equal(boot.begin(), boot.end(), volume.Bytes().begin())) << variant;
    }
}

TEST(TFAT32Condition, RangeTestsAgreeWithEntryByEntryAcrossFATPieces)
{
    // A FAT32 FAT of more than one 1 MiB piece (262,144 entries each); the data area past the
    // root cluster is left out of the image, since the test reads only the FAT.
    FatGeometry geometry = FatGeometry::Small(FatKind::Fat32);
    geometry.totalSectors = 600000;
    // 4600 sectors hold 588,800 entries of four bytes, so cluster 588,000 and the range of ten
    // after it still have entries. Numbers from 588,800 on would read as end of chain and count as
    // used.
    geometry.sectorsPerFAT = 4600;
    geometry.numberOfFATs = 1;
    FatImage image(geometry, (1 + 4600 + 1) * 512);
    // The used clusters sit on both sides of the first piece boundary, 262143 and 262144, and the
    // last one lies in the third piece, which starts at entry 524,288.
    const std::uint32_t used[] = {3, 63, 64, 127, 262143, 262144, 262145, 300000, 588000};
    for (const std::uint32_t cluster : used)
        image.SetFATEntry(cluster, 0x0FFFFFFF);
    const auto reader = Open(image);
    ASSERT_NE(reader, nullptr);
    // If the volume ended earlier, the ranges near 588,000 would count as used for running past
    // the end, and the comparison would say nothing about the FAT there.
    ASSERT_GT(reader->MaxCluster(), 588000u);
    struct Range {
        std::uint32_t first;
        std::uint32_t count;
    };
    // Most ranges come in pairs that differ by one cluster: 59 clusters from 4 end at 62 and are
    // free, while 60 reach the used cluster 63. Likewise 37,854 clusters from 262146 stop just
    // short of 300,000, and one more hits it. An off-by-one at either end of the range changes the
    // answer.
    const Range ranges[] = {{2, 1},        {4, 59},       {4, 60},       {65, 62},     {65, 63},     {128, 262015},
                            {128, 262016}, {262146, 10},  {262146, 37854}, {262146, 37855}, {300001, 287999},
                            {300001, 288000}, {2, 600000}, {588001, 10}};
    for (const Range r : ranges) {
        bool naive = false;
        // The plain reference answer: a range counts as used if it leaves the volume or contains a
        // nonzero entry. The volume check comes first, so no entry is looked up for clusters past
        // the last, and after the first hit nothing more is read.
        for (std::uint64_t c = r.first; c < static_cast<std::uint64_t>(r.first) + r.count; ++c)
            naive = naive || c > reader->MaxCluster() || reader->GetFATEntry(static_cast<std::uint32_t>(c)) != 0;
        EXPECT_EQ(reader->AnyClusterUsed(r.first, r.count), naive) << r.first << " + " << r.count;
    }
}
