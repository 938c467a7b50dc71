/*
 * Reads through a CarveCursor for the validators: comparing literals, hashing ranges, copying
 * text, searching, and test-inflating deflate data. Bytes that are not there show up as false,
 * nullopt, a shorter string or an incomplete outcome. The functions share no state beyond the
 * cursor they are handed. Hashing, searching and inflating go through fixed-size buffers, so their
 * own memory does not grow with the range.
 */
#include "carve/format_support.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <zlib.h>

namespace quendel {

bool CursorHas(CarveCursor& cursor, std::uint64_t offset, std::string_view literal)
{
    for (std::size_t i = 0; i < literal.size(); ++i)
        if (!cursor.Has(offset + i) || cursor.Byte(offset + i) != static_cast<std::uint8_t>(literal[i]))
            return false;
    return true;
}

std::optional<std::uint32_t> CursorCrc32(CarveCursor& cursor, std::uint64_t offset, std::uint64_t length,
                                         std::uint32_t crc)
{
    if (!cursor.HasRange(offset, length))
        return std::nullopt;
    std::array<std::byte, 16384> buffer;
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length));
        const std::size_t got = cursor.Peek(offset, std::span(buffer).first(want));
        if (got != want)
            return std::nullopt;
        crc = static_cast<std::uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got)));
        offset += got;
        length -= got;
    }
    return crc;
}

std::string CursorText(CarveCursor& cursor, std::uint64_t offset, std::size_t most)
{
    std::string text(most, '\0');
    const std::size_t got = cursor.Peek(offset, std::as_writable_bytes(std::span(text)));
    text.resize(got);
    return text;
}

std::optional<std::uint64_t> CursorFind(CarveCursor& cursor, std::uint64_t from, std::uint64_t to,
                                        std::string_view literal)
{
    if (literal.empty())
        return from;
    to = std::min(to, cursor.Limit());
    std::vector<char> buffer(CarveCursor::kWindow);
    std::uint64_t at = from;
    // Testing at < to first keeps the unsigned subtraction from wrapping.
    while (at < to && to - at >= literal.size()) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at));
        const std::size_t got = cursor.Peek(at, std::as_writable_bytes(std::span(buffer).first(want)));
        if (got < literal.size())
            return std::nullopt;
        const std::string_view view(buffer.data(), got);
        const std::size_t hit = view.find(literal);
        if (hit != std::string_view::npos)
            return at + hit;
        if (got < want)
            return std::nullopt;
        // Steps back by one byte less than the literal, so a match across two windows is still
        // found: with a 4-byte literal and 100 bytes read, the next window starts 97 further on.
        // As got is at least the literal's size, this moves forward by one byte or more.
        at += got - (literal.size() - 1);
    }
    return std::nullopt;
}

InflateOutcome InflateRaw(CarveCursor& cursor, std::uint64_t offset, std::string* keep, std::size_t keepMost,
                          std::uint64_t maxOutput)
{
    InflateOutcome outcome;
    z_stream stream{};
    // Negative window bits tell zlib to expect raw deflate, so it looks for no header and checks
    // no trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return outcome;
    std::vector<Bytef> input(16384);
    std::vector<Bytef> output(65536);
    std::uint64_t at = offset;
    std::uint32_t crc = 0;
    int status = Z_OK;
    // Every turn either consumes input or ends: a stream that makes no progress is broken.
    while (status == Z_OK) {
        if (stream.avail_in == 0) {
            const std::size_t got = cursor.Peek(at, std::as_writable_bytes(std::span(input)));
            if (got == 0)
                break;
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(got);
            at += got;
        }
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        const uInt before = stream.avail_in;
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t made = output.size() - stream.avail_out;
        crc = static_cast<std::uint32_t>(crc32(crc, output.data(), static_cast<uInt>(made)));
        if (keep != nullptr && keep->size() < keepMost)
            keep->append(reinterpret_cast<const char*>(output.data()), std::min(made, keepMost - keep->size()));
        outcome.produced += made;
        // The cap is tested after the turn's output is counted, so produced may pass maxOutput by
        // up to one output buffer.
        if (outcome.produced > maxOutput)
            break;
        if (status == Z_BUF_ERROR && made == 0 && before == stream.avail_in)
            break;
        if (status == Z_BUF_ERROR)
            status = Z_OK;
    }
    outcome.complete = status == Z_STREAM_END;
    // Bytes fetched but left unread by inflate are taken off: 21384 fetched with 300 still in
    // avail_in gives 21084.
    outcome.consumed = (at - offset) - stream.avail_in;
    outcome.crc = crc;
    inflateEnd(&stream);
    return outcome;
}

} // namespace quendel
