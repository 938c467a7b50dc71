#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "disk/sector_source.h"

namespace quendel::test {

// A source over another that fails reads of chosen 512-byte sectors with EIO, as a disk
// with bad sectors does: a read that reaches a bad sector returns the bytes before it and
// the error. It counts the reads it serves, and those that start past the source's end.
class FailingSource final : public SectorSource {
public:
    explicit FailingSource(std::shared_ptr<SectorSource> base) : base_(std::move(base)) {}

    // Makes sectors [first, first + count) unreadable.
    FailingSource& Fail(std::uint64_t first, std::uint64_t count = 1)
    {
        for (std::uint64_t s = first; s < first + count; ++s)
            bad_.push_back(s);
        return *this;
    }
    // Makes the sectors of a byte range unreadable.
    FailingSource& FailBytes(std::uint64_t offset, std::uint64_t length)
    {
        return Fail(offset / 512, (offset + length + 511) / 512 - offset / 512);
    }

    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override
    {
        ++reads;
        if (onRead)
            onRead(offset, buffer.size());
        if (offset >= Size())
            ++readsPastEnd;
        std::uint64_t firstBad = UINT64_MAX;
        for (const std::uint64_t sector : bad_) {
            const std::uint64_t begin = sector * 512;
            if (begin + 512 > offset && begin < offset + buffer.size())
                firstBad = std::min(firstBad, begin < offset ? offset : begin);
        }
        if (firstBad == UINT64_MAX)
            return base_->ReadAt(offset, buffer);
        ++failedReads;
        const ReadResult good = base_->ReadAt(offset, buffer.first(static_cast<std::size_t>(firstBad - offset)));
        return {good.bytes, good.bytes < firstBad - offset ? good.error : EIO};
    }
    std::uint64_t Size() const override { return base_->Size(); }

    // Called as each read begins, with its offset and length (a stop asked for meanwhile, say).
    std::function<void(std::uint64_t offset, std::size_t length)> onRead;
    int reads = 0;
    int failedReads = 0;
    int readsPastEnd = 0;

private:
    std::shared_ptr<SectorSource> base_;
    std::vector<std::uint64_t> bad_;
};

} // namespace quendel::test
