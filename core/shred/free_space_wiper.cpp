#include "shred/free_space_wiper.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>


namespace quendel {

namespace {

// One fill file stays below FAT's 4 GiB limit and keeps removal quick.
constexpr std::uint64_t kFillFileBytes = 1ull << 30;
// A small file's content: more than fits in an NTFS file record, so that the record's data
// area is written through as far as it can hold.
constexpr std::size_t kTinyFileBytes = 1024;
// Enough small files for the file records of a large volume; a file system that takes more
// keeps its folders' slots and records, which hold no file content.
constexpr std::uint64_t kMostTinyFiles = 1u << 18;
// Small files in a row that took no byte before the small files end.
constexpr int kMostEmptyFiles = 64;

bool IsFull(int error) { return error == ENOSPC || error == EDQUOT; }

std::string SystemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::uint64_t FreeForUser(const std::filesystem::path& folder, std::uint64_t* allFree = nullptr)
{
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        return 0;
    if (allFree)
        *allFree = static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// The room this process may still fill: the superuser writes the reserved blocks too.
std::uint64_t FreeForThisWriter(const std::filesystem::path& folder)
{
    std::uint64_t all = 0;
    const std::uint64_t user = FreeForUser(folder, &all);
    return ::geteuid() == 0 ? all : user;
}

// Writes all of data, or as much as fits: the bytes written, or -1 on an error other than a
// full disk.
long WriteWhatFits(int fd, const std::uint8_t* data, std::size_t size)
{
    std::size_t chunk = size;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, std::min(chunk, size - done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && !IsFull(errno))
            return -1;
        if (chunk == 1)
            break;
        chunk /= 2;
    }
    return static_cast<long>(done);
}

// One pass over the free space, inside the wipe's own folder.
class Pass {
public:
    Pass(const std::filesystem::path& folder, std::uint8_t value, std::size_t blockSize, WorkerControl& control,
         const std::function<void(std::uint64_t)>& grown)
        : folder_(folder), buffer_(blockSize, value), control_(control), grown_(grown)
    {
    }

    // Returns an empty text, or why the pass failed; stopped tells whether a stop ended it.
    std::string Fill(bool& stopped)
    {
        std::size_t chunk = buffer_.size();
        int fd = -1;
        std::uint64_t inFile = 0;
        int files = 0;
        auto close = [&]() -> std::string {
            const int result = ::fdatasync(fd);
            const int error = errno;
            ::close(fd);
            fd = -1;
            inFile = 0;
            if (result != 0 && !IsFull(error))
                return SystemError("Cannot write the fill", error);
            return {};
        };
        for (;;) {
            if (control_.StopRequested()) {
                stopped = true;
                if (fd >= 0)
                    ::close(fd);
                return {};
            }
            if (fd < 0) {
                const auto name = folder_ / ("fill" + std::to_string(files++));
                fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0) {
                    if (IsFull(errno))
                        break;
                    return SystemError("Cannot create " + name.string(), errno);
                }
            }
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, kFillFileBytes - inFile));
            const ssize_t n = ::write(fd, buffer_.data(), size);
            if (n > 0) {
                written_ += static_cast<std::uint64_t>(n);
                inFile += static_cast<std::uint64_t>(n);
                grown_(written_);
                if (inFile >= kFillFileBytes)
                    if (std::string error = close(); !error.empty())
                        return error;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EFBIG) {
                if (std::string error = close(); !error.empty())
                    return error;
                continue;
            }
            // Some FUSE file systems answer a write that finds no free cluster with another
            // error than ENOSPC; when the file system has no room for the write left, it is
            // full all the same.
            if (n < 0 && !IsFull(errno) && FreeForUser(folder_) >= size) {
                const int error = errno;
                ::close(fd);
                return SystemError("Cannot write the fill", error);
            }
            if (chunk == 1)
                break;
            chunk /= 2; // what is left is smaller than a block: fill it to its last byte
        }
        if (fd >= 0)
            return close();
        return {};
    }

    // Small files in a widening tree of folders, until no more can be made.
    void MakeTinyFiles(bool& stopped)
    {
        std::deque<std::filesystem::path> folders;
        const auto top = folder_ / "t";
        if (::mkdir(top.c_str(), 0700) != 0)
            return;
        folders.push_back(top);
        int folderCount = 0;
        while (!folders.empty() && tinyFiles_ < kMostTinyFiles) {
            const std::filesystem::path here = folders.front();
            folders.pop_front();
            for (int i = 0; tinyFiles_ < kMostTinyFiles; ++i) {
                if (control_.StopRequested()) {
                    stopped = true;
                    return;
                }
                const auto name = here / std::to_string(i);
                const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0)
                    break;
                ++tinyFiles_;
                const long written = WriteWhatFits(fd, buffer_.data(), std::min(kTinyFileBytes, buffer_.size()));
                ::close(fd);
                if (written < 0)
                    break;
                // Where new files take no byte at all (their content would need a block), more
                // of them cover nothing: the file system's records hold no file content.
                empty_ = written == 0 ? empty_ + 1 : 0;
                if (empty_ >= kMostEmptyFiles)
                    return;
            }
            for (int i = 0; i < 2; ++i) {
                const auto sub = here / ("d" + std::to_string(folderCount++));
                if (::mkdir(sub.c_str(), 0700) != 0)
                    break;
                folders.push_back(sub);
            }
        }
    }

    std::uint64_t Written() const { return written_; }
    std::uint64_t TinyFiles() const { return tinyFiles_; }

private:
    std::filesystem::path folder_;
    std::vector<std::uint8_t> buffer_;
    WorkerControl& control_;
    const std::function<void(std::uint64_t)>& grown_;
    std::uint64_t written_ = 0;
    std::uint64_t tinyFiles_ = 0;
    int empty_ = 0; // small files in a row that took no byte
};

void SyncFileSystem(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

} // namespace

std::uint8_t WipePassByte(int pass)
{
    constexpr int count = static_cast<int>(std::size(kWipePassBytes));
    return kWipePassBytes[((pass % count) + count) % count];
}

int WipePercent(const WipeProgress& progress)
{
    if (progress.written >= progress.total)
        return 100;
    // Below the whole until it is reached, for sizes past what an integer product holds.
    const double share = static_cast<double>(progress.written) / static_cast<double>(progress.total);
    return std::min(99, static_cast<int>(share * 100.0));
}

FreeSpaceWiper::FreeSpaceWiper(std::filesystem::path folder, int passes) : folder_(std::move(folder)), passes_(passes)
{
}

std::string FreeSpaceWiper::CheckFolder(const std::filesystem::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return SystemError(folder.string(), errno);
    if (!S_ISDIR(info.st_mode))
        return folder.string() + ": not a folder";
    return {};
}

WipeReport FreeSpaceWiper::Run(WorkerControl& control, const std::function<void(const WipeProgress&)>& watch)
{
    WipeReport report;
    if (passes_ < 1) {
        report.error = "The number of passes must be at least 1";
        return report;
    }
    if (std::string problem = CheckFolder(folder_); !problem.empty()) {
        report.error = problem;
        return report;
    }
    std::string pattern = (folder_ / ".quendel-wipe.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        report.error = SystemError("Cannot make a folder in " + folder_.string(), errno);
        return report;
    }
    const std::filesystem::path own = pattern;
    bool stopped = false;
    for (int pass = 0; pass < passes_ && report.error.empty() && !stopped; ++pass) {
        WipeProgress progress;
        progress.pass = pass + 1;
        progress.passes = passes_;
        const std::function<void(std::uint64_t)> grown = [&](std::uint64_t written) {
            progress.written = written;
            const std::uint64_t free = FreeForThisWriter(own);
            progress.total = written + std::min(free, UINT64_MAX - written);
            const auto inPass = static_cast<std::uint64_t>(WipePercent(progress));
            control.SetProgress(static_cast<int>((static_cast<std::uint64_t>(pass) * 100 + inPass) /
                                                 static_cast<std::uint64_t>(passes_)));
            if (watch)
                watch(progress);
        };
        Pass fill(own, WipePassByte(pass), std::max<std::size_t>(blockSize_, 512), control, grown);
        report.error = fill.Fill(stopped);
        if (report.error.empty() && !stopped)
            fill.MakeTinyFiles(stopped);
        report.bytesWiped += fill.Written();
        if (report.error.empty() && !stopped) {
            std::uint64_t allFree = 0;
            FreeForUser(own, &allFree);
            SyncFileSystem(own);
            report.leftFree = allFree;
            report.lastPassBytes = fill.Written();
            report.tinyFiles = fill.TinyFiles();
            ++report.passesDone;
        }
        // The fill goes before the next pass and whatever ends the wipe.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(own, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
        SyncFileSystem(own);
    }
    std::error_code ignored;
    std::filesystem::remove_all(own, ignored);
    SyncFileSystem(folder_);
    if (!report.error.empty())
        report.outcome = WipeReport::Outcome::Failed;
    else if (stopped)
        report.outcome = WipeReport::Outcome::Stopped;
    else
        report.outcome = WipeReport::Outcome::Complete;
    if (report.outcome == WipeReport::Outcome::Complete)
        control.SetProgress(100);
    return report;
}

std::string WipeSummary(const std::filesystem::path& folder, const WipeReport& report)
{
    std::string text = "Free space cleaned on " + folder.string() + ": " + std::to_string(report.passesDone) +
                       (report.passesDone == 1 ? " pass, " : " passes, ") + std::to_string(report.bytesWiped) +
                       " bytes wiped";
    if (report.leftFree != 0)
        text += "\n" + std::to_string(report.leftFree) +
                " bytes of free space stayed unwiped: the file system keeps them back from this user (blocks "
                "reserved for the superuser or for its own use)";
    return text;
}

} // namespace quendel
