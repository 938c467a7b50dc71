/*
 * Turns bytes found inside a file into a short UTF-8 name that can serve as a file name. Text in
 * other encodings is first converted by Latin1ToUtf8 or Utf16BytesToUtf8; SafeContentName then
 * walks UTF-8 one code point at a time and does the cleaning. ExifName collects its parts through
 * TiffTags, which reads in the byte order the TIFF header gives, and sends the joined text through
 * SafeContentName last. Absent or malformed input shows up as an empty string, not as an error.
 */
#include "carve/content_name.h"

#include <vector>

#include "carve/format_support.h"
#include "util/text.h"

namespace quendel {

namespace {

// Decodes one UTF-8 character at i; returns its code point and advances i, or returns
// U+FFFF (not a character here) and advances one byte when the bytes are not valid UTF-8.
char32_t NextCodePoint(std::string_view text, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t extra = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0)
        extra = 1, cp = lead & 0x1Fu, least = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        extra = 2, cp = lead & 0x0Fu, least = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        extra = 3, cp = lead & 0x07u, least = 0x10000;
    else {
        ++i;
        return 0xFFFF;
    }
    // The lead byte needs `extra` bytes behind it. A three-byte lead with two bytes left gives 2
    // >= 2 and is refused. The subtraction cannot wrap because i is below the size on entry.
    if (extra >= text.size() - i) {
        ++i;
        return 0xFFFF;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFF;
        }
        cp = (cp << 6) | (next & 0x3Fu);
    }
    // `least` refuses overlong forms: C0 AF would otherwise decode to 0x2F, a "/". Surrogates and
    // values above U+10FFFF are not characters either. Only one byte is skipped, so decoding can
    // pick up again at the next real lead byte.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFF;
    }
    i += extra + 1;
    return cp;
}

bool IsBlank(char32_t cp)
{
    return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == '\f' || cp == '\v' || cp == 0xA0 ||
           cp == 0x3000;
}

// Besides the C0 and C1 ranges this covers zero-width characters, direction marks and the byte
// order mark, which would make a name look different from what it holds. U+FFFF is listed because
// NextCodePoint returns it for bad bytes.
bool IsControl(char32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xFEFF || cp == 0xFFFF || cp == 0xFFFE ||
           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Windows-1252's characters for 0x80..0x9F (0 where it has none).
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

struct IfdValue {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t at = 0; // offset of the value's bytes
};

// Reads tags of one TIFF structure. Offsets stored in the structure count from base_, while those
// handed to the cursor are absolute, so base_ is added to each stored offset before it is used.
class TiffTags {
public:
    TiffTags(CarveCursor& cursor, std::uint64_t base) : cursor_(cursor), base_(base)
    {
        bigEndian_ = cursor.Byte(base) == 'M';
    }
    std::uint16_t U16(std::uint64_t at) { return bigEndian_ ? cursor_.U16BE(at) : cursor_.U16LE(at); }
    std::uint32_t U32(std::uint64_t at) { return bigEndian_ ? cursor_.U32BE(at) : cursor_.U32LE(at); }

    // Looks a tag up in the IFD at the given offset (from the TIFF header).
    bool Find(std::uint32_t ifd, std::uint16_t tag, IfdValue& value)
    {
        const std::uint64_t at = base_ + ifd;
        if (!cursor_.HasRange(at, 2))
            return false;
        const std::uint16_t count = U16(at);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t entry = at + 2 + 12ull * i;
            if (!cursor_.HasRange(entry, 12))
                return false;
            // An entry is 12 bytes: tag at 0, type at 2, count at 4 and the value field at 8. The
            // first entry with the wanted tag is taken.
            if (U16(entry) != tag)
                continue;
            value.type = U16(entry + 2);
            value.count = U32(entry + 4);
            const std::uint64_t size = value.type == 2 || value.type == 1 || value.type == 7 ? value.count
                                       : value.type == 3                                     ? 2ull * value.count
                                                                                             : 4ull * value.count;
            // A value of up to four bytes sits in the entry itself; a longer one is reached
            // through an offset. ASCII with count 20 is read at base_ plus the stored offset,
            // ASCII with count 4 at entry + 8.
            value.at = size <= 4 ? entry + 8 : base_ + U32(entry + 8);
            return true;
        }
        return false;
    }

    std::string Ascii(std::uint32_t ifd, std::uint16_t tag)
    {
        IfdValue value;
        if (!Find(ifd, tag, value) || value.type != 2)
            return {};
        std::string text = CursorText(cursor_, value.at, std::min<std::uint32_t>(value.count, 256));
        const std::size_t nul = text.find('\0');
        if (nul != std::string::npos)
            text.resize(nul);
        return std::string(TrimControlAndBlanks(text));
    }

    std::uint32_t Long(std::uint32_t ifd, std::uint16_t tag)
    {
        IfdValue value;
        if (!Find(ifd, tag, value) || value.count != 1)
            return 0;
        // A 16-bit value fills the first two bytes of the field in either byte order, so reading
        // four would mix in the padding.
        return value.type == 3 ? U16(value.at) : U32(value.at);
    }

    std::uint32_t FirstIfd() { return U32(base_ + 4); }

private:
    CarveCursor& cursor_;
    std::uint64_t base_;
    bool bigEndian_ = false;
};

// "2024:05:01 12:30:45" -> "20240501_123045"; empty when it is not such a date.
std::string DateForName(std::string_view stamp)
{
    if (stamp.size() < 19)
        return {};
    std::string out;
    for (std::size_t i = 0; i < 19; ++i) {
        const char c = stamp[i];
        if (i == 4 || i == 7 || i == 13 || i == 16) {
            if (c != ':')
                return {};
            continue;
        }
        if (i == 10) {
            if (c != ' ')
                return {};
            out += '_';
            continue;
        }
        if (c < '0' || c > '9')
            return {};
        out += c;
    }
    // Cameras without a set clock may write "0000:00:00 00:00:00", which has the right shape but
    // is no date.
    if (out.compare(0, 8, "00000000") == 0)
        return {};
    return out;
}

} // namespace

std::string SafeContentName(std::string_view text)
{
    std::string out;
    bool pendingSpace = false;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = NextCodePoint(text, i);
        // Must come before IsControl, which would drop tabs and line ends and so join the words
        // around them. A blank is only remembered, and only once something was kept: "  a\t\n
        // b/c.. " becomes "a b_c.." here and "a b_c" after the trim.
        if (IsBlank(cp)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (IsControl(cp))
            continue;
        if (cp == '/' || cp == '\\')
            cp = '_';
        std::string piece;
        if (pendingSpace)
            piece += ' ';
        AppendUtf8(piece, cp);
        // The pending space and the character are added together or not at all, so the cut never
        // splits a character.
        if (out.size() + piece.size() > kContentNameMost)
            break;
        out += piece;
        pendingSpace = false;
    }
    // No leading or trailing dots or blanks: never ".", "..", a hidden name or one that a
    // shell trims.
    std::size_t first = out.find_first_not_of(". ");
    if (first == std::string::npos)
        return {};
    std::size_t last = out.find_last_not_of(". ");
    return out.substr(first, last - first + 1);
}

std::string Latin1ToUtf8(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && byte <= 0x9F) {
            // Bytes without a character in the table, such as 0x81, are dropped.
            if (kCp1252High[byte - 0x80] != 0)
                AppendUtf8(out, kCp1252High[byte - 0x80]);
            continue;
        }
        AppendUtf8(out, byte);
    }
    return out;
}

std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian)
{
    std::vector<std::uint16_t> units;
    // An odd last byte has no partner and is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<std::uint16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return Utf16ToUtf8(units);
}

std::string ExifName(CarveCursor& cursor, std::uint64_t tiffStart)
{
    if (!CursorHas(cursor, tiffStart, "II*\0") && !CursorHas(cursor, tiffStart, std::string_view("MM\0*", 4)))
        return {};
    TiffTags tags(cursor, tiffStart);
    const std::uint32_t ifd0 = tags.FirstIfd();
    std::string date;
    // Long returns 0 for a missing tag as well, so 0 means there is no EXIF directory to look in.
    if (const std::uint32_t exif = tags.Long(ifd0, 0x8769); exif != 0)
        date = DateForName(tags.Ascii(exif, 0x9003));
    if (date.empty())
        date = DateForName(tags.Ascii(ifd0, 0x0132));
    const std::string make = tags.Ascii(ifd0, 0x010F);
    std::string model = tags.Ascii(ifd0, 0x0110);
    const std::string makeWord = make.substr(0, make.find(' '));
    // Make "Acme Corp" with Model "X100" gives "Acme X100"; Model "ACME X100" stays as it is. With
    // no Model the result is "Acme" and a blank, which SafeContentName trims.
    if (!makeWord.empty() && UpperKey(model).find(UpperKey(makeWord)) == std::string::npos)
        model = makeWord + " " + model;
    std::string name = date;
    if (!model.empty() && model != makeWord)
        name += (name.empty() ? "" : "_") + model;
    else if (!makeWord.empty())
        name += (name.empty() ? "" : "_") + makeWord;
    return SafeContentName(name);
}

} // namespace quendel
