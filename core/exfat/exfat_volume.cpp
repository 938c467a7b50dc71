/*
 * Opens an exFAT volume and answers where a file's clusters lie, whether they are in use and what
 * they hold. Open settles the geometry first, from the main boot region or its backup, because the
 * later offsets are computed from it; the root folder then yields the label and the allocation
 * bitmap. Place turns an entry set into runs of clusters, through FollowChain and its cached FAT
 * pieces where a chain is needed, and Judge holds those runs against the bitmap. Past the boot
 * region a failed read does not abort: its range goes to errors_.
 */
#include "exfat/exfat_volume.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "exfat/exfat_layout.h"

namespace quendel::exfat {

namespace {

constexpr std::size_t kFatPieceBytes = 1 << 20; // the FAT is read a mebibyte at a time
constexpr std::size_t kMaxFatPieces = 16;       // and at most 16 MiB of it kept
constexpr std::size_t kMaxReadRun = 4 << 20;     // one read of consecutive clusters
// A folder holds at most 256 MiB of entries.
constexpr std::uint64_t kMaxFolderBytes = 256ull << 20;

// Reads a boot region at a byte offset and checks it: its geometry, and its checksum.
struct RegionCheck {
    // Filled once the boot sector parses, even if the checksum then fails; Open falls back on it
    // when no backup is better.
    std::optional<Geometry> geometry;
    bool checksumMatches = false;
    std::string problem;
};

RegionCheck CheckRegion(SectorSource& source, std::uint64_t offset, std::optional<std::uint32_t> bytesPerSector)
{
    RegionCheck check;
    std::array<std::byte, 512> sector{};
    if (!source.ReadExact(offset, sector)) {
        check.problem = "it cannot be read";
        return check;
    }
    Result<Geometry> geometry = ParseBootSector(ByteView(sector));
    if (!geometry) {
        check.problem = geometry.error().text;
        return check;
    }
    // A backup candidate is looked for at twelve sectors of an assumed size, so a boot sector
    // there that states another size is refused.
    if (bytesPerSector && geometry->bytesPerSector != *bytesPerSector) {
        check.problem = "its sector size is not the one it lies at";
        return check;
    }
    check.geometry = *geometry;
    std::vector<std::byte> region(std::size_t{geometry->bytesPerSector} * boot::kRegionSectors);
    check.checksumMatches = source.ReadExact(offset, region) &&
                            BootRegionChecksumMatches(ByteView(region), geometry->bytesPerSector);
    if (!check.checksumMatches)
        check.problem = "its checksum does not match";
    return check;
}

} // namespace

Result<std::unique_ptr<ExfatVolume>> ExfatVolume::Open(std::shared_ptr<SectorSource> source)
{
    std::unique_ptr<ExfatVolume> volume(new ExfatVolume());
    volume->source_ = std::move(source);
    SectorSource& src = *volume->source_;

    const RegionCheck main = CheckRegion(src, 0, std::nullopt);
    if (main.geometry && main.checksumMatches) {
        volume->geometry_ = *main.geometry;
    } else {
        // The backup region starts at sector 12, in a sector size the main one may no longer tell.
        std::optional<RegionCheck> backup;
        // With a parsed main geometry only its own sector size is tried. Without one the
        // candidates lie at bytes 6144, 12288, 24576 and 49152, and the first with a matching
        // checksum wins.
        for (const std::uint32_t size : {512u, 1024u, 2048u, 4096u}) {
            if (main.geometry && main.geometry->bytesPerSector != size)
                continue;
            RegionCheck candidate = CheckRegion(src, std::uint64_t{size} * boot::kBackupRegion, size);
            if (candidate.geometry && candidate.checksumMatches) {
                backup = std::move(candidate);
                break;
            }
        }
        if (backup) {
            volume->geometry_ = *backup->geometry;
            volume->usedBackup_ = true;
            volume->damage_.push_back("The main boot region is damaged (" + main.problem +
                                      "); the backup boot region was used");
        } else if (main.geometry) {
            // Sound fields with a wrong checksum, and no backup to do better: go on with them.
            volume->geometry_ = *main.geometry;
            volume->damage_.push_back("The boot region's checksum does not match, and the backup boot region is no "
                                      "better");
        } else {
            return Error{0, main.problem.empty() ? "No exFAT boot sector" : main.problem};
        }
    }

    // A volume larger than its source (a truncated image): what is missing is unreadable.
    const std::uint64_t volumeBytes = volume->geometry_.VolumeBytes();
    if (src.Size() < volumeBytes)
        volume->errors_.Add(src.Size(), volumeBytes - src.Size(), 0);
    volume->LoadRootEntries();
    return volume;
}

// Makes another volume object over the same source and bitmap without loading the root folder
// again. The FAT pieces and the errors are not taken over, so what one object caches or reports
// leaves the other's untouched.
std::unique_ptr<ExfatVolume> ExfatVolume::Reader() const
{
    std::unique_ptr<ExfatVolume> reader(new ExfatVolume());
    reader->source_ = source_;
    reader->geometry_ = geometry_;
    reader->usedBackup_ = usedBackup_;
    reader->damage_ = damage_;
    reader->label_ = label_;
    reader->bitmap_ = bitmap_;
    return reader;
}

std::uint64_t ExfatVolume::ReadVolume(std::uint64_t offset, std::span<std::byte> buffer)
{
    std::vector<ByteRange> bad;
    if (ReadCarefully(*source_, offset, buffer, &errors_, &bad, stop_))
        return 0;
    std::uint64_t lost = 0;
    for (const ByteRange& range : bad)
        lost += range.length;
    return lost;
}

void ExfatVolume::LoadRootEntries()
{
    const std::size_t limit = static_cast<std::size_t>(kMaxFolderBytes / geometry_.ClusterBytes());
    const Chain chain = FollowChain(geometry_.rootCluster, std::max<std::size_t>(limit, 1));
    const std::vector<std::byte> root = ReadClusters(chain.clusters);
    const ByteView entries(root);
    // With two FATs (TexFAT) each has its bitmap; bit 0 of the bitmap's flags tells which.
    const unsigned wanted = geometry_.ActiveFatOffset() == geometry_.fatOffset ? 0 : 1;
    std::optional<std::pair<std::uint32_t, std::uint64_t>> bitmap;
    for (std::size_t at = 0; entries.Fits(at, entry::kSize); at += entry::kSize) {
        const std::uint8_t type = entries.U8(at);
        if (type == entry::kEndOfDirectory)
            break;
        const ByteView e = entries.Sub(at, entry::kSize);
        // The first bitmap entry is taken whatever its flag, and a later one replaces it only if
        // its flag is the wanted one. With the second FAT active, entries flagged 0 and then 1 end
        // with the second.
        if (type == entry::kAllocationBitmap && (!bitmap || (e.U8(entry::kBitmapFlags) & 1) == wanted))
            bitmap = {e.U32(entry::kClusterOfData), e.U64(entry::kLengthOfData)};
        else if (type == entry::kVolumeLabel && label_.empty())
            label_ = DecodeLabel(e);
    }
    if (!bitmap) {
        damage_.push_back("The root folder holds no allocation bitmap: every cluster counts as in use");
        return;
    }
    LoadBitmap(bitmap->first, bitmap->second);
}

void ExfatVolume::LoadBitmap(std::uint32_t firstCluster, std::uint64_t length)
{
    // One bit for each cluster, rounded up: 1000 clusters need 125 bytes, 1001 need 126.
    const std::uint64_t needed = (std::uint64_t{geometry_.clusterCount} + 7) / 8;
    if (!geometry_.IsCluster(firstCluster) || length < needed) {
        damage_.push_back("The allocation bitmap is damaged: every cluster counts as in use");
        return;
    }
    // Only the clusters the source holds can hold data; the bitmap of the others is not read, so a
    // boot sector that claims terabytes on a small image costs nothing.
    const std::uint64_t heapStart = std::uint64_t{geometry_.clusterHeapOffset} * geometry_.bytesPerSector;
    const std::uint64_t heldClusters =
        source_->Size() > heapStart ? (source_->Size() - heapStart) / geometry_.ClusterBytes() : 0;
    // When the source ends before the cluster heap begins this is 0: the bitmap stays empty and
    // every cluster counts as in use.
    const std::uint64_t bytes = std::min(needed, (std::min<std::uint64_t>(heldClusters, geometry_.clusterCount) + 7) / 8);
    const std::uint64_t clusters = (bytes + geometry_.ClusterBytes() - 1) / geometry_.ClusterBytes();
    Chain chain = FollowChain(firstCluster, static_cast<std::size_t>(clusters));
    if (chain.clusters.size() < clusters) {
        // A bitmap kept without a chain lies in consecutive clusters.
        chain.clusters.clear();
        for (std::uint64_t i = 0; i < clusters && geometry_.IsCluster(std::uint64_t{firstCluster} + i); ++i)
            chain.clusters.push_back(static_cast<std::uint32_t>(firstCluster + i));
    }
    std::vector<std::byte> raw(static_cast<std::size_t>(bytes));
    std::size_t filled = 0;
    for (const std::uint32_t cluster : chain.clusters) {
        if (filled == raw.size())
            break;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(geometry_.ClusterBytes(), raw.size() - filled));
        std::vector<ByteRange> bad;
        ReadCarefully(*source_, geometry_.ClusterOffset(cluster), std::span(raw).subspan(filled, take), &errors_, &bad);
        // A set bit means in use, so unread parts are filled with ones: a deleted file there is
        // judged reused instead of being promised as recoverable.
        for (const ByteRange& range : bad)
            std::fill_n(raw.begin() + static_cast<std::ptrdiff_t>(filled + range.offset), range.length, std::byte{0xFF});
        filled += take;
    }
    std::fill(raw.begin() + static_cast<std::ptrdiff_t>(filled), raw.end(), std::byte{0xFF});
    auto bitmap = std::make_shared<std::vector<std::uint8_t>>(raw.size());
    std::transform(raw.begin(), raw.end(), bitmap->begin(), [](std::byte b) { return static_cast<std::uint8_t>(b); });
    bitmap_ = std::move(bitmap);
}

// The bitmap's first bit is cluster 2, so cluster 13 has index 11, which is bit 3 of byte 1. A
// number outside the heap, or past the bytes loaded, counts as in use, so doubt does not make
// space look free.
bool ExfatVolume::Allocated(std::uint32_t cluster) const
{
    if (!geometry_.IsCluster(cluster))
        return true;
    const std::uint64_t index = cluster - kFirstDataCluster;
    const std::vector<std::uint8_t>& bitmap = *bitmap_;
    if (index / 8 >= bitmap.size())
        return true;
    return (bitmap[static_cast<std::size_t>(index / 8)] >> (index % 8) & 1) != 0;
}

bool ExfatVolume::AnyAllocated(std::uint32_t first, std::uint64_t count) const
{
    if (count == 0)
        return false;
    // Clusters past the volume's end are no free space.
    if (!geometry_.IsCluster(first) || count > std::uint64_t{geometry_.clusterCount} + kFirstDataCluster - first)
        return true;
    const std::vector<std::uint8_t>& bitmap = *bitmap_;
    std::uint64_t index = first - kFirstDataCluster;
    const std::uint64_t end = index + count;
    // From index 5 with 20 clusters, bits 5 to 7 are tested singly, bytes 1 and 2 whole, then bit
    // 24 alone.
    while (index < end) {
        const std::uint64_t byte = index / 8;
        if (byte >= bitmap.size())
            return true;
        if (index % 8 == 0 && end - index >= 8) {
            // Eight clusters at a time where a whole byte of the bitmap is theirs.
            if (bitmap[static_cast<std::size_t>(byte)] != 0)
                return true;
            index += 8;
            continue;
        }
        if ((bitmap[static_cast<std::size_t>(byte)] >> (index % 8) & 1) != 0)
            return true;
        ++index;
    }
    return false;
}

// Finds a piece of the active FAT in the cache or reads it; null when it starts past the end of
// the FAT or of the source. Pieces are dropped in the order they were read, not by use, and a
// later call may drop the one returned, so the pointer must not be kept.
const ExfatVolume::FatPiece* ExfatVolume::Piece(std::size_t index)
{
    for (const FatPiece& piece : pieces_)
        if (piece.index == index)
            return &piece;
    const std::uint64_t fatStart = std::uint64_t{geometry_.ActiveFatOffset()} * geometry_.bytesPerSector;
    const std::uint64_t fatBytes = std::uint64_t{geometry_.fatLength} * geometry_.bytesPerSector;
    const std::uint64_t offset = std::uint64_t{index} * kFatPieceBytes;
    if (offset >= fatBytes || fatStart + offset >= source_->Size())
        return nullptr;
    FatPiece piece;
    piece.index = index;
    piece.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kFatPieceBytes, fatBytes - offset)));
    // The unread ranges stay with the piece, so FatEntry can tell an entry that was not read from
    // one that holds zero.
    ReadCarefully(*source_, fatStart + offset, piece.bytes, &errors_, &piece.unknown, stop_);
    if (pieces_.size() == kMaxFatPieces)
        pieces_.pop_front();
    pieces_.push_back(std::move(piece));
    return &pieces_.back();
}

// The offset is computed in 64 bits because four times a high cluster number would wrap in 32.
// Cluster 300000 is byte 1200000, which is offset 151424 of piece 1. The piece size is a multiple
// of four, so no entry straddles two pieces.
std::optional<std::uint32_t> ExfatVolume::FatEntry(std::uint32_t cluster)
{
    const std::uint64_t byte = std::uint64_t{cluster} * 4;
    const FatPiece* piece = Piece(static_cast<std::size_t>(byte / kFatPieceBytes));
    if (piece == nullptr)
        return std::nullopt;
    const std::size_t at = static_cast<std::size_t>(byte % kFatPieceBytes);
    if (at + 4 > piece->bytes.size())
        return std::nullopt;
    for (const ByteRange& range : piece->unknown)
        if (range.Overlaps(at, at + 4))
            return std::nullopt;
    return ByteView(piece->bytes).U32(at);
}

// Collects the chain from `first` and tells in `end` why it stopped; the clusters gathered until
// then are kept in each case. A chain of exactly maxClusters that closes with the end mark gives
// Mark, while Limit means that the FAT named one more.
ExfatVolume::Chain ExfatVolume::FollowChain(std::uint32_t first, std::size_t maxClusters)
{
    Chain chain;
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t cluster = first;
    while (true) {
        if (!geometry_.IsCluster(cluster)) {
            chain.end = ChainEnd::Outside;
            return chain;
        }
        if (chain.clusters.size() >= maxClusters) {
            chain.end = ChainEnd::Limit;
            return chain;
        }
        // The bound is tested before this, so 5, 6, 5 is a Limit with a bound of 2 and a Loop with
        // 3.
        if (!seen.insert(cluster).second) {
            chain.end = ChainEnd::Loop;
            return chain;
        }
        chain.clusters.push_back(cluster);
        const std::optional<std::uint32_t> next = FatEntry(cluster);
        if (!next) {
            chain.end = ChainEnd::Unknown;
            return chain;
        }
        // A freed entry reads 0, which is no cluster, so the chain ends as Outside after the
        // cluster that held it.
        if (*next == kEndOfChain || !geometry_.IsCluster(*next)) {
            chain.end = *next == kEndOfChain ? ChainEnd::Mark : ChainEnd::Outside;
            return chain;
        }
        cluster = *next;
    }
}

// Works out the runs holding the set's data, as pairs of first cluster and count. A set without a
// FAT chain, or a deleted one whose chain is not whole, is taken to lie in consecutive clusters.
// No data or an invalid first cluster gives no runs.
ExfatVolume::Placement ExfatVolume::Place(const EntrySet& set)
{
    Placement placement;
    if (set.dataLength == 0 || !geometry_.IsCluster(set.firstCluster))
        return placement;
    // Rounds up without a sum that could overflow for a huge length: in 4096-byte clusters, 4096
    // bytes need 1 and 4097 need 2.
    const std::uint64_t needed = (set.dataLength - 1) / geometry_.ClusterBytes() + 1;
    const std::uint64_t available = std::uint64_t{geometry_.clusterCount} + kFirstDataCluster - set.firstCluster;
    const auto consecutive = [&] {
        placement.pastEnd = needed > available;
        placement.runs.emplace_back(set.firstCluster, static_cast<std::uint32_t>(std::min(needed, available)));
    };
    if (set.NoFatChain()) {
        consecutive();
        return placement;
    }
    const Chain chain = FollowChain(set.firstCluster, static_cast<std::size_t>(std::min(needed, available)));
    // A deleted file's chain is used only while it is still whole: the system that deleted it
    // may have freed its FAT entries (then the first one reads 0) or left them.
    const bool whole = chain.clusters.size() == needed && chain.end == ChainEnd::Mark;
    // A deleted set of three clusters whose first FAT entry reads 0 yields a chain of one, so the
    // three clusters from firstCluster on are taken instead and chainAssumed marks that.
    if (set.deleted && !whole) {
        placement.chainAssumed = true;
        consecutive();
        return placement;
    }
    placement.chainShort = chain.clusters.size() < needed;
    // Neighbouring clusters merge into one run: 5, 6, 7, 20 become (5, 3) and (20, 1).
    for (const std::uint32_t cluster : chain.clusters) {
        if (!placement.runs.empty() && placement.runs.back().first + placement.runs.back().second == cluster)
            ++placement.runs.back().second;
        else
            placement.runs.emplace_back(cluster, 1);
    }
    return placement;
}

// Judges by placement and bitmap, without reading the file's data. The length is tested first,
// since an empty file needs no first cluster. A single cluster in use is enough for a bad verdict.
Judgement ExfatVolume::Judge(const EntrySet& set)
{
    if (set.dataLength == 0)
        return {kConditionGood, kReasonEmpty};
    if (!geometry_.IsCluster(set.firstCluster))
        return {kConditionBad, kReasonNoFirstCluster};
    const Placement placement = Place(set);
    if (placement.pastEnd)
        return {kConditionBad, kReasonPastVolumeEnd};
    for (const auto& [first, count] : placement.runs)
        if (AnyAllocated(first, count))
            return {kConditionBad, kReasonClustersReused};
    return {kConditionGood, placement.chainAssumed ? kReasonChainAssumed : kReasonClustersFree};
}

// Returns the clusters' bytes in the order given, cluster i at i times the cluster size.
// Unreadable ranges keep their place in the buffer, so folder entries after them stay at their
// offsets. An empty list gives an empty buffer.
std::vector<std::byte> ExfatVolume::ReadClusters(std::span<const std::uint32_t> clusters, std::uint64_t* unreadable)
{
    const std::uint64_t clusterBytes = geometry_.ClusterBytes();
    std::vector<std::byte> data(clusters.size() * static_cast<std::size_t>(clusterBytes));
    std::uint64_t lost = 0;
    std::size_t i = 0;
    while (i < clusters.size()) {
        // Consecutive clusters in one read, up to a bound.
        std::size_t run = 1;
        // With 128 KiB clusters one read covers at most 32 of them. A cluster larger than the
        // bound is still read, since a run starts at one.
        while (i + run < clusters.size() && clusters[i + run] == clusters[i] + run && (run + 1) * clusterBytes <= kMaxReadRun)
            ++run;
        lost += ReadVolume(geometry_.ClusterOffset(clusters[i]),
                           std::span(data).subspan(i * static_cast<std::size_t>(clusterBytes),
                                                   run * static_cast<std::size_t>(clusterBytes)));
        i += run;
    }
    if (unreadable != nullptr)
        *unreadable = lost;
    return data;
}

} // namespace quendel::exfat
