#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "disk/sector_source.h"

namespace quendel {

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    std::uint64_t End() const { return offset + length; }
    bool Overlaps(std::uint64_t begin, std::uint64_t end) const { return offset < end && begin < End(); }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// What a reader meets past the end of its source, in place of the system's message.
inline constexpr std::string_view kBeyondSourceEnd = "beyond the end of the source";

// The parts of a source that could not be read, merged into ranges, with the message of the
// first failure. A failing disk can have millions of bad sectors: past a bound, a new range
// is joined to its neighbour instead of being kept on its own. Readers on one thread add;
// another thread may read the totals while they do.
class UnreadableRanges {
public:
    // error: the system's error number, or 0 for bytes past the end of the source; text, when
    // given, is what the source said of the failure (SectorSource::ErrorText) in place of the
    // system's message.
    void Add(std::uint64_t offset, std::uint64_t length, int error, std::string_view text = {});
    void Add(const UnreadableRanges& other);

    bool Empty() const;
    std::size_t Count() const;
    std::uint64_t Bytes() const;
    std::vector<ByteRange> Ranges() const;
    // The message of the first failure ("Input/output error", with an image library's words
    // where one read the bytes), or "" when there was none.
    std::string FirstError() const;

private:
    static constexpr std::size_t kMaxRanges = 65536;

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::uint64_t> ranges_; // first byte -> byte after the last
    std::uint64_t bytes_ = 0;
    std::string firstError_;
};

// Reads the whole buffer at the offset, as much of it as the source gives. A read that fails
// is retried in halves down to single sectors, so one bad sector costs that sector and no
// more. Bytes that cannot be read, or lie past the source's end, are zero; they are added to
// log (when given, with the source's words on the failure) and, as ranges of the buffer, to bad (when given). True when every byte
// arrived.
//
// A stop asked for through stop ends the retries: on a failing disk each may take seconds.
// The bytes not tried then are zero and in bad, but not in log (nobody knows whether they
// can be read); the caller, which stops too, must not take them for data.
bool ReadCarefully(SectorSource& source, std::uint64_t offset, std::span<std::byte> buffer, UnreadableRanges* log,
                   std::vector<ByteRange>* bad = nullptr, std::stop_token stop = {});

} // namespace quendel
