#include "recover/manifest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace quendel {

namespace {

void AppendJson(std::string& out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// The size of a device or image file: where its end lies.
std::string SourceSize(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return end < 0 ? std::string() : std::to_string(end);
}

} // namespace

std::string ManifestReason(const TFileInfo& file)
{
    return ReasonText(file.Reason);
}

std::string_view ManifestCondition(std::uint8_t condition)
{
    switch (condition) {
    case kConditionGood: return "Good";
    case kConditionBad: return "Bad";
    default: return "";
    }
}

std::string CsvField(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::unique_ptr<RecoveryManifest> RecoveryManifest::Create(const std::filesystem::path& folder, ManifestFormat format,
                                                           const std::string& sourcePath, const OutputOwner& owner,
                                                           std::string& error)
{
    std::unique_ptr<RecoveryManifest> manifest(new RecoveryManifest());
    manifest->folder_ = folder;
    manifest->format_ = format;
    // The source as it was named on the command line means nothing once the manifest is read
    // somewhere else: it is kept by its full path.
    std::error_code absoluteError;
    const std::filesystem::path absolute = std::filesystem::absolute(sourcePath, absoluteError);
    manifest->source_ = sourcePath.empty() || absoluteError ? sourcePath : absolute.lexically_normal().string();
    manifest->sourceSize_ = SourceSize(sourcePath);
    const char* extension = format == ManifestFormat::Csv ? ".csv" : ".jsonl";
    const mode_t mode = owner.privileged ? 0600 : 0666;
    const int into = OpenOutputFolder(folder, owner, error);
    if (into < 0)
        return nullptr;
    for (int number = 1;; ++number) {
        const std::string name =
            "recovery-manifest" + (number == 1 ? std::string() : "-" + std::to_string(number)) + extension;
        manifest->path_ = folder / name;
        manifest->fd_ = ::openat(into, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (manifest->fd_ >= 0)
            break;
        if (errno != EEXIST || number == 10000) {
            error = manifest->path_.string() + ": " + std::strerror(errno);
            ::close(into);
            return nullptr;
        }
    }
    ::close(into);
    if (owner.privileged)
        (void)::fchown(manifest->fd_, owner.uid, owner.gid);
    if (format == ManifestFormat::Csv)
        manifest->Write("source,source_size,volume_path,output_path,size,condition,reason,damaged,sha256\n");
    return manifest;
}

RecoveryManifest::~RecoveryManifest()
{
    if (fd_ >= 0) {
        Flush();
        ::close(fd_);
    }
}

void RecoveryManifest::Flush()
{
    Write(pending_);
    pending_.clear();
    flushed_ = std::chrono::steady_clock::now();
}

void RecoveryManifest::Write(std::string_view text)
{
    while (!text.empty() && error_.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = path_.string() + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void RecoveryManifest::Add(const ManifestLine& line)
{
    const std::string output = line.output.lexically_relative(folder_).string();
    const std::string_view condition = ManifestCondition(line.condition);
    std::string text;
    if (format_ == ManifestFormat::Csv) {
        text = CsvField(source_) + ',' + sourceSize_ + ',' + CsvField(line.volumePath) + ',' + CsvField(output) + ',' +
               std::to_string(line.size) + ',' + std::string(condition) + ',' + CsvField(line.reason) + ',' +
               (line.damaged ? "yes" : "no") + ',' + line.sha256 + '\n';
    } else {
        text = "{\"source\":";
        AppendJson(text, source_);
        text += ",\"source_size\":" + (sourceSize_.empty() ? std::string("null") : sourceSize_);
        text += ",\"volume_path\":";
        AppendJson(text, line.volumePath);
        text += ",\"output_path\":";
        AppendJson(text, output);
        text += ",\"size\":" + std::to_string(line.size) + ",\"condition\":";
        AppendJson(text, condition);
        text += ",\"reason\":";
        AppendJson(text, line.reason);
        text += std::string(",\"damaged\":") + (line.damaged ? "true" : "false") + ",\"sha256\":";
        AppendJson(text, line.sha256);
        text += "}\n";
    }
    pending_ += text;
    if (pending_.size() >= 65536 || std::chrono::steady_clock::now() - flushed_ >= std::chrono::seconds(1))
        Flush();
}

bool RecoveryManifest::Close(std::string& error)
{
    if (fd_ < 0)
        return error_.empty();
    Flush();
    if (error_.empty() && ::fdatasync(fd_) != 0)
        error_ = path_.string() + ": " + std::strerror(errno);
    if (::close(fd_) != 0 && error_.empty())
        error_ = path_.string() + ": " + std::strerror(errno);
    fd_ = -1;
    error = error_;
    return error_.empty();
}

} // namespace quendel
