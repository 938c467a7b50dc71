#include "recover/recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "fat/fat32.h"
#include "ntfs/compressed_reader.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_volume.h"
#include "util/text.h"

namespace quendel {

namespace {

constexpr std::size_t kCopyBytes = 1 << 20; // data are copied in pieces of up to 1 MiB
// The initialized size of a non-resident attribute: bytes past it read as zeros.
constexpr std::size_t kInitializedSize = 0x38;

} // namespace

// One target file being written.
struct TThreadRecover::Target {
    int fd = -1;
    std::filesystem::path path;
    std::uint64_t size = 0;    // bytes the file must have
    std::uint64_t written = 0;
    bool damaged = false;      // some bytes could not be read and were written as zeros
    bool stopped = false;      // a stop came before the last byte
    std::string error;         // a write failed: the system's message

    bool Write(std::span<const std::byte> bytes)
    {
        if (!error.empty())
            return false;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = std::strerror(n < 0 ? errno : ENOSPC);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        written += bytes.size();
        return true;
    }
};

TThreadRecover::TThreadRecover(const ResultsModel& model, RecoverySource source, WorkerControl& control,
                               BrokenNameQuestion& question, RecoveryObserver* observer)
    : model_(model), source_(std::move(source)), control_(control), question_(question), observer_(observer),
      owner_(OutputOwner::FromEnvironment())
{
}

TThreadRecover::~TThreadRecover() = default;

void TThreadRecover::Status(const std::string& text)
{
    if (observer_ != nullptr)
        observer_->StatusText(text);
}

bool TThreadRecover::Execute(std::string& error)
{
    broken_ = BrokenNameState{};
    if (source_.fileSystem == FileSystemType::NTFS) {
        ntfs_ = ntfs::NTFSVolume::Open(source_.volume, error);
        if (!ntfs_)
            return false;
    } else {
        fat_ = TFAT32::Create(source_.volume, 0, error);
        if (!fat_)
            return false;
    }
    auto folder = OutputFolder::Open(RecoverPath, owner_, error);
    if (!folder)
        return false;
    for (const std::string& level : RecoverSubfolders) {
        folder = folder->Subfolder(level, error);
        if (!folder)
            return false;
    }
    buffer_.resize(kCopyBytes);

    for (const FileHandle file : FilesToRecover) {
        if (control_.StopRequested())
            break;
        RecoverFile(model_.FileData(file).ToFileInfo(), *folder);
    }
    for (const FolderHandle node : FoldersToRecover) {
        if (control_.StopRequested())
            break;
        RecoverFolder(*folder, node, RecoverAll);
    }
    ntfs_.reset();
    return true;
}

bool TThreadRecover::ResolveName(const std::string& scanName, std::string& name)
{
    name = scanName;
    if (name.empty() || name[0] != '?')
        return true;
    AskBrokenName(broken_, name, question_);
    if (broken_.SkipCurrent)
        return false;
    if (name != scanName)
        ++summary_.renamed;
    return true;
}

std::unique_ptr<OutputFolder> TThreadRecover::FolderFor(OutputFolder& parent, FolderHandle node, bool& same)
{
    same = false;
    std::string name;
    if (!ResolveName(std::string(model_.Text(node)), name)) {
        ++summary_.skipped;
        return nullptr;
    }
    // The top-level "." is the volume's root: its contents land in the folder itself.
    if (model_.IsRoot(node)) {
        same = true;
        return nullptr;
    }
    std::string error;
    std::unique_ptr<OutputFolder> own = parent.Subfolder(name, error);
    if (!own) {
        ++summary_.failed;
        summary_.problems.push_back((parent.Path() / SafeComponent(name)).string() + ": " + error);
        return nullptr;
    }
    if (own->Path().filename() != name)
        ++summary_.renamed;
    return own;
}

void TThreadRecover::RecoverFolder(OutputFolder& parent, FolderHandle top, bool all)
{
    // Depth first with an explicit stack, so the depth of the scanned tree never reaches the
    // call stack: each level holds its output folder and the next subfolder to visit.
    struct Level {
        FolderHandle node;
        std::unique_ptr<OutputFolder> own;
        OutputFolder* folder;
        std::size_t nextChild;
    };
    std::vector<Level> stack;
    const auto enter = [&](OutputFolder& into, FolderHandle node) {
        bool same = false;
        std::unique_ptr<OutputFolder> own = FolderFor(into, node, same);
        OutputFolder* folder = same ? &into : own.get();
        if (folder == nullptr)
            return;
        for (FileHandle file = model_.FirstFile(node); file != kNoFile; file = model_.NextFile(file)) {
            if (control_.StopRequested())
                return;
            if (all || model_.FileDeleted(file))
                RecoverFile(model_.FileData(file).ToFileInfo(), *folder);
            else
                Status("Recover \"" + std::string(model_.FileName(file)) + "\"");
        }
        stack.push_back(Level{node, std::move(own), folder, 0});
    };
    enter(parent, top);
    while (!stack.empty()) {
        if (control_.StopRequested())
            return;
        Level& level = stack.back();
        if (level.nextChild == model_.ChildCount(level.node)) {
            stack.pop_back();
            continue;
        }
        const FolderHandle child = model_.Child(level.node, level.nextChild++);
        if (all || model_.Deleted(child) || model_.HasDeleted(child))
            enter(*level.folder, child);
    }
}

void TThreadRecover::RecoverFile(const TFileInfo& file, OutputFolder& folder)
{
    Status("Recover \"" + file.Name + "\"");
    std::string name;
    if (!ResolveName(file.Name, name)) {
        ++summary_.skipped;
        Status("Recover...");
        return;
    }

    // On NTFS the record must still describe the file the scan saw, or nothing is written.
    std::vector<std::byte> record;
    ntfs::AttributeFinder finder(ntfs_.get(), file.Id);
    ntfs::Attribute data;
    if (source_.fileSystem == FileSystemType::NTFS) {
        bool matches = false;
        if (ntfs_->ReadMFTRecord(file.Id, record) && ntfs::HasFileSignature(ByteView(record))) {
            for (unsigned k = 1;; ++k) {
                const ntfs::Attribute fileName = finder.Find(ByteView(record), ntfs::attribute::kFileName, k);
                if (!fileName.Valid())
                    break;
                const ByteView value = fileName.Value();
                const unsigned length = value.U8(ntfs::filename::kNameLength);
                if (!value.Fits(ntfs::filename::kName, 2 * static_cast<std::size_t>(length)))
                    continue;
                std::vector<std::uint16_t> units(length);
                for (unsigned u = 0; u < length; ++u)
                    units[u] = value.U16(ntfs::filename::kName + 2 * u);
                if (Utf16ToUtf8(units) == file.Name) {
                    matches = true;
                    break;
                }
            }
            if (matches)
                data = finder.Find(ByteView(record), ntfs::attribute::kData, 1);
        }
        if (!matches || !data.Valid()) {
            ++summary_.skipped;
            summary_.problems.push_back((folder.Path() / SafeComponent(name)).string() +
                                        (matches ? ": skipped, it holds no data" : ": skipped, its record now holds another file"));
            Status("Recover...");
            return;
        }
    }

    Target target;
    std::string usedName;
    bool renamed = false;
    target.fd = folder.CreateFile(name, usedName, renamed, target.error);
    target.path = folder.Path() / (usedName.empty() ? SafeComponent(name) : usedName);
    if (target.fd < 0) {
        ++summary_.failed;
        summary_.problems.push_back(target.path.string() + ": " + target.error);
        Status("Recover...");
        return;
    }
    if (renamed || SafeComponent(name) != name)
        ++summary_.renamed;

    control_.SetProgress(0);
    if (source_.fileSystem == FileSystemType::NTFS)
        CopyNTFSData(ntfs::CollectDataRuns(ByteView(record), file.Id, finder, ntfs_.get()), target);
    else
        CopyFATFile(file, target);
    control_.SetProgress(0);
    Finish(target);
    Status("Recover...");
}

void TThreadRecover::Finish(Target& target)
{
    if (::close(target.fd) != 0 && target.error.empty())
        target.error = std::strerror(errno);
    summary_.bytes += target.written;
    if (target.stopped && target.error.empty())
        target.error = "stopped before its end";
    if (!target.error.empty()) {
        ++summary_.failed;
        summary_.problems.push_back(target.path.string() + ": " + target.error);
    } else if (target.damaged) {
        ++summary_.damaged;
        summary_.problems.push_back(target.path.string() + ": damaged, unreadable parts written as zeros");
    } else {
        ++summary_.recovered;
    }
}

namespace {

int Percent(std::uint64_t done, std::uint64_t total)
{
    return total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(100, (done * 100 + total / 2) / total));
}

} // namespace

void TThreadRecover::CopyFATFile(const TFileInfo& file, Target& target)
{
    TFAT32& fat = *fat_;
    const std::uint64_t clusterSize = fat.ClusterSize();
    target.size = static_cast<std::uint64_t>(std::max<std::int64_t>(file.Size, 0));
    // A deleted file's chain is gone: its clusters are taken as consecutive from the first.
    // A live file follows its chain. Both are copied in runs of consecutive clusters.
    // A chain that comes back to a cluster it has passed is damaged: the clusters of a live
    // file are marked as they are taken, and the marks cleared when the file is done.
    const bool live = !file.Deleted;
    if (live && visited_.size() != static_cast<std::size_t>(fat.MaxCluster()) + 1)
        visited_.assign(static_cast<std::size_t>(fat.MaxCluster()) + 1, false);
    struct Marks {
        std::vector<bool>& visited;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
        ~Marks()
        {
            for (const auto& [first, count] : runs)
                std::fill_n(visited.begin() + first, count, false);
        }
    } marks{visited_, {}};
    const auto passed = [&](std::uint32_t c) { return live && visited_[c]; };

    std::uint32_t cluster = file.Id;
    std::uint64_t chainSteps = 0;
    while (target.written < target.size && target.error.empty()) {
        if (control_.StopRequested()) {
            target.stopped = true;
            return;
        }
        if (!fat.IsValidCluster(cluster) || chainSteps >= fat.ClusterCount() || passed(cluster)) {
            target.damaged = true; // the data run past the volume, the chain ended early or looped
            break;
        }
        std::uint32_t run = 1;
        const std::uint64_t maxRun = std::max<std::uint64_t>(1, buffer_.size() / clusterSize);
        std::uint32_t next = 0;
        while (true) {
            next = file.Deleted ? cluster + run : fat.GetFATEntry(cluster + run - 1);
            const std::uint64_t runBytes = static_cast<std::uint64_t>(run) * clusterSize;
            if (run >= maxRun || runBytes >= target.size - target.written || next != cluster + run ||
                !fat.IsValidCluster(next) || passed(next))
                break;
            ++run;
        }
        if (live) {
            std::fill_n(visited_.begin() + cluster, run, true);
            marks.runs.emplace_back(cluster, run);
        }
        chainSteps += run;
        const std::uint64_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(run) * clusterSize,
                                                           target.size - target.written);
        const std::uint64_t sector =
            static_cast<std::uint64_t>(cluster - 2) * fat.SectorsPerCluster() + fat.FirstDataSector();
        const std::span<std::byte> clusters(buffer_.data(), static_cast<std::size_t>(run * clusterSize));
        if (fat.ReadSectors(run * fat.SectorsPerCluster(), clusters, sector))
            target.damaged = true; // the bytes that did not arrive are zero
        const std::span<std::byte> piece = clusters.first(static_cast<std::size_t>(want));
        if (!target.Write(piece))
            return;
        control_.SetProgress(Percent(target.written, target.size));
        if (!file.Deleted && fat.IsEndOfChain(next))
            break;
        cluster = next;
    }
    if (target.written < target.size && target.error.empty()) {
        // What could not be found is written as zeros, so the file keeps its size.
        target.damaged = true;
        std::fill(buffer_.begin(), buffer_.end(), std::byte{0});
        while (target.written < target.size) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), target.size - target.written));
            if (!target.Write(std::span(buffer_.data(), n)))
                return;
        }
    }
}

void TThreadRecover::CopyNTFSData(const ntfs::DataRuns& extents, Target& target)
{
    const ntfs::Attribute& data = extents.first;
    target.size = data.DataSize();
    if (!data.NonResident()) {
        const ByteView value = data.Value();
        if (value.size() < target.size)
            target.damaged = true;
        target.Write(value.span().first(std::min<std::size_t>(value.size(), static_cast<std::size_t>(target.size))));
        return;
    }
    const ntfs::RunList& list = extents.list;
    if (data.FirstVCN() != 0 || !extents.complete)
        target.damaged = true;
    // Clusters past the volume's end are not the file's, even when the source goes on there
    // (a partition followed by another): a run is cut at the end, what it lost is unmapped.
    std::vector<ntfs::Run> runs = list.runs;
    const std::uint64_t totalClusters = ntfs_->TotalClusters();
    for (ntfs::Run& run : runs) {
        if (!run.sparse && run.lcn < totalClusters && run.length > totalClusters - run.lcn) {
            run.length = totalClusters - run.lcn;
            target.damaged = true;
        }
    }
    // The value as a byte stream over the runs: sparse runs and bytes past the initialized
    // size read as zeros, unmapped or unreadable parts are written as zeros and mark the
    // file damaged.
    const ByteView header = data.Bytes();
    const std::uint64_t initialized =
        header.Fits(kInitializedSize, 8) ? std::min(header.U64(kInitializedSize), target.size) : target.size;
    const std::uint64_t clusterSize = ntfs_->ClusterSize();
    const std::uint64_t mapped = list.runs.empty() ? 0 : (list.runs.back().vcn + list.runs.back().length) * clusterSize;
    if (mapped < initialized || list.damaged)
        target.damaged = true;
    // A compressed value is read through its units' decoder (which keeps the last unit).
    std::unique_ptr<ntfs::CompressedReader> compressed;
    if (data.Compressed())
        compressed = std::make_unique<ntfs::CompressedReader>(*ntfs_, data, runs);
    while (target.written < target.size && target.error.empty()) {
        if (control_.StopRequested()) {
            target.stopped = true;
            return;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), target.size - target.written));
        const std::span<std::byte> piece(buffer_.data(), n);
        const std::size_t readable =
            target.written >= initialized ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, initialized - target.written));
        if (readable != 0) {
            const std::span<std::byte> part = piece.first(readable);
            if (!(compressed ? compressed->Read(target.written, part) : ntfs_->ReadRunBytes(runs, target.written, part)))
                target.damaged = true;
        }
        std::fill(piece.begin() + static_cast<std::ptrdiff_t>(readable), piece.end(), std::byte{0});
        if (!target.Write(piece))
            return;
        control_.SetProgress(Percent(target.written, target.size));
    }
}

} // namespace quendel
