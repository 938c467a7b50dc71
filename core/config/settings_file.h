#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendel {

// The type a stored value carries, kept beside it in the file.
enum class ValueType : std::uint8_t {
    DWord,  // 32-bit integer
    Sz,     // string
    Binary, // byte block
    Other,  // any other type: kept as written, never interpreted
};

// One key of typed values kept in a text file, one value a line:
//   "Name"=dword:00000001
//   "Name"="text"            (\\ and \" escaped)
//   "Name"=hex:01,02,ff
//   "Name"=<anything else>   (another type; kept verbatim)
// Lines that are not values (comments, blanks, unreadable lines) are kept as they are.
// Open reads the file (creating it and its folders when missing); Close writes it back,
// when something changed, through a temporary file renamed over the old one.
class SettingsFile {
public:
    explicit SettingsFile(std::filesystem::path path) : path_(std::move(path)) {}

    // Opens the key, creating it when it does not exist. False when it can be neither read
    // nor created.
    bool Open();
    // Writes pending changes back; false when that failed. The key is closed either way.
    bool Close();
    bool IsOpen() const { return open_; }

    bool ValueExists(std::string_view name) const;
    std::optional<ValueType> TypeOf(std::string_view name) const;
    std::size_t ValueSize(std::string_view name) const;

    std::int32_t ReadInteger(std::string_view name) const;
    std::string ReadString(std::string_view name) const;
    std::vector<std::uint8_t> ReadBinary(std::string_view name) const;

    void WriteInteger(std::string_view name, std::int32_t value);
    void WriteString(std::string_view name, std::string_view value);
    void WriteBinary(std::string_view name, const std::uint8_t* data, std::size_t length);

    // Writes a value of another type; used by tests to plant one.
    void WriteOther(std::string_view name, std::string_view rawText);

    const std::filesystem::path& Path() const { return path_; }

private:
    struct Line {
        std::string name; // empty for lines that hold no value
        ValueType type = ValueType::Other;
        std::int32_t integer = 0;
        std::string text;                // string value; raw text for Other and non-value lines
        std::vector<std::uint8_t> bytes; // binary value
    };

    const Line* Find(std::string_view name) const;
    Line& FindOrAppend(std::string_view name);
    static Line ParseLine(const std::string& line);
    static std::string FormatLine(const Line& line);

    std::filesystem::path path_;
    std::vector<Line> lines_;
    bool open_ = false;
    bool dirty_ = false;
};

// The file that stands for a registry key path below HKEY_CURRENT_USER: "\Software\A\B\C"
// becomes <config home>/A/B/C.conf, the config home being $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config.
std::filesystem::path SettingsFileForKey(std::string_view keyPath);

} // namespace quendel
