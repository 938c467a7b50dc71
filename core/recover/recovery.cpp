#include "recover/recovery.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "util/text.h"
#include "volume/data_sink.h"

namespace quendel {

namespace {

constexpr std::size_t kCopyBytes = 1 << 20; // data are copied in pieces of up to 1 MiB
// Blocks of the output that hold only zeros are left as holes; the size of a file system block.
constexpr std::size_t kHoleBlock = 4096;

// File systems that keep no holes, by their statfs type, and the largest file FAT holds.
constexpr decltype(statfs::f_type) kFatMagic = 0x4d44;
constexpr decltype(statfs::f_type) kExfatMagic = 0x2011BAB0;
constexpr std::uint64_t kFatLargestFile = 0xFFFFFFFFu;

bool AllZero(std::span<const std::byte> bytes)
{
    static const std::array<std::byte, kHoleBlock> zeros{};
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), zeros.size());
        if (std::memcmp(bytes.data(), zeros.data(), n) != 0)
            return false;
        bytes = bytes.subspan(n);
    }
    return true;
}

// How file systems refuse a name with a character they cannot store: the kernel's vfat and
// ntfs-3g with windows_names say EINVAL, fusefat EPERM, exfat-fuse ENOENT (in a folder that
// is there).
bool NameRefused(int error) { return error == EINVAL || error == EPERM || error == ENOENT || error == EILSEQ; }

constexpr struct timespec kOmit = {0, UTIME_OMIT};

// A stamp as futimens takes it: NTFS to its 100 ns, FAT's local time through the process's
// time zone; UTIME_OMIT for an empty stamp.
struct timespec ToTimespec(FileTime time)
{
    if (time.Empty())
        return kOmit;
    if (!time.IsFat()) {
        constexpr std::uint64_t kTicksPerSecond = 10'000'000;
        constexpr std::int64_t kUnixFromFileTimeSeconds = 11'644'473'600;
        struct timespec stamp{};
        stamp.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(time.Raw() / kTicksPerSecond) - kUnixFromFileTimeSeconds);
        stamp.tv_nsec = static_cast<long>(time.Raw() % kTicksPerSecond * 100);
        return stamp;
    }
    const std::optional<std::int64_t> seconds = time.UnixSeconds();
    if (!seconds || *seconds == -1)
        return kOmit;
    return timespec{static_cast<time_t>(*seconds), 0};
}

} // namespace

void RecoverySummary::Add(const RecoverySummary& other)
{
    recovered += other.recovered;
    damaged += other.damaged;
    renamed += other.renamed;
    skipped += other.skipped;
    failed += other.failed;
    notReached += other.notReached;
    bad += other.bad;
    bytes += other.bytes;
    if (end == End::Complete) {
        end = other.end;
        endReason = other.endReason;
    }
    problems.insert(problems.end(), other.problems.begin(), other.problems.end());
    badFiles.insert(badFiles.end(), other.badFiles.begin(), other.badFiles.end());
    if (timesNotSet == 0)
        timesError = other.timesError;
    timesNotSet += other.timesNotSet;
}

struct TThreadRecover::Times {
    struct timespec value[2] = {kOmit, kOmit}; // accessed, modified
};

// One output file being written. Bytes go to the file at its current length, with every
// block of zeros left as a hole, so sparse parts and unreadable parts (read as zeros) take
// no room; the length is set at the end.
struct TThreadRecover::Target final : DataSink {
    OutputFolder* folder = nullptr;
    WorkerControl* control = nullptr;
    std::string name; // the name it was created under
    int fd = -1;
    std::uint64_t dataEnd = 0;  // the end of the last bytes written: the file's length on the disk
    std::uint64_t written = 0;  // bytes that reached it
    std::uint64_t kept = 0;     // once settled: the length it is left with
    std::string error;          // the system's message of a write error
    BackgroundSha256* hash = nullptr; // with a manifest: the file's bytes as they reach it
    std::uint64_t hashed = 0;   // the bytes hashed so far, holes included
    bool begun = false;
    Times times;
    std::string volumePath;           // with a manifest: where it was on the volume
    std::uint8_t condition = kConditionNotJudged; // the scan's judgement of it
    std::string reason;

    std::filesystem::path Path() const { return folder->Path() / name; }

    // Appends bytes; false once a write has failed or a stop came.
    bool Put(std::span<const std::byte> bytes) override
    {
        if (!Begin())
            return false;
        while (!bytes.empty() && cut == Cut::None) {
            // Whole blocks of the file's own offsets are tested for zeros.
            const std::size_t intoBlock = static_cast<std::size_t>(end % kHoleBlock);
            std::size_t n = std::min(bytes.size(), kHoleBlock - intoBlock);
            if (AllZero(bytes.first(n))) {
                end += n;
                bytes = bytes.subspan(n);
                continue;
            }
            // Gather the following blocks up to the next block of zeros and write them at once.
            while (n < bytes.size()) {
                const std::size_t next = std::min(bytes.size() - n, kHoleBlock);
                if (AllZero(bytes.subspan(n, next)))
                    break;
                n += next;
            }
            if (!WriteAt(bytes.first(n)))
                return false;
            bytes = bytes.subspan(n);
        }
        return cut == Cut::None;
    }

    // Leaves n bytes of zeros as a hole (also once the file failed: the copy goes by end).
    void Skip(std::uint64_t n) override
    {
        Begin();
        end += n;
    }

    // Once the copy has ended: hashes the hole at the end of a whole file, then gives the
    // file the length it keeps (kept): the whole file; after a write error the bytes that
    // reached the disk; after a stop what was hashed (with a manifest) or copied. False when
    // that length cannot be set; the file is then cut at its last bytes.
    bool Settle()
    {
        if (cut == Cut::None)
            HashUpTo(end);
        const bool writeError = cut == Cut::WriteError || cut == Cut::OutputFull;
        kept = writeError || cut == Cut::NoData ? dataEnd : cut == Cut::Stopped && hash != nullptr ? hashed : end;
        if (kept == dataEnd || SetSize(kept))
            return !writeError;
        Failed(errno);
        kept = dataEnd;
        (void)::ftruncate(fd, static_cast<off_t>(kept));
        return false;
    }

    void Failed(int code)
    {
        cut = code == ENOSPC || code == EDQUOT ? Cut::OutputFull : Cut::WriteError;
        error = std::strerror(code);
    }

private:
    // A run of zeros is hashed this much at a time, the stop looked at between pieces: a hole
    // may be petabytes long.
    static constexpr std::uint64_t kZeroPiece = 16u << 20;

    // Before the first byte: a file longer than the output's file system takes fails here,
    // instead of after its holes were hashed and its bytes written. The length is tried with
    // ftruncate and given back at once, so that nothing of the full length is left under the
    // file's name if the program ends before the file is whole. A file of one piece needs no
    // trial: its first write tells. File systems that keep no holes (FAT, exFAT) would write
    // the whole length in zeros to try it: there only FAT's own limit is checked. One that
    // refuses to lengthen a file this way (fusefat) is tried by the writes alone.
    bool Begin()
    {
        if (begun)
            return cut == Cut::None;
        begun = true;
        if (length <= kCopyBytes)
            return true;
        if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            Failed(EFBIG);
            return false;
        }
        struct statfs place {};
        if (::fstatfs(fd, &place) == 0 && (place.f_type == kFatMagic || place.f_type == kExfatMagic)) {
            if (place.f_type == kFatMagic && length > kFatLargestFile) {
                Failed(EFBIG);
                return false;
            }
            return true;
        }
        if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
            if (errno != EFBIG)
                return true;
            Failed(EFBIG);
            return false;
        }
        if (::ftruncate(fd, 0) != 0) {
            Failed(errno);
            return false;
        }
        return true;
    }

    // Hashes the holes before offset as zeros. False when a stop came first: the file then
    // ends where the hash got to.
    bool HashUpTo(std::uint64_t offset)
    {
        if (hash == nullptr) {
            hashed = std::max(hashed, offset);
            return true;
        }
        while (hashed < offset) {
            control->PassPauseGate();
            if (control->StopRequested()) {
                cut = Cut::Stopped;
                end = hashed;
                return false;
            }
            const std::uint64_t n = std::min(offset - hashed, kZeroPiece);
            hash->UpdateZeros(n);
            hashed += n;
            if (showProgress && length != 0)
                control->SetProgress(static_cast<int>(std::min<std::uint64_t>(100, hashed / (length / 100 + 1))));
        }
        return true;
    }

    // Writes at the end; what a failed write got onto the disk still counts.
    bool WriteAt(std::span<const std::byte> bytes)
    {
        if (!HashUpTo(end))
            return false;
        while (!bytes.empty()) {
            const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(end));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                Failed(n < 0 ? errno : ENOSPC);
                return false;
            }
            written += static_cast<std::uint64_t>(n);
            if (hash != nullptr)
                hash->Update(bytes.first(static_cast<std::size_t>(n)));
            hashed += static_cast<std::uint64_t>(n);
            end += static_cast<std::uint64_t>(n);
            dataEnd = end;
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Sets the file's length. Where ftruncate may not lengthen a file (fusefat), a zero
    // written as its last byte does; errno tells why neither did.
    bool SetSize(std::uint64_t size)
    {
        if (::ftruncate(fd, static_cast<off_t>(size)) == 0)
            return true;
        if (size < dataEnd || (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS))
            return false;
        const std::byte zero{0};
        for (;;) {
            const ssize_t n = ::pwrite(fd, &zero, 1, static_cast<off_t>(size - 1));
            if (n == 1)
                return true;
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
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

void TThreadRecover::CheckStop()
{
    if (!Ended() && control_.StopRequested())
        summary_.end = RecoverySummary::End::Stopped;
}

bool TThreadRecover::Execute(std::string& error)
{
    broken_ = BrokenNameState{};
    volume_ = source_.volume->Reader();
    // A stop ends the retries of a failing read, which on a failing disk take seconds each.
    volume_->SetStopToken(control_.StopToken());
    // A run asked to stop before it began only counts what it would have written.
    CheckStop();
    std::unique_ptr<OutputFolder> folder;
    if (!Ended()) {
        folder = OutputFolder::Open(RecoverPath, owner_, error);
        if (!folder)
            return false;
        for (const std::string& level : RecoverSubfolders) {
            folder = folder->Subfolder(level, error);
            if (!folder)
                return false;
        }
    }
    buffer_.resize(kCopyBytes);
    if (Manifest != nullptr)
        hash_ = std::make_unique<BackgroundSha256>();

    // After a stop or a full output the rest is only counted.
    for (const FileHandle file : FilesToRecover) {
        if (folder == nullptr)
            ++summary_.notReached;
        else
            RecoverFile(model_.FileData(file).ToFileInfo(), model_.FolderOf(file), *folder);
    }
    for (const FolderHandle node : FoldersToRecover)
        RecoverFolder(folder.get(), node, RecoverAll);
    volume_.reset();
    return true;
}

bool TThreadRecover::ResolveName(const std::string& scanName, std::string& name)
{
    name = scanName;
    if (name.empty() || name[0] != '?')
        return true;
    AskBrokenName(broken_, name, question_);
    return !broken_.SkipCurrent;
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
    std::string used;
    bool renamed = false;
    std::unique_ptr<OutputFolder> own = parent.Subfolder(name, used, renamed, error);
    if (!own) {
        ++summary_.failed;
        summary_.problems.push_back((parent.Path() / SafeComponent(name)).string() + ": " + error);
        return nullptr;
    }
    if (renamed || name != model_.Text(node))
        ++summary_.renamed;
    return own;
}

void TThreadRecover::RecoverFolder(OutputFolder* parent, FolderHandle top, bool all)
{
    // Depth first with an explicit stack, so the depth of the scanned tree never reaches the
    // call stack: each level holds its output folder and the next subfolder to visit. Once
    // the run has ended, the walk goes on without a folder, counting what is left.
    struct Level {
        FolderHandle node;
        std::unique_ptr<OutputFolder> own;
        OutputFolder* folder;
        std::size_t nextChild;
    };
    std::vector<Level> stack;
    const auto enter = [&](OutputFolder* into, FolderHandle node) {
        std::unique_ptr<OutputFolder> own;
        OutputFolder* folder = nullptr;
        if (into != nullptr && !Ended()) {
            bool same = false;
            own = FolderFor(*into, node, same);
            folder = same ? into : own.get();
            if (folder == nullptr && !Ended())
                return; // skipped or not made: counted there
        }
        for (FileHandle file = model_.FirstFile(node); file != kNoFile; file = model_.NextFile(file)) {
            if (!all && !model_.FileDeleted(file))
                continue;
            if (folder == nullptr || Ended())
                ++summary_.notReached;
            else
                RecoverFile(model_.FileData(file).ToFileInfo(), node, *folder);
        }
        stack.push_back(Level{node, std::move(own), folder, 0});
    };
    enter(Ended() ? nullptr : parent, top);
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.nextChild == model_.ChildCount(level.node)) {
            // A folder made here gets its times once everything inside it is written.
            if (level.own) {
                Times times = FolderTimes(level.node);
                std::string error;
                if (!level.own->SetTimes(times.value, error))
                    TimesNotSet(level.own->Path(), error);
            }
            stack.pop_back();
            continue;
        }
        const FolderHandle child = model_.Child(level.node, level.nextChild++);
        if (all || model_.Deleted(child) || model_.HasDeleted(child))
            enter(Ended() ? nullptr : level.folder, child);
    }
}

void TThreadRecover::RecoverFile(const TFileInfo& file, FolderHandle where, OutputFolder& folder)
{
    CheckStop();
    if (Ended()) {
        ++summary_.notReached;
        return;
    }
    Status("Recover \"" + file.Name + "\"");
    std::string name;
    if (!ResolveName(file.Name, name)) {
        ++summary_.skipped;
        Status("Recover...");
        return;
    }
    const auto fail = [&](const std::string& why) {
        ++summary_.failed;
        summary_.problems.push_back((folder.Path() / SafeComponent(name)).string() + ": " + why);
        Status("Recover...");
    };

    // The volume must still hold the file the scan saw, or nothing is written.
    const LocatedData located = volume_->Locate(file, control_);
    switch (located.outcome) {
    case LocatedData::Outcome::Gone:
        ++summary_.skipped;
        summary_.problems.push_back((folder.Path() / SafeComponent(name)).string() + ": skipped, " + located.why);
        Status("Recover...");
        return;
    case LocatedData::Outcome::Unplaced: fail("not written, " + located.why); return;
    case LocatedData::Outcome::Found:
    case LocatedData::Outcome::Empty: break; // an empty one is written empty
    }

    Target target;
    bool renamed = name != file.Name;
    target.folder = &folder;
    target.control = &control_;
    target.fd = folder.CreateFile(name, target.name, renamed, target.error);
    if (target.fd < 0 && name.find(':') != std::string::npos && NameRefused(errno)) {
        // FAT, exFAT and NTFS under Windows' name rules take no ':' in a name, and a
        // stream's "FILE:STREAM" has one: it is written as "FILE_STREAM" there.
        std::string plain = name;
        std::replace(plain.begin(), plain.end(), ':', '_');
        target.fd = folder.CreateFile(plain, target.name, renamed, target.error);
    }
    if (target.fd < 0) {
        fail(target.error);
        return;
    }
    renamed = renamed || target.name != file.Name;
    target.times = FileTimes(file, *located.data);
    target.condition = file.Condition;
    target.reason = ManifestReason(file);
    if (Manifest != nullptr) {
        hash_->Reset();
        target.hash = hash_.get();
        target.volumePath = VolumePath(where, file.Name);
    }

    control_.SetProgress(0);
    if (located.outcome == LocatedData::Outcome::Found)
        located.data->Copy(target, buffer_, control_);
    control_.SetProgress(0);
    Finish(target, renamed);
    Status("Recover...");
}

void TThreadRecover::Finish(Target& target, bool renamed)
{
    if (target.Settle() && ::futimens(target.fd, target.times.value) != 0)
        TimesNotSet(target.Path(), std::strerror(errno));
    if (::close(target.fd) != 0 && target.cut == Target::Cut::None)
        target.Failed(errno);
    summary_.bytes += target.written;
    // The manifest's line of a file kept, under its name or as ".partial".
    const auto list = [&](const std::filesystem::path& path, std::uint64_t size) {
        if (Manifest == nullptr)
            return;
        ManifestLine line;
        line.volumePath = target.volumePath;
        line.output = path;
        line.size = size;
        line.condition = target.condition;
        line.reason = target.reason;
        line.damaged = target.cut != Target::Cut::None || !target.damage.empty();
        const std::string digest = target.hash->FinalHex();
        if (target.hashed == size)
            line.sha256 = digest;
        Manifest->Add(line);
    };
    if (target.cut == Target::Cut::None) {
        list(target.Path(), target.end);
        if (target.damage.empty()) {
            ++summary_.recovered;
        } else {
            ++summary_.damaged;
            summary_.problems.push_back(target.Path().string() + ": damaged, " + target.damage);
        }
        if (target.condition == kConditionBad) {
            ++summary_.bad;
            summary_.badFiles.push_back({target.Path(), target.reason});
        }
        if (renamed)
            ++summary_.renamed;
        return;
    }

    // Cut short: never left under its name looking whole.
    ++summary_.failed;
    std::string why;
    switch (target.cut) {
    case Target::Cut::NoData: why = "not written, " + target.damage; break;
    case Target::Cut::Stopped:
        why = "stopped before its end";
        summary_.end = RecoverySummary::End::Stopped;
        break;
    case Target::Cut::OutputFull:
        why = target.error;
        summary_.end = RecoverySummary::End::OutputFull;
        summary_.endReason = target.Path().string() + ": " + target.error;
        break;
    default: why = target.error; break;
    }
    const std::uint64_t kept = target.kept;
    if (kept == 0) {
        target.folder->RemoveFile(target.name);
        summary_.problems.push_back(target.Path().string() + ": " + why +
                                    (target.cut == Target::Cut::NoData ? "" : "; nothing of it was kept"));
        return;
    }
    std::string error;
    const std::string partial = target.folder->KeepAsPartial(target.name, error);
    list(target.folder->Path() / (partial.empty() ? target.name : partial), kept);
    const std::string what = " (" + ByteCountText(kept) + " of " + ByteCountText(target.length) + ")";
    if (partial.empty())
        summary_.problems.push_back(target.Path().string() + ": " + why + what + "; it could not be renamed: " + error);
    else
        summary_.problems.push_back(target.Path().string() + ": " + why + "; kept as " + partial + what);
}

void TThreadRecover::TimesNotSet(const std::filesystem::path& path, const std::string& error)
{
    if (summary_.timesNotSet++ == 0)
        summary_.timesError = path.string() + ": " + error;
}

std::string TThreadRecover::VolumePath(FolderHandle folder, std::string_view name)
{
    if (folder != pathFolder_) {
        // The names from the folder up to its top, the volume's root adding nothing.
        std::vector<std::string_view> names;
        for (FolderHandle at = folder; at != kNoFolder; at = model_.Parent(at))
            if (!model_.IsRoot(at))
                names.push_back(model_.Text(at));
        folderPath_.clear();
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            folderPath_ += *it;
            folderPath_ += '/';
        }
        pathFolder_ = folder;
    }
    return folderPath_ + std::string(name);
}

TThreadRecover::Times TThreadRecover::FileTimes(const TFileInfo& file, EntryData& data)
{
    Times times;
    times.value[0] = ToTimespec(data.Accessed());
    times.value[1] = ToTimespec(file.Modified);
    return times;
}

TThreadRecover::Times TThreadRecover::FolderTimes(FolderHandle folder)
{
    const TDirNode node = model_.Data(folder);
    Times times;
    times.value[0] = ToTimespec(volume_->FolderAccessed(node));
    times.value[1] = ToTimespec(node.Modified);
    return times;
}

} // namespace quendel
