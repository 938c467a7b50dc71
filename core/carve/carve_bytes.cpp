/*
 * Serves bytes by offset from memory, from a sector source or from two joined ranges, and lets
 * parsers walk them through a sliding window. A parser's request reaches the cursor, which calls
 * Read on its byte source when the window does not hold the offset; a spliced source passes the
 * read on to its base. A short read travels back up as a count and an unreadable flag, and the
 * cursor then lowers its limit for good. Sources and bases are held by reference, so they must
 * outlive whatever reads through them.
 */
#include "carve/carve_bytes.h"

#include <algorithm>
#include <cstring>

namespace quendel {

CarveRead MemoryCarveBytes::Read(std::uint64_t offset, std::span<std::byte> buffer)
{
    if (offset >= bytes_.size())
        return {};
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset));
    bool unreadable = false;
    // Each hit shortens length, and later ranges are tested against the shortened read, so the
    // list needs no sorting. Reading 50 bytes at offset 10 with a bad range at 30 delivers 20.
    for (const ByteRange& bad : unreadable_) {
        if (bad.length == 0 || bad.End() <= offset || bad.offset >= offset + length)
            continue;
        unreadable = true;
        length = bad.offset <= offset ? 0 : static_cast<std::size_t>(bad.offset - offset);
    }
    if (length > 0)
        std::memcpy(buffer.data(), bytes_.data() + offset, length);
    return {length, unreadable};
}

CarveRead SourceCarveBytes::Read(std::uint64_t offset, std::span<std::byte> buffer)
{
    if (offset >= length_)
        return {};
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length_ - offset));
    std::vector<ByteRange> bad;
    const auto piece = buffer.first(length);
    if (ReadCarefully(source_, offset_ + offset, piece, log_, &bad))
        return {length, false};
    // Bytes behind the first bad range are given up even if they were read, because arrived
    // promises an unbroken run from the start of the buffer.
    std::uint64_t firstBad = length;
    for (const ByteRange& range : bad)
        firstBad = std::min(firstBad, range.offset);
    return {static_cast<std::size_t>(firstBad), true};
}

SplicedCarveBytes::SplicedCarveBytes(CarveBytes& base, std::uint64_t firstStart, std::uint64_t firstLength,
                                     std::uint64_t secondStart)
    : base_(base), firstStart_(firstStart), firstLength_(firstLength), secondStart_(secondStart)
{
    // Both pieces are clamped to the base, testing the start first so that the subtraction cannot
    // wrap. With a base of 1000, 200 bytes from 100 and the rest from 600, the size is 200 + 400 =
    // 600, and offset 250 maps to 650.
    const std::uint64_t baseSize = base.Size();
    firstLength_ = firstStart_ >= baseSize ? 0 : std::min(firstLength_, baseSize - firstStart_);
    size_ = firstLength_ + (secondStart_ >= baseSize ? 0 : baseSize - secondStart_);
}

CarveRead SplicedCarveBytes::Read(std::uint64_t offset, std::span<std::byte> buffer)
{
    CarveRead total;
    // A read across the seam takes one round per piece. A short read from the base ends it, since
    // going on would leave a gap in the buffer.
    while (total.arrived < buffer.size()) {
        const std::uint64_t at = offset + total.arrived;
        if (at >= size_)
            break;
        const bool first = at < firstLength_;
        const std::uint64_t pieceLeft = first ? firstLength_ - at : size_ - at;
        const std::uint64_t from = first ? firstStart_ + at : secondStart_ + (at - firstLength_);
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - total.arrived, pieceLeft));
        const CarveRead got = base_.Read(from, buffer.subspan(total.arrived, want));
        total.arrived += got.arrived;
        if (got.arrived < want) {
            total.unreadable = got.unreadable;
            break;
        }
    }
    return total;
}

CarveCursor::CarveCursor(CarveBytes& bytes, std::uint64_t limit) : bytes_(bytes), limit_(std::min(limit, bytes.Size()))
{
}

bool CarveCursor::Load(std::uint64_t offset)
{
    if (offset >= limit_)
        return false;
    // The window is allocated at the first load, so a cursor that is not read from costs no
    // buffer.
    if (window_.empty())
        window_.resize(kWindow);
    // Keep a little behind the offset in the window: parsers step back a few bytes now and then.
    constexpr std::uint64_t kBehind = 4096;
    // A load for offset 100000 starts at 95904 and reaches up to 161440.
    std::uint64_t begin = offset > kBehind ? offset - kBehind : 0;
    if (windowLength_ > 0 && begin < windowStart_ && offset >= windowStart_)
        begin = windowStart_;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, limit_ - begin));
    const CarveRead got = bytes_.Read(begin, std::span(window_).first(want));
    windowStart_ = begin;
    windowLength_ = got.arrived;
    if (got.arrived < want) {
        // What did not arrive ends the bytes this cursor has.
        limit_ = begin + got.arrived;
        metUnreadable_ = metUnreadable_ || got.unreadable;
    }
    // The read may have stopped before the wanted byte, so the offset is tested against the new
    // window.
    return offset < windowStart_ + windowLength_;
}

bool CarveCursor::HasRange(std::uint64_t offset, std::uint64_t length)
{
    if (length == 0)
        return offset <= limit_;
    // Compares by subtraction because offset + length could wrap on sizes taken from damaged
    // files. With a limit of 100, ten bytes at 90 pass this test and eleven do not.
    if (offset >= limit_ || length > limit_ - offset)
        return false;
    return Has(offset) && Has(offset + length - 1);
}

std::uint16_t CarveCursor::U16LE(std::uint64_t offset)
{
    // A missing byte counts as 0 here and in the wider readers built on this one, so callers that
    // must tell it from a real zero check HasRange first.
    return static_cast<std::uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
}

std::uint32_t CarveCursor::U32LE(std::uint64_t offset)
{
    // The casts come before the shift, since a 16-bit value would be promoted to a signed int and
    // could be shifted into its sign bit.
    return static_cast<std::uint32_t>(U16LE(offset)) | (static_cast<std::uint32_t>(U16LE(offset + 2)) << 16);
}

std::uint64_t CarveCursor::U64LE(std::uint64_t offset)
{
    return static_cast<std::uint64_t>(U32LE(offset)) | (static_cast<std::uint64_t>(U32LE(offset + 4)) << 32);
}

std::uint16_t CarveCursor::U16BE(std::uint64_t offset)
{
    return static_cast<std::uint16_t>((Byte(offset) << 8) | Byte(offset + 1));
}

std::uint32_t CarveCursor::U32BE(std::uint64_t offset)
{
    return (static_cast<std::uint32_t>(U16BE(offset)) << 16) | U16BE(offset + 2);
}

std::uint64_t CarveCursor::U64BE(std::uint64_t offset)
{
    return (static_cast<std::uint64_t>(U32BE(offset)) << 32) | U32BE(offset + 4);
}

bool CarveCursor::Copy(std::uint64_t offset, std::span<std::byte> out)
{
    return Peek(offset, out) == out.size();
}

std::size_t CarveCursor::Peek(std::uint64_t offset, std::span<std::byte> out)
{
    std::size_t done = 0;
    // Has must run first in each round: it may move the window, and the lines below use the new
    // windowStart_ and windowLength_. This is how a copy crosses from one window into the next.
    while (done < out.size() && Has(offset + done)) {
        const std::size_t inWindow = static_cast<std::size_t>(windowStart_ + windowLength_ - (offset + done));
        const std::size_t take = std::min(inWindow, out.size() - done);
        std::memcpy(out.data() + done, window_.data() + (offset + done - windowStart_), take);
        done += take;
    }
    return done;
}

} // namespace quendel
