// PDF (the last %%EOF that the chain of cross-reference sections reaches), RTF (balanced
// groups to the final brace) and text: HTML, XML and plain text (runs of valid UTF-8).

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <set>
#include <vector>

#include "carve/content_name.h"
#include "carve/format_support.h"
#include "util/text.h"

namespace quendel {

namespace {

bool IsPdfSpace(std::uint8_t c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
}

// An unsigned decimal number at the offset (blanks before it skipped); the offset after it.
std::optional<std::uint64_t> PdfNumber(CarveCursor& cursor, std::uint64_t& at)
{
    // The cap keeps a long run of blanks or zero bytes from being scanned to its end. The offset
    // moves past blanks even when no digit follows, so a caller that may have to go back passes a
    // copy.
    for (int i = 0; i < 64 && cursor.Has(at) && IsPdfSpace(cursor.Byte(at)); ++i)
        ++at;
    std::uint64_t value = 0;
    int digits = 0;
    // Nineteen digits always fit in 64 bits; a twentieth could overflow. Further digits are left
    // unread at the offset.
    while (cursor.Has(at) && std::isdigit(cursor.Byte(at)) && digits < 19) {
        value = value * 10 + (cursor.Byte(at) - '0');
        ++at;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

// True when an indirect object "N G obj" starts at the offset (blanks before it allowed).
bool IsObjectAt(CarveCursor& cursor, std::uint64_t at, std::uint64_t* number = nullptr)
{
    // For "12 0 obj" this reads 12, wants a blank behind it, reads the generation 0, skips blanks
    // and then looks for the keyword. The offset is the function's own copy, so the caller's does
    // not move.
    const auto n = PdfNumber(cursor, at);
    if (!n || !cursor.Has(at) || !IsPdfSpace(cursor.Byte(at)))
        return false;
    if (!PdfNumber(cursor, at))
        return false;
    for (int i = 0; i < 16 && cursor.Has(at) && IsPdfSpace(cursor.Byte(at)); ++i)
        ++at;
    // Stored before the keyword is checked, so the number means something only when the result is
    // true.
    if (number != nullptr)
        *number = *n;
    return CursorHas(cursor, at, "obj");
}

// Starts out as not good, so each early return in CheckXref rejects the section without further
// work.
struct PdfSection {
    bool good = false;
    std::optional<std::uint64_t> previous; // /Prev
    std::string trailer;                   // the trailer dictionary's text (or the XRef stream's)
};

// Checks the cross-reference section at the offset (from the file's start): a classic table
// whose in-use entries point at their objects, or a cross-reference stream.
PdfSection CheckXref(CarveCursor& cursor, std::uint64_t start, std::uint64_t offset)
{
    PdfSection section;
    const std::uint64_t at = start + offset;
    if (CursorHas(cursor, at, "xref")) {
        std::uint64_t p = at + 4;
        // Subsections: "first count" then count entries of 20 bytes.
        for (int subsection = 0; subsection < 4096; ++subsection) {
            std::uint64_t q = p;
            const auto first = PdfNumber(cursor, q);
            // No number here ends the list of subsections, normally because "trailer" comes next.
            // The reads went through q, so p still marks where the subsection would have begun. A
            // first number without a count, by contrast, rejects the section.
            if (!first)
                break;
            const auto count = PdfNumber(cursor, q);
            if (!count)
                return section;
            while (cursor.Has(q) && IsPdfSpace(cursor.Byte(q)) && cursor.Byte(q) != 0)
                ++q;
            for (std::uint64_t i = 0; i < *count; ++i) {
                const std::uint64_t entry = q + 20 * i;
                if (!cursor.HasRange(entry, 20))
                    return section;
                // An entry such as "0000000016 00000 n" has ten digits, a blank, five digits and a
                // blank, which puts the kind letter at byte 17. A two-byte line end fills it to
                // 20.
                const std::uint8_t kind = cursor.Byte(entry + 17);
                if (kind != 'n' && kind != 'f')
                    return section;
                if (kind == 'n') {
                    std::uint64_t e = entry;
                    const auto objectOffset = PdfNumber(cursor, e);
                    std::uint64_t number = 0;
                    // The object found must also carry the number the table gives it: in a
                    // subsection "5 3", the entry with i = 2 has to lead to "7 N obj". This ties
                    // the table to this very file, since offsets into data that was moved or
                    // overwritten would hardly meet the right number.
                    if (!objectOffset || !IsObjectAt(cursor, start + *objectOffset, &number) || number != *first + i)
                        return section;
                }
            }
            p = q + 20 * *count;
        }
        for (int i = 0; i < 64 && cursor.Has(p) && IsPdfSpace(cursor.Byte(p)); ++i)
            ++p;
        if (!CursorHas(cursor, p, "trailer"))
            return section;
        section.trailer = CursorText(cursor, p, 4096);
    } else {
        std::uint64_t number = 0;
        if (!IsObjectAt(cursor, at, &number))
            return section;
        section.trailer = CursorText(cursor, at, 4096);
        const std::size_t stream = section.trailer.find("stream");
        // "/XRef" has to stand in the dictionary, before the "stream" keyword; further on it could
        // be chance bytes of the data.
        if (section.trailer.find("/XRef") == std::string::npos ||
            (stream != std::string::npos && section.trailer.find("/XRef") > stream))
            return section;
        // Drops the stream's data so that the search for /Prev sees only the dictionary. Without a
        // "stream" in the text the position is npos, and min keeps the whole text.
        section.trailer.resize(std::min(section.trailer.size(), stream));
    }
    const std::size_t prev = section.trailer.find("/Prev");
    // "/Prev 1234" makes 1234 the next section to check, again counted from the file's start.
    // Without digits, previous stays empty and the chain ends here.
    if (prev != std::string::npos) {
        std::uint64_t value = 0;
        std::size_t i = prev + 5;
        while (i < section.trailer.size() && IsPdfSpace(static_cast<std::uint8_t>(section.trailer[i])))
            ++i;
        int digits = 0;
        while (i < section.trailer.size() && std::isdigit(static_cast<unsigned char>(section.trailer[i])) &&
               digits++ < 19)
            value = value * 10 + static_cast<std::uint64_t>(section.trailer[i++] - '0');
        if (digits > 0)
            section.previous = value;
    }
    section.good = true;
    return section;
}

// Finds a PDF's length by testing each end marker against the cross-reference data it closes, and
// its title through the Info dictionary. It holds no state, so both methods work from the offsets
// they are given.
class PdfValidator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"pdf"};
        return kExtensions;
    }
    std::size_t HeaderBytes() const override { return 8; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        return HeadStartsWith(head, "%PDF-1.") || HeadStartsWith(head, "%PDF-2.");
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        if (!CursorHas(cursor, start, "%PDF-"))
            return CarveBroken(0, 0, "no PDF header", "pdf");
        // Every %%EOF up to the next PDF's header is a candidate; the last one whose
        // startxref leads to a sound chain of sections ends the file.
        std::uint64_t end = 0;
        std::uint64_t from = start + 5;
        std::uint64_t stop = limit;
        // A later header starts another file, whose end markers must not be counted for this one.
        if (const auto next = CursorFind(cursor, from, limit, "%PDF-"))
            stop = *next;
        std::uint64_t lastSeen = start;
        while (from < stop) {
            const auto eof = CursorFind(cursor, from, stop, "%%EOF");
            if (!eof)
                break;
            from = *eof + 5;
            lastSeen = from;
            // Incremental updates append a new section and marker, so a later sound one replaces
            // an earlier one. EndAt returns an absolute offset of at least eof + 5, which leaves 0
            // free to mean that none was found. A "startxref 0" is refused, because the header
            // stands at that offset and neither a table nor an object does.
            if (const auto length = EndAt(cursor, start, *eof))
                end = *length;
        }
        if (end == 0)
            return CarveBroken(0, lastSeen - start,
                               cursor.MetUnreadable() ? "unreadable bytes" : "no %%EOF that a sound startxref precedes",
                               "pdf");
        return CarveValid(end - start, "pdf");
    }

    // Defined further down because it needs PdfString and FromObjectStream, which are declared
    // after the class.
    std::string ContentName(CarveBytes& bytes, std::uint64_t start, std::uint64_t length) const override;

private:
    // The file's end when the %%EOF at eof closes a sound chain of cross-reference sections.
    static std::optional<std::uint64_t> EndAt(CarveCursor& cursor, std::uint64_t start, std::uint64_t eof)
    {
        // "startxref" N "%%EOF": look back a little for the keyword.
        const std::uint64_t back = eof - start > 64 ? eof - 64 : start;
        const std::string before = CursorText(cursor, back, static_cast<std::size_t>(eof - back));
        // The last "startxref" in the window is the one nearest the marker, so an older one that
        // also falls into these 64 bytes is passed over.
        const std::size_t keyword = before.rfind("startxref");
        if (keyword == std::string::npos)
            return std::nullopt;
        // Nine is the length of "startxref"; PdfNumber then skips the line end before the digits.
        std::uint64_t p = back + keyword + 9;
        const auto offset = PdfNumber(cursor, p);
        if (!offset)
            return std::nullopt;
        std::set<std::uint64_t> seen;
        std::optional<std::uint64_t> section = *offset;
        while (section) {
            // Follows /Prev from the newest section to the oldest. The set stops a chain that
            // comes back to a section already checked, and the size limit one that is merely too
            // long. A section must also start before the marker that is said to close it.
            if (seen.size() > 1024 || !seen.insert(*section).second || start + *section >= eof)
                return std::nullopt;
            const PdfSection checked = CheckXref(cursor, start, *section);
            if (!checked.good)
                return std::nullopt;
            section = checked.previous;
        }
        // One line end after the marker belongs to the file: with "\r\n" the end is eof + 7, with
        // "\n" alone eof + 6.
        std::uint64_t end = eof + 5;
        if (cursor.Has(end) && cursor.Byte(end) == '\r')
            ++end;
        if (cursor.Has(end) && cursor.Byte(end) == '\n')
            ++end;
        return end;
    }
};

// A PDF string at text[i] ("(...)" or "<...>") as UTF-8.
std::string PdfString(std::string_view text, std::size_t i)
{
    // Collects the string's bytes first and settles their encoding at the end, since escapes and
    // hex digits can spell out the byte order mark as well. A value that starts with neither "("
    // nor "<", such as a reference to another object, leaves this empty.
    std::string raw;
    if (i < text.size() && text[i] == '(') {
        int depth = 0;
        for (++i; i < text.size(); ++i) {
            char c = text[i];
            if (c == '\\' && i + 1 < text.size()) {
                c = text[++i];
                switch (c) {
                case 'n': raw += '\n'; break;
                case 'r': raw += '\r'; break;
                case 't': raw += '\t'; break;
                case 'b': raw += '\b'; break;
                case 'f': raw += '\f'; break;
                default:
                    if (c >= '0' && c <= '7') {
                        int value = c - '0';
                        // An octal escape has one to three digits, and the first is already in
                        // value: "\\101" gives 1, then 8, then 65, which is "A". The mask is
                        // needed because three digits can reach 511.
                        for (int k = 0; k < 2 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7'; ++k)
                            value = value * 8 + (text[++i] - '0');
                        raw += static_cast<char>(value & 0xFF);
                    } else if (c != '\n' && c != '\r') {
                        raw += c;
                    }
                }
                continue;
            }
            if (c == '(')
                ++depth;
            // Balanced parentheses inside the string are part of it: "(a(b)c)" yields "a(b)c". A
            // ")" met at depth 0 ends the string, any other lowers the depth and is kept. Escaped
            // parentheses never get here and do not count.
            if (c == ')' && depth-- == 0)
                break;
            raw += c;
        }
    } else if (i < text.size() && text[i] == '<') {
        int nibble = -1;
        for (++i; i < text.size() && text[i] != '>'; ++i) {
            const char c = text[i];
            int v = -1;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            if (v < 0)
                continue;
            // Two hex digits make one byte, the first being the high half: "4" then "1" gives
            // 0x41. Characters that are no hex digits, such as line breaks, were skipped above and
            // do not disturb the pairing.
            if (nibble < 0) {
                nibble = v;
            } else {
                raw += static_cast<char>((nibble << 4) | v);
                nibble = -1;
            }
        }
    }
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFE && static_cast<unsigned char>(raw[1]) == 0xFF)
        return Utf16BytesToUtf8(std::string_view(raw).substr(2), true);
    if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return raw.substr(3);
    return Latin1ToUtf8(raw); // PDFDocEncoding is Latin-1 in its printable range
}

// The text of object `wanted` where it sits in a compressed object stream (/Type /ObjStm):
// the stream is inflated and its header of "number offset" pairs read.
std::string FromObjectStream(CarveCursor& cursor, std::uint64_t start, std::uint64_t end, std::uint64_t wanted)
{
    // ContentName comes here when it finds no plain "N 0 obj", as objects inside a compressed
    // stream have no such line of their own.
    std::uint64_t from = start;
    for (int streams = 0; streams < 256 && from < end; ++streams) {
        const auto hit = CursorFind(cursor, from, end, "/ObjStm");
        if (!hit)
            return {};
        from = *hit + 1;
        const std::uint64_t dictionaryFrom = *hit > start + 256 ? *hit - 256 : start;
        const std::string dictionary = CursorText(cursor, dictionaryFrom, 512);
        // The search starts at the hit because the 256 bytes before it may hold the "endstream" of
        // an earlier object. /First is then looked for backwards from the keyword, which keeps it
        // inside the dictionary and out of the data. Streams with another filter are passed over.
        const std::size_t keyword = dictionary.find("stream", *hit - dictionaryFrom);
        const std::size_t first = dictionary.rfind("/First", keyword);
        if (keyword == std::string::npos || first == std::string::npos ||
            dictionary.find("/FlateDecode") == std::string::npos)
            continue;
        // Six is the length of "stream". The line end behind the keyword is not part of the data
        // and has to be skipped before the two-byte zlib header.
        std::uint64_t data = dictionaryFrom + keyword + 6;
        if (cursor.Byte(data) == '\r')
            ++data;
        if (cursor.Byte(data) == '\n')
            ++data;
        std::string text;
        InflateRaw(cursor, data + 2, &text, 1u << 20, 1u << 20); // past the zlib header
        std::uint64_t p = 0;
        const std::uint64_t firstOffset = std::strtoull(dictionary.c_str() + first + 6, nullptr, 10);
        // "number offset" pairs up to /First.
        std::size_t i = 0;
        while (i < text.size() && i < firstOffset) {
            char* stop = nullptr;
            const std::uint64_t objectNumber = std::strtoull(text.c_str() + i, &stop, 10);
            const std::uint64_t offset = std::strtoull(stop, &stop, 10);
            const std::size_t next = static_cast<std::size_t>(stop - text.c_str());
            // strtoull leaves its end pointer where it began when it finds no number, so a header
            // without further digits would loop here forever.
            if (next <= i)
                break;
            i = next;
            if (objectNumber == wanted) {
                // Offsets in the header count from /First. With /First 11 and a header "11 0 12 57
                // ", object 12 starts at 11 + 57 = 68 of the inflated text.
                p = firstOffset + offset;
                if (p < text.size())
                    return text.substr(static_cast<std::size_t>(p), 4096);
            }
        }
    }
    return {};
}

std::string PdfValidator::ContentName(CarveBytes& bytes, std::uint64_t start, std::uint64_t length) const
{
    // The cursor's limit is the end of the file that was found, so no search below can run on into
    // the data behind it.
    CarveCursor cursor(bytes, start + length);
    const std::uint64_t end = start + length;
    // The newest trailer names the Info dictionary; find "N G obj" for it by its number.
    const std::uint64_t tailFrom = length > 65536 ? end - 65536 : start;
    const std::string tail = CursorText(cursor, tailFrom, static_cast<std::size_t>(end - tailFrom));
    // Updates append their trailers, so the last "/Info" in the final 64 KB belongs to the newest.
    const std::size_t info = tail.rfind("/Info");
    if (info == std::string::npos)
        return {};
    std::size_t i = info + 5;
    while (i < tail.size() && IsPdfSpace(static_cast<std::uint8_t>(tail[i])))
        ++i;
    std::string number;
    // Twelve digits at most, which keeps std::stoull below from running out of range.
    while (i < tail.size() && std::isdigit(static_cast<unsigned char>(tail[i])) && number.size() < 12)
        number += tail[i++];
    if (number.empty())
        return {};
    // Search the file for the object, newest first: the last definition wins.
    std::optional<std::uint64_t> found;
    for (std::uint64_t from = start; from < end;) {
        const auto hit = CursorFind(cursor, from, end, number + " 0 obj");
        if (!hit)
            break;
        // The byte before the hit must not be a digit: the search for "5 0 obj" also hits inside
        // "15 0 obj". At the very start there is no earlier byte of this file to look at.
        if (*hit == start || !std::isdigit(cursor.Byte(*hit - 1)))
            found = *hit;
        // Goes on after each hit, so that `found` ends up holding the last definition in the file.
        from = *hit + 1;
    }
    std::string object;
    if (found)
        object = CursorText(cursor, *found, 4096);
    else
        object = FromObjectStream(cursor, start, end, std::stoull(number));
    const std::size_t title = object.find("/Title");
    const std::size_t close = object.find("endobj");
    // The 4096 bytes read may reach into the next object, so a /Title behind "endobj" is not this
    // object's.
    if (title == std::string::npos || (close != std::string::npos && title > close))
        return {};
    std::size_t j = title + 6;
    while (j < object.size() && IsPdfSpace(static_cast<std::uint8_t>(object[j])))
        ++j;
    return SafeContentName(PdfString(object, j));
}

// Finds an RTF file's end by counting braces from its first byte. The three places where a brace
// does not count, namely escapes, control words and \bin data, are handled before the count is
// touched.
class RtfValidator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"rtf"};
        return kExtensions;
    }
    std::size_t HeaderBytes() const override { return 5; }
    bool MatchesHeader(std::span<const std::byte> head) const override { return HeadStartsWith(head, "{\\rtf"); }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        if (!CursorHas(cursor, start, "{\\rtf"))
            return CarveBroken(0, 0, "no RTF header", "rtf");
        std::uint64_t depth = 0;
        std::uint64_t at = start;
        std::array<std::byte, 4096> buffer;
        while (true) {
            const std::size_t got = cursor.Peek(at, buffer);
            if (got == 0)
                return CarveBroken(at - start, at - start,
                                   cursor.MetUnreadable() ? "unreadable bytes" : "file ends inside a group", "rtf");
            std::size_t i = 0;
            for (; i < got; ++i) {
                const auto c = static_cast<std::uint8_t>(buffer[i]);
                if (c == '\\') {
                    // \binN: N raw bytes follow the control word.
                    if (i + 1 >= got) {
                        // A backslash at the very end of the buffer cannot be judged yet. When the
                        // buffer is full, the loop stops on it and the next read starts there, so
                        // both characters are seen together; a short buffer has nothing more to
                        // follow.
                        if (got < buffer.size())
                            return CarveBroken(at + i - start, at + i - start, "file ends inside a group", "rtf");
                        break;
                    }
                    if (static_cast<char>(buffer[i + 1]) == 'b' && CursorHas(cursor, at + i + 1, "bin")) {
                        std::uint64_t p = at + i + 4;
                        std::uint64_t count = 0;
                        int digits = 0;
                        while (cursor.Has(p) && std::isdigit(cursor.Byte(p)) && digits++ < 12)
                            count = count * 10 + (cursor.Byte(p++) - '0');
                        if (cursor.Has(p) && cursor.Byte(p) == ' ')
                            ++p;
                        // The raw bytes may hold braces and zeros and must be jumped over unread.
                        // For "\bin5 " with its backslash at offset 100, the digit is at 104, the
                        // data begins at 106 and reading resumes at 111. The jump to next_buffer
                        // avoids adding i to this new offset.
                        at = p + count;
                        i = 0;
                        goto next_buffer;
                    }
                    // Keeps "\{" and "\}" out of the count. Of a control word only the first
                    // letter is skipped here; the others pass through the loop as ordinary text.
                    ++i; // the escaped character
                    continue;
                }
                if (c == '{') {
                    ++depth;
                } else if (c == '}') {
                    if (depth == 0)
                        return CarveBroken(at + i - start, at + i - start, "a group closed that was not open", "rtf");
                    // The first byte is the brace that opens the file, so the depth returns to 0
                    // only at its partner. "{\rtf1{a}}" goes 1, 2, 1, 0 and gives a length of 10;
                    // whatever follows is not part of the file.
                    if (--depth == 0)
                        return CarveValid(at + i + 1 - start, "rtf");
                } else if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t')) {
                    return CarveBroken(at + i - start, at + i - start, "a control byte outside \\bin data", "rtf");
                }
            }
            at += i;
        next_buffer:;
        }
    }
};

// Length of the valid UTF-8 character at text[i], 0 when it is none (or a control other than
// tab, line feed, form feed and carriage return).
std::size_t TextCharacter(std::span<const std::byte> text, std::size_t i)
{
    const auto lead = static_cast<std::uint8_t>(text[i]);
    // DEL (0x7F) is refused along with the other controls, though it lies above the blank.
    if (lead < 0x80)
        return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' || lead == '\f' ? (lead == 0x7F ? 0 : 1)
                                                                                           : 0;
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    std::uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0)
        extra = 1, cp = lead & 0x1Fu, least = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        extra = 2, cp = lead & 0x0Fu, least = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        extra = 3, cp = lead & 0x07u, least = 0x10000;
    else
        return 0;
    if (extra >= text.size() - i)
        return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<std::uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (next & 0x3Fu);
    }
    // Applies the same checks as for file names and adds the C1 controls 0x80 to 0x9F, which are
    // validly encoded but hardly occur in real text.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp <= 0x9F))
        return 0;
    return extra + 1;
}

// Where a run of text that starts at the offset ends: the first byte that is not part of a
// valid character, the limit, or the first byte that did not arrive.
std::uint64_t TextEnd(CarveCursor& cursor, std::uint64_t at)
{
    std::array<std::byte, 4096> buffer;
    while (true) {
        const std::size_t got = cursor.Peek(at, buffer);
        if (got == 0)
            return at;
        std::size_t i = 0;
        while (i < got) {
            const std::size_t length = TextCharacter(std::span(buffer).first(got), i);
            if (length == 0)
                break;
            i += length;
        }
        // Not one valid character at this offset, so the run ends here. This also settles a tail
        // that was looked at again below and proved to be no cut character, and it keeps that
        // second look from repeating.
        if (i == 0)
            return at;
        // A character cut by the buffer's end is looked at again with what follows.
        if (i < got && got == buffer.size() && got - i < 4) {
            // A character has at most four bytes, so a cut one leaves at most three. With a
            // three-byte character at 4094 of a 4096-byte buffer, two bytes remain, and the next
            // read begins at that character.
            at += i;
            continue;
        }
        if (i < got)
            return at + i;
        at += i;
    }
}

bool IsTextHead(std::span<const std::byte> head, std::size_t most)
{
    std::size_t i = 0;
    const std::size_t end = std::min(head.size(), most);
    while (i < end) {
        const std::size_t length = TextCharacter(head, i);
        // A multi-byte character may run past the end of the head, which does not speak against
        // text: at 62 of 64 bytes, 62 + 4 > 64 lets it pass. With i at 0 nothing valid was seen at
        // all, so the head is refused.
        if (length == 0)
            return i + 4 > head.size() && i > 0; // a character cut by the head's end
        i += length;
    }
    return i > 0;
}

// Changes ASCII letters only and keeps the length, so an offset found in the lowered text is valid
// in the original.
std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Skips a UTF-8 byte order mark and blanks at the start of a text head.
std::size_t SkipTextLead(std::string_view head)
{
    std::size_t i = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\n' || head[i] == '\r' || head[i] == '\t'))
        ++i;
    return i;
}

// One class serves three kinds of text. All of them end where TextEnd finds the first byte that is
// not text; HTML and XML must in addition close their root element there. The kind is fixed at
// construction and decides the header, the extension and the test for the end.
class TextValidator final : public Validator {
public:
    // Plain text shorter than this is no find: too many runs of other data look like it.
    static constexpr std::size_t kLeastText = 16;

    enum class Kind { Html, Xml, Plain };
    explicit TextValidator(Kind kind) : kind_(kind) {}

    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kHtml[] = {"html", "htm"};
        static constexpr std::string_view kXml[] = {"xml", "svg"};
        static constexpr std::string_view kText[] = {"txt"};
        return kind_ == Kind::Html ? std::span<const std::string_view>(kHtml)
               : kind_ == Kind::Xml ? std::span<const std::string_view>(kXml)
                                    : std::span<const std::string_view>(kText);
    }
    std::size_t HeaderBytes() const override { return 64; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
        const std::size_t lead = SkipTextLead(text);
        // Fifteen characters cover the longest opening looked for, "<!doctype html" with 14.
        const std::string opening = LowerAscii(std::string(text.substr(lead, 15)));
        const bool html = opening.rfind("<!doctype html", 0) == 0 || opening.rfind("<html", 0) == 0;
        const bool xml = opening.rfind("<?xml", 0) == 0;
        switch (kind_) {
        case Kind::Html: return html;
        case Kind::Xml: return xml;
        // Plain text turns down what the HTML and XML kinds accept, so the same start is not
        // claimed twice.
        case Kind::Plain: return !html && !xml && head.size() >= kLeastText && IsTextHead(head, 64);
        }
        return false;
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        const std::string_view extension = Extension();
        CarveCursor cursor(bytes, limit);
        std::array<std::byte, 64> head{};
        const std::size_t got = cursor.Peek(start, head);
        // Tests the header again on up to 64 bytes, as many as HeaderBytes asks for, so the answer
        // agrees with the one given before. The span is cut to what was read, or the zeros behind
        // it would count as text.
        if (!MatchesHeader(std::span(head).first(got)))
            return CarveBroken(0, 0, "no text at the start", std::string(extension));
        const std::uint64_t end = TextEnd(cursor, start);
        const std::uint64_t length = end - start;
        // Text that stops at bytes that could not be read may go on past them.
        if (cursor.MetUnreadable() && end == cursor.Limit())
            return CarveBroken(length, length, "unreadable bytes", std::string(extension));
        if (kind_ == Kind::Plain) {
            if (length < kLeastText)
                return CarveBroken(length, length, "too little text to tell from chance", "txt");
            return CarveValid(length, "txt");
        }
        // HTML and XML end with the root element's closing tag, blanks after it allowed.
        const std::uint64_t tailFrom = length > 4096 ? end - 4096 : start;
        // Only this copy is lowered and stripped of blanks at its end. The length reported still
        // includes the blanks that follow the closing tag.
        std::string tail = LowerAscii(CursorText(cursor, tailFrom, static_cast<std::size_t>(end - tailFrom)));
        while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\n' || tail.back() == '\r' || tail.back() == '\t'))
            tail.pop_back();
        std::string closing = "</html>";
        if (kind_ == Kind::Xml) {
            const std::string root = RootName(cursor, start, end);
            if (root.empty())
                return CarveBroken(length, length, "no root element", "xml");
            // The root's name is lowered because the tail was: a root "Data" is looked for as
            // "</data>".
            closing = "</" + LowerAscii(root) + ">";
        }
        const bool closed = tail.size() >= closing.size() && tail.compare(tail.size() - closing.size(), closing.size(), closing) == 0;
        const bool selfClosed = kind_ == Kind::Xml && tail.size() >= 2 && tail.compare(tail.size() - 2, 2, "/>") == 0 &&
                                tail.find('<') == tail.rfind('<');
        if (!closed && !selfClosed)
            return CarveBroken(length, length,
                               cursor.MetUnreadable() ? "unreadable bytes" : "text ends before " + closing,
                               std::string(extension));
        // An SVG drawing is XML whose root is "svg", so the extension can be settled only now that
        // the root can be read.
        return CarveValid(length, std::string(extension == "xml" && LowerAscii(RootName(cursor, start, end)) == "svg"
                                                  ? "svg"
                                                  : extension));
    }

    std::string ContentName(CarveBytes& bytes, std::uint64_t start, std::uint64_t length) const override
    {
        if (kind_ != Kind::Html)
            return {};
        CarveCursor cursor(bytes, start + length);
        const std::string head = CursorText(cursor, start, static_cast<std::size_t>(std::min<std::uint64_t>(length, 8192)));
        // Tags are searched in the lowered copy and the title is cut from the original, which
        // keeps its capitals. Seven is the length of "<title>".
        const std::string lower = LowerAscii(head);
        const std::size_t open = lower.find("<title>");
        const std::size_t close = lower.find("</title>");
        if (open == std::string::npos || close == std::string::npos || close < open)
            return {};
        return SafeContentName(head.substr(open + 7, close - open - 7));
    }

private:
    // The name of the first element after the prolog, comments and the doctype.
    static std::string RootName(CarveCursor& cursor, std::uint64_t start, std::uint64_t end)
    {
        const std::string head = CursorText(cursor, start, static_cast<std::size_t>(std::min<std::uint64_t>(end - start, 16384)));
        std::size_t i = 0;
        while (true) {
            i = head.find('<', i);
            if (i == std::string::npos || i + 1 >= head.size())
                return {};
            const char next = head[i + 1];
            if (next == '?' || next == '!') {
                // A comment may contain ">" and therefore runs to "-->"; other markup ends at the
                // first ">". Declarations inside a doctype's brackets start with "<!" too and are
                // skipped one at a time by the same loop.
                const std::string_view closer = head.compare(i, 4, "<!--") == 0 ? "-->" : ">";
                i = head.find(closer, i);
                if (i == std::string::npos)
                    return {};
                continue;
            }
            // The name ends at a blank, ">" or "/", so "<svg width=..." and "<svg/>" both give
            // "svg". A prefix stays part of it, as the closing tag repeats it.
            std::size_t j = i + 1;
            while (j < head.size() && head[j] != ' ' && head[j] != '>' && head[j] != '/' && head[j] != '\n' &&
                   head[j] != '\r' && head[j] != '\t')
                ++j;
            return head.substr(i + 1, j - i - 1);
        }
    }

    Kind kind_;
};

} // namespace

// The validator classes are local to this source, so callers get them through these functions and
// see only the Validator interface. The caller owns the result.
std::unique_ptr<Validator> MakePdfValidator()
{
    return std::make_unique<PdfValidator>();
}

std::unique_ptr<Validator> MakeRtfValidator()
{
    return std::make_unique<RtfValidator>();
}

std::unique_ptr<Validator> MakeHtmlValidator()
{
    return std::make_unique<TextValidator>(TextValidator::Kind::Html);
}

std::unique_ptr<Validator> MakeXmlValidator()
{
    return std::make_unique<TextValidator>(TextValidator::Kind::Xml);
}

std::unique_ptr<Validator> MakeTextValidator()
{
    return std::make_unique<TextValidator>(TextValidator::Kind::Plain);
}

} // namespace quendel
