// TThreadRecover over crafted FAT and NTFS volumes: each volume is scanned into a results
// model the way the programs do it, chosen entries are recovered into a temporary folder,
// and what lands on disk is compared byte for byte with what the volume holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <openssl/evp.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/support/failing_source.h"
#include "core/support/fat_image_builder.h"
#include "core/support/ntfs_image_builder.h"
#include "core/support/opened_volume.h"
#include "core/support/shell_tools.h"
#include "core/support/time_zone.h"
#include "disk/sector_source.h"
#include "fat/fat32.h"
#include "fat/fat32_search.h"
#include "ntfs/ntfs_search.h"
#include "ntfs/ntfs_volume.h"
#include "recover/recovery.h"
#include "recover/recovery_job.h"
#include "results/results_model.h"
#include "results/scan_batch.h"
#include "util/worker_control.h"

using namespace quendel;
using namespace quendel::test;
namespace fs = std::filesystem;

namespace {

// --- Files and folders on the host ------------------------------------------------------

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/quendel-recovery-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        // A null pointer must not reach the path, and a constructor cannot use gtest's ASSERT
        // macros, which return; the exception makes the test fail with the system's message.
        if (made == nullptr)
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        path_ = made;
    }
    ~TempDir()
    {
        // The error is taken and dropped because a destructor must not throw; a folder that cannot
        // be removed does not fail the test.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would delete the folder when it went, while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string ReadFile(const fs::path& path)
{
    // Binary, and empty when the file cannot be opened, so a missing file shows as wrong contents.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Text(std::span<const std::byte> bytes)
{
    // The length is passed along, so zero bytes in the data survive in the string.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Everything beneath root, by path relative to it: folders end in "/", symbolic links are
// "-> link", files map to their contents. Links are listed, never followed.
std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    // By default this iterator does not go into folders reached through symbolic links.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        // Asked before is_directory, which follows links: a link to a folder would otherwise be
        // listed as the folder.
        if (it->is_symlink())
            tree[relative] = "-> link";
        else if (it->is_directory())
            tree[relative + "/"] = "";
        else
            tree[relative] = ReadFile(it->path());
    }
    return tree;
}

std::vector<std::string> Names(const std::map<std::string, std::string>& tree)
{
    // The map is sorted by name, so two trees with the same entries give equal lists, whatever
    // order the disk returned them in.
    std::vector<std::string> names;
    for (const auto& [name, contents] : tree)
        names.push_back(name);
    return names;
}

// Compares a tree with the expected one: the same names (shown on failure), then each file's
// contents (only the name is shown, contents can be long).
void ExpectTree(const std::map<std::string, std::string>& actual, const std::map<std::string, std::string>& expected,
                const std::string& what = "")
{
    // Fatal only for this helper: the caller goes on. It must come first, since the at() below
    // would throw for a name that actual lacks.
    ASSERT_EQ(Names(actual), Names(expected)) << what;
    for (const auto& [name, contents] : expected)
        EXPECT_TRUE(actual.at(name) == contents) << what << ": contents of " << name;
}

// Distinct bytes for every seed: a cluster's pattern tells where recovered bytes came from.
Bytes Pattern(std::uint64_t seed, std::size_t size)
{
    Bytes out(size);
    // The middle term shifts the pattern by 3 with each block of 256 bytes, so the 16 blocks of a
    // cluster all differ; without it a cluster would repeat the same 256 bytes. The sum is cut to
    // a byte, so seeds that lie 256 apart, such as 5 and 261, give the same pattern. Byte 0 for
    // seed 20 is 20 * 57 + 1 = 1141, cut to 117.
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::byte>((i * 131 + seed * 57 + (i >> 8) * 3 + 1) & 0xFF);
    return out;
}

// size must not exceed the bytes there are; a span's first() does not check it.
std::string Cut(const Bytes& bytes, std::size_t size) { return Text(std::span(bytes).first(size)); }
std::string Zeros(std::size_t size) { return std::string(size, '\0'); }

// --- Broken-name answers ------------------------------------------------------------------

// Fails the test when asked: for runs without names that begin with "?".
class NoQuestions final : public BrokenNameQuestion {
public:
    BrokenNameAnswer Ask(const std::string& oldName) override
    {
        ADD_FAILURE() << "unexpected question about " << oldName;
        // The test has failed already; an answer is returned only so that the run can finish.
        return {};
    }
};

// Gives the answers in order and records what was asked.
class ScriptedQuestion final : public BrokenNameQuestion {
public:
    explicit ScriptedQuestion(std::vector<BrokenNameAnswer> answers) : answers_(answers.begin(), answers.end()) {}
    BrokenNameAnswer Ask(const std::string& oldName) override
    {
        // Noted before the answers are looked at, so a question too many also shows in the list
        // that the test compares.
        asked.push_back(oldName);
        if (answers_.empty()) {
            ADD_FAILURE() << "more questions than answers, at " << oldName;
            return {};
        }
        // Copied before the pop, which destroys the element at the front.
        BrokenNameAnswer answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    // Left public so that a test can compare the names, and the order they came in, with what it
    // expected.
    std::vector<std::string> asked;

private:
    std::deque<BrokenNameAnswer> answers_;
};

// With a replacement character the answer covers later broken names too: "Z" turns "?ETA.TXT" into
// "ZETA.TXT" without a question. The name given here is for the entry being asked about.
BrokenNameAnswer Rename(std::string name, std::string replacement = "")
{
    return {BrokenNameAnswer::Kind::Rename, std::move(name), std::move(replacement)};
}
// Skip settles one name and the next broken one is asked about again; SkipAll settles the rest of
// the run.
const BrokenNameAnswer kSkip{BrokenNameAnswer::Kind::Skip, "", ""};
const BrokenNameAnswer kSkipAll{BrokenNameAnswer::Kind::SkipAll, "", ""};

// --- Scans ---------------------------------------------------------------------------------

// A folder or a file of a scan's model; a null model means it was not found.
struct FolderRef {
    const ResultsModel* model = nullptr;
    FolderHandle handle = kNoFolder;
    // For a folder that was found: the model is used without a check.
    std::size_t FileCount() const { return model->FileCount(handle); }
};
struct FileRef {
    const ResultsModel* model = nullptr;
    FileHandle handle = kNoFile;
};

FolderRef Child(FolderRef node, const std::string& name)
{
    // A folder that was not found stays not found, so a chain of lookups ends in a null model
    // instead of using one.
    if (node.model == nullptr)
        return {};
    for (std::size_t row = 0; row < node.model->ChildCount(node.handle); ++row) {
        const FolderHandle child = node.model->Child(node.handle, row);
        // The first child of that name wins when several share it.
        if (node.model->Text(child) == name)
            return {node.model, child};
    }
    return {};
}

// A folder by its path from the volume's root, e.g. "MixDir/Deep"; "" is the root.
FolderRef Folder(const ResultsModel& model, const std::string& path)
{
    FolderRef node;
    // Asking for the children of kNoFolder gives the model's top rows, and the volume's root is
    // the one shown as ".". Other top rows can stand beside it, so its position is not relied on.
    for (std::size_t row = 0; row < model.ChildCount(kNoFolder); ++row) {
        if (model.Text(model.Child(kNoFolder, row)) == ".")
            node = {&model, model.Child(kNoFolder, row)};
    }
    for (std::size_t at = 0; node.model != nullptr && at < path.size();) {
        // min turns "no slash found" into the end of the path. "MixDir/Deep" gives "MixDir" from 0
        // to 6, then "Deep" from 7 to 11, and at = 12 ends the loop; for the root's empty path it
        // never runs.
        const std::size_t slash = std::min(path.find('/', at), path.size());
        node = Child(node, path.substr(at, slash - at));
        at = slash + 1;
    }
    // The test is marked as failed but goes on; the null model returned makes Recover report the
    // entry as missing instead of using it.
    EXPECT_NE(node.model, nullptr) << "no folder \"" << path << "\" in the scan";
    return node;
}

FileRef FileIn(FolderRef node, const std::string& name)
{
    if (node.model != nullptr) {
        // A folder's files are chained, so they are walked from the first to kNoFile; among files
        // of the same name the first is taken.
        for (FileHandle file = node.model->FirstFile(node.handle); file != kNoFile; file = node.model->NextFile(file)) {
            if (node.model->FileName(file) == name)
                return {node.model, file};
        }
    }
    ADD_FAILURE() << "no file \"" << name << "\" in the scan";
    return {};
}

// A FAT volume scanned into a model; the reader stays open for the recovery.
struct FatScan {
    std::shared_ptr<SectorSource> source;
    std::unique_ptr<TFAT32> reader;
    ResultsModel model;

    // Opens, scans and fills the model in one go, so a finished object always holds a complete
    // scan. Failures are thrown because a constructor has no result to return.
    explicit FatScan(std::shared_ptr<SectorSource> from) : source(std::move(from))
    {
        std::string error;
        reader = TFAT32::Create(source, 0, error);
        if (!reader)
            throw std::runtime_error("the FAT volume does not open: " + error);
        WorkerControl control;
        ModelFeeder feeder(model);
        TFAT32Search search(*reader, feeder, control);
        // false means that the scan ended early; a half-filled model would make later lookups fail
        // for a misleading reason.
        if (!search.Execute())
            throw std::runtime_error("the FAT scan did not run to its end");
    }
    // The same type is passed for FAT12, FAT16 and FAT32 volumes alike: the RecoverFat tests run
    // all three through this method.
    RecoverySource Recovery() const { return test::Opened(source, FileSystemType::FAT16); }
    FolderRef Root() const { return Folder(model, ""); }
};

// An NTFS volume scanned into a model (the scan's volume is closed again, as in the programs).
struct NtfsScan {
    std::shared_ptr<SectorSource> source;
    ResultsModel model;

    // The volume is local to the constructor, so only the model and the source outlast the scan;
    // Recovery() opens the source again for the run.
    explicit NtfsScan(std::shared_ptr<SectorSource> from) : source(std::move(from))
    {
        std::string error;
        auto volume = ntfs::NTFSVolume::Open(source, error);
        if (!volume)
            throw std::runtime_error("the NTFS volume does not open: " + error);
        WorkerControl control;
        ModelFeeder feeder(model);
        TNTFSSearch search(*volume, feeder, control);
        if (!search.Execute())
            throw std::runtime_error("the NTFS scan did not run to its end");
    }
    RecoverySource Recovery() const { return test::Opened(source, FileSystemType::NTFS); }
    FolderRef Root() const { return Folder(model, ""); }
};

// One recovery run: Job().Files({...}).Folders({...}).All(false) ...
struct Job {
    // What to recover and how. The pointers are not owned: question, control and observer must
    // live until Recover returns. Files and folders must come from one scan, as Recover takes its
    // model from the first of them.
    std::vector<FileRef> files;
    std::vector<FolderRef> folders;
    // On by default: chosen folders give up their live files as well as the deleted ones.
    bool all = true;
    BrokenNameQuestion* question = nullptr; // null: no question may come
    WorkerControl* control = nullptr;
    RecoveryObserver* observer = nullptr;

    // Each setter returns the job itself, so that calls can be chained on a temporary within one
    // expression.
    Job& Files(std::vector<FileRef> value) { files = std::move(value); return *this; }
    Job& Folders(std::vector<FolderRef> value) { folders = std::move(value); return *this; }
    Job& All(bool value) { all = value; return *this; }
    Job& Ask(BrokenNameQuestion& value) { question = &value; return *this; }
    Job& Control(WorkerControl& value) { control = &value; return *this; }
    Job& Observe(RecoveryObserver& value) { observer = &value; return *this; }
};

RecoverySummary Recover(const RecoverySource& source, const fs::path& output, const Job& job)
{
    // The first file decides, or the first folder when there are no files; with neither, the model
    // stays null and the call is refused.
    const ResultsModel* model = !job.files.empty() ? job.files.front().model
                                : !job.folders.empty() ? job.folders.front().model : nullptr;
    // Catches entries that were not found, which carry a null model, and also entries from another
    // scan, whose handles would mean something else in this model.
    const auto missing = [&](const auto& ref) { return ref.model != model; };
    if (model == nullptr || std::any_of(job.files.begin(), job.files.end(), missing) ||
        std::any_of(job.folders.begin(), job.folders.end(), missing)) {
        ADD_FAILURE() << "an entry to recover is missing from the scan";
        return {};
    }
    // These defaults stand in for what the job leaves out. They live in this frame because the
    // worker uses them until Execute returns.
    NoQuestions none;
    WorkerControl ownControl;
    TThreadRecover worker(*model, source, job.control != nullptr ? *job.control : ownControl,
                          job.question != nullptr ? *job.question : none, job.observer);
    for (const FileRef& file : job.files)
        worker.FilesToRecover.push_back(file.handle);
    for (const FolderRef& folder : job.folders)
        worker.FoldersToRecover.push_back(folder.handle);
    worker.RecoverPath = output;
    worker.RecoverAll = job.all;
    std::string error;
    // Execute answers for the run as a whole: it stays true when single files fail, which the
    // summary counts.
    EXPECT_TRUE(worker.Execute(error)) << error;
    return worker.Summary();
}

// One line per problem, each with a line break behind it, so an expected text must end in one too.
std::string Problems(const RecoverySummary& summary)
{
    std::string text;
    for (const std::string& line : summary.problems)
        text += line + "\n";
    return text;
}

// --- Crafted volumes -------------------------------------------------------------------------

// 120 data clusters of 4096 bytes (8 sectors of 512); the FAT12/16 root holds 64 entries.
FatGeometry Fat4K(FatKind kind)
{
    FatGeometry geometry = FatGeometry::Small(kind);
    geometry.sectorsPerCluster = 8;
    // The root folder of FAT12 and FAT16 has a fixed size: 64 entries of 32 bytes take 4 sectors.
    // FAT32 keeps its root in clusters like any other folder and has no such count.
    if (kind != FatKind::Fat32)
        geometry.rootEntries = 64;
    // 968 sectors in all. Tests that work at the volume's end ask ClusterCount() for the last
    // cluster instead of deriving it from here.
    geometry.totalSectors = 8 + 120 * 8;
    return geometry;
}

constexpr std::size_t kCluster = 4096;

// A cluster holding its own pattern.
void Stamp(FatImage& image, std::uint32_t cluster) { image.WriteCluster(cluster, Pattern(cluster, kCluster)); }
// What Stamp wrote to that cluster, cut to size, which may be at most one cluster. Expected
// contents are put together from these pieces, so a wrong cluster shows as different bytes.
std::string Stamped(std::uint64_t cluster, std::size_t size = kCluster) { return Cut(Pattern(cluster, kCluster), size); }

// The name is the 11 bytes of a directory entry, eight and three padded with spaces and without a
// dot. Deleting overwrites the first byte, so "ALPHA   TXT" comes back from a scan as "?LPHA.TXT"
// unless a long name goes with it.
ShortEntry FatFile(const char* name83, std::uint32_t cluster, std::uint32_t size, bool deleted)
{
    return {.name = name83, .attributes = kAttrArchive, .cluster = cluster, .size = size, .deleted = deleted};
}

ShortEntry FatDir(const char* name83, std::uint32_t cluster, bool deleted = false)
{
    // No size is given, as FAT records none for folders.
    return {.name = name83, .attributes = kAttrDirectory, .cluster = cluster, .deleted = deleted};
}

// A one-cluster directory with its dot entries; chained as live unless deleted.
DirectoryWriter MakeDirectory(FatImage& image, std::uint32_t cluster, std::uint32_t parent, bool deleted = false)
{
    // Deleting a folder frees its chain, so a deleted one gets no entry in the FAT and must be
    // found by its first cluster alone.
    if (!deleted)
        image.Chain({cluster});
    auto directory = image.Directory({cluster});
    // A parent of 0 stands for the root folder, which is how FAT writes it in a ".." entry.
    directory.Dots(cluster, parent);
    return directory;
}

// A small file of its own cluster: the pattern's first `size` bytes.
std::string SmallFile(FatImage& image, std::uint32_t cluster, bool deleted, std::size_t size = 100)
{
    // Writes the data and, for a live file, its chain, but no directory entry: the caller adds
    // that with the same cluster and size. The whole cluster is stamped, so a copy that ran past
    // the file's size would show pattern bytes and not zeros.
    Stamp(image, cluster);
    if (!deleted)
        image.Chain({cluster});
    return Stamped(cluster, size);
}

// 64 clusters of 4096 bytes, 32 records of 1024 in clusters 4..11; data from cluster 13.
NtfsGeometry Ntfs4K()
{
    NtfsGeometry geometry;
    // 32 records of 1024 bytes fill the eight clusters named above.
    geometry.recordCount = 32;
    return geometry;
}

void Stamp(NtfsImage& image, std::uint64_t cluster)
{
    image.WriteCluster(cluster, Pattern(cluster, kCluster));
}

Bytes WithInitializedSize(Bytes attribute, std::uint64_t initialized)
{
    // Offset 0x38 of a non-resident attribute's header holds the initialized size, eight bytes
    // with the lowest first: 5000 = 0x1388 is stored as 88 13 and six zeros. at() throws if the
    // attribute is too short to have the field.
    for (int i = 0; i < 8; ++i)
        attribute.at(0x38 + i) = static_cast<std::byte>((initialized >> (8 * i)) & 0xFF);
    return attribute;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// NTFS: what a file's $DATA becomes

// Bytes of content in whole 4096-byte blocks of zeros: left as holes, they never reach the disk.
std::size_t HoleBytes(const std::string& content)
{
    std::size_t holes = 0;
    // Goes by the file's own 4096-byte blocks. In 10000 bytes that begin with 8192 zeros the first
    // two blocks count and the third does not, giving 8192. A short last block counts with the
    // length it has, and a block with one other byte does not count at all.
    for (std::size_t at = 0; at < content.size(); at += 4096) {
        const std::string_view block = std::string_view(content).substr(at, 4096);
        if (block.find_first_not_of('\0') == std::string_view::npos)
            holes += block.size();
    }
    return holes;
}

TEST(RecoverNtfs, DataIsCopiedExactlyToItsSize)
{
    struct Case {
        const char* what;
        // Writes record 20 ("file.bin", parent the root) and whatever it needs; returns the
        // bytes the target must hold.
        std::function<std::string(NtfsImage&, std::uint64_t first)> build;
        const char* damage; // the reason the summary gives; null when the file is whole
        // Needed where zeros come from the file's structure and not from whole empty blocks, as
        // HoleBytes cannot see those.
        std::size_t holes = SIZE_MAX; // bytes left as holes, when not just the zero blocks of the content
    };
    // Flags(0) leaves the in-use bit off, which makes the record that of a deleted file.
    const auto file = [](NtfsImage& image) { return image.NewRecord().Flags(0).StandardInformation(1, 2).FileName(u"file.bin"); };
    // Deleted record 20 holds clusters c and c + 1 (10000 bytes in all); its attribute list
    // names record 21 for the third cluster, c + 5.
    // The list entry of the third cluster may state another attribute id and start VCN than
    // the extension's own (a damaged list).
    const auto deletedWithExtension = [&](NtfsImage& image, std::uint64_t c, RecordBuilder extension, bool inUse,
                                          std::uint16_t entryId = 0, std::uint64_t entryVCN = 2) {
        // Each entry names an attribute's type, the record that holds it, its id and the first VCN
        // it maps. The base record covers VCN 0 and 1, the extension VCN 2; 10000 bytes need all
        // three, with 1808 in the last.
        const ListEntry list[] = {{ntfs_type::kData, 20, 0, 0}, {ntfs_type::kData, 21, entryId, entryVCN}};
        // An Extent is a count of clusters and then the cluster where they begin.
        const Extent head{2, c};
        image.PutRecord(20, file(image).AttributeList(list).NonResidentData(std::span(&head, 1), 10000, 4096), false);
        const Extent tail{1, c + 5};
        NonResidentSpec more;
        more.runs = EncodeRuns(std::span(&tail, 1));
        more.firstVCN = 2;
        more.lastVCN = 2;
        // The caller builds the rest of record 21, so a case decides whom the extension names as
        // its base and whether it is in use.
        image.PutRecord(21, extension.Add(NonResidentAttribute(more)), inUse);
    };
    // Each case writes its volume and returns the bytes the target must hold. The rule behind
    // them: a gap with data after it is filled with zeros so that the later data keeps its place,
    // while a gap at the end is cut off. Both make the file damaged.
    const Case cases[] = {
        {"5000 bytes over two clusters",
         [&](NtfsImage& image, std::uint64_t c) {
             // 5000 bytes take the whole first cluster and 904 bytes of the second; the rest of
             // that cluster must not be copied.
             const Extent run{2, c};
             image.PutRecord(20, file(image).NonResidentData(std::span(&run, 1), 5000, 4096), false);
             return Stamped(c) + Stamped(c + 1, 5000 - 4096);
         },
         nullptr},
        {"a resident value of 300 bytes",
         [&](NtfsImage& image, std::uint64_t) {
             // The value lies in the record itself, so no cluster is read.
             const Bytes value = Pattern(7, 300);
             image.PutRecord(20, file(image).ResidentData(value), false);
             return Text(value);
         },
         nullptr},
        {"a sparse run of two clusters, then one real cluster",
         [&](NtfsImage& image, std::uint64_t c) {
             // The hole has no place on the volume; its two clusters come out as 8192 zeros and
             // the real cluster begins right behind them.
             const Extent runs[] = {Hole(2), {1, c}};
             image.PutRecord(20, file(image).NonResidentData(runs, 10000, 4096), false);
             return Zeros(8192) + Stamped(c, 10000 - 8192);
         },
         nullptr},
        {"runs that go back on the volume",
         [&](NtfsImage& image, std::uint64_t c) {
             // Run lists store each start as the distance from the one before, so the second run
             // has a negative distance here.
             const Extent runs[] = {{1, c + 3}, {1, c}};
             image.PutRecord(20, file(image).NonResidentData(runs, 8000, 4096), false);
             return Stamped(c + 3) + Stamped(c, 8000 - 4096);
         },
         nullptr},
        {"later runs in an extension record named by the attribute list",
         [&](NtfsImage& image, std::uint64_t c) {
             const ListEntry list[] = {{ntfs_type::kData, 20, 0, 0}, {ntfs_type::kData, 21, 0, 2}};
             const Extent head{2, c};
             image.PutRecord(20,
                             image.NewRecord()
                                 .StandardInformation(1, 2)
                                 .FileName(u"file.bin")
                                 .AttributeList(list)
                                 .NonResidentData(std::span(&head, 1), 10000, 4096),
                             true);
             const Extent tail{1, c + 5};
             NonResidentSpec more;
             more.runs = EncodeRuns(std::span(&tail, 1));
             more.firstVCN = 2;
             more.lastVCN = 2;
             // A reference to a record holds its sequence number in the top 16 bits, here 1, and
             // the record number below. A live file's extension must name its base in this way.
             image.PutRecord(21, image.NewRecord().BaseRecord(20 | 1ull << 48).Add(NonResidentAttribute(more)), true);
             return Stamped(c) + Stamped(c + 1) + Stamped(c + 5, 10000 - 8192);
         },
         nullptr},
        // Freed with the file, its extension record still names the sequence number it had.
        {"a deleted file's later runs in an extension record freed with it",
         [&](NtfsImage& image, std::uint64_t c) {
             deletedWithExtension(image, c, image.NewRecord().Flags(0).BaseRecord(20), false);
             return Stamped(c) + Stamped(c + 1) + Stamped(c + 5, 10000 - 8192);
         },
         nullptr},
        {"a deleted file's later runs in an extension whose list entry states another id and start VCN",
         [&](NtfsImage& image, std::uint64_t c) {
             // The list says id 4 and VCN 5, the extension itself has id 0 and VCN 2. The expected
             // bytes are the same as in the case before, so the extension's own values must decide
             // where its cluster goes.
             deletedWithExtension(image, c, image.NewRecord().Flags(0).BaseRecord(20), false, 4, 5);
             return Stamped(c) + Stamped(c + 1) + Stamped(c + 5, 10000 - 8192);
         },
         nullptr},
        {"a deleted file whose extension record now belongs to another file",
         [&](NtfsImage& image, std::uint64_t c) {
             // Record 21 is in use and names record 22 as its base. Following the list entry would
             // append another file's data, so the file ends after the 8192 bytes that its own
             // record maps.
             deletedWithExtension(image, c, image.NewRecord().BaseRecord(22 | 1ull << 48), true);
             return Stamped(c) + Stamped(c + 1); // the rest is mapped nowhere
         },
         "parts of its list of clusters are missing (8192 bytes written)"},
        {"runs that map the same clusters again",
         [&](NtfsImage& image, std::uint64_t c) {
             // Five clusters of the file lie on only two of the volume. All five are written as
             // mapped, and the file is reported because its parts cannot all be its own.
             const Extent runs[] = {{2, c}, {2, c}, {1, c + 1}};
             image.PutRecord(20, file(image).NonResidentData(runs, 5 * 4096, 4096), false);
             return Stamped(c) + Stamped(c + 1) + Stamped(c) + Stamped(c + 1) + Stamped(c + 1);
         },
         "its runs map the same clusters more than once, so parts of it repeat other parts"},
        {"bytes past the initialized size read as zeros",
         [&](NtfsImage& image, std::uint64_t c) {
             const Extent run{2, c};
             image.PutRecord(20,
                             file(image).Add(WithInitializedSize(NonResidentAttribute(ntfs_type::kData, std::span(&run, 1), 8000, 4096), 5000)),
                             false);
             // The last 3000 bytes share a block with real data, so HoleBytes finds nothing here
             // and the case states the number itself: they are not written, they only count in the
             // length.
             return Stamped(c) + Stamped(c + 1, 5000 - 4096) + Zeros(3000);
         },
         nullptr, 3000},
        {"a run that points past the volume's end",
         [&](NtfsImage& image, std::uint64_t c) {
             // The volume has 64 clusters, so cluster 1000 does not exist. Nothing follows it in
             // the file, which therefore ends after the first cluster.
             const Extent runs[] = {{1, c}, {1, 1000}};
             image.PutRecord(20, file(image).NonResidentData(runs, 8000, 4096), false);
             return Stamped(c);
         },
         "parts of it lie past the volume's end (4096 bytes written)"},
        {"a run in the middle that points past the volume's end",
         [&](NtfsImage& image, std::uint64_t c) {
             // The same missing cluster, but with data behind it: leaving it out would move the
             // last 3808 bytes to the wrong place, so zeros take its room.
             const Extent runs[] = {{1, c}, {1, 1000}, {1, c + 2}};
             image.PutRecord(20, file(image).NonResidentData(runs, 12000, 4096), false);
             return Stamped(c) + Zeros(4096) + Stamped(c + 2, 12000 - 8192);
         },
         "parts of it lie past the volume's end, written as zeros", 4096},
        {"runs whose first extent is missing",
         [&](NtfsImage& image, std::uint64_t c) {
             const Extent run{1, c};
             NonResidentSpec tail;
             tail.runs = EncodeRuns(std::span(&run, 1));
             // The attribute begins at VCN 2, with nothing to say where VCN 0 and 1 were: 8192
             // zeros, then 1808 bytes from the cluster that is known.
             tail.firstVCN = 2;
             tail.lastVCN = 2;
             tail.allocatedSize = 3 * 4096;
             tail.dataSize = 10000;
             image.PutRecord(20, file(image).Add(NonResidentAttribute(tail)), false);
             return Zeros(8192) + Stamped(c, 10000 - 8192);
         },
         "parts of its list of clusters are missing, written as zeros"},
        {"a run that reaches past the volume's end into the bytes that follow it",
         [&](NtfsImage& image, std::uint64_t) {
             // The volume's last cluster, then one beyond it: on a disk, the next partition.
             const std::uint64_t last = image.TotalClusters() - 1;
             Stamp(image, last);
             const Bytes next = Pattern(999, 4096);
             // The extra cluster can be read from the source without an error, so only the
             // volume's own size can tell that it is not part of it.
             image.Data().insert(image.Data().end(), next.begin(), next.end());
             const Extent run{2, last};
             image.PutRecord(20, file(image).NonResidentData(std::span(&run, 1), 8000, 4096), false);
             return Stamped(last);
         },
         "parts of it lie past the volume's end (4096 bytes written)"},
        {"an image cut off inside the file's clusters",
         [&](NtfsImage& image, std::uint64_t c) {
             const Extent run{2, c};
             image.PutRecord(20, file(image).NonResidentData(std::span(&run, 1), 8000, 4096), false);
             // 1000 bytes of the second cluster are left. They are kept to the byte, though that
             // is no whole number of sectors, and the 2904 bytes behind them become zeros.
             image.Truncate(image.ClusterOffset(c + 1) + 1000);
             return Stamped(c) + Stamped(c + 1, 1000) + Zeros(8000 - 4096 - 1000);
         },
         "parts could not be read and were written as zeros"},
        {"a sparse run past the allocated size holds nothing of the file",
         [&](NtfsImage& image, std::uint64_t c) {
             const Extent runs[] = {{1, c}, Hole(1000)};
             // The size claims 1000 clusters, but the allocated size is set to one below. Written
             // out, the sparse run would give 4 MB of zeros that say nothing about the file.
             Bytes attribute = NonResidentAttribute(ntfs_type::kData, runs, 1000 * 4096, 4096);
             for (int i = 0; i < 8; ++i) // allocated size: the one real cluster
                 attribute.at(0x28 + i) = static_cast<std::byte>((4096ull >> (8 * i)) & 0xFF);
             image.PutRecord(20, file(image).Add(attribute), false);
             return Stamped(c);
         },
         "its runs hold 4096 bytes of the 4096000 bytes it claims"},
        {"a data size beyond the mapped clusters",
         [&](NtfsImage& image, std::uint64_t c) {
             const Extent run{1, c};
             image.PutRecord(20, file(image).NonResidentData(std::span(&run, 1), 6000, 4096), false);
             return Stamped(c);
         },
         "its runs hold 4096 bytes of the 6000 bytes it claims"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NtfsImage image(Ntfs4K());
        const std::uint64_t first = image.FirstDataCluster();
        // All data clusters are stamped before the case is built, so the cases only lay out
        // records, and one that truncates the image does so last.
        for (std::uint64_t cluster = first; cluster < first + 8; ++cluster)
            Stamp(image, cluster);
        const std::string expected = c.build(image, first);
        const NtfsScan scan(image.Source());
        TempDir out;
        const RecoverySummary summary = Recover(scan.Recovery(), out.path(), Job().Files({FileIn(scan.Root(), "file.bin")}));
        ExpectTree(Tree(out.path()), {{"file.bin", expected}});
        EXPECT_EQ(summary.recovered, c.damage != nullptr ? 0u : 1u) << Problems(summary);
        EXPECT_EQ(summary.damaged, c.damage != nullptr ? 1u : 0u) << Problems(summary);
        // The whole line is compared, so an unexpected second problem or a different wording fails
        // the case.
        const std::string problem = c.damage != nullptr ? (out.path() / "file.bin").string() + ": damaged, " + c.damage + "\n" : "";
        EXPECT_EQ(Problems(summary), problem);
        EXPECT_EQ(summary.failed + summary.skipped, 0u) << Problems(summary);
        // summary.bytes counts what was really written: the file's length less its holes.
        EXPECT_EQ(summary.bytes, expected.size() - (c.holes == SIZE_MAX ? HoleBytes(expected) : c.holes));
    }
}

TEST(RecoverNtfs, EachNamedStreamIsWrittenFromItsOwnDataBesideItsFile)
{
    // Deleted record 20: "file.bin" over clusters c and c + 1, its stream "ADS" over c + 3 and,
    // in extension record 21 freed with it, c + 5; a resident stream "Zone.Identifier"; a
    // sparse one, a hole and then c + 6.
    NtfsImage image(Ntfs4K());
    const std::uint64_t c = image.FirstDataCluster();
    for (std::uint64_t cluster = c; cluster < c + 8; ++cluster)
        Stamp(image, cluster);
    // The first two entries describe the file without its "ADS" stream and the last two add it, so
    // taking the first 2 or 4 gives the two states of the record.
    const ListEntry list[] = {{ntfs_type::kData, 20}, {ntfs_type::kData, 20, 0, 0, u"Zone.Identifier"},
                              {ntfs_type::kData, 20, 0, 0, u"ADS"}, {ntfs_type::kData, 21, 0, 1, u"ADS"}};
    const Extent data{2, c};
    const Extent head{1, c + 3};
    const Extent sparse[] = {Hole(1), {1, c + 6}};
    const Bytes zone = Pattern(9, 30);
    // Called twice: with the stream for the scan, without it for the volume as the second recovery
    // finds it.
    const auto record = [&](bool withStream) {
        RecordBuilder file = image.NewRecord().Flags(0).StandardInformation(1, 2).FileName(u"file.bin").AttributeList(
            std::span(list).first(withStream ? 4 : 2));
        file.NonResidentData(std::span(&data, 1), 5000, 4096);
        if (withStream)
            file.NonResidentData(std::span(&head, 1), 6000, 4096, u"ADS");
        return file.ResidentData(zone, u"Zone.Identifier").NonResidentData(sparse, 6000, 4096, u"Sparse");
    };
    image.PutRecord(20, record(true), false);
    const Extent tail{1, c + 5};
    NonResidentSpec more;
    more.name = u"ADS";
    more.runs = EncodeRuns(std::span(&tail, 1));
    // The stream's first cluster is VCN 0 in the base record and this one is VCN 1, which makes
    // 6000 bytes: 4096 from c + 3 and 1904 from c + 5.
    more.firstVCN = more.lastVCN = 1;
    image.PutRecord(21, image.NewRecord().Flags(0).BaseRecord(20).Add(NonResidentAttribute(more)), false);
    const NtfsScan scan(image.Source());
    {
        TempDir out;
        const RecoverySummary summary = Recover(scan.Recovery(), out.path(), Job().Folders({scan.Root()}).All(false));
        // A stream is written as a file of its own, named as the scan shows it, "file:stream". The
        // colon is allowed on Linux, so none of the four counts as renamed.
        ExpectTree(Tree(out.path()), {{"file.bin", Stamped(c) + Stamped(c + 1, 5000 - 4096)},
                                      {"file.bin:ADS", Stamped(c + 3) + Stamped(c + 5, 6000 - 4096)},
                                      {"file.bin:Zone.Identifier", Text(zone)},
                                      {"file.bin:Sparse", Zeros(4096) + Stamped(c + 6, 6000 - 4096)}});
        EXPECT_EQ(summary.recovered, 4u) << Problems(summary);
        EXPECT_EQ(summary.renamed, 0u);
    }
    // Gone from the record since the scan: the stream is not written, the file still is.
    image.PutRecord(20, record(false), false);
    // Opened from the changed image, while scan.model still lists the stream.
    const RecoverySource now = test::Opened(image.Source(), FileSystemType::NTFS);
    TempDir out;
    // The stream is asked for before the file, so its skip has to leave the rest of the run
    // untouched.
    const RecoverySummary summary =
        Recover(now, out.path(), Job().Files({FileIn(scan.Root(), "file.bin:ADS"), FileIn(scan.Root(), "file.bin")}));
    ExpectTree(Tree(out.path()), {{"file.bin", Stamped(c) + Stamped(c + 1, 5000 - 4096)}});
    EXPECT_EQ(summary.skipped, 1u);
    EXPECT_EQ(Problems(summary), (out.path() / "file.bin:ADS").string() +
                                     ": skipped, its file's record no longer holds the stream\n");
}

TEST(RecoverNtfs, ARecordThatChangedSinceTheScanIsNotWritten)
{
    struct Case {
        const char* what;
        std::function<void(NtfsImage&)> change;
    };
    // Handles in the model lead back to record numbers, and a record may hold something else by
    // the time of the recovery. One case gives it to another file, the other leaves nothing to
    // read.
    const Case cases[] = {
        {"reused by a file of another name",
         [](NtfsImage& image) {
             image.PutRecord(20, image.NewRecord().StandardInformation(1, 2).FileName(u"other.txt").ResidentData(Pattern(2, 50)),
                             true);
         }},
        {"wiped", [](NtfsImage& image) { image.PutRecordBytes(20, Bytes(image.RecordSize())); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NtfsImage image(Ntfs4K());
        image.PutRecord(20, image.NewRecord().Flags(0).FileName(u"old.txt").ResidentData(Pattern(1, 40)), false);
        // Untouched by either change: it shows that the skip concerns one record and not the whole
        // volume.
        image.PutRecord(21, image.NewRecord().Flags(0).FileName(u"kept.txt").ResidentData(Pattern(3, 60)), false);
        const NtfsScan scan(image.Source());
        c.change(image); // the volume as the recovery finds it
        const RecoverySource now = test::Opened(image.Source(), FileSystemType::NTFS);
        TempDir out;
        const RecoverySummary summary =
            Recover(now, out.path(), Job().Files({FileIn(scan.Root(), "old.txt"), FileIn(scan.Root(), "kept.txt")}));
        ExpectTree(Tree(out.path()), {{"kept.txt", Text(Pattern(3, 60))}});
        EXPECT_EQ(summary.skipped, 1u);
        EXPECT_EQ(summary.recovered, 1u);
        ASSERT_EQ(summary.problems.size(), 1u);
        EXPECT_NE(summary.problems[0].find("old.txt"), std::string::npos) << summary.problems[0];
    }
}

TEST(RecoverNtfs, ALiveFileWithoutDataIsWrittenEmptyADeletedOneIsSkipped)
{
    // $Extend's $Quota, $ObjId and $Reparse have no $DATA: they hold nothing, and nothing of
    // them is lost. A deleted record without one has lost its data.
    NtfsImage image(Ntfs4K());
    // Without Flags(0) the record is in use, which is all that tells it from the deleted one
    // below: neither has a $DATA attribute.
    image.PutRecord(20, image.NewRecord().StandardInformation(1, 2).FileName(u"$Quota"), true);
    image.PutRecord(21, image.NewRecord().Flags(0).StandardInformation(1, 2).FileName(u"gone.txt"), false);
    const NtfsScan scan(image.Source());
    TempDir out;
    const RecoverySummary summary =
        Recover(scan.Recovery(), out.path(), Job().Files({FileIn(scan.Root(), "$Quota"), FileIn(scan.Root(), "gone.txt")}));
    // The live one gives an empty file that counts as recovered, the deleted one gives no file at
    // all, so that an empty file is not taken for its contents.
    ExpectTree(Tree(out.path()), {{"$Quota", ""}});
    EXPECT_EQ(summary.recovered, 1u) << Problems(summary);
    EXPECT_EQ(summary.skipped, 1u) << Problems(summary);
    EXPECT_EQ(Problems(summary), (out.path() / "gone.txt").string() + ": skipped, it holds no data\n");
}

// ---------------------------------------------------------------------------------------------
// FAT: which clusters a file's bytes come from

class RecoverFat : public ::testing::TestWithParam<FatKind> {};

// Each TEST_P below runs once for each of the three kinds, whose FAT entries differ in width; the
// function gives the runs readable names.
INSTANTIATE_TEST_SUITE_P(Fat, RecoverFat, ::testing::Values(FatKind::Fat12, FatKind::Fat16, FatKind::Fat32),
                         [](const ::testing::TestParamInfo<FatKind>& kind) {
                             return kind.param == FatKind::Fat12 ? "FAT12" : kind.param == FatKind::Fat16 ? "FAT16" : "FAT32";
                         });

TEST_P(RecoverFat, FileDataFollowsTheRightClusters)
{
    struct Case {
        const char* what;
        // Places "file.bin" in the root and fills what it needs; returns the target's bytes.
        std::function<std::string(FatImage&)> build;
        bool damaged;
    };
    // The file gets a long name because a deleted short name would lose its first letter and be
    // asked about.
    const auto put = [](FatImage& image, std::uint32_t first, std::uint32_t size, bool deleted) {
        image.Root().AddLong(u"file.bin", FatFile("FILE    BIN", first, size, deleted));
    };
    const Case cases[] = {
        {"a deleted file: consecutive clusters from its first, whatever the FAT says",
         [&](FatImage& image) {
             // A reader that followed these entries would go from 100 to 50. The FAT of a deleted
             // file says nothing about it any more, so 10000 bytes are taken from 100, 101 and
             // 102, the last with 1808.
             image.SetFATEntry(100, 50); // the clusters belong to other chains by now
             image.SetFATEntry(101, image.EndOfChain());
             image.SetFATEntry(102, 7);
             put(image, 100, 10000, true);
             return Stamped(100) + Stamped(101) + Stamped(102, 10000 - 8192);
         },
         false},
        {"a deleted file written around an older live file: the free clusters from its first on",
         [&](FatImage& image) {
             // Both files get the same day, so only the time of day shows which is older. The live
             // one was there at 8:00 and held 102 and 103 when the deleted one was written at
             // 9:00, so that file must have gone on at 104.
             const std::uint16_t day = test::FatDate(2023, 3, 4);
             ShortEntry older = FatFile("OLDER   BIN", 102, 2 * 4096, false);
             older.creationDate = older.writeDate = day;
             older.creationTime = older.writeTime = test::FatTime(8, 0, 0);
             image.Chain({102, 103});
             ShortEntry file = FatFile("FILE    BIN", 100, 10000, true);
             file.creationDate = file.writeDate = day;
             file.creationTime = file.writeTime = test::FatTime(9, 0, 0);
             image.Root().Add(older).AddLong(u"file.bin", file);
             return Stamped(100) + Stamped(101) + Stamped(104, 10000 - 8192);
         },
         false},
        {"a live file follows its fragmented chain",
         [&](FatImage& image) {
             // The chain goes back from 30 to 11, so neither rising cluster numbers nor
             // neighbouring ones may be assumed for a live file.
             image.Chain({10, 30, 11});
             put(image, 10, 3 * 4096 - 100, false);
             return Stamped(10) + Stamped(30) + Stamped(11, 4096 - 100);
         },
         false},
        {"a live file stops at the end mark; what its size claims beyond is not written",
         [&](FatImage& image) {
             // The chain holds 8192 bytes and the entry claims 10000. The end mark wins, and the
             // 1808 bytes that are missing make the file damaged.
             image.Chain({10, 30});
             put(image, 10, 10000, false);
             return Stamped(10) + Stamped(30);
         },
         true},
        {"a live chain that runs into a free entry",
         [&](FatImage& image) {
             // Entry 10 leads to 30, whose own entry is free. Cluster 30 still belongs to the
             // chain and is written; only what would follow is unknown.
             image.SetFATEntry(10, 30);
             put(image, 10, 10000, false);
             return Stamped(10) + Stamped(30);
         },
         true},
        {"a deleted file whose clusters run past the volume's end",
         [&](FatImage& image) {
             // Cluster numbers begin at 2, so the last one is the count plus 1.
             const std::uint32_t last = image.ClusterCount() + 1;
             put(image, last - 1, 10000, true);
             return Stamped(last - 1) + Stamped(last);
         },
         true},
        {"a deleted file on an image cut off inside it",
         [&](FatImage& image) {
             put(image, 100, 10000, true);
             image.Truncate(image.ClusterOffset(101) + 1000);
             // 4904 zeros in all. 1808 of them are the whole third block and count as a hole, so
             // summary.bytes is expected to be 8192.
             return Stamped(100) + Stamped(101, 1000) + Zeros(10000 - 4096 - 1000);
         },
         true},
        {"a live chain that loops back within the file's size",
         [&](FatImage& image) {
             // 10 leads to 11 and 11 back to 10. Each cluster is written once and the copy ends
             // where the chain returns to one it has had, although the size asks for five
             // clusters.
             image.SetFATEntry(10, 11);
             image.SetFATEntry(11, 10);
             put(image, 10, 5 * 4096, false);
             return Stamped(10) + Stamped(11);
         },
         true},
        {"a live chain that loops, with a size larger than the volume",
         [&](FatImage& image) {
             image.SetFATEntry(10, 11);
             image.SetFATEntry(11, 10);
             // 2 MiB is more than the whole volume of 968 sectors, so the size cannot be what ends
             // the copy in time.
             put(image, 10, 2 << 20, false);
             return Stamped(10) + Stamped(11);
         },
         true},
        {"a live chain that loops onto itself",
         [&](FatImage& image) {
             image.SetFATEntry(10, 10);
             put(image, 10, 3 * 4096, false);
             return Stamped(10);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FatImage image(Fat4K(GetParam()));
        // The cases use clusters up to 104 by number, so the volume must be large enough for each
        // kind of FAT.
        ASSERT_GE(image.ClusterCount(), 110u);
        for (std::uint32_t cluster = 3; cluster <= image.ClusterCount() + 1; ++cluster)
            Stamp(image, cluster);
        const std::string expected = c.build(image);
        const FatScan scan(image.Source());
        TempDir out;
        const RecoverySummary summary = Recover(scan.Recovery(), out.path(), Job().Files({FileIn(scan.Root(), "file.bin")}));
        ExpectTree(Tree(out.path()), {{"file.bin", expected}});
        EXPECT_EQ(summary.recovered, c.damaged ? 0u : 1u) << Problems(summary);
        EXPECT_EQ(summary.damaged, c.damaged ? 1u : 0u) << Problems(summary);
        EXPECT_EQ(summary.bytes, expected.size() - HoleBytes(expected));
    }
}

// ---------------------------------------------------------------------------------------------
// Folders, "Recover all files" on and off

namespace {

// The root: live.txt, deleted.txt, LiveDir (nothing deleted beneath), MixDir (a deleted file,
// and beneath Deep/Deeper a deleted file two levels down; Plain with nothing deleted) and the
// deleted folder OldDir. Fills expected with every file and folder of the volume.
FatImage MixedVolume(std::map<std::string, std::string>& everything)
{
    FatImage image(Fat4K(FatKind::Fat16));
    // Enters a file in the expected tree and on the volume at once, so the two cannot drift apart.
    // The path is where it must land, name and name83 are what its folder holds.
    const auto file = [&](DirectoryWriter& dir, const std::string& path, const char16_t* name, const char* name83,
                          std::uint32_t cluster, bool deleted) {
        everything[path] = SmallFile(image, cluster, deleted);
        dir.AddLong(name, FatFile(name83, cluster, 100, deleted));
    };
    auto root = image.Root();
    file(root, "live.txt", u"live.txt", "LIVE    TXT", 20, false);
    file(root, "deleted.txt", u"deleted.txt", "DELETED TXT", 21, true);
    // Folders use clusters 3 to 8 and files 20 to 29; no cluster is given out twice, so each
    // file's contents tell which one it is.
    root.AddLong(u"LiveDir", FatDir("LIVEDIR    ", 3));
    root.AddLong(u"MixDir", FatDir("MIXDIR     ", 4));
    root.AddLong(u"OldDir", FatDir("OLDDIR     ", 8, true));

    auto live = MakeDirectory(image, 3, 0);
    file(live, "LiveDir/a.txt", u"a.txt", "A       TXT", 22, false);
    auto mix = MakeDirectory(image, 4, 0);
    file(mix, "MixDir/b.txt", u"b.txt", "B       TXT", 23, false);
    file(mix, "MixDir/gone.txt", u"gone.txt", "GONE    TXT", 24, true);
    mix.AddLong(u"Deep", FatDir("DEEP       ", 5)).AddLong(u"Plain", FatDir("PLAIN      ", 7));
    // The last argument is the parent's cluster, which the ".." entry records: Deep lies in
    // MixDir, so it is 4.
    auto deep = MakeDirectory(image, 5, 4);
    file(deep, "MixDir/Deep/c.txt", u"c.txt", "C       TXT", 25, false);
    deep.AddLong(u"Deeper", FatDir("DEEPER     ", 6));
    auto deeper = MakeDirectory(image, 6, 5);
    file(deeper, "MixDir/Deep/Deeper/lost.txt", u"lost.txt", "LOST    TXT", 26, true);
    auto plain = MakeDirectory(image, 7, 4);
    file(plain, "MixDir/Plain/d.txt", u"d.txt", "D       TXT", 27, false);
    // The files of a deleted folder are deleted with it, whatever their own entries say.
    auto old = MakeDirectory(image, 8, 0, true);
    // Entered as live inside a deleted folder, yet expected among the deleted files when only
    // those are recovered.
    file(old, "OldDir/e.txt", u"e.txt", "E       TXT", 28, false);
    file(old, "OldDir/f.txt", u"f.txt", "F       TXT", 29, true);
    // Keys of folders end in "/", the form that Tree gives them.
    for (const char* folder : {"LiveDir/", "MixDir/", "MixDir/Deep/", "MixDir/Deep/Deeper/", "MixDir/Plain/", "OldDir/"})
        everything[folder] = "";
    return image;
}

std::map<std::string, std::string> Only(const std::map<std::string, std::string>& tree, std::initializer_list<const char*> names)
{
    std::map<std::string, std::string> out;
    // at() throws for a path the volume does not have, so a misspelt name cannot slip into an
    // expectation.
    for (const char* name : names)
        out[name] = tree.at(name);
    return out;
}

} // namespace

TEST(RecoverFolder, RecoverAllDecidesBetweenEverythingAndTheDeletedOnly)
{
    std::map<std::string, std::string> everything;
    const FatScan scan(MixedVolume(everything).Source());
    {
        TempDir out;
        const RecoverySummary summary = Recover(scan.Recovery(), out.path(), Job().Folders({scan.Root()}).All(true));
        ExpectTree(Tree(out.path()), everything, "all");
        // The root holds two files, LiveDir one, MixDir two, Deep, Deeper and Plain one each, and
        // OldDir two.
        EXPECT_EQ(summary.recovered, 10u) << Problems(summary);
    }
    {
        TempDir out;
        const RecoverySummary summary = Recover(scan.Recovery(), out.path(), Job().Folders({scan.Root()}).All(false));
        // Deep and Deeper are made because a deleted file lies beneath them, even though Deep's
        // own file is live and stays out. LiveDir and Plain have nothing to bring and are not made
        // at all.
        ExpectTree(Tree(out.path()),
                   Only(everything, {"deleted.txt", "MixDir/", "MixDir/gone.txt", "MixDir/Deep/", "MixDir/Deep/Deeper/",
                                     "MixDir/Deep/Deeper/lost.txt", "OldDir/", "OldDir/e.txt", "OldDir/f.txt"}),
                   "deleted only");
        EXPECT_EQ(summary.recovered, 5u) << Problems(summary);
    }
}

TEST(RecoverFolder, TheChosenFolderIsCreatedEvenWhenNothingInItIsWritten)
{
    std::map<std::string, std::string> everything;
    const FatScan scan(MixedVolume(everything).Source());
    TempDir out;
    // The same two folders that a run from the root leaves out are made here, because they were
    // chosen themselves. Plain lands directly in the output folder, without the MixDir above it.
    const RecoverySummary summary =
        Recover(scan.Recovery(), out.path(), Job().Folders({Folder(scan.model, "LiveDir"), Folder(scan.model, "MixDir/Plain")}).All(false));
    ExpectTree(Tree(out.path()), {{"LiveDir/", ""}, {"Plain/", ""}});
    EXPECT_EQ(summary.recovered, 0u);
    EXPECT_EQ(summary.failed, 0u);
}

TEST(RecoverFolder, AFolderNamedLikeAFileBesideItIsStillWritten)
{
    // A file "data" was deleted, then a folder "data" made in its place.
    NtfsImage image(Ntfs4K());
    image.PutRecord(16, image.NewRecord().Flags(0).FileName(u"data").ResidentData(Pattern(1, 80)), false);
    image.PutRecord(17, image.NewRecord().Flags(kRecordInUse | kRecordDirectory).FileName(u"data"), true);
    // The 17 is the record number of the parent, which puts this file into the folder "data".
    image.PutRecord(18, image.NewRecord().Flags(0).FileName(u"inside.txt", NameSpace::Win32, 17).ResidentData(Pattern(2, 90)),
                    false);
    const NtfsScan scan(image.Source());
    TempDir out;
    const RecoverySummary summary = Recover(scan.Recovery(), out.path(), Job().Folders({scan.Root()}).All(false));
    // Linux cannot hold a file and a folder of one name in the same place. Files come first and
    // keep the name, the folder is numbered, and what it holds goes into "data (2)".
    ExpectTree(Tree(out.path()),
               {{"data", Text(Pattern(1, 80))}, {"data (2)/", ""}, {"data (2)/inside.txt", Text(Pattern(2, 90))}});
    EXPECT_EQ(summary.recovered, 2u) << Problems(summary);
    EXPECT_EQ(summary.failed, 0u) << Problems(summary);
    // Only the folder changed its name; the file inside does not count for lying in a renamed
    // folder.
    EXPECT_EQ(summary.renamed, 1u);
}

// ---------------------------------------------------------------------------------------------
// Names that begin with "?"

TEST(RecoverBrokenNames, EachAnswerShapesTheRestOfTheRun)
{
    // Root, in this order: ?LPHA.TXT (deleted), ?ETA.TXT (deleted), GAMMA.TXT (live),
    // ?OLDER (deleted folder holding INSIDE.TXT), ?MEGA.TXT (deleted), delta.txt (deleted,
    // long name: nothing broken). A folder's files come before its subfolders.
    std::map<std::string, std::string> data;
    FatImage image(Fat4K(FatKind::Fat16));
    auto root = image.Root();
    // Adds a plain short entry, so that deleting it breaks the name. The contents are kept under
    // the undamaged 8.3 name for the expectations below.
    const auto file = [&](const char* name83, std::uint32_t cluster, bool deleted, DirectoryWriter& dir) {
        data[name83] = SmallFile(image, cluster, deleted);
        dir.Add(FatFile(name83, cluster, 100, deleted));
    };
    file("ALPHA   TXT", 20, true, root);
    file("BETA    TXT", 21, true, root);
    file("GAMMA   TXT", 22, false, root);
    root.Add(FatDir("FOLDER     ", 3, true));
    file("OMEGA   TXT", 23, true, root);
    data["delta"] = SmallFile(image, 24, true);
    root.AddLong(u"delta.txt", FatFile("DELTA   TXT", 24, 100, true));
    auto folder = MakeDirectory(image, 3, 0, true);
    // Its own entry is not marked as deleted, so it keeps its first letter and never leads to a
    // question, although its folder does.
    file("INSIDE  TXT", 25, false, folder);
    const FatScan scan(image.Source());

    struct Case {
        const char* what;
        std::vector<BrokenNameAnswer> answers;
        // Compared in order: "?MEGA.TXT" is asked about before "?OLDER", although the folder
        // stands before it on the volume.
        std::vector<std::string> asked;
        std::map<std::string, std::string> tree;
        // A skipped folder counts as one, whatever it holds: the first case skips two files and
        // the folder, 3 in all. The second skips one file by Skip and then two files and the
        // folder by SkipAll, 4 in all.
        std::size_t skipped;
    };
    const std::string alpha = data["ALPHA   TXT"], beta = data["BETA    TXT"], gamma = data["GAMMA   TXT"],
                      omega = data["OMEGA   TXT"], delta = data["delta"], inside = data["INSIDE  TXT"];
    const Case cases[] = {
        {"rename one, skip the others one by one",
         {Rename("alpha.txt"), kSkip, kSkip, kSkip},
         {"?LPHA.TXT", "?ETA.TXT", "?MEGA.TXT", "?OLDER"},
         {{"alpha.txt", alpha}, {"GAMMA.TXT", gamma}, {"delta.txt", delta}},
         3},
        {"skip all: later broken names are skipped without a question, the rest recovered",
         {kSkip, kSkipAll},
         {"?LPHA.TXT", "?ETA.TXT"},
         {{"GAMMA.TXT", gamma}, {"delta.txt", delta}},
         4},
        {"a replacement character renames every later broken name, folders too",
         {Rename("ALPHA.TXT", "Z")},
         {"?LPHA.TXT"},
         {{"ALPHA.TXT", alpha},
          {"ZETA.TXT", beta},
          {"GAMMA.TXT", gamma},
          {"ZOLDER/", ""},
          {"ZOLDER/INSIDE.TXT", inside},
          {"ZMEGA.TXT", omega},
          {"delta.txt", delta}},
         0},
        {"a skipped folder writes nothing of it",
         {Rename("A.TXT"), Rename("B.TXT"), Rename("O.TXT"), kSkip},
         {"?LPHA.TXT", "?ETA.TXT", "?MEGA.TXT", "?OLDER"},
         {{"A.TXT", alpha}, {"B.TXT", beta}, {"GAMMA.TXT", gamma}, {"O.TXT", omega}, {"delta.txt", delta}},
         1},
    };
    // One scan serves all cases, while questions and output folder are new each time, so no answer
    // carries over from one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedQuestion question(c.answers);
        TempDir out;
        const RecoverySummary summary =
            Recover(scan.Recovery(), out.path(), Job().Folders({scan.Root()}).Ask(question));
        // Shows both the questions that came and those that no longer came after SkipAll or a
        // replacement character.
        EXPECT_EQ(question.asked, c.asked);
        ExpectTree(Tree(out.path()), c.tree);
        EXPECT_EQ(summary.skipped, c.skipped);
        EXPECT_EQ(summary.failed, 0u) << Problems(summary);
    }
}

TEST(RecoverBrokenNames, TwoFilesGivenTheSameNameAreBothKept)
{
    FatImage image(Fat4K(FatKind::Fat16));
    const std::string first = SmallFile(image, 20, true, 300);
    const std::string second = SmallFile(image, 21, true, 200);
    // Both entries had the same name before they were deleted, so both come back as "?EPORT.DOC".
    // Their sizes and clusters differ, which tells them apart in the output.
    image.Root().Add(FatFile("REPORT  DOC", 20, 300, true)).Add(FatFile("REPORT  DOC", 21, 200, true));
    const FatScan scan(image.Source());
    // There is one answer for two broken names. The "R" has to settle the second, as another
    // question would fail the test; both then become "REPORT.DOC" and the later one is numbered.
    ScriptedQuestion question({Rename("REPORT.DOC", "R")});
    TempDir out;
    const RecoverySummary summary = Recover(scan.Recovery(), out.path(), Job().Folders({scan.Root()}).Ask(question));
    EXPECT_EQ(question.asked, std::vector<std::string>{"?EPORT.DOC"});
    ExpectTree(Tree(out.path()), {{"REPORT.DOC", first}, {"REPORT (2).DOC", second}});
    EXPECT_EQ(summary.recovered, 2u) << Problems(summary);
}

// ---------------------------------------------------------------------------------------------
// Hostile names: nothing lands outside the output folder

namespace {

// Everything a recovery wrote beneath top, which holds only a/b/out (the output folder):
// every entry must lie inside out, none may be a link. Returns the files written.
std::size_t ExpectContained(const fs::path& top)
{
    std::size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), top).string();
        EXPECT_FALSE(it->is_symlink()) << relative;
        // The three folders that the test made itself are passed over; whatever else turns up must
        // be beneath the last of them.
        if (relative == "a" || relative == "a/b" || relative == "a/b/out")
            continue;
        // rfind with position 0 can only match at the very start, which makes it a test for a
        // prefix.
        EXPECT_EQ(relative.rfind("a/b/out/", 0), 0u) << relative << " lies outside the output folder";
        if (it->is_regular_file())
            ++files;
    }
    return files;
}

} // namespace

TEST(RecoverHostileNames, FatLongNamesStayInsideTheOutputFolder)
{
    FatImage image(Fat4K(FatKind::Fat16));
    auto root = image.Root();
    // "../../../escaped", taken literally from top/a/b/out, would land in top itself. The two
    // extra levels are there so that such an escape stays within what ExpectContained walks
    // through.
    const char16_t* names[] = {u"/", u"../x", u"../../../escaped", u"a/../../b", u"..\\win"};
    std::uint32_t cluster = 20;
    for (const char16_t* name : names) {
        SmallFile(image, cluster, true);
        // The entries all share one short name, so it is the long name of each that has to be used
        // and cleaned.
        root.AddLong(name, FatFile("HOSTILE BIN", cluster, 100, true));
        ++cluster;
    }
    root.AddLong(u"../../up", FatDir("UP         ", 3, true));
    auto up = MakeDirectory(image, 3, 0, true);
    SmallFile(image, 40, true);
    // From a folder inside out, four steps up lead to top again, so an escape from a subfolder
    // would be seen as well.
    up.AddLong(u"../../../../z", FatFile("Z          ", 40, 100, true));
    const FatScan scan(image.Source());

    TempDir top;
    const fs::path out = top.path() / "a" / "b" / "out";
    fs::create_directories(out);
    const RecoverySummary summary = Recover(scan.Recovery(), out, Job().Folders({scan.Root()}));
    // Five files in the root and one in the folder. Counting them shows that hostile names are
    // cleaned and written, not merely refused.
    EXPECT_EQ(summary.recovered, 6u) << Problems(summary);
    EXPECT_EQ(summary.failed, 0u) << Problems(summary);
    EXPECT_EQ(ExpectContained(top.path()), 6u);
}

TEST(RecoverHostileNames, NtfsNamesStayInsideTheOutputFolder)
{
    NtfsImage image(Ntfs4K());
    // The length is given for the name with a NUL in it, as the string would otherwise end at "a".
    const std::u16string names[] = {u".", u"..", std::u16string(u"a\0b", 3), u"../x", u"/", u"../../../escaped"};
    std::uint32_t record = 16;
    for (const std::u16string& name : names) {
        image.PutRecord(record, image.NewRecord().Flags(0).FileName(name).ResidentData(Pattern(record, 30)), false);
        ++record;
    }
    // A deleted folder named ".." holding a file named "..".
    image.PutRecord(record, image.NewRecord().Flags(kRecordDirectory).FileName(u".."), false);
    image.PutRecord(record + 1, image.NewRecord().Flags(0).FileName(u"..", NameSpace::Win32, record).ResidentData(Pattern(1, 30)),
                    false);
    const NtfsScan scan(image.Source());
    // Makes sure that the scan has put the file into the folder named ".."; if it lay elsewhere,
    // the recovery below would not test a hostile folder name at all.
    ASSERT_EQ(Folder(scan.model, "..").FileCount(), 1u);

    TempDir top;
    const fs::path out = top.path() / "a" / "b" / "out";
    fs::create_directories(out);
    std::vector<FileRef> files;
    for (const std::u16string& name : names)
        files.push_back(FileIn(scan.Root(), std::string(name.begin(), name.end())));
    const RecoverySummary summary = Recover(scan.Recovery(), out, Job().Files(files).Folders({Folder(scan.model, "..")}));
    // Six files from the root, chosen one by one, and the one inside the folder.
    EXPECT_EQ(summary.recovered, 7u) << Problems(summary);
    EXPECT_EQ(summary.failed, 0u) << Problems(summary);
    EXPECT_EQ(ExpectContained(top.path()), 7u);
}

// ---------------------------------------------------------------------------------------------
// The volume is only read

TEST(RecoverSource, AnImageFileIsUnchangedByAScanAndARecovery)
{
    std::map<std::string, std::string> everything;
    const FatImage fat = MixedVolume(everything);
    NtfsImage ntfs(Ntfs4K());
    Stamp(ntfs, ntfs.FirstDataCluster());
    const Extent run{1, ntfs.FirstDataCluster()};
    ntfs.PutRecord(20, ntfs.NewRecord().Flags(0).FileName(u"file.bin").NonResidentData(std::span(&run, 1), 4000, 4096), false);

    for (const bool isFat : {true, false}) {
        SCOPED_TRACE(isFat ? "FAT" : "NTFS");
        TempDir dir;
        const fs::path path = dir.path() / "volume.img";
        const std::string original = Text(isFat ? std::span<const std::byte>(fat.Bytes()) : std::span<const std::byte>(ntfs.Data()));
        // The stream is a temporary and is closed at the end of the statement, so the time read
        // next is the final one.
        std::ofstream(path, std::ios::binary) << original;
        const auto modified = fs::last_write_time(path);
        {
            std::string error;
            // A real file is used here instead of an image in memory, because only a file has
            // bytes on disk and a time that a write would change.
            std::shared_ptr<SectorSource> source = FileSource::Open(path.string(), error);
            ASSERT_TRUE(source) << error;
            fs::create_directory(dir.path() / "out");
            RecoverySummary summary;
            if (isFat) {
                const FatScan scan(source);
                summary = Recover(scan.Recovery(), dir.path() / "out", Job().Folders({scan.Root()}));
            } else {
                const NtfsScan scan(source);
                summary = Recover(scan.Recovery(), dir.path() / "out", Job().Folders({scan.Root()}));
            }
            // Without this the comparison below could pass because nothing had been read at all.
            EXPECT_GT(summary.recovered, 0u);
        }
        EXPECT_TRUE(ReadFile(path) == original) << "the image's bytes changed";
        // The time would give away a write that put the same bytes back, which the comparison of
        // contents cannot see.
        EXPECT_EQ(fs::last_write_time(path), modified);
    }
}

// ---------------------------------------------------------------------------------------------
// Write errors and stops

namespace {

// A FAT volume with big.bin (10000 bytes, deleted, clusters 40..) and small.bin (300 bytes).
struct TwoFiles {
    std::string big;
    std::string small;
    FatImage image{Fat4K(FatKind::Fat16)};
    TwoFiles(std::uint32_t bigSize = 10000)
    {
        // Rounded up to whole clusters: 10000 bytes take 3, clusters 40 to 42, and the 100 KiB of
        // the full-disk test take 25.
        for (std::uint32_t c = 40; c < 40 + (bigSize + 4095) / 4096; ++c) {
            Stamp(image, c);
            big += Stamped(c);
        }
        // The clusters were added whole; the file ends at its size.
        big.resize(bigSize);
        small = SmallFile(image, 20, true, 300);
        image.Root()
            .AddLong(u"big.bin", FatFile("BIG     BIN", 40, bigSize, true))
            .AddLong(u"small.bin", FatFile("SMALL   BIN", 20, 300, true));
    }
};

} // namespace

TEST(RecoverWriteErrors, AFileTooLargeForTheProcessLimitFailsWithTheSystemsMessage)
{
    TwoFiles volume;
    const FatScan scan(volume.image.Source());
    TempDir out;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // A process without privilege cannot raise its soft limit above the hard one, so with a lower
    // hard limit the number set below could not be reached.
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < 8192)
        GTEST_SKIP() << "the file size limit is already below what the test needs";
    // By default a write past the limit ends the process with this signal. Ignored, the write
    // fails with EFBIG, which is the error under test.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Two clusters of big.bin fit and the third does not. small.bin is far below the limit, so it
    // shows that the run goes on.
    limited.rlim_cur = 8192;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Limit and signal are put back right after the run and before the first check, since a failed
    // ASSERT leaves the test at once and would take the low limit into the tests that follow.
    const RecoverySummary summary =
        Recover(scan.Recovery(), out.path(),
                Job().Files({FileIn(scan.Root(), "big.bin"), FileIn(scan.Root(), "small.bin")}));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    // The file cut short keeps what reached the disk under a name that says so; the run goes
    // on, since the next file may well fit.
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(summary.recovered, 1u);
    EXPECT_EQ(summary.end, RecoverySummary::End::Complete);
    ASSERT_EQ(summary.problems.size(), 1u);
    EXPECT_EQ(summary.problems[0], (out.path() / "big.bin").string() + ": " + std::strerror(EFBIG) +
                                       "; kept as big.bin.partial (8192 bytes of 10000 bytes)");
    // What was kept is the beginning of the file up to the limit, and no "big.bin" remains beside
    // it that could pass for the whole file.
    ExpectTree(Tree(out.path()), {{"big.bin.partial", volume.big.substr(0, 8192)}, {"small.bin", volume.small}});
    EXPECT_EQ(summary.bytes, 8192u + volume.small.size());
}

TEST(RecoverWriteErrors, AFullFileSystemFailsTheFileWithTheSystemsMessage)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    // 100 KiB are meant for a file system of 64 KiB, so the disk is full inside the first file.
    TwoFiles volume(100 * 1024);
    const FatScan scan(volume.image.Source());
    TempDir dir;
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const RecoverySummary summary = Recover(scan.Recovery(), dir.path(),
                                            Job().Files({FileIn(scan.Root(), "big.bin"), FileIn(scan.Root(), "small.bin")}));
    // Read while the tmpfs is still mounted: its files go away with it, and the folder beneath is
    // empty.
    const std::map<std::string, std::string> tree = Tree(dir.path());
    ::umount2(dir.path().c_str(), MNT_DETACH);

    // The run ends at the full disk: the file cut short is marked, the next one not begun.
    EXPECT_EQ(summary.end, RecoverySummary::End::OutputFull);
    EXPECT_EQ(summary.endReason, (dir.path() / "big.bin").string() + ": " + std::strerror(ENOSPC));
    EXPECT_EQ(summary.failed, 1u);
    // small.bin counts as not reached and not as failed, because it was never begun.
    EXPECT_EQ(summary.notReached, 1u);
    EXPECT_EQ(summary.recovered + summary.damaged, 0u);
    ASSERT_EQ(Names(tree), std::vector<std::string>{"big.bin.partial"});
    const std::string& kept = tree.at("big.bin.partial");
    // How much fits depends on the file system's own needs, so only a proper beginning of the file
    // is asked for, not a fixed size.
    EXPECT_LT(kept.size(), volume.big.size());
    EXPECT_TRUE(kept == volume.big.substr(0, kept.size()));
    EXPECT_EQ(summary.bytes, kept.size());
    ASSERT_EQ(summary.problems.size(), 1u);
    EXPECT_EQ(summary.problems[0], (dir.path() / "big.bin").string() + ": " + std::strerror(ENOSPC) + "; kept as big.bin.partial (" +
                                       std::to_string(kept.size()) + " bytes of 102400 bytes)");
}

TEST(RecoverWriteErrors, AFileCutByAFullFuseVolumeIsKeptAsPartial)
{
    // ntfs-3g answers ENOSPC, fusefat EPERM; neither knows renameat2's no-replace flag.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    NtfsGeometry geometry = Ntfs4K();
    // 1024 clusters of 8 sectors make 4 MiB, enough for the 768 clusters of the file and the
    // volume's own records.
    geometry.totalSectors = 1024 * 8;
    NtfsImage image(geometry);
    const std::uint64_t first = image.FirstDataCluster();
    constexpr std::uint64_t kClusters = 768; // 3 MiB, more than either 2 MiB volume holds
    std::string big;
    for (std::uint64_t c = first; c < first + kClusters; ++c) {
        Stamp(image, c);
        // Built along with the clusters, so that whatever was kept can be compared with the file's
        // beginning.
        big += Stamped(c);
    }
    const Extent run{kClusters, first};
    image.PutRecord(20, image.NewRecord().Flags(0).FileName(u"big.bin").NonResidentData(std::span(&run, 1), big.size(), 4096),
                    false);
    const NtfsScan scan(image.Source());
    for (const FuseWriter& writer : kFuseWriters) {
        SCOPED_TRACE(writer.name);
        TempDir dir;
        // Declared after dir and so destroyed before it, while the folder that holds its files
        // still exists.
        const FuseVolume volume(writer, dir.path(), 2 << 20);
        ASSERT_TRUE(volume.Ok()) << "cannot make and mount a volume with " << writer.name;
        const RecoverySummary summary = Recover(scan.Recovery(), volume.Mount(), Job().Files({FileIn(scan.Root(), "big.bin")}));
        const std::map<std::string, std::string> tree = Tree(volume.Mount());
        EXPECT_EQ(summary.failed, 1u);
        ASSERT_EQ(Names(tree), std::vector<std::string>{"big.bin.partial"}) << Problems(summary);
        const std::string& kept = tree.at("big.bin.partial");
        // An empty file would pass the comparison with the beginning of big, so something must
        // have been written.
        EXPECT_GT(kept.size(), 0u);
        EXPECT_LT(kept.size(), big.size());
        EXPECT_TRUE(kept == big.substr(0, kept.size()));
        ASSERT_EQ(summary.problems.size(), 1u);
        // The error's own text differs between the two writers, so only the part about the file
        // that was kept is compared.
        EXPECT_NE(summary.problems[0].find("; kept as big.bin.partial (" + std::to_string(kept.size()) + " bytes of "),
                  std::string::npos)
            << summary.problems[0];
    }
}

namespace {

// Asks the worker to stop when it starts on the named file.
class StopAt final : public RecoveryObserver {
public:
    // status_ has to match word for word what the worker reports when it begins a file. If that
    // wording changes, the stop never comes and the test fails because the run ends as complete.
    StopAt(WorkerControl& control, std::string name) : control_(control), status_("Recover \"" + name + "\"") {}
    void StatusText(const std::string& text) override
    {
        if (text == status_)
            control_.RequestStop();
    }

private:
    WorkerControl& control_;
    std::string status_;
};

} // namespace

TEST(RecoverStop, AFileCutShortByAStopIsReportedNotCountedRecovered)
{
    // first.bin, big.bin (8000 bytes) and later.bin; the stop comes as big.bin begins.
    struct Case {
        const char* what;
        // The job comes with control and observer already set; each case adds the files of its own
        // scan. Volume and scan live inside the function, since only the summary is needed
        // afterwards.
        std::function<RecoverySummary(const fs::path& out, Job job)> run;
    };
    const Case cases[] = {
        {"NTFS",
         [](const fs::path& out, Job job) {
             NtfsImage image(Ntfs4K());
             const std::uint64_t c = image.FirstDataCluster();
             Stamp(image, c);
             Stamp(image, c + 1);
             const Extent run{2, c};
             image.PutRecord(20, image.NewRecord().Flags(0).FileName(u"first.bin").ResidentData(Pattern(1, 100)), false);
             image.PutRecord(21, image.NewRecord().Flags(0).FileName(u"big.bin").NonResidentData(std::span(&run, 1), 8000, 4096),
                             false);
             image.PutRecord(22, image.NewRecord().Flags(0).FileName(u"later.bin").ResidentData(Pattern(2, 100)), false);
             const NtfsScan scan(image.Source());
             const FolderRef root = scan.Root();
             return Recover(scan.Recovery(), out,
                            job.Files({FileIn(root, "first.bin"), FileIn(root, "big.bin"), FileIn(root, "later.bin")}));
         }},
        {"FAT",
         [](const fs::path& out, Job job) {
             FatImage image(Fat4K(FatKind::Fat16));
             // Pattern(1, 100) is what the NTFS case gives first.bin too, so one expectation
             // serves both volumes.
             image.WriteCluster(20, Pattern(1, 100));
             image.WriteCluster(21, Pattern(2, 100));
             Stamp(image, 40);
             Stamp(image, 41);
             image.Root()
                 .AddLong(u"first.bin", FatFile("FIRST   BIN", 20, 100, true))
                 .AddLong(u"big.bin", FatFile("BIG     BIN", 40, 8000, true))
                 .AddLong(u"later.bin", FatFile("LATER   BIN", 21, 100, true));
             const FatScan scan(image.Source());
             const FolderRef root = scan.Root();
             return Recover(scan.Recovery(), out,
                            job.Files({FileIn(root, "first.bin"), FileIn(root, "big.bin"), FileIn(root, "later.bin")}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerControl control;
        StopAt stop(control, "big.bin");
        TempDir out;
        const RecoverySummary summary = c.run(out.path(), Job().Control(control).Observe(stop));
        // One of each: first.bin was finished, big.bin was begun and cut off, later.bin was never
        // begun.
        EXPECT_EQ(summary.recovered, 1u) << Problems(summary);
        EXPECT_EQ(summary.failed, 1u) << Problems(summary);
        EXPECT_EQ(summary.notReached, 1u);
        EXPECT_EQ(summary.end, RecoverySummary::End::Stopped);
        // The stop came before big.bin's first byte: nothing of it is left, not even an empty file.
        ExpectTree(Tree(out.path()), {{"first.bin", Text(Pattern(1, 100))}});
        ASSERT_EQ(summary.problems.size(), 1u) << Problems(summary);
        // The line has no ".partial" in it, as a file without a single byte written is removed and
        // not renamed.
        EXPECT_EQ(summary.problems[0], (out.path() / "big.bin").string() + ": stopped before its end; nothing of it was kept");
    }
}

// ---------------------------------------------------------------------------------------------
// What a file's entry claims against what the volume holds

namespace {

struct OnDisk {
    // The length that the file claims, holes included.
    std::uintmax_t size = 0;
    std::uintmax_t allocated = 0; // bytes the output's file system gave it
};

OnDisk Measure(const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    // st_blocks counts units of 512 bytes whatever block size the file system uses. A file that
    // cannot be examined gives zeros.
    return {static_cast<std::uintmax_t>(st.st_size), static_cast<std::uintmax_t>(st.st_blocks) * 512};
}

} // namespace

TEST(RecoverBounds, OutputNeverExceedsWhatTheVolumeHolds)
{
    // FAT16: two deleted entries claiming 4 GiB each, near the volume's end and at its start;
    // a live one whose chain ends after one cluster; one whose first cluster is no cluster.
    FatImage fat(Fat4K(FatKind::Fat16));
    const std::uint32_t last = fat.ClusterCount() + 1;
    for (std::uint32_t c = 3; c <= last; ++c)
        Stamp(fat, c);
    // A chain of one cluster, marked as the end: the live file has 4096 bytes to show for the 4
    // GiB it claims.
    fat.Chain({30});
    // 0xFFFFFFFF is the largest size a FAT entry can state. None of these sizes may decide how
    // much is written or reserved; the clusters do. Cluster 0 is the start of no file's data.
    fat.Root()
        .AddLong(u"end.bin", FatFile("END     BIN", last - 1, 0xFFFFFFFF, true))
        .AddLong(u"start.bin", FatFile("START   BIN", 3, 0xFFFFFFFF, true))
        .AddLong(u"chain.bin", FatFile("CHAIN   BIN", 30, 0xFFFFFFFF, false))
        .AddLong(u"nowhere.bin", FatFile("NOWHERE BIN", 0, 5000, true));
    std::string fromStart;
    // Cluster 30 is part of it although chain.bin holds it now: these entries are given no dates
    // that would show which of the two is older.
    for (std::uint32_t c = 3; c <= last; ++c)
        fromStart += Stamped(c);
    const FatScan fatScan(fat.Source());
    TempDir fatOut;
    const FolderRef fatRoot = fatScan.Root();
    const RecoverySummary fatSummary =
        Recover(fatScan.Recovery(), fatOut.path(),
                Job().Files({FileIn(fatRoot, "end.bin"), FileIn(fatRoot, "start.bin"), FileIn(fatRoot, "chain.bin"),
                             FileIn(fatRoot, "nowhere.bin")}));
    // The file that lies nowhere leaves nothing behind, not an empty file.
    ExpectTree(Tree(fatOut.path()), {{"end.bin", Stamped(last - 1) + Stamped(last)}, {"start.bin", fromStart}, {"chain.bin", Stamped(30)}});
    // The first three are written as far as the volume goes and count as damaged. nowhere.bin has
    // no byte to write and counts as failed, yet all four have a line among the problems.
    EXPECT_EQ(fatSummary.damaged, 3u) << Problems(fatSummary);
    EXPECT_EQ(fatSummary.failed, 1u) << Problems(fatSummary);
    EXPECT_EQ(fatSummary.problems.size(), 4u) << Problems(fatSummary);
    // The file begins one cluster before the last, so two clusters, 8192 bytes, are all that the
    // volume has for it.
    EXPECT_EQ(fatSummary.problems[0], (fatOut.path() / "end.bin").string() +
                                          ": damaged, the volume ends after 8192 bytes of it (8192 bytes written)");

    // NTFS: a size of 2^62 bytes over one mapped cluster; runs that map nothing.
    NtfsImage ntfs(Ntfs4K());
    const std::uint64_t c = ntfs.FirstDataCluster();
    Stamp(ntfs, c);
    const Extent run{1, c};
    // A target set to this length, or a sum made with it, must not come before the check of what
    // the runs hold: one cluster.
    ntfs.PutRecord(20, ntfs.NewRecord().Flags(0).FileName(u"huge.bin").NonResidentData(std::span(&run, 1), 1ull << 62, 4096),
                   false);
    // 100000 bytes claimed and no run at all: the NTFS counterpart of the file that lies nowhere.
    ntfs.PutRecord(21, ntfs.NewRecord().Flags(0).FileName(u"empty.bin").NonResidentData({}, 100000, 4096), false);
    const NtfsScan ntfsScan(ntfs.Source());
    TempDir ntfsOut;
    const RecoverySummary ntfsSummary = Recover(ntfsScan.Recovery(), ntfsOut.path(),
                                                Job().Files({FileIn(ntfsScan.Root(), "huge.bin"), FileIn(ntfsScan.Root(), "empty.bin")}));
    ExpectTree(Tree(ntfsOut.path()), {{"huge.bin", Stamped(c)}});
    EXPECT_EQ(ntfsSummary.damaged, 1u) << Problems(ntfsSummary);
    EXPECT_EQ(ntfsSummary.failed, 1u) << Problems(ntfsSummary);
}

TEST(RecoverSummary, WrittenFilesJudgedBadAreCountedAndNamedWithTheirReason)
{
    // Deleted: good.txt on a free cluster; reused.txt on the cluster live.txt holds now;
    // end.bin running past the volume's end (written cut, so damaged too); nowhere.bin with
    // no first cluster (Bad, but nothing of it is written).
    FatImage image(Fat4K(FatKind::Fat16));
    const std::uint32_t last = image.ClusterCount() + 1;
    const std::string good = SmallFile(image, 20, true);
    // Its cluster 30 is given to reused.txt as well, so the deleted file can only bring back the
    // live one's bytes.
    const std::string live = SmallFile(image, 30, false);
    Stamp(image, last);
    image.Root()
        .AddLong(u"good.txt", FatFile("GOOD    TXT", 20, 100, true))
        .AddLong(u"live.txt", FatFile("LIVE    TXT", 30, 100, false))
        .AddLong(u"reused.txt", FatFile("REUSED  TXT", 30, 100, true))
        .AddLong(u"end.bin", FatFile("END     BIN", last, 3 * 4096, true))
        .AddLong(u"nowhere.bin", FatFile("NOWHERE BIN", 0, 5000, true));
    const FatScan scan(image.Source());
    TempDir out;
    const RecoverySummary summary = Recover(scan.Recovery(), out.path(), Job().Folders({scan.Root()}));
    ExpectTree(Tree(out.path()), {{"good.txt", good}, {"live.txt", live}, {"reused.txt", live}, {"end.bin", Stamped(last)}});
    // reused.txt is one of the three: it was copied without an error, and the doubt about its
    // contents is counted apart, in bad.
    EXPECT_EQ(summary.recovered, 3u) << Problems(summary);
    EXPECT_EQ(summary.damaged, 1u) << Problems(summary);
    EXPECT_EQ(summary.failed, 1u) << Problems(summary);
    // reused.txt and end.bin. nowhere.bin would be judged bad too, but only files that were
    // written are counted here, while end.bin is counted both as damaged and as bad.
    EXPECT_EQ(summary.bad, 2u);
    ASSERT_EQ(summary.badFiles.size(), 2u);
    EXPECT_EQ(summary.badFiles[0].path, out.path() / "reused.txt");
    EXPECT_EQ(summary.badFiles[0].reason, "clusters in use again");
    EXPECT_EQ(summary.badFiles[1].path, out.path() / "end.bin");
    // The reason is the short judgement of the file's clusters; how many bytes were written stands
    // in the problems instead.
    EXPECT_EQ(summary.badFiles[1].reason, "clusters past the volume's end");
    EXPECT_FALSE(summary.AllGood());

    // Two runs add up, the Bad files in the order they were written.
    RecoverySummary total = summary;
    // total begins as a copy of the run, so adding the run once more must double the count and
    // append its list behind the first: entry 2 is entry 0 again.
    total.Add(summary);
    EXPECT_EQ(total.bad, 4u);
    ASSERT_EQ(total.badFiles.size(), 4u);
    EXPECT_EQ(total.badFiles[2].path, out.path() / "reused.txt");
}

TEST(RecoverBounds, SparseRunsAndUninitializedBytesStayHoles)
{
    // 1 GiB of sparse clusters, one real cluster, and 1 GiB past the initialized size.
    NtfsImage image(Ntfs4K());
    const std::uint64_t c = image.FirstDataCluster();
    Stamp(image, c);
    constexpr std::uint64_t kGiB = 1ull << 30;
    // Each hole is 262144 clusters, with one real cluster between them.
    const Extent runs[] = {Hole(kGiB / 4096), {1, c}, Hole(kGiB / 4096)};
    const std::uint64_t size = 2 * kGiB + 4096;
    image.PutRecord(20,
                    image.NewRecord().Flags(0).FileName(u"sparse.bin").Add(WithInitializedSize(
                        NonResidentAttribute(ntfs_type::kData, runs, size, 4096), kGiB + 4096)),
                    false);
    const NtfsScan scan(image.Source());
    TempDir out;
    const RecoverySummary summary = Recover(scan.Recovery(), out.path(), Job().Files({FileIn(scan.Root(), "sparse.bin")}));
    EXPECT_EQ(summary.recovered, 1u) << Problems(summary);
    // Of more than 2 GiB only the one real cluster reaches the disk.
    EXPECT_EQ(summary.bytes, 4096u);
    const OnDisk disk = Measure(out.path() / "sparse.bin");
    EXPECT_EQ(disk.size, size);
    // Some room is left for the file system's own bookkeeping; holes written out would take over
    // two thousand times as much.
    EXPECT_LE(disk.allocated, 1u << 20) << "the holes were written out";
    std::ifstream in(out.path() / "sparse.bin", std::ios::binary);
    // Only the middle is read: comparing the whole file would mean holding 2 GiB of zeros in
    // memory.
    in.seekg(static_cast<std::streamoff>(kGiB));
    std::string middle(4096, '\0');
    in.read(middle.data(), 4096);
    EXPECT_TRUE(middle == Stamped(c));
}

TEST(RecoverBounds, AHoleAtTheEndReachesFuseVolumesToo)
{
    // fusefat refuses to lengthen a file with ftruncate; ntfs-3g makes the end a hole.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    NtfsImage image(Ntfs4K());
    const std::uint64_t c = image.FirstDataCluster();
    Stamp(image, c);
    const Extent runs[] = {{1, c}, Hole(2)};
    // 12278 bytes: one real cluster and then 8182 zeros, with no data behind them whose writing
    // would stretch the file to its length.
    image.PutRecord(20, image.NewRecord().Flags(0).FileName(u"tail.bin").NonResidentData(runs, 3 * 4096 - 10, 4096), false);
    const NtfsScan scan(image.Source());
    for (const FuseWriter& writer : kFuseWriters) {
        SCOPED_TRACE(writer.name);
        TempDir dir;
        const FuseVolume volume(writer, dir.path(), 4 << 20);
        ASSERT_TRUE(volume.Ok()) << "cannot make and mount a volume with " << writer.name;
        const RecoverySummary summary = Recover(scan.Recovery(), volume.Mount(), Job().Files({FileIn(scan.Root(), "tail.bin")}));
        EXPECT_EQ(summary.recovered, 1u) << Problems(summary);
        // The contents are compared with their zeros, so a file that stopped after the first
        // cluster would fail here.
        ExpectTree(Tree(volume.Mount()), {{"tail.bin", Stamped(c) + Zeros(2 * 4096 - 10)}});
    }
}

TEST(RecoverBounds, ARenamedFileIsCountedOnceAndNotWhenItFails)
{
    // A live "XATA.TXT", then a deleted "?ATA.TXT": renamed with "X" it clashes and becomes
    // "XATA (2).TXT". "?OWHERE.TXT" is renamed too, but lies nowhere and fails.
    FatImage image(Fat4K(FatKind::Fat16));
    const std::string first = SmallFile(image, 20, false);
    const std::string second = SmallFile(image, 21, true);
    // The live file comes first in the folder and gets its name before the broken one asks for the
    // same.
    image.Root()
        .Add(FatFile("XATA    TXT", 20, 100, false))
        .Add(FatFile("?ATA    TXT", 21, 100, true))
        .Add(FatFile("?OWHERE TXT", 0, 100, true));
    const FatScan scan(image.Source());
    // The answer names the first broken file itself, and the "X" turns "?OWHERE.TXT" into a name
    // without another question.
    ScriptedQuestion question({Rename("XATA.TXT", "X")});
    TempDir out;
    const RecoverySummary summary = Recover(scan.Recovery(), out.path(), Job().Folders({scan.Root()}).Ask(question));
    ExpectTree(Tree(out.path()), {{"XATA.TXT", first}, {"XATA (2).TXT", second}});
    EXPECT_EQ(summary.recovered, 2u) << Problems(summary);
    EXPECT_EQ(summary.failed, 1u) << Problems(summary);
    // The second file was changed twice, by the answer and by the number, and counts once. The
    // third had a new name too, but a file that was not written is not counted as renamed.
    EXPECT_EQ(summary.renamed, 1u);
}

namespace {

// A source that asks the worker to stop once a read reaches a byte offset.
class StopAtOffset final : public SectorSource {
public:
    StopAtOffset(std::shared_ptr<SectorSource> base, WorkerControl& control, std::uint64_t offset)
        : base_(std::move(base)), control_(control), offset_(offset)
    {
    }
    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override
    {
        // True for the one read that covers the byte, whatever its start and length. The read
        // itself is still served, so the stop is found only when the worker next looks for it.
        if (offset <= offset_ && offset_ < offset + buffer.size())
            control_.RequestStop();
        return base_->ReadAt(offset, buffer);
    }
    std::uint64_t Size() const override { return base_->Size(); }

private:
    std::shared_ptr<SectorSource> base_;
    WorkerControl& control_;
    std::uint64_t offset_;
};

} // namespace

TEST(RecoverStop, AFileCutInTheMiddleIsKeptAsPartial)
{
    // A live file in three pieces; the stop comes while its first piece is read.
    FatImage image(Fat4K(FatKind::Fat16));
    for (const std::uint32_t c : {10u, 30u, 11u})
        Stamp(image, c);
    // Three pieces that do not touch have to be read one after the other, which gives the worker a
    // chance to see the stop between them.
    image.Chain({10, 30, 11});
    image.Root().AddLong(u"file.bin", FatFile("FILE    BIN", 10, 3 * 4096 - 100, false));
    // The scan uses the plain source and only the recovery the stopping one, so that a read during
    // the scan cannot ask for the stop too early.
    const FatScan scan(image.Source());
    WorkerControl control;
    const RecoverySource stopping = test::Opened(
        std::make_shared<StopAtOffset>(image.Source(), control, image.ClusterOffset(10)), FileSystemType::FAT16);
    TempDir out;
    const RecoverySummary summary = Recover(stopping, out.path(), Job().Files({FileIn(scan.Root(), "file.bin")}).Control(control));
    // The piece being read when the stop came is kept whole; the two others are not fetched any
    // more.
    ExpectTree(Tree(out.path()), {{"file.bin.partial", Stamped(10)}});
    EXPECT_EQ(summary.end, RecoverySummary::End::Stopped);
    EXPECT_EQ(summary.failed, 1u);
    ASSERT_EQ(summary.problems.size(), 1u);
    EXPECT_EQ(summary.problems[0], (out.path() / "file.bin").string() +
                                       ": stopped before its end; kept as file.bin.partial (4096 bytes of 12188 bytes)");
}

TEST(RecoverStop, AStopDuringAFailingReadEndsTheFileAsStoppedNotDamaged)
{
    // A deleted file over three clusters whose middle one lies on bad sectors, and Stop pressed
    // while the read of them hangs on the disk: no retry follows, and the file is one the stop
    // cut short, not one with unreadable parts.
    FatImage image(Fat4K(FatKind::Fat16));
    for (const std::uint32_t c : {40u, 41u, 42u})
        Stamp(image, c);
    image.Root().AddLong(u"file.bin", FatFile("FILE    BIN", 40, 3 * 4096 - 100, true));
    const FatScan scan(image.Source());
    auto failing = std::make_shared<test::FailingSource>(image.Source());
    const std::uint64_t bad = image.ClusterOffset(41);
    failing->FailBytes(bad, 4096);
    WorkerControl control;
    // -1 means that the stop has not been asked for, so only the first read of the bad cluster
    // triggers it.
    int readsAtStop = -1;
    failing->onRead = [&](std::uint64_t offset, std::size_t length) {
        // The first comparison makes sure that bad - offset cannot wrap below zero. Written as a
        // difference, the test needs no sum of offset and length that could overflow.
        if (readsAtStop < 0 && offset <= bad && bad - offset < length) {
            control.RequestStop();
            readsAtStop = failing->reads;
        }
    };
    TempDir out;
    const RecoverySummary summary = Recover(test::Opened(failing, FileSystemType::FAT16), out.path(),
                                            Job().Files({FileIn(scan.Root(), "file.bin")}).Control(control));
    EXPECT_GT(readsAtStop, 0);
    // No read at all after the stop: neither a retry of the bad cluster nor the one behind it.
    EXPECT_EQ(failing->reads, readsAtStop);
    EXPECT_EQ(summary.end, RecoverySummary::End::Stopped);
    EXPECT_EQ(summary.failed, 1u);
    // The unreadable cluster must not turn up as damage, since it was the stop that ended the
    // file.
    EXPECT_EQ(summary.damaged, 0u);
    ASSERT_EQ(summary.problems.size(), 1u);
    EXPECT_NE(summary.problems[0].find(": stopped before its end"), std::string::npos) << summary.problems[0];
}

// --- Times from the volume -------------------------------------------------------------------

namespace {

std::int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    std::tm parts{};
    // struct tm counts years from 1900 and months from 0.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm takes the fields as UTC whatever zone is set, whereas mktime would use the zone that
    // the test has just changed.
    return static_cast<std::int64_t>(::timegm(&parts));
}

struct Stamps {
    struct timespec modified{};
    struct timespec accessed{};
};

Stamps StampsOf(const fs::path& path)
{
    struct stat info{};
    // stat leaves the access time alone, but reading a file may move it, so the tests that use
    // this do not read the recovered file first.
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_mtim, info.st_atim};
}

} // namespace

TEST(RecoverTimes, FatTimesAreLocalTimesAndTheFolderGetsItsOwnAfterItsContents)
{
    // A deleted folder "docs" holding a file; each keeps its written time and accessed date.
    FatImage image(Fat4K(FatKind::Fat16));
    Stamp(image, 12);
    ShortEntry folder = FatDir("DOCS       ", 10);
    folder.writeDate = FatDate(2021, 1, 5);
    folder.writeTime = FatTime(8, 0, 0);
    // FAT keeps only a date for the last access, so midnight of that day is expected.
    folder.accessDate = FatDate(2021, 1, 6);
    image.Root().AddLong(u"docs", folder);
    ShortEntry file = FatFile("REPORT  TXT", 12, 1000, true);
    file.writeDate = FatDate(2024, 7, 15);
    // FAT stores the time of writing in steps of two seconds, so the test uses an even number to
    // get it back exactly.
    file.writeTime = FatTime(10, 20, 30);
    file.accessDate = FatDate(2024, 7, 20);
    MakeDirectory(image, 10, 0).AddLong(u"report.txt", file);

    // The same volume recovered under two time zones: FAT's fields are read as local time.
    std::map<std::string, std::pair<Stamps, Stamps>> seen; // zone: folder, file
    for (const char* zone : {"UTC", "America/New_York"}) {
        // Set before the scan and kept until the stamps are taken, so that reading the fields and
        // writing the times both happen in the same zone. It ends with the pass.
        const TimeZone inZone(zone);
        const FatScan scan(image.Source());
        TempDir out;
        const RecoverySummary summary = Recover(scan.Recovery(), out.path(), Job().Folders({Folder(scan.model, "docs")}));
        ASSERT_EQ(summary.recovered, 1u) << Problems(summary);
        EXPECT_EQ(summary.timesNotSet, 0u) << summary.timesError;
        // Writing report.txt into docs gives the folder a new time, so the folder's own can only
        // survive if it is set after its contents.
        seen[zone] = {StampsOf(out.path() / "docs"), StampsOf(out.path() / "docs" / "report.txt")};
    }
    const auto& [utcFolder, utcFile] = seen["UTC"];
    const auto& [nyFolder, nyFile] = seen["America/New_York"];
    EXPECT_EQ(utcFile.modified.tv_sec, Utc(2024, 7, 15, 10, 20, 30));
    EXPECT_EQ(utcFile.accessed.tv_sec, Utc(2024, 7, 20));
    // Eight in the morning, as the folder's entry says; the recovery's own clock must not show
    // here.
    EXPECT_EQ(utcFolder.modified.tv_sec, Utc(2021, 1, 5, 8));
    EXPECT_EQ(utcFolder.accessed.tv_sec, Utc(2021, 1, 6));
    // New York is 4 hours behind UTC in July (daylight saving time) and 5 in January.
    EXPECT_EQ(nyFile.modified.tv_sec - utcFile.modified.tv_sec, 4 * 3600);
    EXPECT_EQ(nyFile.accessed.tv_sec - utcFile.accessed.tv_sec, 4 * 3600);
    EXPECT_EQ(nyFolder.modified.tv_sec - utcFolder.modified.tv_sec, 5 * 3600);
    EXPECT_EQ(nyFolder.accessed.tv_sec - utcFolder.accessed.tv_sec, 5 * 3600);
}

TEST(RecoverTimes, NtfsTimesAreTheRecordsUtcTimesToTheTick)
{
    constexpr std::uint64_t kTicks = 10'000'000;
    // The seconds between 1601, where NTFS begins to count, and 1970, where Unix does.
    constexpr std::uint64_t kUnixFrom1601 = 11'644'473'600;
    const std::int64_t second = Utc(2024, 3, 10, 12, 34, 56);
    // A tick is 100 nanoseconds, so 1234567 ticks past the second must come back as 123456700
    // nanoseconds; anything that rounds to microseconds or seconds would fail.
    const std::uint64_t modified = (static_cast<std::uint64_t>(second) + kUnixFrom1601) * kTicks + 1'234'567;
    // One day and half a second later, which gives 623456700 nanoseconds and keeps the two stamps
    // from being taken for one another.
    const std::uint64_t accessed = modified + 86'400 * kTicks + 5'000'000;
    NtfsImage image(Ntfs4K());
    image.PutRecord(20,
                    image.NewRecord().Flags(0).StandardInformation(1, modified, accessed).FileName(u"file.txt").ResidentData(
                        Pattern(1, 100)),
                    false);
    // UTC stamps do not move with the zone.
    const TimeZone inZone("America/New_York");
    const NtfsScan scan(image.Source());
    TempDir out;
    const RecoverySummary summary = Recover(scan.Recovery(), out.path(), Job().Files({FileIn(scan.Root(), "file.txt")}));
    ASSERT_EQ(summary.recovered, 1u) << Problems(summary);
    const Stamps stamps = StampsOf(out.path() / "file.txt");
    EXPECT_EQ(stamps.modified.tv_sec, second);
    EXPECT_EQ(stamps.modified.tv_nsec, 123'456'700);
    EXPECT_EQ(stamps.accessed.tv_sec, second + 86'400);
    EXPECT_EQ(stamps.accessed.tv_nsec, 623'456'700);
}

// --- The recovery manifest -------------------------------------------------------------------

namespace {

// The rows of a CSV text: quoted fields may hold commas, doubled quotes and line breaks.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    // Inside quotes a comma or a line break is part of the field; outside they end it. The field
    // "a,""b"".txt" with its outer quotes is read as a,"b".txt.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Looked for before the single quote: two in a row stand for one in the text, and only
            // a lone one ends the quoted part.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            // A string that was moved from holds nothing definite, so it is cleared before the
            // next field is built in it.
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else {
            field += c;
        }
    }
    // A row is stored only at its line break, so anything left over belongs to a last row that was
    // cut off.
    EXPECT_TRUE(field.empty() && row.empty()) << "the manifest does not end with a line break";
    return rows;
}

std::string Sha256Of(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest does the whole hash in one call and returns 1 on success; length then says how
    // many bytes of digest are valid.
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // Two digits and the NUL that snprintf puts behind them.
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// A whole-volume recovery as the programs run it, with its manifest.
RecoverySummary RecoverVolume(const ResultsModel& model, const RecoverySource& source, const fs::path& output,
                              WorkerControl& control)
{
    NoQuestions none;
    RecoveryJob job(model, source, control, none);
    job.output = output;
    job.all = true;
    // Takes every top row of the model and not just the root, so volume files and folders without
    // a known parent are included.
    for (std::size_t t = 0; t < model.ChildCount(kNoFolder); ++t) {
        RecoveryJob::Choice choice;
        choice.folder = model.Child(kNoFolder, t);
        job.choices.push_back(choice);
    }
    RecoverySummary summary;
    std::string error;
    // As with Execute, true means that the run took place; files that failed or a stop are found
    // in the summary.
    EXPECT_TRUE(job.Run(summary, error)) << error;
    return summary;
}

// The manifest's rows by volume path; each row's file is checked against it: its size and
// the SHA-256 of what it holds.
std::map<std::string, std::vector<std::string>> CheckManifest(const fs::path& manifest, const std::string& source,
                                                              std::uint64_t sourceSize)
{
    const std::vector<std::vector<std::string>> rows = ParseCsv(ReadFile(manifest));
    std::map<std::string, std::vector<std::string>> byPath;
    // Leaves before rows[0] is touched, since a file that is missing or empty gives no rows at
    // all.
    if (rows.empty()) {
        ADD_FAILURE() << "no manifest at " << manifest;
        return byPath;
    }
    EXPECT_EQ(rows[0], (std::vector<std::string>{"source", "source_size", "volume_path", "output_path", "size", "condition",
                                                 "reason", "damaged", "sha256"}));
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string>& row = rows[r];
        // Checked before the fields are used by number, so a short row is reported and not read
        // past its end.
        if (row.size() != 9) {
            ADD_FAILURE() << "row " << r << " has " << row.size() << " fields";
            continue;
        }
        EXPECT_EQ(row[0], source);
        EXPECT_EQ(row[1], std::to_string(sourceSize));
        // The output path in a row is relative to the folder that the manifest lies in.
        const std::string bytes = ReadFile(manifest.parent_path() / row[3]);
        EXPECT_EQ(row[4], std::to_string(bytes.size())) << row[2];
        // The hash is worked out again from the file on disk, holes read as zeros, so the manifest
        // has to describe what was really written, also for a file cut short.
        EXPECT_EQ(row[8], Sha256Of(bytes)) << row[2];
        // A second row for the same volume path would replace the first, so tests that care also
        // compare the number of rows.
        byPath[row[2]] = row;
    }
    return byPath;
}

// The volume's bytes as an image file, for the manifest's source and size.
fs::path WriteImage(const fs::path& folder, const std::vector<std::byte>& bytes)
{
    // The name is fixed, so a second image written to the same folder replaces the first.
    const fs::path path = folder / "volume.img";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

} // namespace

TEST(RecoverManifest, EachWrittenFileIsListedWithTheHashOfItsBytes)
{
    // FAT: names that need quoting, a folder, a file whose chain ends early (damaged).
    FatImage fat(Fat4K(FatKind::Fat16));
    for (const std::uint32_t c : {10u, 11u, 12u, 13u})
        Stamp(fat, c);
    // One cluster for a file that claims three, so the copy ends early and the row must say that
    // it is damaged.
    fat.Chain({13});
    // A comma, quotes and a line break in names are what makes a CSV field need quoting.
    fat.Root()
        .AddLong(u"a,\"b\".txt", FatFile("AB      TXT", 10, 5000, true))
        .AddLong(u"two\nlines", FatFile("TWOLINES   ", 12, 100, true))
        .AddLong(u"cut.bin", FatFile("CUT     BIN", 13, 3 * 4096, false))
        .AddLong(u"docs", FatDir("DOCS       ", 20, true));
    // An empty file: its row has size 0 and the hash of no bytes.
    MakeDirectory(fat, 20, 0, true).AddLong(u"inner.bin", FatFile("INNER   BIN", 21, 0, true));
    TempDir images;
    const fs::path fatImage = WriteImage(images.path(), fat.Bytes());
    const FatScan fatScan(fat.Source());
    TempDir out;
    // A manifest left by an earlier run stays as it was.
    std::ofstream(out.path() / "recovery-manifest.csv") << "earlier\n";
    RecoverySource fatSource = fatScan.Recovery();
    // The scan read the image from memory, while the manifest names a source and its size, so the
    // path is pointed at a copy on disk.
    fatSource.path = fatImage.string();
    WorkerControl control;
    const RecoverySummary summary = RecoverVolume(fatScan.model, fatSource, out.path(), control);
    // A name that is taken gets "-2" before its extension, and the earlier manifest is neither
    // replaced nor added to.
    EXPECT_EQ(summary.manifest, out.path() / "recovery-manifest-2.csv");
    EXPECT_EQ(ReadFile(out.path() / "recovery-manifest.csv"), "earlier\n");
    const auto rows = CheckManifest(summary.manifest, fatImage.string(), fs::file_size(fatImage));
    // Four files; the folder "docs" has no row of its own and shows only in the path of the file
    // inside it.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.at("a,\"b\".txt")[3], "a,\"b\".txt");
    EXPECT_EQ(rows.at("two\nlines")[7], "no");
    EXPECT_EQ(rows.at("cut.bin")[7], "yes");
    EXPECT_EQ(rows.at("docs/inner.bin")[3], "docs/inner.bin");

    // NTFS: holes in the middle and past the initialized size are zeros in the hash.
    NtfsImage ntfs(Ntfs4K());
    const std::uint64_t c = ntfs.FirstDataCluster();
    Stamp(ntfs, c);
    // 33 clusters with data only in the seventeenth. The initialized size, 17 * 4096, ends with
    // that cluster.
    const Extent runs[] = {Hole(16), {1, c}, Hole(16)};
    ntfs.PutRecord(20,
                   ntfs.NewRecord().Flags(0).FileName(u"sparse.bin").Add(WithInitializedSize(
                       NonResidentAttribute(ntfs_type::kData, runs, 33 * 4096 - 10, 4096), 17 * 4096)),
                   false);
    // This replaces the FAT image of the same name, which is no longer needed: its manifest has
    // been checked above.
    const fs::path ntfsImage = WriteImage(images.path(), ntfs.Data());
    const NtfsScan ntfsScan(ntfs.Source());
    TempDir ntfsOut;
    RecoverySource ntfsSource = ntfsScan.Recovery();
    ntfsSource.path = ntfsImage.string();
    const RecoverySummary ntfsSummary = RecoverVolume(ntfsScan.model, ntfsSource, ntfsOut.path(), control);
    EXPECT_EQ(ntfsSummary.manifest, ntfsOut.path() / "recovery-manifest.csv");
    const auto ntfsRows = CheckManifest(ntfsSummary.manifest, ntfsImage.string(), fs::file_size(ntfsImage));
    ASSERT_EQ(ntfsRows.count("sparse.bin"), 1u);
    // The size in the manifest is the file's length with its holes, not the 4096 bytes that were
    // stored.
    EXPECT_EQ(ntfsRows.at("sparse.bin")[4], std::to_string(33 * 4096 - 10));
}

TEST(RecoverManifest, AStoppedRecoveryListsWhatItWrote)
{
    // Three files; the stop comes while the second one's first piece is read.
    FatImage image(Fat4K(FatKind::Fat16));
    for (const std::uint32_t c : {10u, 30u, 50u, 40u})
        Stamp(image, c);
    image.Chain({10});
    image.Chain({30, 50}); // two pieces: the stop is seen between them
    image.Chain({40});
    image.Root()
        .AddLong(u"first.bin", FatFile("FIRST   BIN", 10, 4096, false))
        .AddLong(u"second.bin", FatFile("SECOND  BIN", 30, 2 * 4096, false))
        .AddLong(u"third.bin", FatFile("THIRD   BIN", 40, 4096, false));
    const FatScan scan(image.Source());
    WorkerControl control;
    // Cluster 30 is where second.bin begins, so first.bin is finished by then.
    RecoverySource stopping = test::Opened(
        std::make_shared<StopAtOffset>(image.Source(), control, image.ClusterOffset(30)), FileSystemType::FAT16);
    TempDir images;
    stopping.path = WriteImage(images.path(), image.Bytes()).string();
    TempDir out;
    const RecoverySummary summary = RecoverVolume(scan.model, stopping, out.path(), control);
    EXPECT_EQ(summary.end, RecoverySummary::End::Stopped);
    const auto rows = CheckManifest(summary.manifest, stopping.path, image.Bytes().size());
    // The file cut short has a row and third.bin, which was not begun, has none.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.at("first.bin")[7], "no");
    // The row keeps the name on the volume as its key and gives the name on disk with the ending
    // that marks it as cut, so both can be found.
    EXPECT_EQ(rows.at("second.bin")[3], "second.bin.partial");
    EXPECT_EQ(rows.at("second.bin")[7], "yes");
}

namespace {

// NTFS files whose holes of 256 GiB take minutes to hash for the manifest: sparse.bin, a
// cluster, the hole and a cluster; then lead.bin, the hole and a cluster.
struct HoleBetweenClusters {
    // 256 GiB make 67108864 clusters. They cost nothing to store as a hole, but the hash has to
    // run over each zero byte.
    static constexpr std::uint64_t kHoleClusters = (256ull << 30) / 4096;
    NtfsImage image{Ntfs4K()};
    // Uses image, so it has to be declared after it: members are initialised in that order.
    std::uint64_t first = image.FirstDataCluster();

    HoleBetweenClusters()
    {
        Stamp(image, first);
        Stamp(image, first + 1);
        const Extent runs[] = {{1, first}, Hole(kHoleClusters), {1, first + 1}};
        image.PutRecord(20, image.NewRecord().Flags(0).FileName(u"sparse.bin").NonResidentData(runs, (kHoleClusters + 2) * 4096, 4096),
                        false);
        // Begins with the hole, so nothing of lead.bin is on the disk before its long run of
        // zeros.
        const Extent lead[] = {Hole(kHoleClusters), {1, first + 1}};
        image.PutRecord(21, image.NewRecord().Flags(0).FileName(u"lead.bin").NonResidentData(lead, (kHoleClusters + 1) * 4096, 4096),
                        false);
    }
};

} // namespace

TEST(RecoverManifest, AStopEndsTheHashOfAHoleAndKeepsWhatWasHashed)
{
    // The stop comes as the last cluster is read, with the hole before it still to be hashed.
    HoleBetweenClusters volume;
    const NtfsScan scan(volume.image.Source());
    WorkerControl control;
    RecoverySource stopping = test::Opened(
        std::make_shared<StopAtOffset>(volume.image.Source(), control, volume.image.ClusterOffset(volume.first + 1)),
        FileSystemType::NTFS);
    TempDir images;
    stopping.path = WriteImage(images.path(), volume.image.Data()).string();
    TempDir out;
    const RecoverySummary summary = RecoverVolume(scan.model, stopping, out.path(), control);
    EXPECT_EQ(summary.end, RecoverySummary::End::Stopped);
    // Fatal on purpose: CheckManifest would otherwise go on to read a file of 256 GiB into memory.
    ASSERT_FALSE(fs::exists(out.path() / "sparse.bin")) << "the file was finished after the stop";
    // The partial file ends before the hole, at the 4096 bytes already hashed. Its length is
    // checked before its contents are read, for the same reason as above.
    ASSERT_EQ(Measure(out.path() / "sparse.bin.partial").size, 4096u);
    EXPECT_TRUE(ReadFile(out.path() / "sparse.bin.partial") == Stamped(volume.first));
    const auto rows = CheckManifest(summary.manifest, stopping.path, volume.image.Data().size());
    ASSERT_EQ(rows.count("sparse.bin"), 1u);
    // The stop leaves a row that can be checked: CheckManifest has already compared its hash with
    // the one cluster that was kept.
    EXPECT_EQ(rows.at("sparse.bin")[3], "sparse.bin.partial");
}

TEST(RecoverWriteErrors, AFileLongerThanTheOutputTakesFailsBeforeItsHolesAreHashed)
{
    HoleBetweenClusters volume;
    const NtfsScan scan(volume.image.Source());
    TempDir images;
    RecoverySource source = scan.Recovery();
    source.path = WriteImage(images.path(), volume.image.Data()).string();
    TempDir out;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < (1u << 20))
        GTEST_SKIP() << "the file size limit is already below what the test needs";
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // 1 MiB leaves room for the volume's own files and the manifest, but not for the length of
    // either sparse file.
    limited.rlim_cur = 1u << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    WorkerControl control;
    // The length has to be tried before any hashing. Were the holes hashed first, the run would
    // take minutes for files that cannot be written anyway.
    const RecoverySummary summary = RecoverVolume(scan.model, source, out.path(), control);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    // The volume's own small files ($MFT, $Bitmap) are written; the long ones leave nothing.
    EXPECT_EQ(summary.failed, 2u) << Problems(summary);
    // Both in the order of their records. sparse.bin begins with a real cluster and still leaves
    // nothing, so it was refused before its first byte was kept.
    EXPECT_EQ(Problems(summary),
              (out.path() / "sparse.bin").string() + ": " + std::strerror(EFBIG) + "; nothing of it was kept\n" +
                  (out.path() / "lead.bin").string() + ": " + std::strerror(EFBIG) + "; nothing of it was kept\n");
    EXPECT_EQ(Names(Tree(out.path())), (std::vector<std::string>{"$Bitmap", "$MFT", "recovery-manifest.csv"}));
}

TEST(RecoverOutput, AsRootAnotherUsersLinkAsTheOutputFolderIsRefused)
{
    // Run as root without SUDO_UID the invoking user is root: a link of uid 54002 is not
    // followed, with or without a manifest to write first.
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of other users are made as root";
    TwoFiles volume;
    const FatScan scan(volume.image.Source());
    TempDir dir;
    fs::create_directory(dir.path() / "victim");
    fs::create_directory_symlink(dir.path() / "victim", dir.path() / "out");
    // The link itself changes hands; the folder behind it still belongs to root.
    ASSERT_EQ(::lchown((dir.path() / "out").c_str(), 54002, 54002), 0);
    // The manifest, when there is one, is also created in the output folder, so the refusal is
    // asked for on both ways into it.
    for (const bool manifest : {true, false}) {
        SCOPED_TRACE(manifest ? "with a manifest" : "without a manifest");
        NoQuestions none;
        WorkerControl control;
        RecoveryJob job(scan.model, scan.Recovery(), control, none);
        job.output = dir.path() / "out";
        job.manifest = manifest;
        job.choices.push_back(RecoveryJob::Choice{scan.Root().handle, {}, {}, {}});
        RecoverySummary summary;
        std::string error;
        // This is a failure of the whole run and not of a file: the output folder was never
        // opened, so the reason comes in error and not in the summary.
        EXPECT_FALSE(job.Run(summary, error));
        EXPECT_NE(error.find("a symbolic link that belongs to another user (uid 54002)"), std::string::npos) << error;
        // Checked in both passes: neither a manifest nor a recovered file may have gone through
        // the link.
        EXPECT_TRUE(fs::is_empty(dir.path() / "victim"));
    }
}
