#include "image/save_image.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "disk/image_source.h"
#include "recover/output_folder.h"
#include "results/size_text.h"
#include "scan/failure_text.h"
#include "util/no_replace.h"

namespace quendel {

namespace {

std::string Quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// The folder a target is made in: "." for a bare name.
std::filesystem::path FolderOf(const std::filesystem::path& target)
{
    const std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Whether the target names the source itself: the same file (however the path is written,
// a hard or symbolic link included) or the same block device.
bool SameAsSource(const struct stat& target, const struct stat& source)
{
    if (S_ISREG(target.st_mode) && S_ISREG(source.st_mode))
        return target.st_dev == source.st_dev && target.st_ino == source.st_ino;
    if (S_ISBLK(target.st_mode) && S_ISBLK(source.st_mode))
        return target.st_rdev == source.st_rdev;
    return false;
}

// Writes the whole buffer at the offset; the errno of the first failure, or 0. offset ends
// where the writing stopped.
int WriteAll(int fd, const std::byte* data, std::size_t size, std::uint64_t& offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return 0;
}

// A new hidden file in the folder, named after the final name (".disk1.dsk.part",
// ".disk1.dsk.part2" ...), created exclusively. Returns the descriptor and its name, or -1
// with the errno.
int CreateTemporary(int folder, const std::string& finalName, const OutputOwner& owner, std::string& name)
{
    // A long final name is cut so that the hidden one stays within a component's limit.
    const std::string base = "." + finalName.substr(0, std::min<std::size_t>(finalName.size(), 200)) + ".part";
    const mode_t mode = owner.privileged ? 0600 : 0666;
    for (unsigned attempt = 1; attempt <= 1000; ++attempt) {
        name = attempt == 1 ? base : base + std::to_string(attempt);
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (owner.privileged && owner.uid != 0)
                (void)::fchown(fd, owner.uid, owner.gid);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

std::string Hex(std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
    return text;
}

// The unreadable ranges of an image of length bytes in ddrescue's mapfile format: every byte
// of the image in one line, "+" read, "-" not read (and zero in the image).
std::string MapText(const ImageRequest& request, std::uint64_t length, const std::vector<ByteRange>& unreadable)
{
    std::string text;
    text += "# Mapfile. Created by Quendel\n";
    text += "# Source: " + request.source + ", " + std::to_string(length) + " bytes from byte " +
            std::to_string(request.offset) + "\n";
    text += "# Positions are bytes of the image " + request.target.filename().string() +
            "; the \"-\" ranges could not be read and hold zeros.\n";
    text += "# current_pos  current_status  current_pass\n";
    text += Hex(0) + "     +               1\n";
    text += "#      pos        size  status\n";
    std::uint64_t at = 0;
    const auto line = [&text](std::uint64_t pos, std::uint64_t size, char status) {
        text += Hex(pos) + "  " + Hex(size) + "  " + status + "\n";
    };
    for (const ByteRange& bad : unreadable) {
        if (bad.offset > at)
            line(at, bad.offset - at, '+');
        line(bad.offset, bad.length, '-');
        at = bad.End();
    }
    if (at < length)
        line(at, length - at, '+');
    return text;
}

// Writes the file through a hidden temporary one renamed over the name; "" or the reason.
std::string WriteReplacing(int folder, const std::string& name, const std::string& text, const OutputOwner& owner)
{
    std::string temporary;
    const int fd = CreateTemporary(folder, name, owner, temporary);
    if (fd < 0)
        return std::strerror(errno);
    std::uint64_t offset = 0;
    int error = WriteAll(fd, reinterpret_cast<const std::byte*>(text.data()), text.size(), offset);
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
        error = errno;
    if (error != 0) {
        (void)::unlinkat(folder, temporary.c_str(), 0);
        return std::strerror(error);
    }
    return {};
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::filesystem::path UnreadableMapPath(const std::filesystem::path& image)
{
    std::filesystem::path map = image;
    map += ".unreadable.txt";
    return map;
}

std::string InsufficientSpaceText(std::uint64_t imageBytes, std::uint64_t freeBytes)
{
    return " Insufficient disk space (Image size - " + FormatSize(static_cast<std::int64_t>(imageBytes)) +
           ", free space\non the disk - " + FormatSize(static_cast<std::int64_t>(freeBytes)) +
           "). Do you want to continue?";
}

std::string ImageSummary(const ImageReport& report)
{
    switch (report.outcome) {
    case ImageReport::Outcome::Complete: {
        std::string text = "Image complete: " + FormatSize(static_cast<std::int64_t>(report.bytes)) + " (" +
                           std::to_string(report.bytes) + " bytes) written to " + report.target.string();
        if (report.zeroFilled != 0)
            text += "; " + std::to_string(report.zeroFilled) +
                    " bytes could not be read and were written as zeros" +
                    (report.map.empty() ? std::string() : " (listed in " + report.map.string() + ")");
        if (!report.error.empty())
            text += "; " + report.error;
        return text;
    }
    case ImageReport::Outcome::Stopped:
        return "Image stopped: the incomplete copy was removed; nothing was saved as " + report.target.string();
    case ImageReport::Outcome::Failed:
        break;
    }
    return report.error;
}

std::unique_ptr<ImageSaver> ImageSaver::Open(const ImageRequest& request, ImageFailure& failure)
{
    Result<std::unique_ptr<SectorSource>> source = OpenSource(request.source);
    if (!source) {
        failure.message = source.error().code != 0
                              ? OpenFailureText(request.source, InspectSource(request.source), source.error().code)
                              : source.error().text;
        return nullptr;
    }
    return Open(request, std::shared_ptr<SectorSource>(std::move(*source)), failure);
}

std::unique_ptr<ImageSaver> ImageSaver::Open(const ImageRequest& request, std::shared_ptr<SectorSource> source,
                                             ImageFailure& failure)
{
    const std::filesystem::path& target = request.target;
    if (target.empty() || !target.has_filename()) {
        failure.message = "No file name given for the image" + (target.empty() ? std::string() : ": " + Quoted(target));
        return nullptr;
    }

    // The range.
    const std::uint64_t size = source->Size();
    if (request.offset > size || (request.length && *request.length > size - request.offset)) {
        failure.message = "The range to copy (" + std::to_string(request.length.value_or(size - std::min(size, request.offset))) +
                          " bytes from byte " + std::to_string(request.offset) + ") ends past the end of " +
                          Quoted(request.source) + ", which holds " + std::to_string(size) + " bytes.";
        return nullptr;
    }

    // The folder the image goes into.
    const std::filesystem::path folder = FolderOf(target);
    struct stat folderInfo {};
    int folderError = 0;
    if (::stat(folder.c_str(), &folderInfo) != 0)
        folderError = errno;
    else if (!S_ISDIR(folderInfo.st_mode))
        folderError = ENOTDIR;
    if (folderError != 0) {
        failure.message = "Cannot create the image " + Quoted(target) + ": the folder " + Quoted(folder) + ": " +
                          std::strerror(folderError) + ".";
        return nullptr;
    }

    // A folder reached through another user's symbolic link is refused when running as root.
    {
        std::string linkError;
        const int fd = OpenOutputFolder(folder, OutputOwner::FromEnvironment(), linkError);
        if (fd < 0) {
            failure.message = "Cannot create the image " + Quoted(target) + ": the folder " + Quoted(folder) + ": " +
                              linkError + ".";
            return nullptr;
        }
        ::close(fd);
    }

    // The target itself: never the source, never anything but a file, and a file only when
    // it may be replaced.
    struct stat sourceInfo {};
    const bool sourceKnown = ::stat(request.source.c_str(), &sourceInfo) == 0;
    struct stat targetInfo {};
    if (::stat(target.c_str(), &targetInfo) == 0) {
        if (sourceKnown && SameAsSource(targetInfo, sourceInfo)) {
            failure.message = "The image cannot be written over its own source: " + Quoted(target) + " is " +
                              Quoted(request.source) + ".";
            return nullptr;
        }
        // Nor over a segment, an extent or a parent that an image is read from.
        if (const ImageInfo* image = source->Image()) {
            for (const std::string& file : image->files) {
                struct stat fileInfo {};
                if (::stat(file.c_str(), &fileInfo) == 0 && SameAsSource(targetInfo, fileInfo)) {
                    failure.message = "The image cannot be written over its own source: " + Quoted(target) + " is " +
                                      Quoted(file) + ", which the " + std::string(ImageFormatName(image->format)) +
                                      " image " + Quoted(request.source) + " is read from.";
                    return nullptr;
                }
            }
        }
        if (S_ISDIR(targetInfo.st_mode)) {
            failure.message = "Cannot create the image " + Quoted(target) + ": " + std::strerror(EISDIR) + ".";
            return nullptr;
        }
        if (!S_ISREG(targetInfo.st_mode)) {
            failure.message = "Cannot create the image " + Quoted(target) + ": it exists and is not a regular file.";
            return nullptr;
        }
        if (!request.replace) {
            failure.exists = true;
            failure.message = "The file " + Quoted(target) + " exists; it is not replaced without asking.";
            return nullptr;
        }
    } else if (::lstat(target.c_str(), &targetInfo) == 0 && !request.replace) {
        // A symbolic link that leads nowhere still holds the name.
        failure.exists = true;
        failure.message = "The file " + Quoted(target) + " exists; it is not replaced without asking.";
        return nullptr;
    }

    // Nor on the volume or disk being copied: the image would overwrite what it copies.
    if (sourceKnown && IsOnDevice(folder, request.source)) {
        failure.message = "The image cannot be saved in " + Quoted(folder) + ": that folder lies on " +
                          Quoted(request.source) + ", the volume or disk being copied, and writing there would "
                          "change what is being copied. Choose a folder on another disk.";
        return nullptr;
    }

    struct statvfs space {};
    std::uint64_t freeSpace = 0;
    if (::statvfs(folder.c_str(), &space) == 0)
        freeSpace = static_cast<std::uint64_t>(::geteuid() == 0 ? space.f_bfree : space.f_bavail) * space.f_frsize;

    std::unique_ptr<ImageSaver> saver(new ImageSaver());
    saver->request_ = request;
    saver->source_ = std::move(source);
    saver->length_ = request.length.value_or(size - request.offset);
    saver->freeSpace_ = freeSpace;
    return saver;
}

ImageReport ImageSaver::Run(WorkerControl& control)
{
    ImageReport report;
    report.target = request_.target;
    const std::filesystem::path folderPath = FolderOf(request_.target);
    const std::string finalName = request_.target.filename().string();
    const auto fail = [&report](std::string message) {
        report.outcome = ImageReport::Outcome::Failed;
        report.error = std::move(message);
        return report;
    };

    const OutputOwner owner = OutputOwner::FromEnvironment();
    std::string folderError;
    Descriptor folder{OpenOutputFolder(folderPath, owner, folderError)};
    if (folder.fd < 0)
        return fail("Cannot create the image " + Quoted(request_.target) + ": the folder " + Quoted(folderPath) + ": " +
                    folderError + ".");
    std::string temporary;
    Descriptor image{CreateTemporary(folder.fd, finalName, owner, temporary)};
    if (image.fd < 0)
        return fail("Cannot create the image " + Quoted(request_.target) + ": " + std::strerror(errno) + ".");
    const auto discard = [&] {
        ::close(image.fd);
        image.fd = -1;
        (void)::unlinkat(folder.fd, temporary.c_str(), 0);
    };

    std::vector<std::byte> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, length_)));
    std::vector<ByteRange> bad;
    std::uint64_t at = 0;
    control.SetProgress(0);
    while (at < length_) {
        control.PassPauseGate();
        if (control.StopRequested()) {
            discard();
            report.outcome = ImageReport::Outcome::Stopped;
            report.bytes = at;
            return report;
        }
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length_ - at));
        const std::span<std::byte> block(buffer.data(), count);
        bad.clear();
        ReadCarefully(*source_, request_.offset + at, block, nullptr, &bad, control.StopToken());
        // A stop met meanwhile ends the retries; the incomplete copy goes at the next turn.
        if (control.StopRequested())
            continue;
        for (const ByteRange& range : bad) {
            report.zeroFilled += range.length;
            if (!report.unreadable.empty() && report.unreadable.back().End() == at + range.offset)
                report.unreadable.back().length += range.length;
            else
                report.unreadable.push_back(ByteRange{at + range.offset, range.length});
        }
        std::uint64_t reached = at;
        if (const int error = WriteAll(image.fd, block.data(), block.size(), reached); error != 0) {
            discard();
            return fail("Writing the image " + Quoted(request_.target) + " failed at byte " + std::to_string(reached) +
                        ": " + std::strerror(error) + ". The incomplete copy was removed.");
        }
        // The disk starts writing each block at once instead of when the copy ends, so the
        // flush before the rename finds little left to do and the dirty pages stay few.
        (void)::sync_file_range(image.fd, static_cast<off_t>(at), static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
        at += count;
        control.SetProgress(static_cast<int>(at * 100 / length_));
    }

    // On the disk before it takes the final name, so that the name never shows a file whose
    // end a crash could still lose.
    if (::fdatasync(image.fd) != 0) {
        const int error = errno;
        discard();
        return fail("Writing the image " + Quoted(request_.target) + " failed at its end: " + std::strerror(error) +
                    ". The incomplete copy was removed.");
    }
    const int closing = ::close(image.fd);
    const int closeError = errno;
    image.fd = -1;
    if (closing != 0) {
        (void)::unlinkat(folder.fd, temporary.c_str(), 0);
        return fail("Writing the image " + Quoted(request_.target) + " failed at its end: " +
                    std::strerror(closeError) + ". The incomplete copy was removed.");
    }
    const int nameError = request_.replace
                              ? (::renameat(folder.fd, temporary.c_str(), folder.fd, finalName.c_str()) == 0 ? 0 : errno)
                              : RenameNoReplace(folder.fd, temporary.c_str(), finalName.c_str());
    if (nameError != 0) {
        (void)::unlinkat(folder.fd, temporary.c_str(), 0);
        return fail("Cannot give the image its name " + Quoted(request_.target) + ": " + std::strerror(nameError) +
                    ". The copy was removed.");
    }
    (void)::fsync(folder.fd);

    report.outcome = ImageReport::Outcome::Complete;
    report.bytes = length_;
    control.SetProgress(100);
    const std::string mapName = UnreadableMapPath(finalName).string();
    if (report.zeroFilled != 0) {
        report.map = UnreadableMapPath(request_.target);
        if (const std::string error = WriteReplacing(folder.fd, mapName, MapText(request_, length_, report.unreadable),
                                                     owner);
            !error.empty()) {
            report.error = "the list of unreadable ranges could not be written to " + Quoted(report.map) + ": " + error;
            report.map.clear();
        }
    } else if (request_.replace) {
        // The list that went with the image just replaced no longer describes it.
        (void)::unlinkat(folder.fd, mapName.c_str(), 0);
    }
    return report;
}

} // namespace quendel
