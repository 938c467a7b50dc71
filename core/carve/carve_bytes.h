#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "disk/careful_read.h"
#include "disk/sector_source.h"

namespace quendel {

// What one read of the carved region brought: the bytes that arrived, counted from the start
// of the buffer. A read stops short at the end of the region or at the first byte that could
// not be read; unreadable says which. Bytes past `arrived` are not data.
struct CarveRead {
    std::size_t arrived = 0;
    bool unreadable = false;
};

// The bytes a carver looks at, by offset: a volume's free clusters joined end to end, every
// sector of a disk, or a file in memory. Random access; nothing here assumes that a file
// being carved fits in memory.
class CarveBytes {
public:
    virtual ~CarveBytes() = default;
    virtual CarveRead Read(std::uint64_t offset, std::span<std::byte> buffer) = 0;
    virtual std::uint64_t Size() const = 0;

    // Reads exactly buffer.size() bytes; false when any of them did not arrive.
    bool ReadExact(std::uint64_t offset, std::span<std::byte> buffer)
    {
        return Read(offset, buffer).arrived == buffer.size();
    }
};

// Bytes held in memory, with ranges that read as unreadable (tests and the fuzzer).
class MemoryCarveBytes final : public CarveBytes {
public:
    explicit MemoryCarveBytes(std::span<const std::byte> bytes, std::vector<ByteRange> unreadable = {})
        : bytes_(bytes), unreadable_(std::move(unreadable))
    {
    }
    CarveRead Read(std::uint64_t offset, std::span<std::byte> buffer) override;
    std::uint64_t Size() const override { return bytes_.size(); }

private:
    std::span<const std::byte> bytes_;
    std::vector<ByteRange> unreadable_;
};

// A byte range of a sector source, read with the careful reader (a failing read is retried in
// smaller pieces, so one bad sector costs that sector only).
class SourceCarveBytes final : public CarveBytes {
public:
    SourceCarveBytes(SectorSource& source, std::uint64_t offset, std::uint64_t length, UnreadableRanges* log = nullptr)
        : source_(source), offset_(offset), length_(length), log_(log)
    {
    }
    CarveRead Read(std::uint64_t offset, std::span<std::byte> buffer) override;
    std::uint64_t Size() const override { return length_; }

private:
    SectorSource& source_;
    std::uint64_t offset_;
    std::uint64_t length_;
    UnreadableRanges* log_;
};

// Two ranges of another byte source shown as one: the first `firstLength` bytes from
// `firstStart`, then the rest from `secondStart` on. A file in two pieces is validated through
// it as if it were whole.
class SplicedCarveBytes final : public CarveBytes {
public:
    SplicedCarveBytes(CarveBytes& base, std::uint64_t firstStart, std::uint64_t firstLength, std::uint64_t secondStart);
    CarveRead Read(std::uint64_t offset, std::span<std::byte> buffer) override;
    std::uint64_t Size() const override { return size_; }

private:
    CarveBytes& base_;
    std::uint64_t firstStart_;
    std::uint64_t firstLength_;
    std::uint64_t secondStart_;
    std::uint64_t size_;
};

// A window onto a byte source for parsers that walk forward: bytes are read in blocks of a
// fixed size and kept until the walk leaves them, so memory stays bounded whatever the file's
// size. Offsets are those of the source. Past `limit`, or past bytes that did not arrive, the
// cursor has nothing (Has() is false, Byte() answers 0).
class CarveCursor {
public:
    static constexpr std::size_t kWindow = 64 * 1024;

    CarveCursor(CarveBytes& bytes, std::uint64_t limit);

    // True when the byte at the offset is there (inside the limit and readable).
    bool Has(std::uint64_t offset)
    {
        if (offset - windowStart_ < windowLength_ && offset >= windowStart_)
            return true;
        return offset < limit_ && Load(offset);
    }
    // True when every byte of [offset, offset + length) is there.
    bool HasRange(std::uint64_t offset, std::uint64_t length);
    std::uint8_t Byte(std::uint64_t offset)
    {
        if (!Has(offset))
            return 0;
        return static_cast<std::uint8_t>(window_[static_cast<std::size_t>(offset - windowStart_)]);
    }
    // The bytes there from the offset to the end of the window that holds it (empty when the
    // byte at the offset is not there). Valid until the next call on the cursor.
    std::span<const std::byte> View(std::uint64_t offset)
    {
        if (!Has(offset))
            return {};
        const std::size_t at = static_cast<std::size_t>(offset - windowStart_);
        return std::span<const std::byte>(window_).subspan(at, windowLength_ - at);
    }
    std::uint16_t U16LE(std::uint64_t offset);
    std::uint32_t U32LE(std::uint64_t offset);
    std::uint64_t U64LE(std::uint64_t offset);
    std::uint16_t U16BE(std::uint64_t offset);
    std::uint32_t U32BE(std::uint64_t offset);
    std::uint64_t U64BE(std::uint64_t offset);
    // Copies [offset, offset + out.size()); false (and nothing promised of out) when any byte
    // is not there.
    bool Copy(std::uint64_t offset, std::span<std::byte> out);
    // Up to out.size() bytes at offset: a view of the window when they lie in it, else copied.
    // Returns how many are there.
    std::size_t Peek(std::uint64_t offset, std::span<std::byte> out);

    // Where the bytes stop being there: the limit, or the first byte that did not arrive when
    // the walk met one. Known only as far as the walk has read.
    std::uint64_t Limit() const { return limit_; }
    // True when the walk met a byte that could not be read.
    bool MetUnreadable() const { return metUnreadable_; }
    CarveBytes& Bytes() { return bytes_; }

private:
    bool Load(std::uint64_t offset);

    CarveBytes& bytes_;
    std::uint64_t limit_;
    std::vector<std::byte> window_;
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
    bool metUnreadable_ = false;
};

} // namespace quendel
