// The closer look at one deleted file: its reused clusters counted, the first reused range
// and the live file that holds its first cluster, on crafted NTFS and FAT volumes.

#include <gtest/gtest.h>

#include <functional>

#include "core/support/fat_image_builder.h"
#include "core/support/ntfs_image_builder.h"
#include "core/support/opened_volume.h"
#include "volume/explanation.h"

using namespace quendel;
using namespace quendel::test;

namespace {

// Sets up volumes where a deleted file's clusters are free, taken by something live or claimed by
// another deleted file, and checks the counts, the first reused range, the owner and the texts
// that ExplainEntry derives. PutDeleted and PutLive write the NTFS records; PutLive also marks its
// clusters as used, because the record and the cluster bitmap are separate facts that a test can
// set apart. The entries are filled in by hand, not taken from a scan, so their Id has to agree
// with the image: the record number on NTFS, the first cluster on FAT. The image is complete
// before its source is opened.
NtfsGeometry Geometry()
{
    NtfsGeometry geometry;
    // 32 records of 1024 bytes fill eight clusters of 4096, and records 16 to 18 used by the tests
    // fit among them.
    geometry.recordCount = 32; // MFT in clusters 4..11, data clusters from 13
    return geometry;
}

// A deleted file "lost" in record 17 over the extents.
void PutDeleted(NtfsImage& image, std::vector<Extent> extents)
{
    RecordBuilder record = image.NewRecord();
    record.Flags(0).StandardInformation(1, 2).FileName(u"lost");
    // The size is a whole number of clusters. The clusters are not marked as used here, so they
    // stay free unless a case takes them.
    record.NonResidentData(extents, ClusterCount(extents) * image.ClusterSize(), image.ClusterSize());
    image.PutRecord(17, record, false);
}

// A live file of the extents, named name in the folder record.
void PutLive(NtfsImage& image, std::uint32_t number, std::u16string_view name, std::uint64_t folder,
             std::vector<Extent> extents)
{
    RecordBuilder record = image.NewRecord();
    // The folder is the number of the parent's record, from which the owner's path is built.
    record.Flags(kRecordInUse).StandardInformation(1, 2).FileName(name, NameSpace::Win32, folder);
    record.NonResidentData(extents, ClusterCount(extents) * image.ClusterSize(), image.ClusterSize());
    image.PutRecord(number, record, true);
    // Marks the clusters of each extent one by one; {{2, 31}, {1, 22}} marks 31, 32 and 22. A hole
    // has no lcn, so its loop ends at once, before the value would be used.
    for (const Extent& extent : extents)
        for (std::uint64_t k = 0; extent.lcn && k < extent.length; ++k)
            image.SetClusterUsed(*extent.lcn + k, true);
}

// The entry of "lost", or of its named stream.
TFileInfo Lost(const std::string& stream = "")
{
    TFileInfo entry;
    // Must be the record PutDeleted writes to, since the explanation finds the file's runs through
    // it.
    entry.Id = 17;
    // A stream's entry carries both names joined by a colon, and the length below tells how much
    // of the end is the stream's name: 3 for "lost:ADS".
    entry.Name = stream.empty() ? "lost" : "lost:" + stream;
    entry.StreamLength = static_cast<std::uint16_t>(stream.size());
    entry.Deleted = true;
    return entry;
}

} // namespace

TEST(Explain, NtfsCountsReusedClustersAndNamesTheLiveFileHoldingTheFirst)
{
    struct Case {
        const char* what;
        std::function<void(NtfsImage&)> build;
        std::uint8_t reason;
        // Holes are not counted in clusters. The range from first to last includes both ends and
        // is compared only if something is reused.
        std::uint64_t clusters, reused, first, last;
        Explanation::Owner owner;
        const char* path;
        std::string stream = ""; // the entry explained: lost's stream of that name
    };
    // "lost" with free data and its stream "ADS" over clusters 40-41; "B" holds its own data
    // elsewhere and, in its stream "here", cluster 41.
    const auto streams = [](NtfsImage& image) {
        const Extent data{2, 20};
        const Extent stream{2, 40};
        image.PutRecord(17,
                        image.NewRecord()
                            .Flags(0)
                            .FileName(u"lost")
                            .NonResidentData(std::span(&data, 1), 8000, 4096)
                            .NonResidentData(std::span(&stream, 1), 8000, 4096, u"ADS"),
                        false);
        const Extent own{1, 50};
        const Extent taken{1, 41};
        image.PutRecord(18,
                        image.NewRecord()
                            .FileName(u"B")
                            .NonResidentData(std::span(&own, 1), 4096, 4096)
                            .NonResidentData(std::span(&taken, 1), 4096, 4096, u"here"),
                        true);
        // Of the stream's clusters 40 and 41 only 41 is taken, so one of two is reused. Clusters
        // 20 and 21 stay free, so the same volume gives a different verdict for the file's own
        // data.
        image.SetClusterUsed(41, true);
        image.SetClusterUsed(50, true);
    };
    const Case cases[] = {
        {"all free",
         [](NtfsImage& image) { PutDeleted(image, {{4, 20}}); },
         kReasonClustersFree, 4, 0, 0, 0, Explanation::Owner::NotLooked, ""},
        {"the tail taken by a file in a folder",
         [](NtfsImage& image) {
             // The file holds 20 to 23 and 30 to 32, seven clusters without the hole. B.txt takes
             // 31, 32 and 22, so three are reused and the first range is 22 alone, as 23 is free.
             // B.txt's own runs start with 31, but the range follows the deleted file.
             PutDeleted(image, {{4, 20}, Hole(2), {3, 30}});
             image.PutRecord(16, image.NewRecord().Flags(kRecordInUse | kRecordDirectory).FileName(u"docs"), true);
             PutLive(image, 18, u"B.txt", 16, {{2, 31}, {1, 22}});
         },
         kReasonClustersReused, 7, 3, 22, 22, Explanation::Owner::Found, "/docs/B.txt"},
        {"a range taken by a file in the root",
         [](NtfsImage& image) {
             PutDeleted(image, {{6, 20}});
             // Record 5 is the root directory on NTFS, so the path has no folder in it. The
             // clusters 21 to 23 form one range inside 20 to 25.
             PutLive(image, 18, u"B", 5, {{3, 21}});
         },
         kReasonClustersReused, 6, 3, 21, 23, Explanation::Owner::Found, "/B"},
        {"clusters of the MFT itself",
         [](NtfsImage& image) { PutDeleted(image, {{2, 10}}); },
         kReasonClustersReused, 2, 2, 10, 11, Explanation::Owner::Found, "/$MFT"},
        {"in use, but in nobody's runs",
         [](NtfsImage& image) {
             PutDeleted(image, {{2, 20}});
             // Only the bitmap says the cluster is taken. No record maps it, so it counts as
             // reused while the owner is not found.
             image.SetClusterUsed(21, true);
         },
         kReasonClustersReused, 2, 1, 21, 21, Explanation::Owner::NotFound, ""},
        {"a free cluster that another deleted file's runs map too",
         [](NtfsImage& image) {
             PutDeleted(image, {{4, 20}});
             // Cluster 23 is in the runs of both deleted files but free in the bitmap. Nothing is
             // reused, so no owner is looked up, and the doubt about whose data it holds shows in
             // the reason.
             const Extent other{1, 23};
             image.PutRecord(18, image.NewRecord().Flags(0).FileName(u"other").NonResidentData(std::span(&other, 1), 4096, 4096),
                             false);
         },
         kReasonClustersShared, 4, 0, 0, 0, Explanation::Owner::NotLooked, ""},
        {"its clusters free, its record torn",
         [](NtfsImage& image) {
             PutDeleted(image, {{4, 20}});
             // The last two bytes of a record's first 512-byte sector must match its update
             // sequence number. Overwriting them makes the record look half written, while its
             // runs can still be read and counted.
             image.PutU16(image.RecordOffset(17) + 510, 0x5A5A);
         },
         kReasonRecordTorn, 4, 0, 0, 0, Explanation::Owner::NotLooked, ""},
        {"a stream whose cluster another file's stream took", streams, kReasonClustersReused, 2, 1, 41, 41,
         Explanation::Owner::Found, "/B:here", "ADS"},
        {"the file of that stream, its own data free", streams, kReasonClustersFree, 2, 0, 0, 0,
         Explanation::Owner::NotLooked, ""},
        {"a stream's free cluster that another deleted file's runs map too",
         [](NtfsImage& image) {
             const Extent data{2, 20};
             const Extent stream{2, 40};
             image.PutRecord(17,
                             image.NewRecord()
                                 .Flags(0)
                                 .FileName(u"lost")
                                 .NonResidentData(std::span(&data, 1), 8000, 4096)
                                 .NonResidentData(std::span(&stream, 1), 8000, 4096, u"ADS"),
                             false);
             // The overlap is with cluster 41 of the stream, not with the file's own data in 20
             // and 21, so it is the stream's entry that gets explained.
             const Extent other{1, 41};
             image.PutRecord(18, image.NewRecord().Flags(0).FileName(u"other").NonResidentData(std::span(&other, 1), 4096, 4096),
                             false);
         },
         kReasonClustersShared, 2, 0, 0, 0, Explanation::Owner::NotLooked, "", "ADS"},
    };
    for (const Case& c : cases) {
        // A new image for each case, since the cases reuse the same record numbers and clusters.
        NtfsImage image(Geometry());
        c.build(image);
        WorkerControl control;
        const Explanation why =
            ExplainEntry(test::Opened(image.Source(), FileSystemType::NTFS), Lost(c.stream), control);
        EXPECT_EQ(why.error, "") << c.what;
        EXPECT_EQ(why.judgement.reason, c.reason) << c.what;
        EXPECT_EQ(why.clusters, c.clusters) << c.what;
        EXPECT_EQ(why.reused, c.reused) << c.what;
        if (c.reused != 0) {
            EXPECT_EQ(why.firstReused, c.first) << c.what;
            EXPECT_EQ(why.firstReusedEnd, c.last) << c.what;
        }
        EXPECT_EQ(why.owner, c.owner) << c.what;
        EXPECT_EQ(why.ownerPath, c.path) << c.what;
    }
}

TEST(Explain, TextsGiveTheCountTheFirstRangeAndTheOwner)
{
    NtfsImage image(Geometry());
    PutDeleted(image, {{6, 20}});
    PutLive(image, 18, u"B", 5, {{3, 21}});
    WorkerControl control;
    const Explanation why = ExplainEntry(test::Opened(image.Source(), FileSystemType::NTFS), Lost(), control);
    // The deleted file holds 20 to 25 and the live one 21 to 23, which gives the three, the six
    // and the range in the text.
    EXPECT_EQ(why.ReasonDetails(), "3 of 6 clusters are in use again, first 21-23");
    EXPECT_EQ(why.OwnerText(), "/B");
    // Without the look-up, the counts alone.
    const Explanation counted = ExplainEntry(test::Opened(image.Source(), FileSystemType::NTFS), Lost(), control, false);
    // The count needs no owner, so switching the look-up off with the last argument leaves it as
    // it was.
    EXPECT_EQ(counted.reused, 3u);
    EXPECT_EQ(counted.owner, Explanation::Owner::NotLooked);
}

TEST(Explain, AStopEndsTheOwnerLookUp)
{
    NtfsImage image(Geometry());
    PutDeleted(image, {{2, 20}});
    image.SetClusterUsed(21, true); // nobody's: the walk would read every record
    WorkerControl control;
    // Requested before the call, so the look-up meets the stop at its start. The count is still
    // delivered, and the owner is reported as stopped, which a caller can tell from a search that
    // went through and found nobody.
    control.RequestStop();
    const Explanation why = ExplainEntry(test::Opened(image.Source(), FileSystemType::NTFS), Lost(), control);
    EXPECT_EQ(why.reused, 1u);
    EXPECT_EQ(why.owner, Explanation::Owner::Stopped);
}

TEST(Explain, FatNamesTheLiveFileOrFolderWhoseChainHoldsTheFirstReusedCluster)
{
    struct Case {
        const char* what;
        std::function<void(FatImage&)> build;
        std::uint64_t reused, first, last;
        Explanation::Owner owner;
        const char* path;
    };
    // The deleted file claims clusters 5..8 (2048 bytes in 512-byte clusters).
    const Case cases[] = {
        {"free", [](FatImage&) {}, 0, 0, 0, Explanation::Owner::NotLooked, ""},
        {"a live file in a folder",
         [](FatImage& image) {
             image.Root().Add({.name = "SUB        ", .attributes = kAttrDirectory, .cluster = 20});
             image.Chain({20});
             // The second argument is the parent's cluster, and 0 there stands for the root
             // directory, as FAT has it.
             image.Directory({20}).Dots(20, 0).Add({.name = "B       TXT", .cluster = 30, .size = 1536});
             // The three clusters cover 1536 bytes. The first is outside 5 to 8 and the overlap
             // starts at the second, so the directory entry's first cluster is not enough to find
             // the owner: the chain has to be followed.
             image.Chain({30, 7, 8});
         },
         2, 7, 8, Explanation::Owner::Found, "/SUB/B.TXT"},
        {"a live folder",
         [](FatImage& image) {
             // Here the cluster is taken by the folder's own contents and not by a file in it, so
             // the folder itself is the owner.
             image.Root().Add({.name = "NEW        ", .attributes = kAttrDirectory, .cluster = 6});
             image.Chain({6});
             image.Directory({6}).Dots(6, 0);
         },
         1, 6, 6, Explanation::Owner::Found, "/NEW"},
        {"a lost chain nobody names",
         [](FatImage& image) { image.Chain({5, 40}); },
         1, 5, 5, Explanation::Owner::NotFound, ""},
    };
    for (const Case& c : cases) {
        FatImage image(FatGeometry::Small(FatKind::Fat16));
        image.Root().Seek(5).Add({.name = "LOST    TXT", .cluster = 5, .size = 2048, .deleted = true});
        c.build(image);
        TFileInfo entry;
        // On FAT this is the first cluster, here the same 5 as in the directory entry above.
        entry.Id = 5;
        entry.Size = 2048;
        entry.Deleted = true;
        WorkerControl control;
        const Explanation why = ExplainEntry(test::Opened(image.Source(), FileSystemType::FAT16), entry, control);
        EXPECT_EQ(why.error, "") << c.what;
        // Deleting a FAT file loses its chain, so its clusters are assumed to follow one another.
        // Even with all of them free the reason therefore states that assumption.
        EXPECT_EQ(why.judgement.reason, c.reused ? kReasonClustersReused : kReasonChainAssumed) << c.what;
        // 2048 bytes in 512-byte clusters.
        EXPECT_EQ(why.clusters, 4u) << c.what;
        EXPECT_EQ(why.reused, c.reused) << c.what;
        if (c.reused != 0) {
            EXPECT_EQ(why.firstReused, c.first) << c.what;
            EXPECT_EQ(why.firstReusedEnd, c.last) << c.what;
        }
        EXPECT_EQ(why.owner, c.owner) << c.what;
        EXPECT_EQ(why.ownerPath, c.path) << c.what;
    }
}

TEST(Explain, AFatFileWrittenAroundAnOlderFileNamesIt)
{
    // LOST (clusters 5..8 by the consecutive rule) was written after SUB/B.TXT, whose chain
    // holds clusters 6 and 7: it lies in 5, 8, 9 and 10.
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    const std::uint16_t day = FatDate(2022, 6, 1);
    image.Root().Add({.name = "SUB        ", .attributes = kAttrDirectory, .cluster = 20});
    image.Chain({20});
    // Created and written at 9:00, an hour before LOST, so its clusters 6 and 7 were already
    // occupied when LOST was stored.
    image.Directory({20}).Dots(20, 0).Add({.name = "B       TXT", .cluster = 6, .size = 1024, .writeDate = day,
                                           .writeTime = FatTime(9, 0, 0), .creationDate = day,
                                           .creationTime = FatTime(9, 0, 0)});
    image.Chain({6, 7});
    TFileInfo entry;
    // The image has no directory entry for LOST, so this number alone gives the first cluster.
    entry.Id = 5;
    entry.Size = 2048;
    entry.Deleted = true;
    // This time decides the case: it is later than that of B.TXT, so 6 and 7 are skipped as never
    // having belonged to LOST, not counted as reused.
    entry.Created = FileTime::FromFat(day, FatTime(10, 0, 0));
    const RecoverySource source = test::Opened(image.Source(), FileSystemType::FAT16);
    // The judgement must be the same with and without the look-up; only the text changes, since
    // naming the older file takes a search for its path.
    for (const bool findOwner : {true, false}) {
        WorkerControl control;
        const Explanation why = ExplainEntry(source, entry, control, findOwner);
        EXPECT_EQ(why.error, "");
        EXPECT_EQ(why.judgement.condition, kConditionGood);
        EXPECT_EQ(why.judgement.reason, kReasonStoredAround);
        EXPECT_EQ(why.reused, 0u);
        // No cluster of LOST is in use again, so there is no owner to look for even when the
        // look-up is on.
        EXPECT_EQ(why.owner, Explanation::Owner::NotLooked);
        EXPECT_EQ(why.ReasonDetails(), findOwner ? "clusters free; stored around /SUB/B.TXT, which is older"
                                                 : "clusters free; stored around an older file");
    }
}

TEST(Explain, TheLookUpAloneNamesTheOwnerOfAnyCluster)
{
    NtfsImage image(Geometry());
    PutLive(image, 18, u"B", 5, {{3, 21}});
    const RecoverySource source = test::Opened(image.Source(), FileSystemType::NTFS);
    // Cluster 5 lies in the MFT's own clusters 4 to 11, 23 is the last cluster of B and 24 the
    // first one after it, which checks that a run's end is not taken one too far.
    const struct {
        std::uint64_t cluster;
        Explanation::Owner owner;
        const char* path;
    } cases[] = {
        {5, Explanation::Owner::Found, "/$MFT"},
        {23, Explanation::Owner::Found, "/B"},
        {24, Explanation::Owner::NotFound, ""}, // free: every record in use is walked
    };
    for (const auto& c : cases) {
        WorkerControl control;
        // No deleted file is involved: the cluster number is the whole question, and only the
        // owner fields of the result are checked.
        const Explanation found = FindClusterOwner(source, c.cluster, control);
        EXPECT_EQ(found.owner, c.owner) << c.cluster;
        EXPECT_EQ(found.ownerPath, c.path) << c.cluster;
    }
}
