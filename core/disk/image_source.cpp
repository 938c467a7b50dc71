/*
 * Tells by content what a path holds, opens it as a source, and serves the reads of image sources.
 * OpenSource opens the path as a plain file and lets FormatOf look at its two ends; it then hands
 * on that same file or closes it and gives the path to the class for the format. Reads of an image
 * go through ReadAt, which trims the request and calls the class's ReadLocked under the mutex,
 * keeping a failure's words for ErrorText. The detail functions word open failures, find parent
 * files and shorten library backtraces.
 */
#include "disk/image_source.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "disk/libyal.h"

namespace quendel {

ReadResult ImageSource::ReadAt(std::uint64_t offset, std::span<std::byte> buffer)
{
    if (offset >= Size() || buffer.empty())
        return {};
    // The check above keeps Size() - offset from wrapping. The minimum is taken in 64 bits, before
    // the cast: with 1000 bytes of disk, offset 900 and a buffer of 512, 100 bytes are asked for.
    const std::span<std::byte> inside =
        buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), Size() - offset)));
    std::lock_guard lock(mutex_);
    std::string failure;
    const ReadResult result = ReadLocked(offset, inside, failure);
    // A later read that succeeds leaves the words in place, so ErrorText can still give them.
    if (result.error != 0)
        lastFailure_ = std::move(failure);
    return result;
}

std::string ImageSource::ErrorText(int error) const
{
    std::string text = std::strerror(error);
    std::lock_guard lock(mutex_);
    if (!lastFailure_.empty())
        text += " (" + lastFailure_ + ")";
    return text;
}

namespace {

// What the file's first and last bytes name; a device is always read as it is.
ImageFormat FormatOf(FileSource& file)
{
    if (file.IsBlockDevice())
        return ImageFormat::Raw;
    std::array<std::byte, kImageProbeBytes> head{};
    std::array<std::byte, kImageProbeBytes> tail{};
    const std::size_t headBytes = file.ReadAt(0, head).bytes;
    std::size_t tailBytes = 0;
    // A shorter file cannot hold a VHD footer, and the subtraction below would wrap.
    if (file.Size() >= tail.size())
        tailBytes = file.ReadAt(file.Size() - tail.size(), tail).bytes;
    // Passing just the bytes that arrived keeps the arrays' zero filling out of the recognition.
    return RecognizeImageFormat(std::span(head).first(headBytes), std::span(tail).first(tailBytes));
}

} // namespace

ImageFormat ProbeImageFormat(const std::string& path)
{
    int error = 0;
    const std::unique_ptr<FileSource> file = FileSource::Open(path, error);
    return file ? FormatOf(*file) : ImageFormat::Raw;
}

Result<std::unique_ptr<SectorSource>> OpenSource(const std::string& path)
{
    int error = 0;
    std::unique_ptr<FileSource> file = FileSource::Open(path, error);
    if (!file)
        return Error{error, std::strerror(error)};
    // The library opens the path itself, so the probing handle is closed first; a raw file goes on
    // with the handle it has.
    switch (FormatOf(*file)) {
    case ImageFormat::Raw: return std::unique_ptr<SectorSource>(std::move(file));
    case ImageFormat::Ewf:
    case ImageFormat::Ewf2: file.reset(); return EwfSource::Open(path);
    case ImageFormat::Vhd:
    case ImageFormat::Vhdx: file.reset(); return VhdiSource::Open(path);
    case ImageFormat::Vmdk: file.reset(); return VmdkSource::Open(path);
    case ImageFormat::Qcow: file.reset(); return QcowSource::Open(path);
    }
    return std::unique_ptr<SectorSource>(std::move(file));
}

namespace detail {

std::string ImageOpenFailure(ImageFormat format, const std::string& path, const std::string& why)
{
    std::string text = "Cannot open the " + std::string(ImageFormatName(format)) + " image \"" + path + "\": " + why;
    if (text.back() != '.')
        text += '.';
    return text;
}

std::string FindParentFile(const std::string& childPath, const std::string& storedName)
{
    namespace fs = std::filesystem;
    if (storedName.empty())
        return {};
    const fs::path folder = fs::path(childPath).parent_path();
    std::string name = storedName;
    // On POSIX systems a path is split at '/' alone, so ".\base.vhd" would otherwise count as one
    // file name.
    std::replace(name.begin(), name.end(), '\\', '/');
    // "C:/vms/base.vhd": a path of the machine that made the image, known here by its last part.
    const bool windowsAbsolute = name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) != 0 &&
                                 name[1] == ':' && name[2] == '/';
    std::vector<fs::path> candidates;
    if (!windowsAbsolute) {
        const fs::path given(name);
        candidates.push_back(given.is_absolute() ? given : folder / given);
    }
    const fs::path last = fs::path(name).filename();
    if (!last.empty())
        candidates.push_back(folder / last);
    // The place the name gives is tried before the child's folder: for "/img/c.qcow2" naming
    // "../b/p.qcow2", first "/b/p.qcow2", then "/img/p.qcow2". The error code makes an unreachable
    // candidate count as absent instead of throwing.
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec))
            return candidate.lexically_normal().string();
    }
    return {};
}

std::string CauseOfBacktrace(const std::string& backtrace)
{
    // The innermost call's message comes first, one line per call.
    std::string line = backtrace.substr(0, backtrace.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    // "libcfile_file_open_with_error_code: no such file: x." -> "no such file: x"
    const std::size_t colon = line.find(": ");
    // A blank before the colon means a message, not a function name, and the text stays whole.
    if (colon != std::string::npos && colon > 0 &&
        std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }))
        line.erase(0, colon + 2);
    if (!line.empty() && line.back() == '.')
        line.pop_back();
    return line;
}

} // namespace detail

} // namespace quendel
