// ReadEntryHead over crafted FAT and NTFS volumes: the start of each file must be the start
// of what recovery writes for it, and what lies past the limit is never read.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/support/failing_source.h"
#include "core/support/fat_image_builder.h"
#include "core/support/ntfs_image_builder.h"
#include "core/support/opened_volume.h"
#include "recover/recovery.h"
#include "results/results_model.h"
#include "results/scan_batch.h"
#include "util/worker_control.h"
#include "volume/entry_reader.h"

using namespace quendel;
using namespace quendel::test;
namespace fs = std::filesystem;

namespace {

// Builds small volumes in memory, each with one file laid out in a particular way, and compares
// two ways of getting that file's bytes: a full recovery to disk and head reads at several limits.
// A case's build function returns the volume's source together with the bytes expected from it.
// Scan fills a Scanned with the model and the file's handle, and has to run before Recovered or
// any head read uses them. A ReadLog wraps the source the whole time, so the offsets of the reads
// can be checked as well as their results.
constexpr std::size_t kCluster = 4096;

// The multiplier 131 is odd, so 256 consecutive bytes are all different, and the (i >> 8) term
// shifts each further block of 256 by 3, so the blocks of a cluster differ too. The seed shifts
// the whole sequence: seed 20 starts with 20 * 57 + 1 = 1141, which is 117 in a byte, and seed 21
// starts with 174. Data taken from a wrong cluster or a wrong offset therefore fails the
// comparison.
std::string Pattern(std::uint64_t seed, std::size_t size)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + seed * 57 + (i >> 8) * 3 + 1) & 0xFF);
    return out;
}

Bytes AsBytes(std::string_view text)
{
    Bytes out(text.size());
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

// The length is passed explicitly because the data holds zero bytes, at which a plain C string
// would end.
std::string Text(std::span<const std::byte> bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

// Logs the byte ranges read, to tell what a read reached.
class ReadLog final : public SectorSource {
public:
    explicit ReadLog(std::shared_ptr<SectorSource> base) : base_(std::move(base)) {}
    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override
    {
        // Logged before the read and with the size asked for, so a read that fails or comes back
        // short counts as having reached its whole range.
        reads.emplace_back(offset, buffer.size());
        return base_->ReadAt(offset, buffer);
    }
    std::uint64_t Size() const override { return base_->Size(); }
    // Whether any read touched [offset, offset + length).
    bool Touched(std::uint64_t offset, std::uint64_t length) const
    {
        // Two half-open ranges overlap when each starts before the other ends. A read of 4096
        // bytes at 4096 does not touch a range starting at 8192, since 8192 < 8192 is false; one
        // byte more would touch it.
        for (const auto& [at, n] : reads)
            if (at < offset + length && offset < at + n)
                return true;
        return false;
    }
    // Open to the test, which empties it before each head read.
    std::vector<std::pair<std::uint64_t, std::size_t>> reads;

private:
    std::shared_ptr<SectorSource> base_;
};

// A volume scanned into a model, and the one file of interest in its root.
struct Scanned {
    RecoverySource source;
    ResultsModel model;
    // Both handles hold their "none" values until Scan finds the entries.
    FileHandle file = kNoFile;
    FolderHandle root = kNoFolder;
};

// The ASSERT macros only return from this function, so the caller has to wrap the call in
// ASSERT_NO_FATAL_FAILURE or it would go on with handles that were never set.
void Scan(Scanned& scan, const std::string& name)
{
    WorkerControl control;
    ModelFeeder feeder(scan.model);
    // A scan that did not finish would leave the model incomplete, and the searches below would
    // then fail for a misleading reason.
    ASSERT_TRUE(scan.source.volume->Reader()->Scan(feeder, control).finished);
    // The volume's root is the top-level folder named "."; the model may list other folders beside
    // it, so it is found by its text and not by its row.
    for (std::size_t row = 0; row < scan.model.ChildCount(kNoFolder); ++row)
        if (scan.model.Text(scan.model.Child(kNoFolder, row)) == ".")
            scan.root = scan.model.Child(kNoFolder, row);
    ASSERT_NE(scan.root, kNoFolder);
    // Walks the files linked under the root. The loop does not stop at a match, so with two files
    // of the same name the last one would be used.
    for (FileHandle file = scan.model.FirstFile(scan.root); file != kNoFile; file = scan.model.NextFile(file))
        if (scan.model.FileName(file) == name)
            scan.file = file;
    ASSERT_NE(scan.file, kNoFile) << "no " << name << " in the scan";
}

// Fails the test if recovery asks about a name, but still returns a default answer, so the run
// ends normally instead of hanging on the question.
class NoQuestions final : public BrokenNameQuestion {
public:
    BrokenNameAnswer Ask(const std::string&) override { ADD_FAILURE() << "no question was expected"; return {}; }
};

// What recovery writes for the file, read back.
std::string Recovered(const Scanned& scan)
{
    // The process id keeps test processes that run at the same time out of each other's folder.
    // Clearing it first matters because the loop below takes whatever file it finds there.
    const fs::path dir = fs::temp_directory_path() / ("quendel-entry-reader-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    NoQuestions none;
    WorkerControl control;
    TThreadRecover worker(scan.model, scan.source, control, none);
    // The worker takes its work from these two members, so both are set before Execute.
    worker.FilesToRecover.push_back(scan.file);
    worker.RecoverPath = dir;
    std::string error;
    EXPECT_TRUE(worker.Execute(error)) << error;
    std::string bytes;
    // The output is found by listing the folder, so the test does not depend on the name recovery
    // picks, for example for a stream such as file.bin:ADS. If nothing was written, the result is
    // empty and the caller's comparison fails.
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove_all(dir);
    return bytes;
}

// Eight sectors of 512 bytes give the 4096-byte clusters that kCluster stands for; the two have to
// change together.
FatGeometry Fat4K()
{
    FatGeometry geometry = FatGeometry::Small(FatKind::Fat16);
    geometry.sectorsPerCluster = 8;
    geometry.rootEntries = 64;
    geometry.totalSectors = 8 + 120 * 8;
    return geometry;
}

// The name is in the directory's own form, eight characters and three, padded with blanks and
// without a dot. The dates are left alone, so a case that depends on which file is older sets them
// itself.
ShortEntry FatFile(const char* name83, std::uint32_t cluster, std::uint32_t size, bool deleted)
{
    return {.name = name83, .attributes = kAttrArchive, .cluster = cluster, .size = size, .deleted = deleted};
}

// With 32 records, record 20, which the NTFS cases use for their file, lies inside the MFT.
NtfsGeometry Ntfs4K()
{
    NtfsGeometry geometry;
    geometry.recordCount = 32;
    geometry.totalSectors = 160 * 8;
    return geometry;
}

} // namespace

TEST(EntryReader, TheHeadIsTheStartOfWhatRecoveryWrites)
{
    // The image builder is a local of the build function and is gone when it returns, so
    // everything the loop needs later travels in this struct.
    struct Built {
        std::shared_ptr<SectorSource> source;
        std::string content;         // the whole file as recovery must write it
        std::uint64_t firstData = 0; // byte offset of its first cluster
        std::uint64_t secondData = 0; // byte offset of the cluster its second 4096 bytes come from, 0 if none
    };
    struct Case {
        const char* what;
        FileSystemType fileSystem;
        // Called inside the loop, so a volume exists only while its own case runs.
        std::function<Built()> build;
        // The offset of the first byte whose reading shows the damage; 0 when it is known
        // before any data is read, UINT64_MAX for a whole file.
        std::uint64_t damagedFrom = UINT64_MAX;
        std::string name = "file.bin"; // the entry read
        std::uint64_t unreadable = 0; // bytes of it the volume cannot give
    };
    // The long name is what Scan looks for by default; the short entry carries the first cluster,
    // the size and the deleted mark.
    const auto fatFile = [](FatImage& image, std::uint32_t first, std::uint32_t size, bool deleted) {
        image.Root().AddLong(u"file.bin", FatFile("FILE    BIN", first, size, deleted));
    };
    // Seeds the pattern with the cluster number and returns the same bytes, so a case can write
    // its clusters and put its expected content together in file order in one expression.
    const auto stampFat = [](FatImage& image, std::uint32_t cluster) {
        image.WriteCluster(cluster, AsBytes(Pattern(cluster, kCluster)));
        return Pattern(cluster, kCluster);
    };
    // Flags(0) leaves the in-use flag clear, which makes the file a deleted one.
    const auto ntfsFile = [](NtfsImage& image) { return image.NewRecord().Flags(0).StandardInformation(1, 2).FileName(u"file.bin"); };
    const auto stampNtfs = [](NtfsImage& image, std::uint64_t cluster) {
        image.WriteCluster(cluster, AsBytes(Pattern(cluster, kCluster)));
        return Pattern(cluster, kCluster);
    };
    const Case cases[] = {
        {"FAT: a deleted file over consecutive clusters", FileSystemType::FAT16,
         [&] {
             // 9192 bytes are two whole clusters and 1000 bytes of the third, so the end of the
             // file falls inside a cluster.
             FatImage image(Fat4K());
             std::string content = stampFat(image, 20) + stampFat(image, 21) + stampFat(image, 22).substr(0, 1000);
             image.SetFATEntry(21, 7); // reused by another chain by now: a deleted file ignores the FAT
             fatFile(image, 20, 9192, true);
             return Built{image.Source(), content, image.ClusterOffset(20), image.ClusterOffset(21)};
         }},
        {"FAT: a deleted file written around an older live file", FileSystemType::FAT16,
         [&] {
             // The older file has held clusters 21 and 22 since 8:00, so the file created at 9:00
             // cannot have been stored there: its second cluster is 23. Cluster 21 is stamped too,
             // so a reader that simply went on to the next cluster would return visibly different
             // bytes.
             FatImage image(Fat4K());
             std::string content = stampFat(image, 20) + stampFat(image, 23).substr(0, 1000);
             stampFat(image, 21);
             image.Chain({21, 22});
             const std::uint16_t day = FatDate(2023, 3, 4);
             ShortEntry older = FatFile("OLDER   BIN", 21, 2 * kCluster, false);
             older.creationDate = older.writeDate = day;
             older.creationTime = older.writeTime = FatTime(8, 0, 0);
             ShortEntry file = FatFile("FILE    BIN", 20, 5096, true);
             file.creationDate = file.writeDate = day;
             file.creationTime = file.writeTime = FatTime(9, 0, 0);
             image.Root().Add(older).AddLong(u"file.bin", file);
             return Built{image.Source(), content, image.ClusterOffset(20), image.ClusterOffset(23)};
         }},
        {"FAT: a live file along its fragmented chain", FileSystemType::FAT16,
         [&] {
             // The chain jumps from 10 to 30 and back to 11. Reading consecutive clusters would
             // give 11 in second place, so only following the FAT yields this content.
             FatImage image(Fat4K());
             std::string content = stampFat(image, 10) + stampFat(image, 30) + stampFat(image, 11).substr(0, 4000);
             image.Chain({10, 30, 11});
             fatFile(image, 10, 12192, false);
             return Built{image.Source(), content, image.ClusterOffset(10), image.ClusterOffset(30)};
         }},
        {"FAT: a deleted file that runs past the volume's end", FileSystemType::FAT16,
         [&] {
             // FAT numbers its data clusters from 2, so the last one is the count plus 1. The
             // entry claims three clusters from there, of which one exists.
             FatImage image(Fat4K());
             const std::uint32_t last = image.ClusterCount() + 1;
             std::string content = stampFat(image, last);
             fatFile(image, last, 3 * kCluster, true);
             return Built{image.Source(), content, image.ClusterOffset(last), 0};
         },
         0},
        {"FAT: an unreadable sector inside the first cluster reads as zeros", FileSystemType::FAT16,
         [&] {
             FatImage image(Fat4K());
             std::string content = stampFat(image, 40) + stampFat(image, 41);
             content.replace(1024, 512, std::string(512, '\0'));
             fatFile(image, 40, 8192, true);
             // Sector 1024 to 1535 fails, so a limit of 100 sees no damage and a limit of 4096
             // does. The expected content has zeros there, which keeps the bytes behind it at
             // their right offsets.
             auto failing = std::make_shared<FailingSource>(image.Source());
             failing->FailBytes(image.ClusterOffset(40) + 1024, 512);
             return Built{failing, content, image.ClusterOffset(40), image.ClusterOffset(41)};
         },
         1024, "file.bin", 512},
        {"NTFS: a resident value", FileSystemType::NTFS,
         [&] {
             // A resident value lies in the MFT record itself. It has no clusters, so both offsets
             // are 0 and the checks on touched ranges are skipped.
             NtfsImage image(Ntfs4K());
             const std::string value = Pattern(7, 300);
             image.PutRecord(20, ntfsFile(image).ResidentData(AsBytes(value)), false);
             return Built{image.Source(), value, 0, 0};
         }},
        {"NTFS: runs that go back on the volume", FileSystemType::NTFS,
         [&] {
             NtfsImage image(Ntfs4K());
             const std::uint64_t c = image.FirstDataCluster();
             const std::string content = stampNtfs(image, c + 3) + stampNtfs(image, c).substr(0, 8000 - kCluster);
             // The second run starts before the first on the volume, which NTFS stores as a
             // negative step from the previous run. File order must win over volume order.
             const Extent runs[] = {{1, c + 3}, {1, c}};
             image.PutRecord(20, ntfsFile(image).NonResidentData(runs, 8000, 4096), false);
             return Built{image.Source(), content, image.ClusterOffset(c + 3), image.ClusterOffset(c)};
         }},
        {"NTFS: a sparse run, then a real cluster", FileSystemType::NTFS,
         [&] {
             NtfsImage image(Ntfs4K());
             const std::uint64_t c = image.FirstDataCluster();
             const std::string content = std::string(2 * kCluster, '\0') + stampNtfs(image, c).substr(0, 1808);
             // The hole supplies bytes 0 to 8191 without a read, so there is no first data offset
             // to check. The real cluster begins at byte 8192, and heads of 100 or 4096 bytes must
             // leave it alone.
             const Extent runs[] = {Hole(2), {1, c}};
             image.PutRecord(20, ntfsFile(image).NonResidentData(runs, 10000, 4096), false);
             return Built{image.Source(), content, 0, image.ClusterOffset(c)};
         }},
        {"NTFS: bytes past the initialized size read as zeros", FileSystemType::NTFS,
         [&] {
             NtfsImage image(Ntfs4K());
             const std::uint64_t c = image.FirstDataCluster();
             const std::string content = stampNtfs(image, c) + stampNtfs(image, c + 1).substr(0, 904) + std::string(3000, '\0');
             const Extent run{2, c};
             Bytes attribute = NonResidentAttribute(ntfs_type::kData, std::span(&run, 1), 8000, 4096);
             // Writes 5000 in little-endian order, 0x88 0x13 and six zeros, into the attribute's
             // initialized size. The second cluster is stamped in full, so the 3000 zeros expected
             // after byte 5000 can only come from honouring that field.
             for (int i = 0; i < 8; ++i)
                 attribute.at(0x38 + i) = static_cast<std::byte>((5000ull >> (8 * i)) & 0xFF);
             image.PutRecord(20, ntfsFile(image).Add(attribute), false);
             return Built{image.Source(), content, image.ClusterOffset(c), image.ClusterOffset(c + 1)};
         }},
        {"NTFS: a compressed value comes out decompressed", FileSystemType::NTFS,
         [&] {
             NtfsImage image(Ntfs4K());
             const std::uint64_t c = image.FirstDataCluster();
             // Unit 0: two clusters of LZNT1 chunks (a stored chunk of 4096 bytes, then the
             // end), 14 sparse; unit 1: 16 clusters stored as they are.
             const std::string first = Pattern(1, 4096);
             // The header is 0x3FFF: its low 12 bits hold the chunk's length less 3, so 4095 means
             // 4098 bytes, two of header and 4096 of data. The top bit is clear, so the data is
             // stored uncompressed. The chunk thus runs two bytes into the second cluster, and the
             // zeros after it end the list.
             std::string chunks = "\xFF\x3F" + first;
             chunks.resize(2 * kCluster, '\0');
             image.WriteCluster(c, AsBytes(chunks.substr(0, kCluster)));
             image.WriteCluster(c + 1, AsBytes(chunks.substr(kCluster)));
             std::string second;
             for (std::uint64_t k = 0; k < 16; ++k)
                 second += stampNtfs(image, c + 2 + k);
             const Extent runs[] = {{2, c}, Hole(14), {16, c + 2}};
             Bytes attribute = NonResidentAttribute(ntfs_type::kData, runs, 32 * kCluster - 10, 4096);
             attribute.at(0x0C) = std::byte{0x01}; // compressed
             attribute.at(0x22) = std::byte{4};    // units of 16 clusters
             image.PutRecord(20, ntfsFile(image).Add(attribute), false);
             // The one chunk fills the first of unit 0's 16 clusters and the other 15 decompress
             // to zeros. The size is 10 bytes short of two units, hence the cut.
             std::string content = first + std::string(15 * kCluster, '\0') + second;
             content.resize(32 * kCluster - 10);
             // A head of 4096 bytes needs both stored clusters of unit 0, because the chunk spills
             // into the second. The range that must stay unread therefore starts with unit 1.
             return Built{image.Source(), content, image.ClusterOffset(c), image.ClusterOffset(c + 2)};
         }},
        {"NTFS: a named stream, not the file's own data", FileSystemType::NTFS,
         [&] {
             NtfsImage image(Ntfs4K());
             const std::uint64_t c = image.FirstDataCluster();
             stampNtfs(image, c);
             // The file's own data in cluster c has another pattern, so mixing up the two
             // attributes would show in the content.
             const std::string content = stampNtfs(image, c + 2) + stampNtfs(image, c + 3).substr(0, 6000 - kCluster);
             const Extent data{1, c};
             const Extent stream{2, c + 2};
             image.PutRecord(20,
                             ntfsFile(image)
                                 .NonResidentData(std::span(&data, 1), kCluster, 4096)
                                 .NonResidentData(std::span(&stream, 1), 6000, 4096, u"ADS"),
                             false);
             return Built{image.Source(), content, image.ClusterOffset(c + 2), image.ClusterOffset(c + 3)};
         },
         UINT64_MAX, "file.bin:ADS"},
        {"NTFS: a size beyond the mapped clusters", FileSystemType::NTFS,
         [&] {
             NtfsImage image(Ntfs4K());
             const std::uint64_t c = image.FirstDataCluster();
             const std::string content = stampNtfs(image, c);
             const Extent run{1, c};
             // 6000 bytes are claimed but one cluster is mapped, so 4096 bytes come out. The runs
             // alone reveal this, hence damage from 0 on.
             image.PutRecord(20, ntfsFile(image).NonResidentData(std::span(&run, 1), 6000, 4096), false);
             return Built{image.Source(), content, image.ClusterOffset(c), 0};
         },
         0},
        {"NTFS: an unreadable sector in the second cluster", FileSystemType::NTFS,
         [&] {
             NtfsImage image(Ntfs4K());
             const std::uint64_t c = image.FirstDataCluster();
             std::string content = stampNtfs(image, c) + stampNtfs(image, c + 1);
             content.replace(kCluster, 512, std::string(512, '\0'));
             const Extent run{2, c};
             image.PutRecord(20, ntfsFile(image).NonResidentData(std::span(&run, 1), 2 * kCluster, 4096), false);
             auto failing = std::make_shared<FailingSource>(image.Source());
             failing->FailBytes(image.ClusterOffset(c + 1), 512);
             return Built{failing, content, image.ClusterOffset(c), image.ClusterOffset(c + 1)};
         },
         kCluster, "file.bin", 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Built built = c.build();
        // The log is the outermost layer, above a FailingSource too, so failing reads are recorded
        // as well.
        auto log = std::make_shared<ReadLog>(built.source);
        Scanned scan{Opened(log, c.fileSystem), {}};
        ASSERT_NO_FATAL_FAILURE(Scan(scan, c.name));
        const std::string recovered = Recovered(scan);
        // Checked first, so that a later mismatch points to the head read and not to the crafted
        // volume or to recovery.
        ASSERT_EQ(recovered, built.content) << "recovery itself";
        const TFileInfo entry = scan.model.FileData(scan.file).ToFileInfo();
        // The limits end inside the first cluster, exactly at its end, inside the second, and past
        // the end of the largest file here, which has 131062 bytes.
        for (const std::size_t limit : {std::size_t{100}, kCluster, std::size_t{5000}, std::size_t{1} << 20}) {
            SCOPED_TRACE("limit " + std::to_string(limit));
            // The scan and the recovery have already read the data clusters, and their ranges
            // would make the check on the second cluster fail.
            log->reads.clear();
            WorkerControl control;
            const quendel::EntryBytes head = ReadEntryHead(scan.source, entry, limit, control);
            EXPECT_EQ(Text(head.bytes), built.content.substr(0, limit));
            // The size is the one the entry claims, even where fewer bytes can be had: the FAT
            // file past the volume's end reports 12288 with 4096 bytes at most.
            EXPECT_EQ(head.size, static_cast<std::uint64_t>(entry.Size));
            EXPECT_EQ(head.truncated, static_cast<std::uint64_t>(entry.Size) > limit);
            // A damage past the limit is not seen from the head; within it, it is.
            EXPECT_EQ(head.damaged, c.damagedFrom == 0 || limit > c.damagedFrom) << head.problem;
            EXPECT_EQ(head.damaged, !head.problem.empty()) << head.problem;
            // Nothing was written anywhere, and the problem does not say otherwise.
            EXPECT_EQ(head.problem.find("written"), std::string::npos) << head.problem;
            // Larger limits reach into the second cluster rightly, so only the two small ones are
            // checked.
            if (limit <= kCluster && built.secondData != 0) {
                EXPECT_FALSE(log->Touched(built.secondData, kCluster)) << "read past the limit";
            }
            if (built.firstData != 0) {
                // Shows that the log does see this file's reads; otherwise the check above could
                // pass without proving anything.
                EXPECT_TRUE(log->Touched(built.firstData, 1));
            }
        }
        // Read through to its end, the file's unreadable bytes are counted and its damage said.
        WorkerControl control;
        const EntryReadCheck check = EntryReader(scan.source).CheckData(entry, control);
        EXPECT_TRUE(check.read) << check.problem;
        // Only bytes the source failed to give count here. A file with too few clusters has damage
        // to report, yet its count stays 0.
        EXPECT_EQ(check.unreadable, c.unreadable);
        EXPECT_EQ(check.damage.empty(), c.damagedFrom == UINT64_MAX) << check.damage;
        EXPECT_EQ(check.damage.find("written"), std::string::npos) << check.damage;
    }
}
