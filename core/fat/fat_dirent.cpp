#include "fat/fat_dirent.h"

#include <vector>

#include "fat/fat_layout.h"
#include "util/text.h"

namespace quendel {

using namespace fat::dirent;

std::uint32_t FirstCluster(ByteView entry)
{
    return (static_cast<std::uint32_t>(entry.U16(kClusterHigh)) << 16) | entry.U16(kClusterLow);
}

TDateTime FATDateTimeToDateTime(std::uint16_t date, std::uint16_t time)
{
    return FileTime::FromFat(date, time).ToDateTime();
}

std::string_view TrimTrailingSpaces(std::string_view text)
{
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

bool LooksLikeShortName(ByteView entry)
{
    struct Field {
        std::size_t begin;
        std::size_t end;
    };
    for (const Field field : {Field{kName + 1, kName + 8}, Field{kExtension, kExtension + 3}}) {
        bool ended = false; // a zero byte was met: only zeros may follow
        for (std::size_t at = field.begin; at < field.end; ++at) {
            const std::uint8_t byte = entry.U8(at);
            if (byte == 0)
                ended = true;
            else if (ended || byte < 0x20)
                return false;
        }
    }
    return true;
}

namespace {

// Bytes of a fixed-width name field up to the first zero byte, without trailing spaces.
std::string_view Field(ByteView entry, std::size_t offset, std::size_t width)
{
    const auto bytes = entry.Sub(offset, width).span();
    std::size_t length = 0;
    while (length < bytes.size() && bytes[length] != std::byte{0})
        ++length;
    return TrimTrailingSpaces(std::string_view(reinterpret_cast<const char*>(bytes.data()), length));
}

void AppendDecoded(std::string& out, std::string_view raw, bool lower, bool replaceFirst, bool escapedFirst)
{
    for (std::size_t i = 0; i < raw.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(raw[i]);
        if (i == 0 && replaceFirst) {
            out.push_back('?');
            continue;
        }
        if (i == 0 && escapedFirst && byte == kEscapedE5)
            byte = kDeletedMark;
        if (lower && byte >= 'A' && byte <= 'Z')
            byte = static_cast<std::uint8_t>(byte + 32);
        AppendCp437(out, byte);
    }
}

// Appends the units of one slot's three pieces; each piece ends at its first zero unit.
void AppendSlotUnits(ByteView slot, std::vector<std::uint16_t>& units)
{
    struct Piece {
        std::size_t offset;
        std::size_t count;
    };
    for (const Piece piece : {Piece{kLongPiece1, 5}, Piece{kLongPiece2, 6}, Piece{kLongPiece3, 2}}) {
        for (std::size_t k = 0; k < piece.count; ++k) {
            const std::uint16_t unit = slot.U16(piece.offset + 2 * k);
            if (unit == 0)
                break;
            units.push_back(unit);
        }
    }
}

} // namespace

std::string ShortName(ByteView entry, bool replaceFirst)
{
    const std::uint8_t caseFlags = entry.U8(kCaseFlags);
    const std::string_view base = Field(entry, kName, 8);
    const std::string_view extension = Field(entry, kExtension, 3);
    std::string name;
    AppendDecoded(name, base, (caseFlags & kCaseLowerBase) != 0, replaceFirst, true);
    if (!extension.empty()) {
        name.push_back('.');
        AppendDecoded(name, extension, (caseFlags & kCaseLowerExtension) != 0, false, false);
    }
    return name;
}

bool LongName(ByteView directory, std::size_t& offset, std::string& name)
{
    // Slots come last part first: collect each slot's units, then join them backwards.
    std::vector<std::vector<std::uint16_t>> slots;
    std::size_t at = offset;
    while (true) {
        if (!directory.Fits(at, kSize))
            return false;
        const ByteView slot = directory.Sub(at, kSize);
        if (slot.U8(kAttributes) != kAttrLongName)
            break;
        slots.emplace_back();
        AppendSlotUnits(slot, slots.back());
        at += kSize;
    }
    std::vector<std::uint16_t> units;
    for (auto it = slots.rbegin(); it != slots.rend(); ++it)
        units.insert(units.end(), it->begin(), it->end());
    // Filler units (0xFFFF) after a name's end cannot be shown; they become "?" and are then
    // trimmed from the end together with any other unconvertible trailing units.
    for (auto& unit : units) {
        if (unit == 0xFFFF)
            unit = '?';
    }
    name = Utf16ToUtf8(units);
    while (!name.empty() && name.back() == '?')
        name.pop_back();
    offset = at;
    return true;
}

} // namespace quendel
