#include "shred/shredder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "util/no_replace.h"

namespace quendel {

namespace {

constexpr std::size_t kBlockBytes = std::size_t{4} << 20;

using Outcome = ShredFileResult::Outcome;

std::string SystemText(int error) { return std::strerror(error); }

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now and says whether the close went well (it may report a late write error).
    int Close()
    {
        int error = 0;
        if (fd_ >= 0 && ::close(fd_) != 0)
            error = errno;
        fd_ = -1;
        return error;
    }

private:
    int fd_;
};

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes length bytes of value from the file's start. Returns 0, or the error; a stop
// leaves it after the block under way and returns ECANCELED.
int OverwritePass(int fd, std::uint64_t length, const std::uint8_t* block, WorkerControl& control,
                  ShredSink* sink, std::uint64_t& written)
{
    written = 0;
    while (written < length) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, length - written));
        const ssize_t done = ::pwrite(fd, block, want, static_cast<off_t>(written));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (done == 0)
            return EIO;
        written += static_cast<std::uint64_t>(done);
        if (sink)
            sink->Written(written, length);
        if (control.StopRequested() && written < length)
            return ECANCELED;
    }
    if (::fdatasync(fd) != 0)
        return errno;
    return 0;
}

struct AlignedFree {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

// Shreds one regular file whose lstat is known. Fills the result; returns false when the run
// ends here.
bool ShredOne(ShredFileResult& result, const struct stat& before, WorkerControl& control, ShredSink* sink,
              std::uint8_t* block, bool& stopped)
{
    const std::string& path = result.path;
    const std::string folderPath = FolderOf(path);
    const std::string name = NameOf(path);
    Descriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) {
        result.outcome = Outcome::Refused;
        result.message = "Can't rename " + path + ": " + SystemText(errno);
        return false;
    }
    if (const int error = RenameNoReplace(folder.Get(), name.c_str(), kShredWorkName); error != 0) {
        result.outcome = Outcome::Refused;
        result.message = "Can't rename " + path +
                         (error == EEXIST ? std::string(": its folder already holds a file named \"") +
                                                kShredWorkName + "\""
                                          : ": " + SystemText(error));
        return false;
    }

    // From here on the file is "$temp.tmp"; whatever goes wrong leaves it so.
    const std::string workPath = (folderPath == "/" ? "" : folderPath) + "/" + kShredWorkName;
    auto leave = [&](const std::string& why) {
        result.outcome = Outcome::LeftAsWork;
        result.message = path + ": " + why + "; the file is left as " + workPath;
        return false;
    };
    Descriptor file(::openat(folder.Get(), kShredWorkName, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!file.Valid())
        return leave(SystemText(errno));
    struct stat opened {};
    if (::fstat(file.Get(), &opened) != 0)
        return leave(SystemText(errno));
    if (!S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino)
        return leave("it changed while it was renamed");
    if (opened.st_nlink > 1)
        return leave("its data is also the data of another name (it has more than one hard link)");

    const std::uint64_t length = static_cast<std::uint64_t>(opened.st_size);
    result.length = length;
    for (std::size_t p = 0; p < kShredPasses.size(); ++p) {
        const int pass = static_cast<int>(p) + 1;
        if (control.StopRequested()) {
            stopped = true;
            return leave("stopped before pass " + std::to_string(pass));
        }
        if (sink)
            sink->PassBegins(pass, kShredPasses[p], length);
        std::memset(block, kShredPasses[p], kBlockBytes);
        std::uint64_t written = 0;
        const int error = OverwritePass(file.Get(), length, block, control, sink, written);
        if (error == ECANCELED) {
            stopped = true;
            return leave("stopped in pass " + std::to_string(pass));
        }
        if (error != 0)
            return leave("pass " + std::to_string(pass) + ": " + SystemText(error));
        if (sink)
            sink->PassDone(pass, written);
    }
    if (const int error = file.Close(); error != 0)
        return leave(SystemText(error));

    // A "$000000.tmp" of the folder's own stays; the file then goes under its working name.
    const char* last = kShredLastName;
    if (RenameNoReplace(folder.Get(), kShredWorkName, kShredLastName) != 0)
        last = kShredWorkName;
    if (::unlinkat(folder.Get(), last, 0) != 0) {
        result.outcome = Outcome::LeftAsWork;
        result.message = path + ": overwritten, but it cannot be deleted as " + last + ": " + SystemText(errno);
        return true;
    }
    result.outcome = Outcome::Shredded;
    result.deletedAs = last;
    return true;
}

std::string Plural(std::size_t n, const char* one)
{
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

} // namespace

std::size_t ShredReport::Count(ShredFileResult::Outcome outcome) const
{
    std::size_t n = 0;
    for (const ShredFileResult& file : files)
        n += file.outcome == outcome ? 1 : 0;
    return n;
}

std::string ShredReport::FirstError() const
{
    for (const ShredFileResult& file : files)
        if (!file.message.empty())
            return file.message;
    return {};
}

std::vector<std::string> ShreddableFiles(const std::vector<std::string>& paths)
{
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            files.push_back(path);
    }
    return files;
}

std::string SurvivingCopiesWarning(const std::vector<std::string>& paths)
{
    constexpr long kBtrfs = 0x9123683E;
    constexpr long kZfs = 0x2FC12FC1;
    constexpr long kBcachefs = 0xCA451A4E;
    for (const std::string& path : paths) {
        struct statfs fs {};
        if (::statfs(path.c_str(), &fs) == 0) {
            const long type = static_cast<long>(fs.f_type);
            const char* name = type == kBtrfs ? "btrfs" : type == kZfs ? "ZFS" : type == kBcachefs ? "bcachefs" : nullptr;
            if (name)
                return std::string("Warning: ") + path + " lies on a copy-on-write file system (" + name +
                       "): old copies of its data may survive the overwrite.";
        }
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || major(info.st_dev) == 0)
            continue; // no block device behind it (tmpfs, most FUSE file systems)
        const std::string device =
            "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
        // A partition has no queue of its own; its disk is the folder above it.
        for (const std::string& queue : {device + "/queue/rotational", device + "/../queue/rotational"}) {
            std::ifstream in(queue);
            int rotational = -1;
            if (in >> rotational) {
                if (rotational == 0)
                    return "Warning: " + path +
                           " lies on flash storage (a disk that is not rotational): old copies of its data may "
                           "survive the overwrite.";
                break;
            }
        }
    }
    return {};
}

ShredReport ShredFiles(const std::vector<std::string>& paths, WorkerControl& control, ShredSink* sink)
{
    ShredReport report;
    report.files.reserve(paths.size());
    std::vector<struct stat> infos(paths.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ShredFileResult result;
        result.path = paths[i];
        if (::lstat(paths[i].c_str(), &infos[i]) == 0 && (S_ISDIR(infos[i].st_mode) || S_ISLNK(infos[i].st_mode)))
            result.outcome = Outcome::Passed;
        else
            ++count;
        report.files.push_back(std::move(result));
    }

    std::unique_ptr<std::uint8_t, AlignedFree> block(static_cast<std::uint8_t*>(std::aligned_alloc(4096, kBlockBytes)));
    std::size_t n = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ShredFileResult& result = report.files[i];
        if (result.outcome == Outcome::Passed)
            continue;
        if (control.StopRequested()) {
            report.stopped = true;
            break;
        }
        ++n;
        if (sink)
            sink->FileBegins(n, count, result.path);
        // Looked at again: the file may have changed since the list was made.
        struct stat& info = infos[i];
        if (::lstat(result.path.c_str(), &info) != 0) {
            result.outcome = Outcome::Refused;
            result.message = result.path + ": " + SystemText(errno);
            break;
        }
        if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) {
            // Counted among the files to shred, it is named in the summary.
            result.outcome = Outcome::Passed;
            result.message = result.path + ": it became " + (S_ISDIR(info.st_mode) ? "a folder" : "a symbolic link") +
                             " after it was chosen";
            continue;
        }
        if (!S_ISREG(info.st_mode)) {
            result.outcome = Outcome::Refused;
            result.message = result.path + ": not a regular file; only files are shredded";
            break;
        }
        if (info.st_nlink > 1) {
            result.outcome = Outcome::Refused;
            result.message = result.path + ": not shredded: its data is also the data of another name (it has " +
                             std::to_string(info.st_nlink) + " hard links)";
            break;
        }
        bool stopped = false;
        const bool goOn = ShredOne(result, info, control, sink, block.get(), stopped);
        report.stopped = report.stopped || stopped;
        if (!goOn)
            break;
    }
    return report;
}

std::string ShredSummary(const ShredReport& report)
{
    std::string text = "Shredded: " + Plural(report.Count(Outcome::Shredded), "file") + ".";
    if (report.stopped)
        text += " Stopped before the end.";
    for (const ShredFileResult& file : report.files) {
        if (file.outcome == Outcome::LeftAsWork)
            text += std::string("\nLeft as \"") + kShredWorkName + "\": " + file.message;
        else if (file.outcome == Outcome::Refused)
            text += "\nRefused: " + file.message;
        else if (file.outcome == Outcome::Passed && !file.message.empty())
            text += "\nPassed over: " + file.message;
    }
    const std::size_t notReached = report.Count(Outcome::NotReached);
    if (notReached != 0) {
        text += "\nNot touched: " + Plural(notReached, "file") + ":";
        for (const ShredFileResult& file : report.files)
            if (file.outcome == Outcome::NotReached)
                text += "\n  " + file.path;
    }
    return text;
}

} // namespace quendel
