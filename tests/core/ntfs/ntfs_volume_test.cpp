/*
 * Builds small NTFS volumes in memory, damages some of them on purpose and checks what NTFSVolume
 * makes of them. A test shapes an image through its geometry, its records or raw bytes, hands its
 * source to NTFSVolume::Open, and then compares record reads, run reads, bitmap answers, read
 * errors and the damage text with known values. Edits come before the Open that is meant to see
 * them. Tests with several variants walk a table of cases whose text is printed on failure. The
 * helpers in the unnamed namespace open images, give records recognisable names and edit record 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/support/failing_source.h"
#include "core/support/ntfs_image_builder.h"
#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_volume.h"

using namespace quendel;
using namespace quendel::ntfs;
using namespace quendel::test;

namespace {

// Records a failed open together with its error text and returns null. EXPECT is used because
// gtest's ASSERT macros return without a value and so do not compile in a function that returns
// one.
std::unique_ptr<NTFSVolume> OpenImage(const NtfsImage& image)
{
    std::string error;
    auto volume = NTFSVolume::Open(image.Source(), error);
    EXPECT_TRUE(volume) << error;
    return volume;
}

std::u16string NameOf(ByteView record)
{
    AttributeFinder finder(nullptr);
    RecordInfo info;
    if (!DecodeRecordInfo(record, finder, info))
        return u"<none>";
    return std::u16string(info.name.begin(), info.name.end());
}

// Gives record n a name of its own, such as u"r12" for 12, so that a record read from the wrong
// place is noticed. Widening char by char is enough because the text is plain ASCII.
std::u16string Marker(std::uint32_t n)
{
    const std::string text = "r" + std::to_string(n);
    return std::u16string(text.begin(), text.end());
}

// The file record header stores the record's own number at offset 0x2C, which tells which record
// was really read, whatever its name.
std::uint32_t RecordNumberField(const Bytes& record) { return ByteView(record).U32(0x2C); }

// Record 0 as the image holds it, or the mirror's copy of it at the cluster.
Bytes RecordZero(NtfsImage& image)
{
    // The bytes are taken as stored, with the update sequence still applied to the sector ends.
    // They can therefore be written to a mirror cluster unchanged, but need ApplyFixups before
    // their attributes are walked.
    const auto at = image.Data().begin() + static_cast<std::ptrdiff_t>(image.RecordOffset(0));
    return Bytes(at, at + image.RecordSize());
}

// Turns record 0's $DATA into an attribute of type 0 (the MFT's runs are lost with it).
void DropMFTData(NtfsImage& image)
{
    Bytes record = RecordZero(image);
    // Works on a private copy, so the image keeps its protected sector ends. A failed ASSERT
    // leaves this helper only; the calling test goes on.
    ASSERT_TRUE(ApplyFixups(record));
    AttributeWalker walker{ByteView(record)};
    for (Attribute attr = walker.Next(); attr.Valid(); attr = walker.Next()) {
        if (attr.Type() == 0x80) {
            // The attribute is a view into the copy, so the pointer difference is its offset
            // within the record. Fixups replace bytes without moving any, so the same offset holds
            // in the image.
            const auto offset = static_cast<std::size_t>(attr.Bytes().span().data() - record.data());
            image.PutU32(image.RecordOffset(0) + offset, 0);
            return;
        }
    }
    FAIL() << "record 0 has no $DATA";
}

} // namespace

// The code is a signed byte: a positive value counts clusters, a negative one is a power of two in
// bytes. 0xF6 is -10, hence 2^10 = 1024 bytes whatever the cluster size.
TEST(NtfsVolume, RecordSizeComesFromTheBootCode)
{
    struct Case {
        std::uint16_t bytesPerSector;
        std::uint8_t sectorsPerCluster;
        std::uint8_t code;
        std::uint32_t recordSize;
    };
    const Case cases[] = {
        {512, 8, 0xF6, 1024},  // 2^10 bytes
        {512, 8, 2, 8192},     // two 4096-byte clusters
        {512, 1, 0xF6, 1024},  // records larger than a cluster
        {4096, 1, 0xF6, 1024}, // 4096-byte sectors
        {512, 2, 1, 1024},     // one cluster
    };
    for (const Case& c : cases) {
        NtfsGeometry geometry;
        geometry.bytesPerSector = c.bytesPerSector;
        geometry.sectorsPerCluster = c.sectorsPerCluster;
        // Keeps the volume at 256 clusters for every cluster size. Sixteen records take up to 32
        // of them, both with 1024-byte records on 512-byte clusters and with 8192-byte records on
        // 4096-byte clusters.
        geometry.totalSectors = std::uint64_t{256} * c.sectorsPerCluster;
        geometry.recordSizeCode = c.code;
        NtfsImage image(geometry);
        auto volume = OpenImage(image);
        // The cast makes gtest print a number; a uint8_t would be streamed as a character.
        ASSERT_TRUE(volume) << int{c.code};
        EXPECT_EQ(volume->ClusterSize(), std::uint32_t{c.bytesPerSector} * c.sectorsPerCluster);
        EXPECT_EQ(volume->RecordSize(), c.recordSize) << int{c.code};
        EXPECT_EQ(volume->RecordCount(), 16u);
        Bytes root;
        // Record 5 is the root directory, named ".". Finding it shows that the size is also used
        // to locate records: with 8192-byte records it starts 40960 bytes into the MFT.
        ASSERT_TRUE(volume->ReadMFTRecord(5, root)) << int{c.code};
        EXPECT_EQ(NameOf(ByteView(root)), u".");
    }
}

TEST(NtfsVolume, OpenRefusesUnusableGeometry)
{
    struct Case {
        const char* what;
        NtfsBootField field;
        std::uint64_t value;
    };
    // Each case spoils one field of an otherwise sound boot sector. 0xE1 is -31, so 2^31 bytes.
    // 0xD6 is -42 and 0xB6 is -74: a shift count reduced modulo 32 or 64 would turn either into 10
    // and give a believable 1024. 0xC0 as sectors per cluster is -64, so 2^64 sectors. The default
    // volume has clusters 0 to 63, which makes 64 the first MFT cluster out of range, while 30 is
    // in range but holds no file record.
    const Case cases[] = {
        {"records of 2 GiB", NtfsBootField::ClustersPerRecord, 0xE1},
        {"records of 2^128 bytes", NtfsBootField::ClustersPerRecord, 0x80},
        {"records of zero clusters", NtfsBootField::ClustersPerRecord, 0},
        {"records of 127 clusters", NtfsBootField::ClustersPerRecord, 0x7F},
        {"code 0xD6 (2^42 bytes, not 1 KiB)", NtfsBootField::ClustersPerRecord, 0xD6},
        {"code 0xB6 (2^74 bytes, not 1 KiB)", NtfsBootField::ClustersPerRecord, 0xB6},
        {"zero bytes per sector", NtfsBootField::BytesPerSector, 0},
        {"bytes per sector not a power of two", NtfsBootField::BytesPerSector, 768},
        {"zero sectors per cluster", NtfsBootField::SectorsPerCluster, 0},
        {"sectors per cluster not a power of two", NtfsBootField::SectorsPerCluster, 3},
        {"clusters of 2^64 sectors", NtfsBootField::SectorsPerCluster, 0xC0},
        {"no sectors", NtfsBootField::TotalSectors, 0},
        {"MFT past the end", NtfsBootField::MFTCluster, 64},
        {"MFT at an absurd cluster", NtfsBootField::MFTCluster, ~std::uint64_t{0}},
        {"MFT cluster without a record", NtfsBootField::MFTCluster, 30},
    };
    for (const Case& c : cases) {
        NtfsImage image(NtfsGeometry{});
        image.SetBootField(c.field, c.value);
        std::string error;
        EXPECT_FALSE(NTFSVolume::Open(image.Source(), error)) << c.what;
        // A refusal must also give a reason, not just a null pointer.
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(NtfsVolume, OpenRefusesAnUnusableRecordZero)
{
    struct Case {
        const char* what;
        std::function<void(NtfsImage&)> spoil;
    };
    // The boot sector stays sound here, so the refusal has to come from record 0. At offset 6
    // stands the length of the update sequence array: a 1024-byte record needs 3 entries, one for
    // the number and one for each of its two sectors, so 9 is wrong. The "no $DATA" record holds
    // nothing but a name; a later test that removes $DATA and keeps the rest of record 0 expects
    // the volume to open.
    const Case cases[] = {
        {"only the boot sector", [](NtfsImage& image) { image.Truncate(512); }},
        {"no FILE signature", [](NtfsImage& image) { image.PutU32(image.RecordOffset(0), 0x44414142); }},
        {"bad update sequence array", [](NtfsImage& image) { image.PutU16(image.RecordOffset(0) + 6, 9); }},
        {"resident $DATA", [&](NtfsImage& image) { image.PutRecordBytes(0, RecordBuilder(1024).FileName(u"$MFT").ResidentData(Bytes(64)).Image()); }},
        {"no $DATA", [](NtfsImage& image) { image.PutRecordBytes(0, RecordBuilder(1024).FileName(u"$MFT").Image()); }},
        {"$DATA smaller than a record",
         [](NtfsImage& image) {
             // One cluster at cluster 4, since an extent is a count followed by its first cluster.
             // With a data size of 1000 bytes it holds no whole record of 1024.
             const Extent extent{1, 4};
             image.PutRecordBytes(0, RecordBuilder(1024).NonResidentData(std::span(&extent, 1), 1000, 4096).Image());
         }},
    };
    for (const Case& c : cases) {
        NtfsImage image(NtfsGeometry{});
        c.spoil(image);
        std::string error;
        EXPECT_FALSE(NTFSVolume::Open(image.Source(), error)) << c.what;
    }
}

TEST(NtfsVolume, RecordsAreReadThroughTheMFTRuns)
{
    struct Case {
        const char* what;
        std::uint8_t sectorsPerCluster;
        std::vector<Extent> extents;
    };
    // In the first case records 0 to 3 lie in cluster 10, 4 to 7 in cluster 40 and 8 to 15 in
    // clusters 11 and 12. In the second, record 2 has to be put together from two separate reads.
    // In the third the second fragment lies below the first, so its offset in the run list is
    // negative: 8 - 40 = -32.
    const Case cases[] = {
        // Four records per cluster; records 4..7 share cluster 40 at 0, 1024, 2048 and 3072.
        {"records smaller than a cluster", 8, {{1, 10}, {1, 40}, {2, 11}}},
        // Two clusters per record; record 2 starts in cluster 30 and ends in cluster 20.
        {"records spanning fragments", 1, {{4, 10}, {1, 30}, {1, 20}, {26, 32}}},
        {"a fragment before the first", 8, {{2, 40}, {2, 8}}},
    };
    for (const Case& c : cases) {
        NtfsGeometry geometry;
        geometry.sectorsPerCluster = c.sectorsPerCluster;
        geometry.totalSectors = std::uint64_t{64} * c.sectorsPerCluster;
        geometry.mftExtents = c.extents;
        NtfsImage image(geometry);
        for (std::uint32_t n = 1; n < 16; ++n) {
            // Record 5 is the root directory and 6 the cluster bitmap; both stay as the builder
            // made them, as does record 0, which holds the runs under test.
            if (n != 5 && n != 6)
                image.PutRecord(n, image.NewRecord().FileName(Marker(n)), true);
        }
        auto volume = OpenImage(image);
        ASSERT_TRUE(volume) << c.what;
        ASSERT_EQ(volume->RecordCount(), 16u) << c.what;
        for (std::uint32_t n = 0; n < 16; ++n) {
            Bytes record;
            ASSERT_TRUE(volume->ReadMFTRecord(n, record)) << c.what << ", record " << n;
            // Checked for the system records too, which have no marker name.
            EXPECT_EQ(RecordNumberField(record), n) << c.what;
            if (n != 0 && n != 5 && n != 6) {
                EXPECT_EQ(NameOf(ByteView(record)), Marker(n)) << c.what << ", record " << n;
            }
        }
        Bytes record;
        // Sixteen records are numbered 0 to 15, so 16 is the first that must be refused.
        EXPECT_FALSE(volume->ReadMFTRecord(16, record)) << c.what;
    }
}

TEST(NtfsVolume, TheLiveQueryAnswersOnlyWithTheRecordAsked)
{
    NtfsGeometry geometry;
    geometry.mftExtents = {{2, 4}, {1, 30}, {1, 200}}; // records 12..15 lie beyond the volume
    NtfsImage image(geometry);
    // Records 0 to 7 fill clusters 4 and 5, and 8 to 11 fill cluster 30. Record 8 is well formed
    // but not in use; 7 and 11 are left sound and in use.
    for (std::uint32_t n = 7; n < 12; ++n)
        image.PutRecord(n, image.NewRecord().FileName(Marker(n)), n != 8);
    image.PutRecordBytes(9, Bytes(1024)); // in use, but zeros
    image.PutRecord(10, image.NewRecord().FileName(Marker(10)), true);
    image.PutU32(image.RecordOffset(10), 0x44414142); // "BAAD"
    // Marked in use so that their unreachable cluster, not the MFT bitmap, is what turns them
    // down.
    for (std::uint32_t n = 12; n < 16; ++n)
        image.SetRecordInUse(n, true);
    auto volume = OpenImage(image);
    ASSERT_TRUE(volume);

    Bytes stale;
    ASSERT_TRUE(volume->LiveRecord(7, stale));
    // Runs on to 19 to cover numbers past the 16 records of the MFT.
    for (std::uint32_t n = 0; n < 20; ++n) {
        // The buffer starts out holding record 7. If the call answered true without filling it,
        // the number check below would find 7 instead of n.
        Bytes out = stale;
        const bool live = volume->LiveRecord(n, out);
        const bool expected = n == 0 || n == 5 || n == 6 || n == 7 || n == 11;
        EXPECT_EQ(live, expected) << "record " << n;
        if (live) {
            EXPECT_EQ(RecordNumberField(out), n);
        }
    }
}

// A hole counts as read, because zeros are its content. A VCN that no run maps, or a cluster
// beyond the volume, is zeroed as well but makes the result false, and what follows it is still
// read.
TEST(NtfsVolume, ReadRunBytesZeroesWhatItCannotRead)
{
    NtfsImage image(NtfsGeometry{});
    const std::uint64_t data = image.FirstDataCluster();
    // Only this cluster is filled. The one after it stays zero, which is what the 2^52-cluster run
    // yields for VCN 1.
    image.WriteCluster(data, Bytes(4096, std::byte{0xAB}));
    auto volume = OpenImage(image);
    ASSERT_TRUE(volume);

    struct Case {
        const char* what;
        std::vector<ntfs::Run> runs;
        bool complete;
        std::uint8_t first, second; // expected byte of VCN 0 and of VCN 1
    };
    // A run holds its first VCN, its length, its first cluster and whether it is a hole. 2^52
    // clusters of 4096 bytes are 2^64 bytes, which wraps to 0 in 64 bits, so a length computed in
    // bytes would make the run look empty.
    const Case cases[] = {
        {"a hole, then data", {{0, 1, 0, true}, {1, 1, data, false}}, true, 0x00, 0xAB},
        {"data, then a run beyond the volume", {{0, 1, data, false}, {1, 1, 1000, false}}, false, 0xAB, 0x00},
        {"unmapped first VCN", {{1, 1, data, false}}, false, 0x00, 0xAB},
        {"unmapped second VCN", {{0, 1, data, false}}, false, 0xAB, 0x00},
        {"a run of 2^52 clusters", {{0, std::uint64_t{1} << 52, data, false}}, true, 0xAB, 0x00},
        {"a hole of 2^52 clusters, then data", {{0, std::uint64_t{1} << 52, 0, true}, {std::uint64_t{1} << 52, 1, data, false}}, true, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        // 0xCC is neither of the expected values, so bytes the call leaves untouched show up in
        // the counts.
        Bytes buffer(8192, std::byte{0xCC});
        EXPECT_EQ(volume->ReadRunBytes(c.runs, 0, buffer), c.complete) << c.what;
        EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 4096, std::byte{c.first}), 4096) << c.what;
        EXPECT_EQ(std::count(buffer.begin() + 4096, buffer.end(), std::byte{c.second}), 4096) << c.what;
    }
}

// Cluster n is bit n % 8 of byte n / 8, counted from the lowest bit. Cluster 63 is thus the top
// bit of byte 7; counted from the other end, it would be looked up in the bit of cluster 56. The
// free neighbours 62, first and first + 2 catch answers that are off by one.
TEST(NtfsVolume, ClusterBitmapBitsCountFromTheLowBit)
{
    NtfsImage image(NtfsGeometry{});
    const std::uint64_t first = image.FirstDataCluster();
    image.SetClusterUsed(first + 1, true);
    image.SetClusterUsed(63, true);
    auto volume = OpenImage(image);
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->IsClusterUsed(0));
    EXPECT_TRUE(volume->IsClusterUsed(4)); // the MFT
    EXPECT_FALSE(volume->IsClusterUsed(first));
    EXPECT_TRUE(volume->IsClusterUsed(first + 1));
    EXPECT_FALSE(volume->IsClusterUsed(first + 2));
    EXPECT_FALSE(volume->IsClusterUsed(62));
    EXPECT_TRUE(volume->IsClusterUsed(63));
    EXPECT_TRUE(volume->IsClusterUsed(64)); // past the volume
}

TEST(NtfsVolume, TheMFTBitmapMayBeNonResident)
{
    NtfsGeometry geometry;
    // Record 0 then holds runs for its bitmap instead of the bits, so the volume has to read them
    // from clusters.
    geometry.residentMFTBitmap = false;
    NtfsImage image(geometry);
    image.PutRecord(9, image.NewRecord().FileName(u"nine"), true);
    // Written as soundly as record 9 but not in use, so the two differ in the answer although both
    // have contents. Record 1 is not written by this test at all.
    image.PutRecord(10, image.NewRecord().FileName(u"ten"), false);
    auto volume = OpenImage(image);
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->IsMFTRecordUsed(0));
    EXPECT_TRUE(volume->IsMFTRecordUsed(9));
    EXPECT_FALSE(volume->IsMFTRecordUsed(10));
    EXPECT_FALSE(volume->IsMFTRecordUsed(1));
}

// The byte counts of runs this long pass 2^64; reading and scanning must still make progress.
TEST(NtfsVolume, AnMFTRunOfAbsurdLengthDoesNotStallTheScanOrTheReads)
{
    NtfsImage image(NtfsGeometry{});
    NonResidentSpec mft;
    // In the first header byte, 0x17, the low digit gives 7 length bytes and the high digit 1
    // offset byte: the length is 0x10 followed by six zero bytes, 2^52, and the offset is 4.
    // Header 0x01 has no offset bytes, which marks a hole, here 2 clusters long. The last 00 ends
    // the list.
    mft.runs = HexBytes("17 00 00 00 00 00 00 10 04 01 02 00"); // 2^52 clusters at 4, then a 2-cluster hole
    // The two runs cover 2^52 + 2 clusters, and VCNs count from 0.
    mft.lastVCN = (std::uint64_t{1} << 52) + 1;
    mft.allocatedSize = mft.dataSize = 16 * 1024;
    // Record 0 is rebuilt whole, so it needs its bitmap (type 0xB0) again. 0x61 has bits 0, 5 and
    // 6 set: the MFT, the root directory and the cluster bitmap are in use.
    image.PutRecordBytes(0, image.NewRecord().FileName(u"$MFT").Add(NonResidentAttribute(mft))
                                .Add(ResidentAttribute(0xB0, HexBytes("61 00 00 00 00 00 00 00"))).Number(0).Image());
    auto volume = OpenImage(image);
    ASSERT_TRUE(volume);
    // The exact count is left open; records 5 and 6 must be within it.
    ASSERT_GT(volume->RecordCount(), 6u);
    Bytes record;
    EXPECT_TRUE(volume->ReadMFTRecord(5, record));
    EXPECT_EQ(NameOf(ByteView(record)), u".");
    Bytes all(volume->RecordCount() * volume->RecordSize());
    // The result is not checked, as the point is that the call returns and that record 5 lands at
    // its place in the buffer.
    volume->ReadRunBytes(volume->MFTRuns(), 0, all);
    EXPECT_EQ(ByteView(all).U32(5 * 1024 + 0x2C), 5u);
}

// A $Bitmap whose stated size is absurd must not make the volume reserve memory for it.
TEST(NtfsVolume, AnAbsurdClusterBitmapSizeOpensWithoutHugeAllocations)
{
    NtfsImage image(NtfsGeometry{});
    NonResidentSpec bitmap;
    // Header 0x06 means 6 length bytes and no offset, so a hole; the length is 1 followed by five
    // zero bytes, 2^40. At 4096 bytes a cluster that gives the 2^52 bytes stated below.
    bitmap.runs = HexBytes("06 00 00 00 00 00 01 00"); // a hole of 2^40 clusters
    bitmap.lastVCN = (std::uint64_t{1} << 40) - 1;
    bitmap.allocatedSize = bitmap.dataSize = std::uint64_t{1} << 52;
    image.PutRecord(6, image.NewRecord().FileName(u"$Bitmap").Add(NonResidentAttribute(bitmap)), true);
    // The volume must claim to be huge as well, or its size would limit the bitmap. 2^50 sectors
    // are 2^47 clusters, and one bit for each still takes 2^44 bytes.
    image.SetBootField(NtfsBootField::TotalSectors, std::uint64_t{1} << 50);
    std::string error;
    std::unique_ptr<NTFSVolume> volume;
    // A failed allocation would throw, and is reported here as a test failure. The pointer is
    // declared outside because the macro runs the statement in a block of its own.
    EXPECT_NO_THROW(volume = NTFSVolume::Open(image.Source(), error));
    ASSERT_TRUE(volume) << error;
    // A hole in the bitmap is not trusted: it would call every cluster free.
    EXPECT_TRUE(volume->IsClusterUsed(image.FirstDataCluster()));
}

TEST(NtfsVolume, RecordZeroThatCannotBeReadIsTakenFromTheMirror)
{
    NtfsImage image(NtfsGeometry{});
    const std::uint64_t mirror = image.FirstDataCluster();
    const Bytes recordZero(image.Data().begin() + static_cast<std::ptrdiff_t>(image.RecordOffset(0)),
                           image.Data().begin() + static_cast<std::ptrdiff_t>(image.RecordOffset(0) + image.RecordSize()));
    image.WriteCluster(mirror, recordZero);
    // Offset 0x38 of the boot sector holds the cluster number of $MFTMirr. It is 64 bits wide;
    // these clusters fit in the low half.
    image.PutU32(0x38, static_cast<std::uint32_t>(mirror));
    auto source = std::make_shared<FailingSource>(image.Source());
    source->FailBytes(image.RecordOffset(0), 512);
    std::string error;
    auto volume = NTFSVolume::Open(source, error);
    ASSERT_TRUE(volume) << error;
    EXPECT_EQ(volume->RecordCount(), 16u);
    // The error list names just the failing sector, not the whole record, and keeps it although
    // the mirror made the open succeed.
    EXPECT_EQ(volume->Errors().Ranges(), (std::vector<ByteRange>{{image.RecordOffset(0), 512}}));

    // Without a readable mirror the reason is the system's.
    image.PutU32(0x38, 60);
    source = std::make_shared<FailingSource>(image.Source());
    // Fail takes a sector number: cluster 60 starts at sector 60 * 8 = 480. The new FailingSource
    // needs the failure of record 0 set again.
    source->FailBytes(image.RecordOffset(0), 512).Fail(60 * 8);
    EXPECT_FALSE(NTFSVolume::Open(source, error));
    EXPECT_EQ(error, "The master file table cannot be read: Input/output error.");
}

TEST(NtfsVolume, RecordZeroWithoutItsDataIsMappedFromTheMirrorOrAsOnePiece)
{
    struct Case {
        const char* what;
        std::vector<Extent> mft;
        bool mirror;       // $MFTMirr holds a sound copy of record 0
        std::uint64_t records;
        const char* named; // what the damage names
    };
    // In the first case records 8 to 15 lie in cluster 40, far from the first fragment. Taking the
    // MFT as one piece would look for them in cluster 6, so they are found only with the mirror's
    // runs.
    const Case cases[] = {
        {"a fragmented MFT, its runs in the mirror", {{2, 4}, {2, 40}}, true, 16, "$MFTMirr"},
        // As many records as the MFT bitmap's 8 bytes have bits: those past the MFT's end are
        // no records and come to nothing.
        {"an MFT in one piece and no mirror", {{4, 4}}, false, 64, "one piece"},
    };
    for (const Case& c : cases) {
        NtfsGeometry geometry;
        geometry.mftExtents = c.mft;
        NtfsImage image(geometry);
        for (std::uint32_t n = 7; n < 16; ++n)
            image.PutRecord(n, image.NewRecord().FileName(Marker(n)), true);
        if (c.mirror) {
            // Must come before DropMFTData, or the mirror would hold a record 0 that has lost its
            // runs too.
            image.WriteCluster(50, RecordZero(image));
            image.PutU32(0x38, 50);
        }
        DropMFTData(image);
        std::string error;
        const auto volume = NTFSVolume::Open(image.Source(), error);
        ASSERT_TRUE(volume) << c.what << ": " << error;
        EXPECT_EQ(volume->RecordCount(), c.records) << c.what;
        EXPECT_NE(volume->Damage().find(c.named), std::string::npos) << c.what << ": " << volume->Damage();
        for (std::uint32_t n = 7; n < 16; ++n) {
            Bytes record;
            ASSERT_TRUE(volume->LiveRecord(n, record)) << c.what << ", record " << n;
            EXPECT_EQ(NameOf(ByteView(record)), Marker(n)) << c.what << ", record " << n;
        }
    }
    // A sound volume reports no damage.
    EXPECT_EQ(OpenImage(NtfsImage(NtfsGeometry{}))->Damage(), "");
}

TEST(NtfsVolume, MFTRunsThatMapTheirClustersAgainEndAtTheRepeat)
{
    struct Case {
        const char* what;
        std::vector<Extent> mft; // 32 records of the MFT's size; the first 16 fill four clusters
        std::uint64_t records;
        bool damaged;
    };
    // Mapping stops at the first run that shares a cluster with an earlier one. In the second case
    // the run at 40 is new but comes after the repeat, so it is dropped as well. In the third,
    // clusters 6 to 9 overlap 8 to 11, and the whole run goes, including the unshared 6 and 7. In
    // the last, 4 to 7 and 40 to 43 share nothing and all 32 records count.
    const Case cases[] = {
        {"the same four clusters twice", {{4, 4}, {4, 4}}, 16, true},
        {"a second run inside the first", {{4, 4}, {2, 5}, {2, 40}}, 16, true},
        {"a second run that overlaps the first's start", {{4, 8}, {4, 6}}, 16, true},
        {"runs that only touch", {{4, 4}, {4, 40}}, 32, false},
    };
    for (const Case& c : cases) {
        NtfsGeometry geometry;
        geometry.recordCount = 32;
        geometry.mftExtents = c.mft;
        NtfsImage image(geometry);
        std::string error;
        const auto volume = NTFSVolume::Open(image.Source(), error);
        ASSERT_TRUE(volume) << c.what << ": " << error;
        EXPECT_EQ(volume->RecordCount(), c.records) << c.what;
        // Compares two booleans, so the sound case also fails if the damage text speaks of a
        // repeat.
        EXPECT_EQ(volume->Damage().find("twice") != std::string::npos, c.damaged) << c.what << ": " << volume->Damage();
    }
}

TEST(NtfsVolume, AVolumeLargerThanItsSourceOpensWithTheMissingPartUnreadable)
{
    NtfsImage image(NtfsGeometry{});
    const std::size_t kept = image.ClusterOffset(40);
    image.Truncate(kept);
    auto volume = OpenImage(image);
    ASSERT_TRUE(volume);
    // The missing part is listed right after the open, before the test reads anything from it: 24
    // clusters, from 40 to 63, as a single range.
    EXPECT_EQ(volume->Errors().Ranges(), (std::vector<ByteRange>{{kept, 64 * 4096 - kept}}));
    EXPECT_EQ(volume->Errors().FirstError(), kBeyondSourceEnd);
}

TEST(NtfsVolume, RangeTestsOfTheClusterBitmapAgreeWithClusterByCluster)
{
    NtfsGeometry geometry;
    geometry.totalSectors = 512 * 8;
    NtfsImage image(geometry);
    // The used clusters sit where a test working on whole bytes or words could slip: 63 and 64 on
    // both sides of a 64-bit boundary, 300 and 301 side by side, and 511 as the last of the
    // volume.
    for (const std::uint64_t cluster : {63u, 64u, 200u, 300u, 301u, 511u})
        image.SetClusterUsed(cluster, true);
    auto volume = OpenImage(image);
    ASSERT_TRUE(volume);
    // A step of 7 shares no factor with 8 or 64, so the starts shift through the bit positions
    // instead of staying aligned.
    for (std::uint64_t first = image.FirstDataCluster(); first < 512; first += 7) {
        // 64, 65 and 130 reach over word boundaries. 600 passes the end of the volume from any
        // start, where clusters count as used, so the range must too.
        for (const std::uint64_t count : {1u, 2u, 50u, 64u, 65u, 130u, 600u}) {
            bool naive = false;
            for (std::uint64_t c = first; c < first + count; ++c)
                naive = naive || volume->IsClusterUsed(c);
            EXPECT_EQ(volume->AnyClusterUsed(first, count), naive) << first << " + " << count;
        }
    }
}
