// An exFAT volume through the Volume interface, as recovery, the preview, Why Bad? and
// Properties read it: crafted volumes scanned, their entries found again and read.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/support/exfat_image_builder.h"
#include "core/support/opened_volume.h"
#include "core/support/time_zone.h"
#include "scan/properties.h"
#include "scan/scan_job.h"
#include "volume/entry_properties.h"
#include "volume/entry_reader.h"
#include "volume/explanation.h"

using namespace quendel;
using test::ExfatFile;
using test::ExfatImage;

namespace {

// The term i * 7 alone repeats every 256 bytes, so all 512-byte sectors would look the same; i >>
// 9 adds one more per sector. With seed 1, byte 0 is 1 and byte 512 is 1 + 3584 + 1 cut to a byte,
// which is 2. Data read from the wrong sector or cluster therefore shows in a comparison.
std::vector<std::byte> Pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::byte>(seed + i * 7 + (i >> 9));
    return bytes;
}

// The entries of a scan by path ("DIR/file"), as the scan handed them over.
std::map<std::string, TFileInfo> Scanned(const RecoverySource& source)
{
    // Folders are numbered by the order in which their FolderUnder items arrive, the root first as
    // 1, and parentHandle refers to these numbers. If DCIM is the second folder it is stored as 2,
    // and an item with parentHandle 2 becomes "DCIM/old.jpg". paths.at throws when a folder's
    // children arrive before the folder itself.
    struct Collector final : ScanSink {
        void Deliver(std::vector<ScanItem>& batch) override
        {
            for (const ScanItem& item : batch) {
                const std::string parent = item.parentHandle <= 1 ? "" : paths.at(item.parentHandle) + "/";
                if (item.kind == ScanItem::Kind::FolderUnder)
                    paths[++folders] = parent + item.entry.Name;
                // The root comes with parentHandle 0: it takes a number like other folders but is
                // not listed as an entry.
                if (item.parentHandle != 0)
                    entries[parent + item.entry.Name] = item.entry;
            }
        }
        std::map<std::uint32_t, std::string> paths;
        std::uint32_t folders = 0;
        std::map<std::string, TFileInfo> entries;
    } collector;
    WorkerControl control;
    const std::unique_ptr<Volume> reader = source.volume->Reader();
    EXPECT_TRUE(reader->Scan(collector, control).finished);
    return collector.entries;
}

} // namespace

TEST(ExfatVolumeImpl, ReadsDataUpToTheValidLengthThenZerosAndFilesInsideDeletedFolders)
{
    ExfatImage image; // 4 KiB clusters
    const std::vector<std::byte> clip = Pattern(3 * 4096, 1);
    const std::uint32_t clipAt = image.Take(3);
    // The pattern fills all three clusters, 12,288 bytes, so a reader that ignored the valid
    // length would give pattern bytes where zeros are expected. 5,000 lies 904 bytes into the
    // second cluster, so the change to zeros has to happen in the middle of a cluster.
    image.WriteData(clipAt, clip);
    const std::uint32_t gone = image.Take(1, false);
    const std::uint32_t noteAt = image.Take(1, false);
    const std::vector<std::byte> note = Pattern(300, 9);
    image.WriteData(noteAt, note);
    // Room for 10,000 bytes, of which the first 5,000 were written: the rest reads as zeros
    // whatever the clusters hold.
    image.Root()
        .Add({.name = u"clip.mp4", .firstCluster = clipAt, .dataLength = 10000, .validDataLength = 5000})
        .Add({.name = u"gone", .attributes = 0x10, .firstCluster = gone, .dataLength = 4096, .deleted = true});
    image.Folder({gone}).Add({.name = u"note.txt", .firstCluster = noteAt, .dataLength = 300});

    const RecoverySource source = test::Opened(image.Source());
    EXPECT_EQ(source.volume->FileSystem(), FileSystemType::exFAT);
    const std::map<std::string, TFileInfo> entries = Scanned(source);
    WorkerControl control;

    const EntryBytes head = ReadEntryHead(source, entries.at("clip.mp4"), 1 << 20, control);
    // An ASSERT, because the comparisons below step 5,000 bytes into the buffer and a shorter one
    // would be read past its end.
    ASSERT_EQ(head.bytes.size(), 10000u) << head.problem;
    EXPECT_FALSE(head.damaged) << head.problem;
    EXPECT_TRUE(std::equal(head.bytes.begin(), head.bytes.begin() + 5000, clip.begin()));
    EXPECT_TRUE(std::all_of(head.bytes.begin() + 5000, head.bytes.end(), [](std::byte b) { return b == std::byte{0}; }));

    // note.txt's own set is live, inside a deleted folder: found again all the same.
    ASSERT_TRUE(entries.at("gone/note.txt").Deleted);
    const EntryBytes inside = ReadEntryHead(source, entries.at("gone/note.txt"), 1 << 20, control);
    EXPECT_EQ(inside.bytes, note) << inside.problem;
}

TEST(ExfatVolumeImpl, PropertiesGiveTheTimesToTheTenMillisecondWithTheirOffsetAttributesAndClusters)
{
    // The modified time has no offset and is formatted as a local time, so its "+00:00" depends on
    // the zone in force; this object has to live until the times are formatted.
    const test::TimeZone zone("UTC");
    ExfatImage image;
    const std::uint32_t at = image.Take(2);
    const std::uint32_t stamp = test::ExfatStamp(2024, 2, 29, 23, 59, 58);
    // 0x21 is archive (0x20) with read-only (0x01). In an offset byte, 0x80 says that an offset is
    // given and the low seven bits count quarter hours: 0x80 | 8 is two hours east, 0x80 alone is
    // UTC, 0 is no offset. created10ms adds 150 * 10 ms, which turns 23:59:58 into 23:59:59.5.
    image.Root().Add({.name = u"Отчёт.docx", .attributes = 0x21, .firstCluster = at, .dataLength = 5000,
                      .created = stamp, .modified = stamp, .accessed = stamp, .created10ms = 150,
                      .createdOffset = 0x80 | 8, .modifiedOffset = 0, .accessedOffset = 0x80});
    const RecoverySource source = test::Opened(image.Source());
    ResultsModel model;
    ModelFeeder feeder(model);
    WorkerControl control;
    ASSERT_TRUE(source.volume->Reader()->Scan(feeder, control).finished);
    const FolderHandle root = model.Child(kNoFolder, 0);
    ASSERT_TRUE(model.IsRoot(root));
    const FileHandle file = model.FirstFile(root);
    ASSERT_NE(file, kNoFile);
    const EntryProperties p = ReadEntryProperties(source, model, root, file, control);
    ASSERT_TRUE(p.found) << p.error;
    // Created 23:59:59.50 at UTC+02:00; modified without an offset: a local time, as FAT keeps.
    EXPECT_EQ(FormatPropertyTime(p.created), "2024-02-29T21:59:59.5000000+00:00");
    // The clock reading is the same as that of the accessed time; the missing fraction is what
    // tells a local time from an instant here.
    EXPECT_EQ(FormatPropertyTime(p.modified), "2024-02-29T23:59:58+00:00");
    EXPECT_EQ(FormatPropertyTime(p.accessed), "2024-02-29T23:59:58.0000000+00:00");
    EXPECT_EQ(p.attributeNames, (std::vector<std::string>{"read-only", "archive"}));
    EXPECT_EQ(p.names, (std::vector<std::string>{"Отчёт.docx"}));
    ASSERT_EQ(p.runs.size(), 1u);
    EXPECT_EQ(p.runs[0].lcn, at);
    EXPECT_EQ(p.runs[0].length, 2u);
    // 5,000 bytes do not fit one cluster of 4,096, so two are allocated: 8,192 bytes.
    EXPECT_EQ(p.allocated, 2u * 4096);
}

TEST(ExfatVolumeImpl, WhyBadNamesTheLiveFileThatTookTheClusters)
{
    ExfatImage image;
    const std::uint32_t dcim = image.Take(1);
    // old.jpg's three clusters: the first two now new.jpg's, the third free.
    const std::uint32_t taken = image.Take(2);
    // Keeps the cluster after new.jpg's two free. Without this step the next Take would put the
    // stray cluster there, and old.jpg would have three of three clusters in use instead of two.
    image.Take(1, false);
    const std::uint32_t stray = image.Take(1); // in use, but no file names it
    image.Root().Add({.name = u"DCIM", .attributes = 0x10, .firstCluster = dcim, .dataLength = 4096});
    image.Folder({dcim})
        .Add({.name = u"old.jpg", .firstCluster = taken, .dataLength = 3 * 4096, .deleted = true})
        .Add({.name = u"new.jpg", .firstCluster = taken, .dataLength = 2 * 4096});
    const RecoverySource source = test::Opened(image.Source());
    const std::map<std::string, TFileInfo> entries = Scanned(source);
    ASSERT_EQ(entries.at("DCIM/old.jpg").Condition, kConditionBad);

    WorkerControl control;
    const Explanation why = ExplainEntry(source, entries.at("DCIM/old.jpg"), control);
    EXPECT_EQ(why.judgement.reason, kReasonClustersReused);
    EXPECT_EQ(why.ReasonDetails(), "2 of 3 clusters are in use again, first " + std::to_string(taken) + "-" +
                                       std::to_string(taken + 1));
    // old.jpg names the same clusters and stands first in the folder, but a deleted file does not
    // own them: the answer has to be the live file.
    EXPECT_EQ(why.owner, Explanation::Owner::Found);
    EXPECT_EQ(why.ownerPath, "/DCIM/new.jpg");
    // The root's own chain, the allocation bitmap, and a cluster in use that nothing names.
    EXPECT_EQ(FindClusterOwner(source, ExfatImage::kRootCluster, control).ownerPath, "/");
    EXPECT_EQ(FindClusterOwner(source, ExfatImage::kBitmapCluster, control).ownerPath, "/$ALLOC_BITMAP");
    EXPECT_EQ(FindClusterOwner(source, stray, control).owner, Explanation::Owner::NotFound);
}

TEST(ExfatVolumeImpl, AVolumeWhoseBootSectorIsGoneOpensFromItsBackupRegion)
{
    ExfatImage image;
    image.Root().Add({.name = u"kept.txt"});
    // Clears only the first sector of the main region. The backup region starts at sector 12 and
    // keeps its own boot sector and checksum.
    for (std::size_t i = 0; i < 512; ++i)
        image.PutU8(i, 0);
    const std::shared_ptr<MemorySource> bytes = image.Source();
    EXPECT_EQ(RecognizeByBackup(*bytes), FileSystemType::exFAT);

    ScanJob::Failure failure;
    ScanJob::Target target;
    target.path = "card.img";
    const std::unique_ptr<ScanJob> job = ScanJob::Open(bytes, target, failure);
    ASSERT_TRUE(job) << failure.message;
    EXPECT_EQ(job->FileSystem(), FileSystemType::exFAT);
    struct Count final : ScanSink {
        void Deliver(std::vector<ScanItem>& batch) override { items += batch.size(); }
        std::size_t items = 0;
    } count;
    WorkerControl control;
    const ScanReport report = job->Run(count, control);
    // The scan has to find kept.txt and still report the damage: a volume opened from its backup
    // is not passed off as sound.
    EXPECT_EQ(report.files, 1u);
    EXPECT_NE(report.volumeDamage.find("the backup boot region was used"), std::string::npos) << report.volumeDamage;
}
