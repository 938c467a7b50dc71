// The scan job both programs run: how it opens a volume, what its report counts, and that
// nothing escapes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/support/failing_source.h"
#include "core/support/fat_image_builder.h"
#include "core/support/ntfs_image_builder.h"
#include "ntfs/ntfs_record.h"
#include "results/results_model.h"
#include "scan/scan_job.h"

using namespace quendel;
using test::FatGeometry;
using test::FatImage;
using test::FatKind;

namespace {

test::ShortEntry File(const char* name, std::uint32_t cluster, std::uint32_t size, bool deleted = false)
{
    return {.name = name, .attributes = test::kAttrArchive, .cluster = cluster, .size = size, .deleted = deleted};
}

test::ShortEntry Folder(const char* name, std::uint32_t cluster, bool deleted = false)
{
    return {.name = name, .attributes = test::kAttrDirectory, .cluster = cluster, .deleted = deleted};
}

// A source with the volume at a byte offset behind other bytes (a partition on a disk).
std::shared_ptr<SectorSource> AtOffset(const std::vector<std::byte>& volume, std::size_t offset)
{
    std::vector<std::byte> disk(offset + volume.size(), std::byte{0x5A});
    std::copy(volume.begin(), volume.end(), disk.begin() + static_cast<std::ptrdiff_t>(offset));
    return std::make_shared<MemorySource>(std::move(disk));
}

ScanJob::Target At(std::uint64_t offset)
{
    ScanJob::Target target;
    target.path = "disk";
    target.offset = offset;
    return target;
}

class NullSink final : public ScanSink {
public:
    void Deliver(std::vector<ScanItem>& batch) override { delivered += batch.size(); }
    std::size_t delivered = 0;
};

} // namespace

TEST(ScanJob, CountsWhatItFoundAndWhereTheSourceFailed)
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    image.SetFATEntry(22, 0xFFFF); // BAD.TXT's cluster is in use again
    image.Root()
        .Add(File("KEEP    TXT", 20, 10))
        .Add(File("GOOD    TXT", 21, 10, true))
        .Add(File("BAD     TXT", 22, 10, true))
        .Add(Folder("SUB        ", 3))
        .Add(Folder("OLD        ", 4, true));
    image.Chain({3});
    image.Directory({3}).Dots(3, 0).Add(File("INNER   TXT", 23, 1)).Seek(16);
    const std::size_t offset = 1 << 20;
    auto source = std::make_shared<test::FailingSource>(AtOffset(image.Bytes(), offset));
    source->FailBytes(offset + image.FATOffset(0), 512); // the second FAT stands in

    ScanJob::Failure failure;
    auto job = ScanJob::Open(source, At(offset), failure);
    ASSERT_TRUE(job) << failure.message;
    EXPECT_EQ(job->FileSystem(), FileSystemType::FAT16);
    ResultsModel model;
    ModelFeeder feeder(model);
    WorkerControl control;
    const ScanReport report = job->Run(feeder, control);
    EXPECT_EQ(report.outcome, ScanReport::Outcome::Complete);
    EXPECT_EQ(report.folders, 2u);
    EXPECT_EQ(report.files, 4u);
    EXPECT_EQ(report.deleted, 3u);
    EXPECT_EQ(report.good, 1u);
    EXPECT_EQ(report.bad, 1u);
    // Offsets of the source, where a disk-copying tool would look.
    EXPECT_EQ(report.unreadable, (std::vector<ByteRange>{{offset + image.FATOffset(0), 512}}));
    EXPECT_EQ(report.unreadableBytes, 512u);
    EXPECT_EQ(report.firstReadError, "Input/output error");
    EXPECT_EQ(ReportSummary(report),
              "Scan complete: 2 folders, 4 files, 3 deleted (1 Good, 1 Bad); 1 unreadable range (512 bytes, first at "
              "byte " + std::to_string(offset + image.FATOffset(0)) + ": Input/output error)");

    // What a recovery gets reads the same volume.
    const RecoverySource recovery = job->ForRecovery();
    std::array<std::byte, 512> boot{};
    ASSERT_TRUE(ReadBootSector(*recovery.volume->Bytes(), boot, 0));
    EXPECT_TRUE(std::equal(boot.begin(), boot.end(), image.Bytes().begin()));
}

TEST(ScanJob, OpenSaysWhichStepFailed)
{
    using Step = ScanJob::Failure::Step;
    FatImage sound(FatGeometry::Small(FatKind::Fat12));
    FatImage noGeometry(FatGeometry::Small(FatKind::Fat16));
    noGeometry.SetBootField(test::BootField::BytesPerSector, 0);
    std::vector<std::byte> garbage(4096, std::byte{0x11});
    struct Case {
        const char* what;
        std::shared_ptr<SectorSource> source;
        std::optional<FileSystemType> unrecognizedAs;
        std::optional<Step> step; // nothing: opens
    };
    auto noTypeText = sound;
    noTypeText.PutText(54, "        ");
    auto failing = std::make_shared<test::FailingSource>(sound.Source());
    failing->Fail(0);
    const Case cases[] = {
        {"a sound volume", sound.Source(), std::nullopt, std::nullopt},
        {"an unreadable boot sector", failing, std::nullopt, Step::Source},
        {"no file system", std::make_shared<MemorySource>(garbage), std::nullopt, Step::FileSystem},
        {"a type text over impossible geometry", noGeometry.Source(), std::nullopt, Step::Volume},
        {"no type text on a diskette", noTypeText.Source(), FileSystemType::FAT12, std::nullopt},
        {"no type text elsewhere", noTypeText.Source(), std::nullopt, Step::FileSystem},
        {"a source shorter than a boot sector", std::make_shared<MemorySource>(std::vector<std::byte>(100)),
         std::nullopt, Step::FileSystem},
    };
    for (const Case& c : cases) {
        ScanJob::Target target = At(0);
        target.unrecognizedAs = c.unrecognizedAs;
        ScanJob::Failure failure;
        const auto job = ScanJob::Open(c.source, target, failure);
        EXPECT_EQ(job == nullptr, c.step.has_value()) << c.what;
        if (c.step) {
            EXPECT_EQ(failure.step, *c.step) << c.what;
            EXPECT_FALSE(failure.message.empty()) << c.what;
        }
    }
    ScanJob::Target missing;
    missing.path = "/nonexistent/quendel.img";
    ScanJob::Failure failure;
    EXPECT_FALSE(ScanJob::Open(missing, failure));
    EXPECT_EQ(failure.step, Step::Source);
    EXPECT_EQ(failure.message, "Cannot open the image \"/nonexistent/quendel.img\": No such file or directory.");
}

TEST(ScanJob, AnErrorEscapingTheWalkEndsThatScanWithItsText)
{
    class ThrowingSink final : public ScanSink {
    public:
        void Deliver(std::vector<ScanItem>&) override { throw std::bad_alloc(); }
    };
    FatImage fat(FatGeometry::Small(FatKind::Fat16));
    fat.Root().Add(File("A       TXT", 20, 1));
    const test::NtfsImage ntfs(test::NtfsGeometry{});
    for (const auto& source : {fat.Source(), ntfs.Source()}) {
        ScanJob::Failure failure;
        auto job = ScanJob::Open(source, At(0), failure);
        ASSERT_TRUE(job) << failure.message;
        ThrowingSink sink;
        WorkerControl control;
        ScanReport report;
        EXPECT_NO_THROW(report = job->Run(sink, control));
        EXPECT_EQ(report.outcome, ScanReport::Outcome::Failed);
        EXPECT_EQ(report.error, "std::bad_alloc");
    }
}

TEST(ScanJob, DamageTheOpenWorkedAroundEndsTheReport)
{
    test::NtfsImage image(test::NtfsGeometry{});
    // Record 0 without its $DATA (its type field made 0), no mirror: the MFT is read as one
    // piece.
    std::vector<std::byte> record(image.Data().begin() + static_cast<std::ptrdiff_t>(image.RecordOffset(0)),
                                  image.Data().begin() + static_cast<std::ptrdiff_t>(image.RecordOffset(1)));
    ASSERT_TRUE(ntfs::ApplyFixups(record));
    ntfs::AttributeWalker walker{ByteView(record)};
    for (ntfs::Attribute attr = walker.Next(); attr.Valid(); attr = walker.Next())
        if (attr.Type() == 0x80)
            image.PutU32(image.RecordOffset(0) + static_cast<std::size_t>(attr.Bytes().span().data() - record.data()), 0);
    ScanJob::Failure failure;
    auto job = ScanJob::Open(image.Source(), At(0), failure);
    ASSERT_TRUE(job) << failure.message;
    NullSink sink;
    WorkerControl control;
    const ScanReport report = job->Run(sink, control);
    EXPECT_EQ(report.outcome, ScanReport::Outcome::Complete);
    const std::string summary = ReportSummary(report);
    EXPECT_NE(summary.find("; neither the $MFT record nor its copy in $MFTMirr has a usable data attribute"),
              std::string::npos)
        << summary;
}

TEST(ScanJob, AStopIsReportedAsStopped)
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    image.Root().Add(File("A       TXT", 20, 1)).Add(File("B       TXT", 21, 1));
    ScanJob::Failure failure;
    auto job = ScanJob::Open(image.Source(), At(0), failure);
    ASSERT_TRUE(job);
    NullSink sink;
    WorkerControl control;
    control.RequestStop();
    EXPECT_EQ(job->Run(sink, control).outcome, ScanReport::Outcome::Stopped);
}

// ---------------------------------------------------------------------------------------------
// Folders a stopped scan did not read

namespace {

// A source that asks the scan to stop when a read reaches a chosen byte, so that the scan
// stops right after it has read what holds that byte.
class StopAtByte final : public SectorSource {
public:
    StopAtByte(std::shared_ptr<SectorSource> base, std::optional<std::uint64_t> byte, WorkerControl& control)
        : base_(std::move(base)), byte_(byte), control_(control)
    {
    }
    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override
    {
        if (byte_ && offset <= *byte_ && *byte_ - offset < buffer.size())
            control_.RequestStop();
        return base_->ReadAt(offset, buffer);
    }
    std::uint64_t Size() const override { return base_->Size(); }

private:
    std::shared_ptr<SectorSource> base_;
    std::optional<std::uint64_t> byte_;
    WorkerControl& control_;
};

struct StoppedScan {
    ScanReport report;
    std::vector<std::string> notRead; // the texts of the folders marked, sorted
};

StoppedScan ScanUntil(std::shared_ptr<SectorSource> source, std::optional<std::uint64_t> stopByte)
{
    StoppedScan result;
    WorkerControl control;
    // Judging reads the MFT once for the deleted files' clusters before the listing: the
    // stop must come while the listing reads.
    control.SetJudging(false);
    ScanJob::Failure failure;
    auto job = ScanJob::Open(std::make_shared<StopAtByte>(std::move(source), stopByte, control), At(0), failure);
    EXPECT_TRUE(job) << failure.message;
    if (!job)
        return result;
    ResultsModel model;
    model.DeclareIdSpace(job->IdSpace());
    ModelFeeder feeder(model);
    result.report = job->Run(feeder, control);
    model.ForEachNode([&](FolderHandle node) {
        if (model.NotRead(node)) {
            EXPECT_TRUE(model.Data(node).NotRead);
            result.notRead.emplace_back(model.Text(node));
        }
    });
    std::sort(result.notRead.begin(), result.notRead.end());
    return result;
}

} // namespace

TEST(ScanJob, FatFoldersListedButNotReadWhenTheScanStopsAreMarked)
{
    // root { A { A1 { X }, A2 { P, Q }, AFILE }, B { B1 {} }, C {}, FILE1 }. Each directory's
    // entries are listed before its subfolders are read, so the stop leaves listed folders
    // behind. The stop comes as soon as a directory's cluster has been read: that directory
    // then shows only its "." entry.
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    image.Root()
        .Add(Folder("A          ", 2))
        .Add(Folder("B          ", 3))
        .Add(Folder("C          ", 4))
        .Add(File("FILE1   TXT", 0, 0));
    const auto directory = [&](std::uint32_t cluster, std::uint32_t parent) {
        image.Chain({cluster});
        auto writer = image.Directory({cluster});
        writer.Dots(cluster, parent);
        return writer;
    };
    directory(2, 0).Add(Folder("A1         ", 5)).Add(Folder("A2         ", 6)).Add(File("AFILE   TXT", 0, 0));
    directory(3, 0).Add(Folder("B1         ", 7));
    directory(4, 0);
    directory(5, 2).Add(File("X       TXT", 0, 0));
    directory(6, 2).Add(File("P       TXT", 0, 0)).Add(File("Q       TXT", 0, 0));
    directory(7, 3);

    struct Case {
        const char* what;
        std::uint32_t stopCluster; // 0: no stop
        std::vector<std::string> notRead;
    };
    const Case cases[] = {
        {"a complete scan", 0, {}},
        // A2's listing is cut short; B and C were listed in the root and never read.
        {"a stop as A2 is read", 6, {"A2", "B", "C"}},
        // Only C of the root's folders is left; B1 was never listed.
        {"a stop as B1 is read", 7, {"C"}},
        // C is the last folder and holds nothing beyond its dot entries: all was read.
        {"a stop as the empty C is read", 4, {}},
    };
    for (const Case& c : cases) {
        const std::optional<std::uint64_t> stopByte =
            c.stopCluster == 0 ? std::nullopt : std::optional<std::uint64_t>(image.ClusterOffset(c.stopCluster));
        const StoppedScan scan = ScanUntil(image.Source(), stopByte);
        EXPECT_EQ(scan.report.outcome, c.stopCluster == 0 ? ScanReport::Outcome::Complete : ScanReport::Outcome::Stopped)
            << c.what;
        EXPECT_EQ(scan.notRead, c.notRead) << c.what;
        EXPECT_EQ(scan.report.foldersNotRead, c.notRead.size()) << c.what;
        const std::string summary = ReportSummary(scan.report);
        const std::string words = c.notRead.size() == 1 ? " folder not read" : " folders not read";
        EXPECT_EQ(summary.find("; " + std::to_string(c.notRead.size()) + words) != std::string::npos,
                  !c.notRead.empty())
            << summary;
        EXPECT_EQ(summary.find("not read") != std::string::npos, !c.notRead.empty()) << summary;
    }
}

TEST(ScanJob, NtfsFoldersKnownOnlyAsParentsWhenTheScanStopsAreMarked)
{
    // The MFT is read in pieces of 256 records; the scan stops after record 256, the first
    // of the second piece.
    test::NtfsGeometry geometry;
    geometry.totalSectors = 256 * 8;
    geometry.recordCount = 512;
    test::NtfsImage image(geometry);
    const auto folder = [&](std::uint32_t n, std::u16string_view name) {
        image.PutRecord(n, image.NewRecord().Flags(test::kRecordInUse | test::kRecordDirectory).FileName(name), true);
    };
    const auto file = [&](std::uint32_t n, std::u16string_view name, std::uint64_t parent) {
        image.PutRecord(n, image.NewRecord().FileName(name, test::NameSpace::Win32, parent), true);
    };
    folder(16, u"early");
    file(17, u"e1", 16);
    file(20, u"l1", 400);
    file(21, u"l2", 400);
    file(22, u"edge", 256);
    file(23, u"past", 257);
    file(24, u"lost", 9999); // past the MFT: no record will ever name it
    file(25, u"orphan", 26);
    file(26, u"notafolder", 5); // read, and no folder: its placeholder stays unknown
    folder(256, u"edgefolder");
    folder(257, u"afteredge");
    file(300, u"e2", 16);
    folder(400, u"late");

    const StoppedScan stopped = ScanUntil(image.Source(), image.RecordOffset(256));
    EXPECT_EQ(stopped.report.outcome, ScanReport::Outcome::Stopped);
    EXPECT_EQ(stopped.notRead, (std::vector<std::string>{"$$folder_257", "$$folder_400"}));
    EXPECT_EQ(stopped.report.foldersNotRead, 2u);
    EXPECT_NE(ReportSummary(stopped.report).find("; 2 folders not read"), std::string::npos);

    const StoppedScan complete = ScanUntil(image.Source(), std::nullopt);
    EXPECT_EQ(complete.report.outcome, ScanReport::Outcome::Complete);
    EXPECT_TRUE(complete.notRead.empty());
    EXPECT_EQ(complete.report.foldersNotRead, 0u);
}

TEST(ScanJob, AStopOnAFailingDiskEndsTheScanAtTheReadUnderWay)
{
    // A folder whose clusters (FAT) or a piece of the MFT (NTFS) lie on bad sectors, and Stop
    // pressed while the first read of them hangs on the disk: the scan asks for nothing more,
    // where the retries of a failing read could take seconds each. What was not tried is no
    // damage: the folder is not read, and the report names no unreadable range. A scan that
    // judges NTFS files reads the MFT first for the clusters the deleted files claim: a stop
    // during that read ends the scan with nothing listed.
    FatImage fat(FatGeometry::Small(FatKind::Fat16));
    fat.Root().Add(Folder("A          ", 2)).Add(File("B       TXT", 0, 0));
    fat.Chain({2, 3, 4, 5});
    fat.Directory({2, 3, 4, 5}).Dots(2, 0).Add(File("X       TXT", 0, 0));

    test::NtfsGeometry geometry;
    geometry.totalSectors = 256 * 8;
    geometry.recordCount = 512;
    test::NtfsImage ntfs(geometry);
    ntfs.PutRecord(16, ntfs.NewRecord().FileName(u"early", test::NameSpace::Win32, 400), true);
    ntfs.PutRecord(400, ntfs.NewRecord().Flags(test::kRecordInUse | test::kRecordDirectory).FileName(u"late"), true);

    const struct {
        const char* what;
        std::shared_ptr<SectorSource> volume;
        std::uint64_t bad;    // first byte of the bad stretch
        std::uint64_t length; // its length
        std::vector<std::string> notRead;
        bool judging = true;
    } cases[] = {
        {"FAT", fat.Source(), fat.ClusterOffset(3), 3 * 512, {"A"}},
        {"NTFS", ntfs.Source(), ntfs.RecordOffset(300), 16 * 1024, {"$$folder_400"}, false},
        {"NTFS, judged", ntfs.Source(), ntfs.RecordOffset(300), 16 * 1024, {}},
    };
    for (const auto& c : cases) {
        auto source = std::make_shared<test::FailingSource>(c.volume);
        source->FailBytes(c.bad, c.length);
        WorkerControl control;
        control.SetJudging(c.judging);
        int readsAtStop = -1;
        source->onRead = [&](std::uint64_t offset, std::size_t length) {
            if (readsAtStop < 0 && offset <= c.bad && c.bad - offset < length) {
                control.RequestStop();
                readsAtStop = source->reads;
            }
        };
        ScanJob::Failure failure;
        auto job = ScanJob::Open(source, At(0), failure);
        ASSERT_TRUE(job) << c.what << ": " << failure.message;
        ResultsModel model;
        model.DeclareIdSpace(job->IdSpace());
        ModelFeeder feeder(model);
        const ScanReport report = job->Run(feeder, control);
        EXPECT_GT(readsAtStop, 0) << c.what;
        EXPECT_EQ(source->reads, readsAtStop) << c.what;
        EXPECT_EQ(report.outcome, ScanReport::Outcome::Stopped) << c.what;
        EXPECT_FALSE(report.HasUnreadable()) << c.what;
        EXPECT_EQ(report.skippedRecords + report.cutChains, 0u) << c.what;
        std::vector<std::string> notRead;
        model.ForEachNode([&](FolderHandle node) {
            if (model.NotRead(node))
                notRead.emplace_back(model.Text(node));
        });
        EXPECT_EQ(notRead, c.notRead) << c.what;
        if (c.notRead.empty()) {
            EXPECT_EQ(report.folders + report.files, 0u) << c.what; // stopped before it listed
        }
    }
}

TEST(ScanJob, AVolumeWhoseBootSectorIsDamagedIsReadWithItsCopy)
{
    // A FAT32 volume on a disk 1 MiB in, its boot sector's copy six sectors in (as formatters
    // write it), holding A.TXT. With the first sector zeroed the volume opens from the copy
    // when the target names it; a sound first sector is read as it is.
    FatGeometry geometry = FatGeometry::Small(FatKind::Fat32);
    geometry.reservedSectors = 8;
    FatImage image(geometry);
    image.Root().Add(File("A       TXT", 5, 10));
    std::vector<std::byte> volume = image.Bytes();
    std::copy_n(volume.begin(), 512, volume.begin() + 6 * 512);
    std::vector<std::byte> damaged = volume;
    std::fill_n(damaged.begin(), 512, std::byte{0});
    constexpr std::uint64_t kAt = 1 << 20;

    const struct {
        const char* what;
        const std::vector<std::byte>* bytes;
        std::optional<std::uint64_t> copy;
        bool opens;
        bool readsCopy;
    } cases[] = {
        {"damaged, with its copy", &damaged, kAt + 6 * 512, true, true},
        {"damaged, without", &damaged, std::nullopt, false, false},
        {"sound, with its copy", &volume, kAt + 6 * 512, true, false},
        {"damaged, the copy pointing at nothing", &damaged, kAt + 3 * 512, false, false},
    };
    for (const auto& c : cases) {
        ScanJob::Target target = At(kAt);
        target.fileSystem = FileSystemType::FAT32; // as a found partition says
        target.bootCopy = c.copy;
        ScanJob::Failure failure;
        auto job = ScanJob::Open(AtOffset(*c.bytes, kAt), target, failure);
        ASSERT_EQ(job != nullptr, c.opens) << c.what << ": " << failure.message;
        if (!job) {
            EXPECT_EQ(failure.step, ScanJob::Failure::Step::Volume) << c.what; // the first try's
            continue;
        }
        EXPECT_EQ(job->ReadsBootCopy(), c.readsCopy) << c.what;
        ResultsModel model;
        ModelFeeder feeder(model);
        WorkerControl control;
        const ScanReport report = job->Run(feeder, control);
        EXPECT_EQ(report.outcome, ScanReport::Outcome::Complete) << c.what;
        EXPECT_EQ(report.files, 1u) << c.what;
        // A recovery reads the same volume.
        std::array<std::byte, 512> first{};
        ASSERT_TRUE(job->ForRecovery().volume->Bytes()->ReadExact(0, first));
        EXPECT_TRUE(std::equal(first.begin(), first.end(), volume.begin())) << c.what;
    }
}
