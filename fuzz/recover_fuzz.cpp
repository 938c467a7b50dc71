// libFuzzer target: a scan of a crafted volume, then the recovery of everything it found.
//
// The first byte chooses the reader (odd: NTFS, even: FAT, whose type the boot sector then
// names); the rest is the volume. The scan job scans it (judging on) into a results model
// through a sink that checks every entry, bounded in entries. Then the recovery worker copies
// every top-level folder with all it holds (live files too) into a fresh folder on a tmpfs,
// answering every broken name with a new name, some of them hostile ("..", "../x", "").
//
// Checks, after Execute has returned true:
//   - nothing was written beside the output folder, and the output holds folders and regular
//     files only (no symbolic link, no device, no pipe);
//   - the files hold at least the bytes the summary counts (it leaves out the holes), and no
//     file is larger than the largest size an entry claims, nor all of them together than all
//     claims;
//   - with QUENDEL_FUZZ_BOUNDED_OUTPUT defined: what a file's output holds never exceeds the
//     bytes of its clusters inside the volume (FAT: the clusters from its first to the
//     volume's end, or a live file's chain, which holds no more than all the clusters; NTFS:
//     the clusters its runs map inside the volume, plus its sparse ranges up to its
//     allocated size), checked on the allocated blocks of the files, less a block each for
//     rounding, against the sum of those bounds; and no file is longer than its runs reach
//     (where they place its last mapped cluster, or a sparse run up to the allocated size),
//     the largest against the largest reach and their sum against the sum.
//
// QUENDEL_FUZZ_VERBOSE set prints a line per file on its allowance and one per input on what
// it recovered.
//
// The output folder is taken from QUENDEL_FUZZ_OUTPUT when set, else /dev/shm when it is a
// tmpfs with room, else $TMPDIR or /tmp. An input is only recovered when what the recovery
// may write stays within kOutputBudget (16 MiB), no file more than kFileCap (1 MiB), and the
// model holds at most kMaxFiles files: without the bounded-output switch "may write" is what
// the entries claim (a recovery that writes a missing cluster as zeros up to the claimed size
// would make a tiny volume whose entries claim 4 GiB write gigabytes); with it, the bound
// above. Whatever the recovery does, a file size limit set around it caps every file at
// kFileCap, so an input never writes more than kMaxFiles × kFileCap.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fat/fat32.h"
#include "fat/fat_volume.h"
#include "fuzz_support.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs/ntfs_volume_impl.h"
#include "recover/recovery.h"
#include "results/results_model.h"
#include "scan/scan_job.h"

using namespace quendel;
using namespace quendel::fuzz;
namespace fs = std::filesystem;

namespace {

// Entries a scan may hand over before it is asked to stop (a batch may go past it).
constexpr std::uint64_t kMaxEntries = 500;
// The most an input's recovery may write, and the most one file of it may; an input that
// could write more, or whose model holds more than kMaxFiles files, is scanned only.
constexpr std::uint64_t kOutputBudget = 16u << 20;
constexpr std::uint64_t kFileCap = 1u << 20;
constexpr std::size_t kMaxFiles = 768;
// What a tmpfs must have free to be used for the output.
constexpr std::uint64_t kTmpfsRoom = 256u << 20;
constexpr long kTmpfsMagic = 0x01021994;

std::uint64_t AddSat(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t MulSat(std::uint64_t a, std::uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// ---- Where the output goes

fs::path processFolder; // made once per process, removed at exit
bool verbose = false;   // QUENDEL_FUZZ_VERBOSE: what each input recovered, and why

bool RoomyTmpfs(const char* path)
{
    struct statfs info {};
    return ::statfs(path, &info) == 0 && info.f_type == kTmpfsMagic &&
           static_cast<std::uint64_t>(info.f_bavail) * info.f_bsize >= kTmpfsRoom && ::access(path, W_OK) == 0;
}

fs::path OutputBase()
{
    if (const char* chosen = std::getenv("QUENDEL_FUZZ_OUTPUT"); chosen != nullptr && *chosen != '\0')
        return chosen;
    if (RoomyTmpfs("/dev/shm"))
        return "/dev/shm";
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0')
        return tmp;
    return "/tmp";
}

void RemoveProcessFolder()
{
    std::error_code ignored;
    fs::remove_all(processFolder, ignored);
}

// Require for the checks of the output, which leave nothing behind when one fails.
void Expect(bool holds, const char* what)
{
    if (!holds)
        RemoveProcessFolder();
    Require(holds, what);
}

// The names a folder holds, without "." and "..".
std::vector<std::string> Names(int folderFd)
{
    std::vector<std::string> names;
    const int fd = ::dup(folderFd);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    Require(dir != nullptr, "an output folder cannot be listed");
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// What the output holds.
struct Tally {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t other = 0; // symbolic links, devices, pipes, sockets
    std::uint64_t bytes = 0; // apparent sizes
    std::uint64_t allocated = 0;
    std::uint64_t rounding = 0; // a block of each file: what allocation may add to its size
    std::uint64_t largest = 0;
};

// Counts and removes everything beneath a folder, depth first. One descriptor is open at a
// time (a level is left through ".." once it is empty, which holds as nothing beneath is a
// link), and no path is ever built, so any depth and any length of names is walked.
Tally SweepFolder(int rootFd)
{
    Tally tally;
    struct Level {
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    int fd = ::dup(rootFd);
    Require(fd >= 0, "the output folder cannot be opened");
    std::vector<Level> levels;
    levels.push_back({Names(fd)});
    while (true) {
        Level& level = levels.back();
        if (level.next == level.names.size()) {
            levels.pop_back();
            if (levels.empty())
                break;
            const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            Require(up >= 0, "an output folder's parent cannot be opened");
            ::close(fd);
            fd = up;
            const Level& parent = levels.back();
            Require(::unlinkat(fd, parent.names[parent.next - 1].c_str(), AT_REMOVEDIR) == 0,
                    "an output folder cannot be removed");
            continue;
        }
        const std::string& name = level.names[level.next++];
        struct stat info {};
        Require(::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0, "an output entry cannot be looked at");
        if (S_ISDIR(info.st_mode)) {
            ++tally.folders;
            const int down = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            Require(down >= 0, "an output folder cannot be opened");
            ::close(fd);
            fd = down;
            levels.push_back({Names(fd)});
            continue;
        }
        if (S_ISREG(info.st_mode)) {
            ++tally.files;
            const auto size = static_cast<std::uint64_t>(info.st_size);
            tally.bytes += size;
            tally.allocated += static_cast<std::uint64_t>(info.st_blocks) * 512;
            tally.rounding += static_cast<std::uint64_t>(info.st_blksize);
            tally.largest = std::max(tally.largest, size);
        } else {
            ++tally.other;
        }
        Require(::unlinkat(fd, name.c_str(), 0) == 0, "an output file cannot be removed");
    }
    ::close(fd);
    return tally;
}

bool HoldsOnly(const fs::path& folder, const std::string& name)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Require(fd >= 0, "a folder around the output cannot be opened");
    const std::vector<std::string> names = Names(fd);
    ::close(fd);
    return names.size() == 1 && names.front() == name;
}

// The hard cap on what a recovery writes, whatever it does: while it lives, no file of the
// process grows past kFileCap bytes (a write past it fails with EFBIG; SIGXFSZ is ignored),
// and with at most kMaxFiles files an input writes 768 MiB at the very most. A recovery that
// keeps to the budget never meets it. It holds for the libFuzzer log too when that is a file:
// scripts/fuzz.sh passes the log through a pipe, so a report from within the recovery is
// never cut off.
class FileSizeCap {
public:
    FileSizeCap()
    {
        // libFuzzer handles SIGXFSZ as a crash: while the cap holds, it is ignored.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        Require(::sigaction(SIGXFSZ, &ignore, &savedAction_) == 0 && ::getrlimit(RLIMIT_FSIZE, &saved_) == 0,
                "the file size limit cannot be read");
        rlimit capped = saved_;
        capped.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, kFileCap);
        Require(::setrlimit(RLIMIT_FSIZE, &capped) == 0, "the file size limit cannot be set");
    }
    ~FileSizeCap()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::sigaction(SIGXFSZ, &savedAction_, nullptr);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
    rlimit saved_{};
    struct sigaction savedAction_ {};
};

// ---- The scan

// Answers every broken name with a new one: the name with its "?" replaced, and in turn the
// names a careless answer could give ("..", a path upwards, nothing). The sixth answer also
// chooses a character for all later names, which are then not asked about.
class RenamingQuestion final : public BrokenNameQuestion {
public:
    BrokenNameAnswer Ask(const std::string& oldName) override
    {
        const std::string rest = oldName.empty() ? std::string() : oldName.substr(1);
        BrokenNameAnswer answer;
        answer.kind = BrokenNameAnswer::Kind::Rename;
        switch (asked_++ % 6) {
        case 0: answer.newName = "_" + rest; break;
        case 1: answer.newName = ".."; break;
        case 2: answer.newName = "../" + rest; break;
        case 3: answer.newName = ""; break;
        case 4: answer.newName = "."; break;
        default:
            answer.newName = "R" + rest;
            answer.replacement = "R";
            break;
        }
        return answer;
    }

private:
    unsigned asked_ = 0;
};

// What the recovery of one file may write: what it claims (today's recovery writes that much
// whatever the volume holds) and what the clusters it has inside the volume can give.
struct Allowance {
    std::uint64_t claimed = 0;
    std::uint64_t held = 0;  // bytes of data the volume holds of it, at most claimed
    std::uint64_t reach = 0; // the length it may have: its data where the runs place it, holes included
};

Allowance FATAllowance(const TFAT32& fat, const TFileInfo& file)
{
    Allowance allowance;
    allowance.claimed = static_cast<std::uint64_t>(std::max<std::int64_t>(file.Size, 0));
    std::uint64_t clusters = 0;
    if (fat.IsValidCluster(file.Id))
        clusters = file.Deleted ? std::uint64_t{fat.MaxCluster()} - file.Id + 1 : fat.ClusterCount();
    allowance.held = std::min(allowance.claimed, MulSat(clusters, fat.ClusterSize()));
    allowance.reach = allowance.held;
    return allowance;
}

// The record read as the recovery reads it; a record that does not hold the file any more
// makes the recovery write nothing, which any allowance covers.
Allowance NTFSAllowance(ntfs::NTFSVolume& volume, const TFileInfo& file)
{
    Allowance allowance;
    std::vector<std::byte> record;
    if (!volume.ReadMFTRecord(file.Id, record) || !ntfs::HasFileSignature(ByteView(record)))
        return allowance;
    ntfs::AttributeFinder finder(&volume, file.Id);
    // The file's own data, or the stream its entry names.
    const std::vector<std::uint16_t> stream =
        ntfs::StreamNamed(ByteView(record), finder, StreamNamePart(file.Name, file.StreamLength));
    if (file.StreamLength != 0 && stream.empty())
        return allowance;
    const ntfs::Attribute data = finder.FindNamed(ByteView(record), ntfs::attribute::kData, stream);
    if (!data.Valid())
        return allowance;
    allowance.claimed = data.DataSize();
    if (!data.NonResident()) {
        allowance.held = std::min<std::uint64_t>(allowance.claimed, data.Value().size());
        allowance.reach = allowance.held;
        return allowance;
    }
    const ntfs::DataRuns extents = ntfs::CollectDataRuns(ByteView(record), file.Id, finder, &volume, stream);
    const std::uint64_t total = volume.TotalClusters();
    std::uint64_t mapped = 0;
    std::uint64_t sparse = 0;
    std::uint64_t reach = 0;
    for (const ntfs::Run& run : extents.list.runs) {
        const std::uint64_t inVolume = run.sparse || run.lcn >= total ? run.length : std::min(run.length, total - run.lcn);
        const std::uint64_t end = MulSat(AddSat(run.vcn, inVolume), volume.ClusterSize());
        if (run.sparse) {
            sparse = AddSat(sparse, run.length);
            reach = std::max(reach, std::min(end, extents.first.AllocSize()));
        } else if (run.lcn < total) {
            mapped = AddSat(mapped, inVolume);
            reach = std::max(reach, end);
        }
    }
    const std::uint64_t held = AddSat(MulSat(mapped, volume.ClusterSize()),
                                      std::min(MulSat(sparse, volume.ClusterSize()), extents.first.AllocSize()));
    allowance.held = std::min(allowance.claimed, held);
    allowance.reach = std::min(allowance.claimed, std::max(held, reach));
    return allowance;
}

// The sums and the largest of the allowances of every file of the model: every file is
// recovered, as every top-level folder is, with everything beneath it.
struct Allowances {
    std::uint64_t claimed = 0;
    std::uint64_t largestClaim = 0;
    std::uint64_t held = 0;
    std::uint64_t largestHeld = 0;
    std::uint64_t reach = 0;
    std::uint64_t largestReach = 0;
    std::uint64_t heldPages = 0; // held, each file rounded up to whole pages: the budget
};

Allowances AllowancesOf(const ResultsModel& model, const RecoverySource& source)
{
    // On a reader of its own, as the recovery takes one.
    const std::unique_ptr<Volume> reader = source.volume->Reader();
    TFAT32* fat = nullptr;
    ntfs::NTFSVolume* ntfs = nullptr;
    if (auto* fatVolume = dynamic_cast<FatVolume*>(reader.get()))
        fat = &fatVolume->Fat();
    else if (auto* ntfsVolume = dynamic_cast<NtfsVolumeImpl*>(reader.get()))
        ntfs = &ntfsVolume->Ntfs();
    Require(fat != nullptr || ntfs != nullptr, "the reader of a scanned volume is of no file system");

    constexpr std::uint64_t kPage = 4096;
    Allowances sums;
    model.ForEachNode([&](FolderHandle node) {
        for (FileHandle handle = model.FirstFile(node); handle != kNoFile; handle = model.NextFile(handle)) {
            const TFileInfo file = model.FileData(handle).ToFileInfo();
            const Allowance one = fat != nullptr ? FATAllowance(*fat, file) : NTFSAllowance(*ntfs, file);
            if (verbose)
                std::fprintf(stderr, "file %u%s, %lld bytes: claims %llu, its clusters hold %llu\n", file.Id,
                             file.Deleted ? " (deleted)" : "", static_cast<long long>(file.Size),
                             static_cast<unsigned long long>(one.claimed), static_cast<unsigned long long>(one.held));
            sums.claimed = AddSat(sums.claimed, one.claimed);
            sums.largestClaim = std::max(sums.largestClaim, one.claimed);
            sums.held = AddSat(sums.held, one.held);
            sums.largestHeld = std::max(sums.largestHeld, one.held);
            sums.reach = AddSat(sums.reach, one.reach);
            sums.largestReach = std::max(sums.largestReach, one.reach);
            sums.heldPages = AddSat(sums.heldPages, MulSat(one.held / kPage + 1, kPage));
        }
    });
    return sums;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (OutputBase() / "quendel-recover_fuzz-XXXXXX").string();
    Require(::mkdtemp(pattern.data()) != nullptr, "no folder for the output can be made");
    processFolder = pattern;
    verbose = std::getenv("QUENDEL_FUZZ_VERBOSE") != nullptr;
    std::atexit(RemoveProcessFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    ScanJob::Target target;
    target.path = "fuzz";
    target.fileSystem = (data[0] & 1) != 0 ? FileSystemType::NTFS : FileSystemType::FAT32;
    ScanJob::Failure failure;
    const auto job = ScanJob::Open(DiskWith(AsBytes(data + 1, size - 1)), target, failure);
    if (!job)
        return 0;

    ResultsModel model;
    model.DeclareIdSpace(job->IdSpace());
    {
        ModelFeeder feeder(model);
        WorkerControl control;
        CheckingSink sink(control, kMaxEntries, &feeder);
        (void)job->Run(sink, control);
    }
    model.BuildIndexes();

    const RecoverySource source = job->ForRecovery();
    const Allowances allowed = AllowancesOf(model, source);
#ifdef QUENDEL_FUZZ_BOUNDED_OUTPUT
    const bool withinBudget = allowed.heldPages <= kOutputBudget && allowed.largestHeld <= kFileCap;
#else
    const bool withinBudget = allowed.claimed <= kOutputBudget && allowed.largestClaim <= kFileCap;
#endif
    if (!withinBudget || model.FileTotal() > kMaxFiles) {
        if (verbose)
            std::fprintf(stderr, "not recovered: the files claim %llu bytes, their clusters hold %llu\n",
                         static_cast<unsigned long long>(allowed.claimed), static_cast<unsigned long long>(allowed.held));
        return 0;
    }

    // The output folder lies two levels beneath the process's folder, each of which must
    // hold nothing else afterwards.
    const fs::path box = processFolder / "box";
    const fs::path output = box / "out";
    fs::create_directories(output);

    RenamingQuestion question;
    WorkerControl control;
    TThreadRecover worker(model, source, control, question);
    for (std::size_t i = 0; i < model.ChildCount(kNoFolder); ++i)
        worker.FoldersToRecover.push_back(model.Child(kNoFolder, i));
    worker.RecoverPath = output;
    worker.RecoverAll = true;
    std::string error;
    bool ran = false;
    {
        const FileSizeCap cap;
        ran = worker.Execute(error);
    }
    Require(ran, "a recovery from a volume the scan opened does not run");
    const RecoverySummary& summary = worker.Summary();

    Expect(HoldsOnly(processFolder, "box") && HoldsOnly(box, "out"), "a recovery wrote beside its output folder");
    const int outputFd = ::open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Expect(outputFd >= 0, "the output folder is gone");
    const Tally tally = SweepFolder(outputFd);
    ::close(outputFd);
    fs::remove(output);
    fs::remove(box);

    Expect(tally.other == 0, "a recovery made something other than folders and regular files");
    Expect(tally.files <= model.FileTotal() && tally.folders <= model.NodeCount(),
           "a recovery made more files or folders than the scan found");
    Expect(tally.files >= summary.recovered + summary.damaged, "a file the summary counts is missing");
    Expect(tally.largest <= allowed.largestClaim && tally.bytes <= allowed.claimed,
           "a recovery wrote more than the entries claim");
    Expect(summary.bytes <= tally.bytes, "the summary counts more bytes than the files hold");
#ifdef QUENDEL_FUZZ_BOUNDED_OUTPUT
    Expect(tally.largest <= allowed.largestReach && tally.bytes <= allowed.reach,
           "a recovery made files longer than their runs reach inside the volume");
    Expect(tally.allocated <= AddSat(allowed.held, tally.rounding),
           "a recovery took more blocks than the files' clusters hold");
#endif
    if (verbose)
        for (const std::string& problem : summary.problems)
            std::fprintf(stderr, "problem: %s\n", problem.c_str());
    if (verbose)
        std::fprintf(stderr,
                     "recovered %zu, damaged %zu, renamed %zu, skipped %zu, failed %zu: %llu files, %llu folders, "
                     "%llu bytes (%llu allocated); the files claim %llu bytes, their clusters hold %llu\n",
                     summary.recovered, summary.damaged, summary.renamed, summary.skipped, summary.failed,
                     static_cast<unsigned long long>(tally.files), static_cast<unsigned long long>(tally.folders),
                     static_cast<unsigned long long>(tally.bytes), static_cast<unsigned long long>(tally.allocated),
                     static_cast<unsigned long long>(allowed.claimed), static_cast<unsigned long long>(allowed.held));
    return 0;
}
