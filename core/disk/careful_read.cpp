#include "disk/careful_read.h"

#include <algorithm>
#include <cstring>

namespace quendel {

void UnreadableRanges::Add(std::uint64_t offset, std::uint64_t length, int error, std::string_view text)
{
    if (length == 0)
        return;
    std::uint64_t begin = offset;
    std::uint64_t end = offset + std::min(length, UINT64_MAX - offset);
    std::lock_guard lock(mutex_);
    if (firstError_.empty())
        firstError_ = !text.empty() ? std::string(text) : error != 0 ? std::strerror(error) : std::string(kBeyondSourceEnd);
    // Join every kept range that overlaps or touches the new one.
    auto it = ranges_.upper_bound(begin);
    if (it != ranges_.begin() && std::prev(it)->second >= begin)
        --it;
    if (ranges_.size() >= kMaxRanges && (it == ranges_.end() || it->first > end) && it != ranges_.begin())
        --it; // at the bound: the range before swallows the new one and the gap between
    while (it != ranges_.end() && it->first <= end) {
        begin = std::min(begin, it->first);
        end = std::max(end, it->second);
        bytes_ -= it->second - it->first;
        it = ranges_.erase(it);
    }
    ranges_.emplace(begin, end);
    bytes_ += end - begin;
}

void UnreadableRanges::Add(const UnreadableRanges& other)
{
    if (&other == this)
        return;
    std::map<std::uint64_t, std::uint64_t> ranges;
    std::string firstError;
    {
        std::lock_guard lock(other.mutex_);
        ranges = other.ranges_;
        firstError = other.firstError_;
    }
    for (const auto& [begin, end] : ranges)
        Add(begin, end - begin, 0);
    std::lock_guard lock(mutex_);
    if (!firstError.empty() && (firstError_.empty() || firstError_ == kBeyondSourceEnd))
        firstError_ = firstError;
}

bool UnreadableRanges::Empty() const
{
    std::lock_guard lock(mutex_);
    return ranges_.empty();
}

std::size_t UnreadableRanges::Count() const
{
    std::lock_guard lock(mutex_);
    return ranges_.size();
}

std::uint64_t UnreadableRanges::Bytes() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::vector<ByteRange> UnreadableRanges::Ranges() const
{
    std::lock_guard lock(mutex_);
    std::vector<ByteRange> result;
    result.reserve(ranges_.size());
    for (const auto& [begin, end] : ranges_)
        result.push_back(ByteRange{begin, end - begin});
    return result;
}

std::string UnreadableRanges::FirstError() const
{
    std::lock_guard lock(mutex_);
    return firstError_;
}

namespace {

// What one careful read shares with its retries.
struct CarefulRead {
    SectorSource& source;
    std::uint32_t sector;
    UnreadableRanges* log;
    std::vector<ByteRange>* bad;
    std::stop_token stop;

    // A piece of the buffer (which starts `within` bytes into it) holds no data: zeros, and
    // listed in bad.
    void Zero(std::span<std::byte> piece, std::size_t within) const
    {
        std::fill(piece.begin(), piece.end(), std::byte{0});
        if (bad != nullptr) {
            if (!bad->empty() && bad->back().End() == within)
                bad->back().length += piece.size();
            else
                bad->push_back(ByteRange{within, piece.size()});
        }
    }
    // A piece that could not be read, logged with the system's error.
    void Lost(std::uint64_t offset, std::span<std::byte> piece, std::size_t within, int error) const
    {
        Zero(piece, within);
        if (log != nullptr)
            log->Add(offset, piece.size(), error, error != 0 ? source.ErrorText(error) : std::string());
    }

    // Reads piece at offset; a retry is not made once a stop has been asked for.
    bool Piece(std::uint64_t offset, std::span<std::byte> piece, std::size_t within, bool retry) const;
};

bool CarefulRead::Piece(std::uint64_t offset, std::span<std::byte> piece, std::size_t within, bool retry) const
{
    if (retry && stop.stop_requested()) {
        // Not tried: no data, and not known to be unreadable either.
        Zero(piece, within);
        return false;
    }
    const ReadResult result = source.ReadAt(offset, piece);
    if (result.bytes >= piece.size())
        return true;
    const std::uint64_t restOffset = offset + result.bytes;
    const std::span<std::byte> rest = piece.subspan(result.bytes);
    const std::size_t restWithin = within + result.bytes;
    // The source ended: nothing past this point can be read, so nothing is retried.
    if (result.error == 0 || restOffset >= source.Size()) {
        Lost(restOffset, rest, restWithin, result.error);
        return false;
    }
    // The first sector after what arrived is the one that failed, or the read stopped on a
    // transient error: retry it alone, then the rest in halves.
    const std::size_t firstSector =
        std::min<std::size_t>(rest.size(), sector - static_cast<std::size_t>(restOffset % sector));
    bool complete = true;
    if (result.bytes != 0 || rest.size() > firstSector) {
        complete = Piece(restOffset, rest.first(firstSector), restWithin, true);
    } else {
        Lost(restOffset, rest, restWithin, result.error);
        return false;
    }
    std::span<std::byte> remaining = rest.subspan(firstSector);
    std::uint64_t at = restOffset + firstSector;
    std::size_t remainingWithin = restWithin + firstSector;
    if (remaining.empty())
        return complete;
    // Halves on sector boundaries; a half that reads whole costs one read.
    const std::size_t sectors = (remaining.size() + sector - 1) / sector;
    const std::size_t half = std::max<std::size_t>(1, sectors / 2) * sector;
    const std::size_t first = std::min(remaining.size(), half);
    complete = Piece(at, remaining.first(first), remainingWithin, true) && complete;
    if (first < remaining.size()) {
        at += first;
        remainingWithin += first;
        complete = Piece(at, remaining.subspan(first), remainingWithin, true) && complete;
    }
    return complete;
}

} // namespace

bool ReadCarefully(SectorSource& source, std::uint64_t offset, std::span<std::byte> buffer, UnreadableRanges* log,
                   std::vector<ByteRange>* bad, std::stop_token stop)
{
    if (buffer.empty())
        return true;
    const CarefulRead read{source, std::max<std::uint32_t>(1, source.SectorSize()), log, bad, std::move(stop)};
    return read.Piece(offset, buffer, 0, false);
}

} // namespace quendel
