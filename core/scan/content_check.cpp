#include "scan/content_check.h"

#include <algorithm>
#include <cstring>
#include <magic.h>
#include <vector>

#include "volume/entry_reader.h"

namespace quendel {

namespace {

// What an extension promises: the MIME types libmagic gives such content. A prefix ending
// in '/' (as "text/") takes every type beneath it. weak: the format has no sure mark in its
// first bytes, so libmagic's "application/octet-stream" tells nothing about it.
struct Promise {
    std::vector<std::string_view> extensions;
    std::vector<std::string_view> types;
    bool weak = false;
};

const Promise kPromises[] = {
    {{"jpg", "jpeg", "jpe", "jfif"}, {"image/jpeg"}},
    {{"png"}, {"image/png"}},
    {{"gif"}, {"image/gif"}},
    {{"bmp", "dib"}, {"image/bmp", "image/x-ms-bmp"}},
    {{"tif", "tiff"}, {"image/tiff"}},
    {{"webp"}, {"image/webp"}},
    {{"ico"}, {"image/vnd.microsoft.icon", "image/x-icon"}},
    {{"psd"}, {"image/vnd.adobe.photoshop"}},
    {{"pdf"}, {"application/pdf"}},
    {{"zip"}, {"application/zip"}},
    {{"docx", "docm", "dotx"}, {"application/zip", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                                "application/vnd.ms-word.document.macroenabled.12"}},
    {{"xlsx", "xlsm", "xltx"}, {"application/zip", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                                "application/vnd.ms-excel.sheet.macroenabled.12"}},
    {{"pptx", "pptm", "potx"}, {"application/zip", "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                                "application/vnd.ms-powerpoint.presentation.macroenabled.12"}},
    {{"odt", "ods", "odp", "odg"}, {"application/zip", "application/vnd.oasis.opendocument."}},
    {{"epub"}, {"application/zip", "application/epub+zip"}},
    {{"jar", "apk"}, {"application/zip", "application/java-archive", "application/vnd.android.package-archive"}},
    // Compound documents: from their first block libmagic often tells only the container.
    {{"doc", "dot", "xls", "xlt", "ppt", "pps", "msg", "msi"},
     {"application/msword", "application/vnd.ms-excel", "application/vnd.ms-powerpoint", "application/vnd.ms-office",
      "application/vnd.ms-outlook", "application/x-msi", "application/x-ole-storage", "application/cdfv2"}},
    {{"rtf"}, {"text/rtf", "application/rtf"}},
    {{"mp3"}, {"audio/mpeg", "audio/x-mp3", "audio/mp3"}, true},
    {{"mp4", "m4a", "m4v", "mov", "3gp"}, {"video/mp4", "audio/mp4", "audio/x-m4a", "video/x-m4v", "video/quicktime", "video/3gpp"}},
    {{"avi"}, {"video/x-msvideo", "video/avi"}},
    {{"wav"}, {"audio/x-wav", "audio/wav", "audio/vnd.wave"}},
    {{"mkv", "webm"}, {"video/x-matroska", "video/webm", "audio/x-matroska"}},
    {{"flac"}, {"audio/flac", "audio/x-flac"}},
    {{"ogg", "oga", "ogv"}, {"audio/ogg", "video/ogg", "application/ogg"}},
    {{"wmv", "wma", "asf"}, {"video/x-ms-asf", "video/x-ms-wmv", "audio/x-ms-wma"}},
    {{"mpg", "mpeg"}, {"video/mpeg", "video/mp2p", "video/mp2t"}},
    {{"gz", "tgz"}, {"application/gzip", "application/x-gzip"}},
    {{"bz2"}, {"application/x-bzip2"}},
    {{"xz"}, {"application/x-xz"}},
    {{"7z"}, {"application/x-7z-compressed"}},
    {{"rar"}, {"application/x-rar", "application/vnd.rar", "application/x-rar-compressed"}},
    {{"cab"}, {"application/vnd.ms-cab-compressed"}},
    {{"exe", "dll", "sys", "scr", "cpl", "ocx"},
     {"application/vnd.microsoft.portable-executable", "application/x-dosexec", "application/x-msdownload"}},
    {{"txt", "text", "log", "ini", "cfg", "conf", "csv", "tsv", "md", "bat", "cmd", "ps1", "sh", "py", "c", "h", "cpp", "js",
      "css", "srt"},
     {"text/"}},
    {{"htm", "html", "xml", "svg", "xhtml"}, {"text/", "application/xml", "image/svg+xml", "application/xhtml+xml"}},
    {{"json"}, {"text/", "application/json"}},
};

const Promise* PromiseOf(std::string_view extension)
{
    for (const Promise& promise : kPromises)
        if (std::find(promise.extensions.begin(), promise.extensions.end(), extension) != promise.extensions.end())
            return &promise;
    return nullptr;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool Satisfies(const Promise& promise, std::string_view mime)
{
    return std::any_of(promise.types.begin(), promise.types.end(), [&](std::string_view type) {
        return type.back() == '/' || type.back() == '.' ? mime.starts_with(type) : mime == type;
    });
}

} // namespace

const char* ContentVerdictText(ContentVerdict verdict)
{
    switch (verdict) {
    case ContentVerdict::Matches: return "matches";
    case ContentVerdict::Differs: return "differs";
    case ContentVerdict::Unknown: break;
    }
    return "unknown";
}

std::string NameExtension(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return Lower(name.substr(dot + 1));
}

bool ContentChecker::KnownExtension(std::string_view extension) { return PromiseOf(extension) != nullptr; }

ContentChecker::ContentChecker()
{
    cookie_ = magic_open(MAGIC_MIME_TYPE | MAGIC_NO_CHECK_COMPRESS);
    if (cookie_ == nullptr) {
        error_ = "libmagic could not be started";
        return;
    }
    if (magic_load(cookie_, nullptr) != 0) {
        const char* why = magic_error(cookie_);
        error_ = std::string("libmagic's database could not be loaded") + (why != nullptr ? std::string(": ") + why : "");
        magic_close(cookie_);
        cookie_ = nullptr;
    }
}

ContentChecker::~ContentChecker()
{
    if (cookie_ != nullptr)
        magic_close(cookie_);
}

ContentResult ContentChecker::Check(std::string_view name, std::span<const std::byte> head)
{
    ContentResult result;
    const std::string extension = NameExtension(name);
    const Promise* promise = PromiseOf(extension);
    if (promise == nullptr || head.empty())
        return result;
    if (std::all_of(head.begin(), head.end(), [](std::byte b) { return b == std::byte{0}; })) {
        // What an overwritten or wiped file typically holds.
        result.verdict = ContentVerdict::Differs;
        result.reason = "content is zeros";
        return result;
    }
    if (cookie_ == nullptr)
        return result;
    const char* mime = magic_buffer(cookie_, head.data(), head.size());
    if (mime == nullptr)
        return result;
    result.mime = Lower(mime);
    if (Satisfies(*promise, result.mime)) {
        result.verdict = ContentVerdict::Matches;
    } else if (promise->weak && result.mime == "application/octet-stream") {
        // libmagic cannot tell this format from its start: no verdict.
    } else {
        result.verdict = ContentVerdict::Differs;
        result.reason = "content does not match ." + extension;
    }
    return result;
}

std::string ContentResults::Key(const FileEntry& file)
{
    std::string key(sizeof file.Id + sizeof file.ParentId + sizeof file.Size, '\0');
    std::memcpy(key.data(), &file.Id, sizeof file.Id);
    std::memcpy(key.data() + sizeof file.Id, &file.ParentId, sizeof file.ParentId);
    std::memcpy(key.data() + sizeof file.Id + sizeof file.ParentId, &file.Size, sizeof file.Size);
    key += file.Name;
    return key;
}

void ContentResults::Set(const FileEntry& file, ContentResult result)
{
    if (result.verdict == ContentVerdict::Unknown)
        results_.erase(Key(file));
    else
        results_[Key(file)] = std::move(result);
}

const ContentResult* ContentResults::Find(const FileEntry& file) const
{
    if (results_.empty())
        return nullptr;
    const auto it = results_.find(Key(file));
    return it == results_.end() ? nullptr : &it->second;
}

ContentVerdict ContentResults::Verdict(const FileEntry& file) const
{
    const ContentResult* result = Find(file);
    return result != nullptr ? result->verdict : ContentVerdict::Unknown;
}

void CheckContent(const RecoverySource& source, std::size_t count, const std::function<TFileInfo(std::size_t)>& entry,
                  const std::function<void(std::size_t, ContentResult)>& done, ContentChecker& checker,
                  WorkerControl& control)
{
    EntryReader reader(source);
    for (std::size_t i = 0; i < count; ++i) {
        control.PassPauseGate();
        if (control.StopRequested())
            break;
        const TFileInfo file = entry(i);
        // Only a name that promises something is worth a read.
        if (ContentChecker::KnownExtension(NameExtension(file.Name)) && file.Size > 0) {
            const EntryBytes head = reader.ReadHead(file, kContentCheckBytes, control);
            done(i, checker.Check(file.Name, head.bytes));
        } else {
            done(i, {});
        }
        control.SetProgress(static_cast<int>((i + 1) * 100 / count));
    }
}

} // namespace quendel
