#include "cli/listing.h"

#include <charconv>
#include <cinttypes>
#include <optional>
#include <string_view>
#include <vector>

#include "results/folder_paths.h"
#include "util/datetime.h"
#include "util/text.h"

namespace quendel::cli {

namespace {

const char* ConditionText(std::uint8_t condition)
{
    switch (condition) {
    case kConditionGood: return "Good";
    case kConditionBad: return "Bad";
    default: return "";
    }
}

} // namespace

void AppendJsonString(std::string& out, std::string_view text)
{
    out.push_back('"');
    // Runs of characters that need no escape are appended whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        }
        }
    }
    out.append(text.substr(run));
    out.push_back('"');
}

namespace {

void AppendCsvField(std::string& out, std::string_view text)
{
    if (text.find_first_of(",\"\n\r") == std::string_view::npos) {
        out += text;
        return;
    }
    out.push_back('"');
    for (const char c : text) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

void AppendNumber(std::string& out, std::int64_t value)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

void AppendTwoDigits(std::string& out, int value)
{
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

// "YYYY-MM-DDTHH:MM:SS" of the stamp's local time, as FormatIsoDateTime writes it; nothing
// for a stamp that is no time.
void AppendIsoTime(std::string& out, FileTime value)
{
    const std::optional<CivilTime> local = value.Local();
    if (!local)
        return;
    const CivilTime& t = *local;
    const auto twoDigits = [](int field) { return field >= 0 && field <= 99; };
    if (t.year < 0 || t.year > 9999 || !twoDigits(t.month) || !twoDigits(t.day) || !twoDigits(t.hour) ||
        !twoDigits(t.minute) || !twoDigits(t.second)) {
        out += FormatIsoDateTime(t);
        return;
    }
    AppendTwoDigits(out, t.year / 100);
    AppendTwoDigits(out, t.year % 100);
    out.push_back('-');
    AppendTwoDigits(out, t.month);
    out.push_back('-');
    AppendTwoDigits(out, t.day);
    out.push_back('T');
    AppendTwoDigits(out, t.hour);
    out.push_back(':');
    AppendTwoDigits(out, t.minute);
    out.push_back(':');
    AppendTwoDigits(out, t.second);
}

struct Row {
    std::string_view path;
    std::string_view name;
    std::uint32_t id;
    std::uint32_t parentId;
    bool folder;
    bool deleted;
    std::int64_t size;
    std::uint8_t condition;
    std::uint8_t reason;
    FileTime modified;
    FileTime created;
    bool notRead = false; // a folder a stopped scan did not read
    const ContentResult* content = nullptr; // a checked file's verdict, when known
    std::string_view stream = {};           // a named stream's entry: the stream's name
};

// The reason of a row: the condition's, and what the content check found.
std::string RowReason(const Row& row)
{
    std::string reason = ReasonText(row.reason);
    if (!reason.empty())
        reason += "; ";
    return reason + row.content->reason;
}

bool ContentReason(const Row& row) { return row.content != nullptr && !row.content->reason.empty(); }

class Writer {
public:
    Writer(ListFormat format, bool content, std::FILE* out) : format_(format), content_(content), out_(out)
    {
        buffer_.reserve(kBufferBytes);
        if (format_ == ListFormat::Csv)
            buffer_ += content_ ? "path,name,id,parent_id,folder,deleted,size,condition,reason,modified,created,content\n"
                                : "path,name,id,parent_id,folder,deleted,size,condition,reason,modified,created\n";
    }
    ~Writer() { Drain(); }

    void Write(const Row& row)
    {
        switch (format_) {
        case ListFormat::Jsonl: Jsonl(row); break;
        case ListFormat::Csv: Csv(row); break;
        case ListFormat::Body: Body(row); break;
        case ListFormat::Text: Text(row); break;
        }
        if (buffer_.size() >= kBufferBytes - 4096)
            Drain();
    }

private:
    // Rows are written in pieces of this size: large enough that writing costs little, small
    // beside the results held in memory.
    static constexpr std::size_t kBufferBytes = 64 * 1024;

    void Drain()
    {
        std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
        buffer_.clear();
    }

    void Time(FileTime value, bool quoted)
    {
        if (value.Empty()) {
            if (quoted)
                buffer_ += "null";
            return;
        }
        if (quoted)
            buffer_.push_back('"');
        AppendIsoTime(buffer_, value);
        if (quoted)
            buffer_.push_back('"');
    }

    void Jsonl(const Row& row)
    {
        buffer_ += "{\"path\":";
        AppendJsonString(buffer_, row.path);
        buffer_ += ",\"name\":";
        AppendJsonString(buffer_, row.name);
        if (!row.stream.empty()) { // only then, like not_read
            buffer_ += ",\"stream\":";
            AppendJsonString(buffer_, row.stream);
        }
        buffer_ += ",\"id\":";
        AppendNumber(buffer_, row.id);
        buffer_ += ",\"parent_id\":";
        AppendNumber(buffer_, row.parentId);
        buffer_ += row.folder ? ",\"folder\":true" : ",\"folder\":false";
        buffer_ += row.deleted ? ",\"deleted\":true" : ",\"deleted\":false";
        buffer_ += ",\"size\":";
        if (row.folder)
            buffer_ += "null";
        else
            AppendNumber(buffer_, row.size);
        buffer_ += ",\"condition\":\"";
        buffer_ += ConditionText(row.condition);
        buffer_ += "\",\"reason\":";
        if (ContentReason(row)) {
            AppendJsonString(buffer_, RowReason(row));
        } else {
            buffer_.push_back('"');
            buffer_ += ReasonText(row.reason);
            buffer_.push_back('"');
        }
        buffer_ += ",\"modified\":";
        Time(row.modified, true);
        buffer_ += ",\"created\":";
        Time(row.created, true);
        if (content_) {
            buffer_ += ",\"content\":";
            if (row.folder)
                buffer_ += "null";
            else
                AppendJsonString(buffer_, ContentText(row));
        }
        if (row.notRead) // only then, so that a complete scan's rows stay as they were
            buffer_ += ",\"not_read\":true";
        buffer_ += "}\n";
    }

    void Csv(const Row& row)
    {
        AppendCsvField(buffer_, row.path);
        buffer_.push_back(',');
        AppendCsvField(buffer_, row.name);
        buffer_.push_back(',');
        AppendNumber(buffer_, row.id);
        buffer_.push_back(',');
        AppendNumber(buffer_, row.parentId);
        buffer_ += row.folder ? ",true" : ",false";
        buffer_ += row.deleted ? ",true," : ",false,";
        if (!row.folder)
            AppendNumber(buffer_, row.size);
        buffer_.push_back(',');
        buffer_ += ConditionText(row.condition);
        buffer_.push_back(',');
        if (ContentReason(row))
            AppendCsvField(buffer_, RowReason(row));
        else
            AppendCsvField(buffer_, ReasonText(row.reason));
        buffer_.push_back(',');
        Time(row.modified, false);
        buffer_.push_back(',');
        Time(row.created, false);
        if (content_) {
            buffer_.push_back(',');
            if (!row.folder)
                buffer_ += ContentText(row);
        }
        buffer_.push_back('\n');
    }

    // The Sleuth Kit's body format: MD5|name|inode|mode|UID|GID|size|atime|mtime|ctime|crtime.
    void Body(const Row& row)
    {
        buffer_ += "0|/";
        for (const char c : row.path)
            buffer_.push_back(c == '|' || c == '\n' ? '_' : c);
        if (row.deleted)
            buffer_ += " (deleted)";
        buffer_.push_back('|');
        AppendNumber(buffer_, row.id);
        buffer_ += row.folder ? "|d/drwxrwxrwx|0|0|" : "|r/rrwxrwxrwx|0|0|";
        AppendNumber(buffer_, row.folder ? 0 : row.size);
        buffer_ += "|0|";
        AppendNumber(buffer_, row.modified.UnixSeconds().value_or(0));
        buffer_ += "|0|";
        AppendNumber(buffer_, row.created.UnixSeconds().value_or(0));
        buffer_.push_back('\n');
    }

    void Text(const Row& row)
    {
        char head[96];
        std::string size = row.folder ? "-" : std::to_string(row.size);
        std::string modified = row.modified.Empty() ? "-" : FormatIsoDateTime(row.modified);
        if (const auto t = modified.find('T'); t != std::string::npos)
            modified[t] = ' ';
        std::snprintf(head, sizeof head, "%-6s %-7s %14s %-4s %-19s  ", row.folder ? "folder" : "file",
                      row.deleted ? "deleted" : "", size.c_str(), ConditionText(row.condition), modified.c_str());
        buffer_ += head;
        buffer_ += EscapeControls(row.path);
        if (row.notRead)
            buffer_ += " (not read)";
        if (row.content != nullptr && row.content->verdict == ContentVerdict::Differs)
            buffer_ += " (" + row.content->reason + ")";
        buffer_.push_back('\n');
    }

    static const char* ContentText(const Row& row)
    {
        return ContentVerdictText(row.content != nullptr ? row.content->verdict : ContentVerdict::Unknown);
    }

    ListFormat format_;
    bool content_;
    std::FILE* out_;
    std::string buffer_;
};

bool FolderListed(const ResultsModel& model, FolderHandle folder, bool deletedOnly)
{
    return !deletedOnly || model.Deleted(folder) || model.HasDeleted(folder);
}

// Writes a folder's own row (unless it is the root) and its files; path is the folder's path.
void WriteFolderRows(const ResultsModel& model, FolderHandle folder, std::string& path, const ListOptions& options,
                     Writer& writer, ListCounts& counts)
{
    if (!model.IsRoot(folder)) {
        const TDirNode data = model.Data(folder);
        writer.Write(Row{path, model.Text(folder), data.Id, data.ParentId, true, data.Deleted, 0, 0, 0, data.Modified,
                         data.Created, data.NotRead});
        ++counts.folders;
        counts.deleted += data.Deleted ? 1 : 0;
    }
    const std::size_t folderLength = path.size();
    for (FileHandle file = model.FirstFile(folder); file != kNoFile; file = model.NextFile(file)) {
        if (options.deletedOnly && !model.FileDeleted(file))
            continue;
        const FileEntry entry = model.FileData(file);
        if (!path.empty())
            path.push_back('/');
        path += entry.Name;
        writer.Write(Row{path, entry.Name, entry.Id, entry.ParentId, false, entry.Deleted, entry.Size, entry.Condition,
                         entry.Reason, entry.Modified, entry.Created, false,
                         options.content != nullptr ? options.content->Find(entry) : nullptr,
                         StreamNamePart(entry.Name, entry.StreamLength)});
        ++counts.files;
        counts.deleted += entry.Deleted ? 1 : 0;
        path.resize(folderLength);
    }
}

} // namespace

ListCounts WriteListing(const ResultsModel& model, const ListOptions& options, std::FILE* out)
{
    ListCounts counts;
    Writer writer(options.format, options.content != nullptr, out);
    // A folder, its files, then its subfolders; the top-level root is listed whatever it holds.
    ForEachFolderPath(
        model,
        [&](FolderHandle folder) {
            return FolderListed(model, folder, options.deletedOnly) ||
                   (model.Parent(folder) == kNoFolder && model.IsRoot(folder));
        },
        [&](FolderHandle folder, std::string& path) { WriteFolderRows(model, folder, path, options, writer, counts); });
    return counts;
}

} // namespace quendel::cli
