// SQLite (page size times page count), GZIP (the deflate stream inflated to its end, CRC-32
// and size checked), 7-Zip (start header CRC, the next header's place and CRC) and RAR 4 and 5
// (every block header's CRC to the end-of-archive block, stored data's CRC).

#include <algorithm>
#include <array>

#include <zlib.h>

#include "carve/content_name.h"
#include "carve/format_support.h"

namespace quendel {

namespace {

// Call this after a failed Has or HasRange, because the load inside that test is what can raise
// MetUnreadable. With no unreadable byte met, what = "pages" gives "file ends inside its pages".
std::string ShortReason(CarveCursor& cursor, std::string_view what)
{
    return cursor.MetUnreadable() ? "unreadable bytes" : "file ends inside its " + std::string(what);
}

// Takes the size from the header, then follows the b-trees from page 1 to see that the pages
// belong together. It has no fields: Follow builds its own cursor on each call, as the other
// validators here do.
class SqliteValidator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"sqlite", "db"};
        return kExtensions;
    }
    std::size_t HeaderBytes() const override { return 16; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        // The length is passed because the signature ends in a zero byte, which a view made from
        // the bare literal would drop.
        return HeadStartsWith(head, std::string_view("SQLite format 3\0", 16));
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        // Checks the signature again, so Follow does not depend on MatchesHeader having run. All
        // 100 header bytes must be there first, since the cursor answers 0 for a missing byte and
        // a missing field would look like a real zero.
        if (!cursor.HasRange(start, 100) || !CursorHas(cursor, start, std::string_view("SQLite format 3\0", 16)))
            return CarveBroken(0, 0, "no SQLite header", "sqlite");
        std::uint64_t pageSize = cursor.U16BE(start + 16);
        // 65536 does not fit the 16-bit field, so it is stored as 1.
        if (pageSize == 1)
            pageSize = 65536;
        const std::uint8_t write = cursor.Byte(start + 18);
        const std::uint8_t read = cursor.Byte(start + 19);
        const std::uint8_t reserved = cursor.Byte(start + 20);
        // The AND is zero just for powers of two: 4096 & 4095 is 0, while 1000 & 999 is 992 and is
        // refused. The subtraction at the end cannot wrap, because a size below 512 was turned
        // away before it and reserved is at most 255. A 512-byte page may reserve 32 bytes (480
        // left) but not 33.
        if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0 || write < 1 || write > 2 || read < 1 || read > 2 ||
            cursor.Byte(start + 21) != 64 || cursor.Byte(start + 22) != 32 || cursor.Byte(start + 23) != 32 ||
            pageSize - reserved < 480)
            return CarveBroken(0, 0, "SQLite header out of range", "sqlite");
        const std::uint32_t changeCounter = cursor.U32BE(start + 24);
        const std::uint64_t pages = cursor.U32BE(start + 28);
        // The page count is only kept by writers that also set "version valid for" to the
        // change counter; without it the size cannot be told from the header.
        if (cursor.U32BE(start + 92) != changeCounter || pages == 0)
            return CarveBroken(0, 0, "the header's page count is not current", "sqlite");
        // The first value is a page number, where 0 means no free page and the last page is
        // allowed. The second is a count, which must stay below the page total because page 1 is
        // in use.
        if (cursor.U32BE(start + 32) > pages || cursor.U32BE(start + 36) >= pages)
            return CarveBroken(0, 0, "free-list outside the pages", "sqlite");
        // Page 1 holds the schema's b-tree: a table leaf or interior page after the header.
        const std::uint8_t type = cursor.Byte(start + 100);
        if (type != 0x0D && type != 0x05)
            return CarveBroken(0, 0, "page 1 is no table b-tree page", "sqlite");
        // A page size of 4096 and a count of 3 give 12288 bytes. The factors are at most 65536 and
        // 2^32 - 1, so the product fits in 64 bits.
        const std::uint64_t length = pageSize * pages;
        // Interior pages name their children; every child must be a page of the file, and
        // every page reached a b-tree page.
        std::array<std::uint64_t, 64> stack{};
        // Depth-first walk with a fixed stack in place of recursion, starting from page 1.
        std::size_t depth = 0;
        stack[depth++] = 1;
        int visited = 0;
        // Visited pages are not remembered, so the cap of 4096 is what ends a walk through pages
        // that name each other in a circle. It also bounds the work on a large database; reaching
        // it is not an error.
        while (depth > 0 && visited < 4096) {
            const std::uint64_t page = stack[--depth];
            ++visited;
            // Pages count from 1: with 4096-byte pages, page 2 begins at start + 4096. Page 1
            // carries the file header, so its b-tree header comes 100 bytes later.
            const std::uint64_t at = start + (page - 1) * pageSize + (page == 1 ? 100 : 0);
            if (!cursor.HasRange(at, 12))
                return CarveBroken(at - start, at - start, ShortReason(cursor, "pages"), "sqlite");
            const std::uint8_t kind = cursor.Byte(at);
            if (kind != 0x02 && kind != 0x05 && kind != 0x0A && kind != 0x0D)
                return CarveBroken(at - start, at - start, "a b-tree names a page that is no b-tree page", "sqlite");
            // Kinds 0x02 and 0x05 are the interior pages. Leaves pass with the kind check alone,
            // as they have no child pages to follow.
            if (kind == 0x02 || kind == 0x05) {
                const std::uint32_t cells = cursor.U16BE(at + 3);
                // Cell pointers count from the start of the page, not from the b-tree header. On
                // page 1 the two lie 100 bytes apart, so at cannot be used for them.
                const std::uint64_t pageStart = start + (page - 1) * pageSize;
                // An interior page with n cells has n + 1 children, hence the <=. The extra last
                // round takes the rightmost child from offset 8 of the page header; the others go
                // through the pointer array behind the 12-byte header to a cell, which begins with
                // its child's page number.
                for (std::uint32_t i = 0; i <= cells; ++i) {
                    std::uint64_t child = 0;
                    if (i == cells) {
                        child = cursor.U32BE(at + 8);
                    } else {
                        const std::uint16_t cell = cursor.U16BE(at + 12 + 2ull * i);
                        if (cell >= pageSize)
                            return CarveBroken(at - start, at - start, "cell pointer outside its page", "sqlite");
                        child = cursor.U32BE(pageStart + cell);
                    }
                    if (child == 0 || child > pages)
                        return CarveBroken(at - start, at - start, "a b-tree names a page past the end", "sqlite");
                    // A child is checked against the page count even when the stack is full; it is
                    // then just not descended into. A wide tree is therefore sampled, with memory
                    // fixed at 64 entries.
                    if (depth < stack.size())
                        stack[depth++] = child;
                }
            }
        }
        if (!cursor.HasRange(start, length)) {
            // Keeps the reported length to bytes that exist when the header claims more pages than
            // there are.
            const std::uint64_t have = std::min(cursor.Limit(), start + length);
            return CarveBroken(have - start, have - start, ShortReason(cursor, "pages"), "sqlite");
        }
        return CarveValid(length, "sqlite");
    }
};

// The format stores no compressed length, so the end is found by inflating. The eight trailer
// bytes behind the stream then confirm what came out.
class GzipValidator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"gz", "tgz"};
        return kExtensions;
    }
    std::size_t HeaderBytes() const override { return 10; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        // The length is tested before head[3] and head[9] are read below.
        if (!HeadStartsWith(head, "\x1F\x8B\x08") || head.size() < 10)
            return false;
        const auto flags = static_cast<std::uint8_t>(head[3]);
        const auto os = static_cast<std::uint8_t>(head[9]);
        // The top three flag bits must be clear and the os byte must be in the accepted range.
        // Three signature bytes alone would match a lot of unrelated data.
        return (flags & 0xE0) == 0 && (os <= 13 || os == 255);
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        std::array<std::byte, 10> head{};
        // Copy fails when fewer than ten bytes are left, so MatchesHeader sees a filled buffer.
        if (!cursor.Copy(start, head) || !MatchesHeader(head))
            return CarveBroken(0, 0, "no GZIP header", "gz");
        const auto data = DataStart(cursor, start);
        if (!data)
            return CarveBroken(0, 0, ShortReason(cursor, "header"), "gz");
        const InflateOutcome inflated = InflateRaw(cursor, *data);
        // consumed counts compressed bytes, so end is the first byte behind the deflate stream,
        // where the trailer begins.
        const std::uint64_t end = *data + inflated.consumed;
        // The byte at end tells the causes apart. If it is there, the decoder still had input and
        // stopped over the data itself; if not, the input ran out, either at an unreadable byte or
        // at the end of the region.
        if (!inflated.complete)
            return CarveBroken(*data - start, end - start,
                               cursor.MetUnreadable() && !cursor.Has(end) ? "unreadable bytes"
                               : cursor.Has(end)                         ? "deflate data does not decode"
                                                                         : "file ends inside the deflate data",
                               "gz");
        if (!cursor.HasRange(end, 8))
            return CarveBroken(end - start, end - start, ShortReason(cursor, "trailer"), "gz");
        if (cursor.U32LE(end) != inflated.crc)
            return CarveBroken(end - start, end - start, "CRC-32 does not match", "gz");
        // The trailer holds the size modulo 2^32, hence the cast: 5368709120 bytes of output (5
        // GiB) are stored as 1073741824.
        if (cursor.U32LE(end + 4) != static_cast<std::uint32_t>(inflated.produced))
            return CarveBroken(end - start, end - start, "size does not match", "gz");
        return CarveValid(end + 8 - start, "gz");
    }

    // The name the file had when it was compressed (FNAME), without its extension.
    std::string ContentName(CarveBytes& bytes, std::uint64_t start, std::uint64_t length) const override
    {
        // Limiting the cursor to the carved length keeps the name from being read out of whatever
        // follows the file.
        CarveCursor cursor(bytes, start + length);
        const std::uint8_t flags = cursor.Byte(start + 3);
        if (!(flags & 0x08))
            return {};
        std::uint64_t at = start + 10;
        // The extra field comes before the name. Its 16-bit length does not count itself, so 2 is
        // added.
        if (flags & 0x04)
            at += 2 + cursor.U16LE(at);
        std::string name = CursorText(cursor, at, 1024);
        // Cuts at the first zero byte. When there is none, find returns npos and min leaves the
        // name as it is.
        name.resize(std::min(name.size(), name.find('\0')));
        return SafeContentName(Latin1ToUtf8(name));
    }

private:
    // Finds where the deflate data begins by stepping over the optional header fields, or returns
    // nullopt when one of them does not end within the bytes at hand. With flags 0x08 and the name
    // "a.txt", the name starts at offset 10, its zero byte is at 15 and the data starts at 16.
    static std::optional<std::uint64_t> DataStart(CarveCursor& cursor, std::uint64_t start)
    {
        const std::uint8_t flags = cursor.Byte(start + 3);
        std::uint64_t at = start + 10;
        if (flags & 0x04) {
            if (!cursor.HasRange(at, 2))
                return std::nullopt;
            at += 2 + cursor.U16LE(at);
        }
        // Both fields are zero-terminated text and must be taken in this order, since the second
        // starts where the first ends. The search for each zero byte is bounded to 65536 bytes, so
        // random data that passed the header test does not cause a long scan.
        for (const std::uint8_t field : {std::uint8_t{0x08}, std::uint8_t{0x10}}) {
            if (!(flags & field))
                continue;
            const auto nul = CursorFind(cursor, at, at + 65536, std::string_view("\0", 1));
            if (!nul)
                return std::nullopt;
            at = *nul + 1;
        }
        // This flag adds two more bytes, which are stepped over without being compared.
        if (flags & 0x02)
            at += 2;
        // There must be at least one byte to inflate.
        if (!cursor.Has(at))
            return std::nullopt;
        return at;
    }
};

// The start header says where the next header lies, and that header closes the archive, so the
// length follows without walking the packed data. A valid result rests on the two headers' CRCs;
// the packed data between them is not decoded.
class SevenZipValidator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"7z"};
        return kExtensions;
    }
    std::size_t HeaderBytes() const override { return 32; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        if (!HeadStartsWith(head, "7z\xBC\xAF\x27\x1C") || head.size() < 32)
            return false;
        return static_cast<std::uint8_t>(head[6]) == 0;
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        if (!cursor.HasRange(start, 32) || !CursorHas(cursor, start, "7z\xBC\xAF\x27\x1C"))
            return CarveBroken(0, 0, "no 7z signature", "7z");
        // Covers bytes 12 to 31, which hold the offset, size and CRC read below. They are used
        // once this sum has matched.
        const auto headerCrc = CursorCrc32(cursor, start + 12, 20);
        if (!headerCrc || *headerCrc != cursor.U32LE(start + 8))
            return CarveBroken(0, 0, "start header CRC does not match", "7z");
        const std::uint64_t offset = cursor.U64LE(start + 12);
        const std::uint64_t size = cursor.U64LE(start + 20);
        const std::uint32_t crc = cursor.U32LE(start + 28);
        // The caps keep the additions below far from wrapping round 64 bits for any realistic
        // start. A size of 0 is refused, as there would be no kind byte to look at.
        if (size == 0 || size > (1ull << 40) || offset > (1ull << 50))
            return CarveBroken(0, 0, "next header out of range", "7z");
        // The offset counts from the end of the 32-byte start header. With offset 1000 and size 50
        // the next header begins at 1032 and the archive is 1082 bytes long.
        const std::uint64_t next = start + 32 + offset;
        if (!cursor.HasRange(next, size)) {
            const std::uint64_t have = std::min(cursor.Limit(), next + size);
            // The first number stays at 32, the part already confirmed; the second reaches as far
            // as there are bytes.
            return CarveBroken(32, have - start, ShortReason(cursor, "data"), "7z");
        }
        const auto nextCrc = CursorCrc32(cursor, next, size);
        if (!nextCrc || *nextCrc != crc)
            return CarveBroken(32, next - start, "next header CRC does not match", "7z");
        // The next header is a header (1) or an encoded header (0x17).
        const std::uint8_t kind = cursor.Byte(next);
        if (kind != 0x01 && kind != 0x17)
            return CarveBroken(32, next - start, "next header of an unknown kind", "7z");
        return CarveValid(32 + offset + size, "7z");
    }
};

// RAR 5's variable-length integers: 7 bits a byte, low first, at most ten bytes.
std::optional<std::uint64_t> RarVint(CarveCursor& cursor, std::uint64_t& at)
{
    // The position is moved past every byte read, also when nullopt is returned. The bytes AC 02
    // give 0x2C + (2 << 7) = 300.
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (!cursor.Has(at))
            return std::nullopt;
        const std::uint8_t byte = cursor.Byte(at++);
        // The tenth byte is shifted by 63, so just its lowest bit can land in the value.
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80))
            return value;
    }
    return std::nullopt;
}

// Both layouts are chains of blocks that state their own size and carry a CRC, but their fields
// differ, so each has its own walk. A walk succeeds at the end-of-archive block. Compressed or
// encrypted data is stepped over by its stated size without being checked.
class RarValidator final : public Validator {
public:
    std::span<const std::string_view> Extensions() const override
    {
        static constexpr std::string_view kExtensions[] = {"rar"};
        return kExtensions;
    }
    std::size_t HeaderBytes() const override { return 8; }
    bool MatchesHeader(std::span<const std::byte> head) const override
    {
        // The two signatures share six bytes and part at the seventh, 0 or 1. The lengths are
        // passed because both contain zero bytes.
        return HeadStartsWith(head, std::string_view("Rar!\x1A\x07\x00", 7)) ||
               HeadStartsWith(head, std::string_view("Rar!\x1A\x07\x01\x00", 8));
    }

    CarveFind Follow(CarveBytes& bytes, std::uint64_t start, std::uint64_t limit) const override
    {
        CarveCursor cursor(bytes, limit);
        if (CursorHas(cursor, start, std::string_view("Rar!\x1A\x07\x00", 7)))
            return Rar4(cursor, start);
        if (CursorHas(cursor, start, std::string_view("Rar!\x1A\x07\x01\x00", 8)))
            return Rar5(cursor, start);
        return CarveBroken(0, 0, "no RAR signature", "rar");
    }

private:
    static CarveFind Rar4(CarveCursor& cursor, std::uint64_t start)
    {
        std::uint64_t at = start + 7;
        bool sawMain = false;
        // There is no loop condition: the walk leaves through one of the returns. blocks serves to
        // recognise the first block.
        for (std::uint64_t blocks = 0;; ++blocks) {
            if (!cursor.HasRange(at, 7))
                return CarveBroken(at - start, at - start, ShortReason(cursor, "blocks"), "rar");
            const std::uint16_t crc = cursor.U16LE(at);
            const std::uint8_t type = cursor.Byte(at + 2);
            const std::uint16_t flags = cursor.U16LE(at + 3);
            const std::uint16_t size = cursor.U16LE(at + 5);
            // The minimum of 7 is the size of the fixed fields and keeps size - 2 below from going
            // under zero.
            if (size < 7 || type < 0x72 || type > 0x7B)
                return CarveBroken(at - start, at - start, "block header out of range", "rar");
            // The sum starts behind the two CRC bytes. The header stores just the low 16 bits of
            // the CRC-32, so the upper half is masked off in the comparison.
            const auto sum = CursorCrc32(cursor, at + 2, size - 2u);
            if (!sum)
                return CarveBroken(at - start, at - start, ShortReason(cursor, "blocks"), "rar");
            if ((*sum & 0xFFFF) != crc)
                return CarveBroken(at - start, at - start, "block header CRC does not match", "rar");
            if (blocks == 0 && type != 0x73)
                return CarveBroken(at - start, at - start, "no archive header", "rar");
            sawMain = true;
            std::uint64_t data = 0;
            // Some blocks are followed by data that size does not count. Its length must be added
            // to find the next block, or the walk would read file data as a header.
            if (type == 0x74 || type == 0x7A || (flags & 0x8000)) {
                data = cursor.U32LE(at + 7);
                // Large files keep the upper 32 bits of the data length in a field that ends at
                // byte 36, hence the size test. A low half of 0 and a high half of 1 mean 4 GiB.
                if ((type == 0x74 || type == 0x7A) && (flags & 0x100) && size >= 36)
                    data |= static_cast<std::uint64_t>(cursor.U32LE(at + 32)) << 32;
            }
            if (type == 0x74 && size >= 25 && cursor.Byte(at + 25) == 0x30 && !(flags & 0x04) && !(flags & 0x03)) {
                // A stored file (method 0x30), neither encrypted nor split: its CRC is checked.
                const auto stored = CursorCrc32(cursor, at + size, data);
                if (!stored)
                    return CarveBroken(at - start, at - start, ShortReason(cursor, "data"), "rar");
                // The header passed but the data did not: the first number stops at this block,
                // the second takes in its data.
                if (*stored != cursor.U32LE(at + 16))
                    return CarveBroken(at - start, at + size + data - start, "CRC of a stored file does not match",
                                       "rar");
            }
            const std::uint64_t next = at + size + data;
            if (type == 0x7B) {
                if (!sawMain)
                    return CarveBroken(0, 0, "no archive header", "rar");
                return CarveValid(next - start, "rar");
            }
            if (!cursor.HasRange(at, size + data))
                return CarveBroken(at - start, std::min(next, cursor.Limit()) - start, ShortReason(cursor, "data"),
                                   "rar");
            at = next;
        }
    }

    // Whether a RAR 5 header's extra area holds an encryption record (type 1).
    static bool Encrypted(CarveCursor& cursor, std::uint64_t at, std::uint64_t end)
    {
        // The bound of 64 records limits the time spent on a damaged extra area.
        for (int records = 0; records < 64 && at < end; ++records) {
            std::uint64_t p = at;
            const auto size = RarVint(cursor, p);
            const std::uint64_t recordStart = p;
            const auto type = RarVint(cursor, p);
            // Answering true makes the caller leave out the data CRC check, so an unreadable
            // record does not lead to a false mismatch.
            if (!size || !type || *size == 0)
                return true; // what cannot be read is not taken as plain
            if (*type == 1)
                return true;
            // A record's size counts from behind the size field, so the type is included. The
            // bytes 03 02 and two more make a record of four bytes: recordStart is at + 1 and the
            // next record begins at at + 4.
            at = recordStart + *size;
        }
        return false;
    }

    static CarveFind Rar5(CarveCursor& cursor, std::uint64_t start)
    {
        std::uint64_t at = start + 8;
        for (std::uint64_t blocks = 0;; ++blocks) {
            // Seven bytes are the least a header can take: four of CRC and one each for the size,
            // type and flags.
            if (!cursor.HasRange(at, 7))
                return CarveBroken(at - start, at - start, ShortReason(cursor, "headers"), "rar");
            const std::uint32_t crc = cursor.U32LE(at);
            std::uint64_t p = at + 4;
            const auto size = RarVint(cursor, p);
            // The cap of 2 MiB keeps a random size from setting off a long CRC run.
            if (!size || *size == 0 || *size > (2u << 20))
                return CarveBroken(at - start, at - start, "header size out of range", "rar");
            const std::uint64_t body = p;
            // The CRC covers the size field as well as the header it measures. With at = 8 and a
            // one-byte size field saying 20, body is 13, the sum runs over 21 bytes from 12, and
            // the header ends at 33.
            const auto sum = CursorCrc32(cursor, at + 4, (body - (at + 4)) + *size);
            if (!sum)
                return CarveBroken(at - start, at - start, ShortReason(cursor, "headers"), "rar");
            if (*sum != crc)
                return CarveBroken(at - start, at - start, "header CRC does not match", "rar");
            // p stands at body here, and RarVint moves it on with each field. The reads from here
            // on must keep the order of the fields, including those whose values are not used.
            const auto type = RarVint(cursor, p);
            const auto flags = RarVint(cursor, p);
            if (!type || !flags)
                return CarveBroken(at - start, at - start, "header does not hold together", "rar");
            // Type 4 is let through as a first block so that the next test can report encrypted
            // headers rather than a missing main header.
            if (blocks == 0 && *type != 1 && *type != 4)
                return CarveBroken(at - start, at - start, "no main archive header", "rar");
            if (*type == 4)
                return CarveBroken(at - start, at - start, "headers are encrypted", "rar");
            // Both lengths stay 0 when their flag is clear. extra lies inside the header and is
            // already part of its size; data follows the header and is added to it.
            std::uint64_t extra = 0;
            std::uint64_t data = 0;
            if (*flags & 1) {
                const auto value = RarVint(cursor, p);
                if (!value)
                    return CarveBroken(at - start, at - start, "header does not hold together", "rar");
                extra = *value;
            }
            if (*flags & 2) {
                const auto value = RarVint(cursor, p);
                if (!value)
                    return CarveBroken(at - start, at - start, "header does not hold together", "rar");
                data = *value;
            }
            const std::uint64_t next = body + *size + data;
            if (*type == 2 && (*flags & 2)) {
                // File header: flags, unpacked size, attributes, [mtime], [CRC], compression.
                const auto fileFlags = RarVint(cursor, p);
                const auto unpacked = RarVint(cursor, p);
                const auto attributes = RarVint(cursor, p);
                if (!fileFlags || !unpacked || !attributes)
                    return CarveBroken(at - start, at - start, "file header does not hold together", "rar");
                // The four-byte time is not needed, but p must pass it to reach the CRC.
                if (*fileFlags & 2)
                    p += 4;
                std::optional<std::uint32_t> dataCrc;
                if (*fileFlags & 4) {
                    dataCrc = cursor.U32LE(p);
                    p += 4;
                }
                const auto compression = RarVint(cursor, p);
                // Stored (method 0), not split across volumes, not encrypted: the data's CRC
                // is checked.
                const bool stored = compression && ((*compression >> 7) & 7) == 0;
                // The extra area is the tail of the header, so it is found by counting back from
                // the header's end; min keeps a bad extra length from reaching before body. Stored
                // data must also be as long as the unpacked size before its CRC is compared.
                if (stored && dataCrc && !Encrypted(cursor, body + *size - std::min(extra, *size), body + *size) &&
                    !(*flags & 0x18) && data == *unpacked) {
                    const auto actual = CursorCrc32(cursor, body + *size, data);
                    if (!actual)
                        return CarveBroken(at - start, std::min(next, cursor.Limit()) - start,
                                           ShortReason(cursor, "data"), "rar");
                    if (*actual != *dataCrc)
                        return CarveBroken(at - start, next - start, "CRC of a stored file does not match", "rar");
                }
            }
            if (*type == 5)
                return CarveValid(next - start, "rar");
            if (!cursor.HasRange(body, *size + data))
                return CarveBroken(at - start, std::min(next, cursor.Limit()) - start, ShortReason(cursor, "data"),
                                   "rar");
            at = next;
        }
    }
};

} // namespace

// The validator classes are local to this file, so other code obtains them through these four
// functions and owns what it gets.
std::unique_ptr<Validator> MakeSqliteValidator()
{
    return std::make_unique<SqliteValidator>();
}

std::unique_ptr<Validator> MakeGzipValidator()
{
    return std::make_unique<GzipValidator>();
}

std::unique_ptr<Validator> MakeSevenZipValidator()
{
    return std::make_unique<SevenZipValidator>();
}

std::unique_ptr<Validator> MakeRarValidator()
{
    return std::make_unique<RarValidator>();
}

} // namespace quendel
