#include "ntfs/compressed_reader.h"

#include <algorithm>

#include "ntfs/lznt1.h"
#include "ntfs/ntfs_volume.h"

namespace quendel::ntfs {

namespace {

// NTFS compresses only on volumes of clusters up to 4 KiB, in units of 16 clusters (64 KiB);
// a unit larger than this is damage, and would cost its size in memory.
constexpr std::uint64_t kMaxUnitBytes = 1 << 20;
constexpr unsigned kMaxUnitShift = 20;

// Appends a range, joined to the last one when they touch.
void Append(std::vector<ByteRange>& ranges, std::uint64_t offset, std::uint64_t length)
{
    if (length == 0)
        return;
    if (!ranges.empty() && ranges.back().End() == offset)
        ranges.back().length += length;
    else
        ranges.push_back(ByteRange{offset, length});
}

} // namespace

CompressedReader::CompressedReader(NTFSVolume& volume, std::vector<Run> runs, unsigned unitShift, std::uint64_t dataSize,
                                   std::uint64_t initializedSize)
    : volume_(volume), runs_(std::move(runs)), clusterSize_(volume.ClusterSize()), unitShift_(unitShift),
      dataSize_(dataSize), initializedSize_(std::min(initializedSize, dataSize))
{
    usable_ = unitShift_ >= 1 && unitShift_ <= kMaxUnitShift && (clusterSize_ << unitShift_) <= kMaxUnitBytes;
    unitBytes_ = usable_ ? clusterSize_ << unitShift_ : 0;
    dataClusters_ = dataSize_ / clusterSize_ + (dataSize_ % clusterSize_ != 0 ? 1 : 0);
}

CompressedReader::CompressedReader(NTFSVolume& volume, const Attribute& first, std::vector<Run> runs)
    : CompressedReader(volume, std::move(runs), first.CompressionUnit(), first.DataSize(), first.InitializedSize())
{
}

CompressedReader::Layout CompressedReader::Classify(std::uint64_t unit) const
{
    const std::uint64_t count = std::uint64_t{1} << unitShift_;
    const std::uint64_t first = unit << unitShift_;
    const std::uint64_t end = first + count;
    std::uint64_t mapped = 0;
    std::uint64_t leading = 0; // mapped clusters before the first that is not
    bool leadingOpen = true;
    bool missing = false;      // a cluster the data reaches into is not in the runs
    std::uint64_t vcn = first;
    // Every pass takes at least one cluster of the unit.
    while (vcn < end) {
        const auto it =
            std::upper_bound(runs_.begin(), runs_.end(), vcn, [](std::uint64_t v, const Run& run) { return v < run.vcn; });
        if (it == runs_.begin() || vcn - std::prev(it)->vcn >= std::prev(it)->length) {
            missing = missing || vcn < dataClusters_;
            leadingOpen = false;
            vcn = it == runs_.end() ? end : std::min(end, it->vcn);
            continue;
        }
        const Run& run = *std::prev(it);
        const std::uint64_t n = std::min(end - vcn, run.length - (vcn - run.vcn));
        if (run.sparse) {
            leadingOpen = false;
        } else {
            mapped += n;
            if (leadingOpen)
                leading += n;
        }
        vcn += n;
    }
    if (mapped == count)
        return Layout{Storage::Stored, 0};
    if (mapped == 0)
        return Layout{missing ? Storage::Damaged : Storage::Hole, 0};
    // Compressed data start at the unit's first cluster.
    if (leading == 0)
        return Layout{Storage::Damaged, 0};
    return Layout{Storage::Compressed, leading};
}

bool CompressedReader::DecodeUnit(std::uint64_t unit, std::uint64_t storedClusters)
{
    if (cached_ && cachedUnit_ == unit)
        return cachedGood_;
    decoded_.resize(static_cast<std::size_t>(unitBytes_));
    stored_.resize(static_cast<std::size_t>(storedClusters * clusterSize_));
    bool good = volume_.ReadRunBytes(runs_, unit * unitBytes_, stored_);
    if (good)
        good = DecompressLZNT1(stored_, decoded_).ok;
    if (!good)
        std::fill(decoded_.begin(), decoded_.end(), std::byte{0});
    cached_ = true;
    cachedUnit_ = unit;
    cachedGood_ = good;
    return good;
}

bool CompressedReader::Read(std::uint64_t offset, std::span<std::byte> buffer, Report* report)
{
    Report local;
    Report& out = report != nullptr ? *report : local;
    out.damaged.clear();
    out.holes.clear();
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::span<std::byte> rest = buffer.subspan(done);
        if (offset >= initializedSize_ || done >= initializedSize_ - offset) {
            std::fill(rest.begin(), rest.end(), std::byte{0});
            break;
        }
        const std::uint64_t position = offset + done;
        const std::uint64_t readable = initializedSize_ - position;
        if (!usable_) {
            const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), readable));
            std::fill(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(part), std::byte{0});
            Append(out.damaged, done, part);
            done += part;
            continue;
        }
        const std::uint64_t unit = position / unitBytes_;
        const std::uint64_t within = position % unitBytes_;
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>({rest.size(), unitBytes_ - within, readable}));
        const std::span<std::byte> target = rest.first(part);
        const Layout layout = Classify(unit);
        switch (layout.storage) {
        case Storage::Hole:
            std::fill(target.begin(), target.end(), std::byte{0});
            Append(out.holes, done, part);
            break;
        case Storage::Damaged:
            std::fill(target.begin(), target.end(), std::byte{0});
            Append(out.damaged, done, part);
            break;
        case Storage::Stored: {
            std::vector<ByteRange> unreadable;
            if (!volume_.ReadRunBytes(runs_, position, target, &unreadable)) {
                // Unmapped parts are zeros without a range of their own: then the piece
                // counts as damaged whole.
                if (unreadable.empty())
                    unreadable.push_back(ByteRange{0, part});
                for (const ByteRange& range : unreadable)
                    Append(out.damaged, done + range.offset, range.length);
            }
            break;
        }
        case Storage::Compressed:
            if (DecodeUnit(unit, layout.storedClusters)) {
                const auto from = decoded_.begin() + static_cast<std::ptrdiff_t>(within);
                std::copy(from, from + static_cast<std::ptrdiff_t>(part), target.begin());
            } else {
                std::fill(target.begin(), target.end(), std::byte{0});
                Append(out.damaged, done, part);
            }
            break;
        }
        done += part;
    }
    return out.damaged.empty();
}

} // namespace quendel::ntfs
