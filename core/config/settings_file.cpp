#include "config/settings_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quendel {

namespace {

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

std::string Quote(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    out += '"';
    return out;
}

// Reads a quoted text starting at pos (at the opening quote); on success pos is past the
// closing quote.
std::optional<std::string> Unquote(std::string_view line, std::size_t& pos)
{
    if (pos >= line.size() || line[pos] != '"')
        return std::nullopt;
    std::string out;
    for (std::size_t i = pos + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            pos = i + 1;
            return out;
        }
        if (c == '\\') {
            if (++i >= line.size())
                return std::nullopt;
            const char e = line[i];
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

SettingsFile::Line SettingsFile::ParseLine(const std::string& raw)
{
    Line line;
    line.text = raw;
    std::size_t pos = 0;
    auto name = Unquote(raw, pos);
    if (!name || name->empty() || pos >= raw.size() || raw[pos] != '=')
        return line; // not a value: kept as it is
    const std::string_view value = std::string_view(raw).substr(pos + 1);
    line.name = *name;
    line.type = ValueType::Other;
    if (value.starts_with("dword:") && value.size() == 6 + 8) {
        std::uint32_t number = 0;
        bool ok = true;
        for (char c : value.substr(6)) {
            const int digit = HexDigit(c);
            ok = ok && digit >= 0;
            number = (number << 4) | static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
        }
        if (ok) {
            line.type = ValueType::DWord;
            line.integer = static_cast<std::int32_t>(number);
        }
    } else if (value.starts_with("\"")) {
        std::size_t at = 0;
        auto text = Unquote(value, at);
        if (text && at == value.size()) {
            line.type = ValueType::Sz;
            line.text = *text;
        }
    } else if (value.starts_with("hex:")) {
        std::vector<std::uint8_t> bytes;
        std::string_view rest = value.substr(4);
        bool ok = true;
        while (!rest.empty() && ok) {
            const std::size_t comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            ok = item.size() == 2 && HexDigit(item[0]) >= 0 && HexDigit(item[1]) >= 0;
            if (ok)
                bytes.push_back(static_cast<std::uint8_t>(HexDigit(item[0]) * 16 + HexDigit(item[1])));
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
        if (ok) {
            line.type = ValueType::Binary;
            line.bytes = std::move(bytes);
        }
    }
    if (line.type == ValueType::Other)
        line.text = std::string(value);
    return line;
}

std::string SettingsFile::FormatLine(const Line& line)
{
    if (line.name.empty())
        return line.text;
    std::string out = Quote(line.name) + "=";
    char buffer[16];
    switch (line.type) {
    case ValueType::DWord:
        std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(static_cast<std::uint32_t>(line.integer)));
        out += buffer;
        break;
    case ValueType::Sz:
        out += Quote(line.text);
        break;
    case ValueType::Binary:
        out += "hex:";
        for (std::size_t i = 0; i < line.bytes.size(); ++i) {
            std::snprintf(buffer, sizeof buffer, i == 0 ? "%02x" : ",%02x", static_cast<unsigned>(line.bytes[i]));
            out += buffer;
        }
        break;
    case ValueType::Other:
        out += line.text;
        break;
    }
    return out;
}

bool SettingsFile::Open()
{
    lines_.clear();
    dirty_ = false;
    open_ = false;
    std::error_code ec;
    std::ifstream in(path_);
    if (!in) {
        if (std::filesystem::exists(path_, ec))
            return false; // present but unreadable
        std::filesystem::create_directories(path_.parent_path(), ec);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
        open_ = true;
        return true;
    }
    std::string raw;
    while (std::getline(in, raw))
        lines_.push_back(ParseLine(raw));
    open_ = true;
    return true;
}

bool SettingsFile::Close()
{
    if (!open_)
        return false;
    open_ = false;
    if (!dirty_)
        return true;
    dirty_ = false;
    std::string content;
    for (const Line& line : lines_)
        content += FormatLine(line) + "\n";

    std::string temp = path_.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    const bool ok = written == content.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path_.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

const SettingsFile::Line* SettingsFile::Find(std::string_view name) const
{
    for (const Line& line : lines_)
        if (!line.name.empty() && SameName(line.name, name))
            return &line;
    return nullptr;
}

SettingsFile::Line& SettingsFile::FindOrAppend(std::string_view name)
{
    dirty_ = true;
    for (Line& line : lines_)
        if (!line.name.empty() && SameName(line.name, name))
            return line;
    Line& line = lines_.emplace_back();
    line.name = std::string(name);
    return line;
}

bool SettingsFile::ValueExists(std::string_view name) const { return Find(name) != nullptr; }

std::optional<ValueType> SettingsFile::TypeOf(std::string_view name) const
{
    const Line* line = Find(name);
    return line != nullptr ? std::optional(line->type) : std::nullopt;
}

std::size_t SettingsFile::ValueSize(std::string_view name) const
{
    const Line* line = Find(name);
    if (line == nullptr)
        return 0;
    switch (line->type) {
    case ValueType::DWord: return 4;
    case ValueType::Sz: return line->text.size() + 1;
    case ValueType::Binary: return line->bytes.size();
    case ValueType::Other: return line->text.size();
    }
    return 0;
}

std::int32_t SettingsFile::ReadInteger(std::string_view name) const
{
    const Line* line = Find(name);
    return line != nullptr && line->type == ValueType::DWord ? line->integer : 0;
}

std::string SettingsFile::ReadString(std::string_view name) const
{
    const Line* line = Find(name);
    return line != nullptr && line->type == ValueType::Sz ? line->text : std::string();
}

std::vector<std::uint8_t> SettingsFile::ReadBinary(std::string_view name) const
{
    const Line* line = Find(name);
    return line != nullptr && line->type == ValueType::Binary ? line->bytes : std::vector<std::uint8_t>();
}

void SettingsFile::WriteInteger(std::string_view name, std::int32_t value)
{
    Line& line = FindOrAppend(name);
    line.type = ValueType::DWord;
    line.integer = value;
}

void SettingsFile::WriteString(std::string_view name, std::string_view value)
{
    Line& line = FindOrAppend(name);
    line.type = ValueType::Sz;
    line.text = std::string(value);
}

void SettingsFile::WriteBinary(std::string_view name, const std::uint8_t* data, std::size_t length)
{
    Line& line = FindOrAppend(name);
    line.type = ValueType::Binary;
    line.bytes.assign(data, data + (data != nullptr ? length : 0));
}

void SettingsFile::WriteOther(std::string_view name, std::string_view rawText)
{
    Line& line = FindOrAppend(name);
    line.type = ValueType::Other;
    line.text = std::string(rawText);
}

std::filesystem::path SettingsFileForKey(std::string_view keyPath)
{
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr ? home : ".") / ".config";
    }
    std::string_view rest = keyPath;
    while (rest.starts_with("\\"))
        rest.remove_prefix(1);
    if (rest.starts_with("Software\\"))
        rest.remove_prefix(9);
    std::filesystem::path path = base;
    std::string part;
    std::vector<std::string> parts;
    for (char c : rest) {
        if (c == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c == '/' ? '_' : c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "." || parts[i] == "..")
            parts[i] = "_";
        path /= i + 1 == parts.size() ? parts[i] + ".conf" : parts[i];
    }
    return path;
}

} // namespace quendel
