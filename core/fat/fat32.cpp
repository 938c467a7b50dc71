#include "fat/fat32.h"

#include <algorithm>
#include <bit>
#include <string_view>

#include "disk/recognize.h"
#include "fat/fat_dirent.h"
#include "fat/fat_layout.h"
#include "fat/fat_live_files.h"
#include "util/text.h"

namespace quendel {

namespace {

// The size must stay a multiple of 4, so that no 2-byte or 4-byte entry lies across two pieces;
// ReadFATEntry and BuildUsedBits look at one piece only.
constexpr std::size_t kFATChunkSize = 1 << 20;   // read the FAT a mebibyte at a time
// For FAT32 a piece holds 262,144 entries, so the full cache covers 16,777,216 clusters.
constexpr std::size_t kMaxLoadedChunks = 64;      // keep at most 64 MiB of it
constexpr std::size_t kMaxChainRead = 4 << 20;    // one read of consecutive clusters
constexpr std::uint32_t kMaxClusterSize = 2 * 1024 * 1024;

// The field has a fixed length and need not contain a zero byte, so the scan ends at the first
// zero or at the field's end, whichever comes first.
std::string_view TypeText(ByteView boot, std::size_t offset)
{
    const auto bytes = boot.Sub(offset, fat::boot::kTypeTextLength).span();
    std::size_t length = 0;
    while (length < bytes.size() && bytes[length] != std::byte{0})
        ++length;
    return TrimControlAndBlanks(std::string_view(reinterpret_cast<const char*>(bytes.data()), length));
}

// Whether stamp a lies before b (or, with orEqual, is b), in the two-second steps of FAT
// stamps; false when either is missing.
bool FatStampBefore(FileTime a, FileTime b, bool orEqual)
{
    if (a.Empty() || b.Empty() || !a.IsFat() || !b.IsFat())
        return false;
    return orEqual ? a.Raw() <= b.Raw() : a.Raw() < b.Raw();
}

} // namespace

TFAT32::TFAT32() = default;
TFAT32::~TFAT32() = default;

std::unique_ptr<TFAT32> TFAT32::Create(const std::string& path, std::uint64_t startOffset, std::string& error)
{
    std::shared_ptr<SectorSource> source = FileSource::Open(path, error);
    if (!source)
        return nullptr;
    return Create(std::move(source), startOffset, error);
}

std::unique_ptr<TFAT32> TFAT32::Create(std::shared_ptr<SectorSource> source, std::uint64_t startOffset,
                                       std::string& error)
{
    // The constructor is private, so std::make_unique cannot reach it and the object is made with
    // new.
    std::unique_ptr<TFAT32> reader(new TFAT32());
    reader->startOffset_ = startOffset;
    // After this, byte 0 of source_ is the volume's boot sector, and no later offset has to add
    // startOffset again.
    reader->source_ = startOffset == 0 ? std::move(source) : std::make_shared<OffsetSource>(std::move(source), startOffset);
    if (!reader->source_->ReadExact(0, reader->bootSector_)) {
        error = std::string(kNoValidFileSystem);
        return nullptr;
    }
    if (!reader->Decode(error))
        return nullptr;
    return reader;
}

std::unique_ptr<TFAT32> TFAT32::Reader() const
{
    std::unique_ptr<TFAT32> reader(new TFAT32());
    reader->startOffset_ = startOffset_;
    reader->source_ = source_;
    reader->bootSector_ = bootSector_;
    // The same boot sector over the same source decodes as it did here.
    std::string error;
    reader->Decode(error);
    return reader;
}

// Fills the geometry fields and returns false on values that cannot work together. The order
// matters: the type selects which fields are read, and the range checks come before the divisions
// that use those values.
bool TFAT32::Decode(std::string& error)
{
    using namespace fat::boot;
    const ByteView boot(bootSector_);
    // The refusal text is set up front so that each early return carries it; it is cleared only at
    // the successful end.
    error = std::string(kNoValidFileSystem);

    // The type rests on the text in the boot sector, not on the cluster count. Text that is
    // neither FAT32 nor FAT16, even an empty one, gives FAT12.
    if (TypeText(boot, kTypeText32) == "FAT32")
        fatType_ = FAT32;
    else if (TypeText(boot, kTypeText16) == "FAT16")
        fatType_ = FAT16;
    else
        fatType_ = FAT12;

    bytesPerSector_ = boot.U16(kBytesPerSector);
    sectorsPerCluster_ = boot.U8(kSectorsPerCluster);
    reservedSectors_ = boot.U16(kReservedSectors);
    numberOfFATs_ = boot.U8(kNumberOfFATs);
    rootEntries_ = fatType_ == FAT32 ? 0 : boot.U16(kRootEntries);
    sectorsPerFAT_ = fatType_ == FAT32 ? boot.U32(kSectorsPerFAT32) : boot.U16(kSectorsPerFAT16);
    rootCluster_ = fatType_ == FAT32 ? boot.U32(kRootCluster32) : 0;
    // The 16-bit count wins when it is not zero; a zero there means the count is in the 32-bit
    // field.
    totalSectors_ = boot.U16(kTotalSectors16) != 0 ? boot.U16(kTotalSectors16) : boot.U32(kTotalSectors32);

    if (bytesPerSector_ < 512 || bytesPerSector_ > 4096 || !std::has_single_bit(bytesPerSector_))
        return false;
    // has_single_bit is false for zero, so this also rules out a division by zero in the cluster
    // count below.
    if (!std::has_single_bit(sectorsPerCluster_) || ClusterSize() > kMaxClusterSize)
        return false;
    if (reservedSectors_ == 0 || numberOfFATs_ == 0 || sectorsPerFAT_ == 0 || totalSectors_ == 0)
        return false;

    // With 1 reserved sector, 2 FATs of 9 sectors and 224 root entries of 32 bytes in 512-byte
    // sectors, the root directory starts at sector 19, takes 14 sectors, and data starts at sector
    // 33. On FAT32 rootEntries_ is 0, so both starts are the same.
    rootDirectorySector_ = static_cast<std::uint64_t>(numberOfFATs_) * sectorsPerFAT_ + reservedSectors_;
    const std::uint64_t rootSectors = static_cast<std::uint64_t>(rootEntries_) * 32 / bytesPerSector_;
    firstDataSector_ = rootDirectorySector_ + rootSectors;
    if (firstDataSector_ >= totalSectors_)
        return false;

    fatBytes_ = static_cast<std::uint64_t>(sectorsPerFAT_) * bytesPerSector_;
    const std::uint64_t bitsPerEntry = fatType_ == FAT32 ? 32 : fatType_ == FAT16 ? 16 : 12;
    const std::uint64_t fatEntries = fatBytes_ * 8 / bitsPerEntry;
    const std::uint64_t dataClusters = (totalSectors_ - firstDataSector_) / sectorsPerCluster_;
    // Cluster numbers start at 2, so a limit of 0xFFF5 clusters makes 0xFFF6 the highest number,
    // just below the bad-cluster mark 0xFFF7. The other two types follow the same pattern.
    const std::uint64_t typeLimit = fatType_ == FAT32 ? 0x0FFFFFF5ull : fatType_ == FAT16 ? 0xFFF5ull : 0xFF5ull;
    std::uint64_t count = std::min(dataClusters, typeLimit);
    if (fatEntries < 3)
        return false;
    // Entries 0 and 1 belong to no cluster. A FAT16 table of one 512-byte sector has 256 entries
    // and so can describe at most 254 clusters, however large the data area is.
    count = std::min(count, fatEntries - 2);
    if (count == 0)
        return false;
    clusterCount_ = static_cast<std::uint32_t>(count);
    // IsValidCluster depends on clusterCount_, so the root cluster can be checked only after that
    // has been set.
    if (fatType_ == FAT32 && !IsValidCluster(rootCluster_))
        return false;

    // A volume larger than its source (a truncated image): what is missing is unreadable.
    const std::uint64_t volumeBytes = totalSectors_ * bytesPerSector_;
    const std::uint64_t sourceBytes = source_->Size();
    if (sourceBytes < volumeBytes)
        errors_.Add(sourceBytes, volumeBytes - sourceBytes, 0);

    // The chunk table covers only the part of the FAT the source holds: a boot sector may claim
    // a FAT of terabytes on a source of a few kilobytes. Entries past the table are unknown.
    const std::uint64_t fatStart = static_cast<std::uint64_t>(reservedSectors_) * bytesPerSector_;
    // The comparison keeps the subtraction from wrapping when the source ends before the FAT
    // begins; the table is then empty and FATChunk returns null for any index.
    const std::uint64_t readable = std::min(fatBytes_, sourceBytes > fatStart ? sourceBytes - fatStart : 0);
    chunks_.resize(static_cast<std::size_t>((readable + kFATChunkSize - 1) / kFATChunkSize));
    error.clear();
    return true;
}

bool TFAT32::ReadSectors(std::uint32_t count, std::span<std::byte> buffer, std::uint64_t sector)
{
    const std::uint64_t length = static_cast<std::uint64_t>(count) * bytesPerSector_;
    // The second test keeps (sector + count) * bytesPerSector_ within 64 bits. A refused request
    // zeroes the whole buffer, while an accepted one touches only the first length bytes.
    if (length > buffer.size() || sector > UINT64_MAX / bytesPerSector_ - count) {
        std::fill(buffer.begin(), buffer.end(), std::byte{0});
        return true;
    }
    return ReadVolume(sector * bytesPerSector_, buffer.first(static_cast<std::size_t>(length))) != 0;
}

std::uint64_t TFAT32::ReadVolume(std::uint64_t offset, std::span<std::byte> buffer)
{
    std::vector<ByteRange> bad;
    if (ReadCarefully(*source_, offset, buffer, &errors_, &bad, stop_))
        return 0;
    std::uint64_t lost = 0;
    for (const ByteRange& range : bad)
        lost += range.length;
    return lost;
}

std::uint64_t TFAT32::ClusterOffset(std::uint32_t cluster) const
{
    // Cluster 2 is the first data cluster. The subtraction is done in 32 bits, so 0 or 1 would
    // wrap to a huge number: callers must pass a valid cluster.
    return (static_cast<std::uint64_t>(cluster - 2) * sectorsPerCluster_ + firstDataSector_) * bytesPerSector_;
}

bool TFAT32::Chunk::Unknown(std::size_t begin, std::size_t end) const
{
    for (const ByteRange& range : unknown) {
        if (range.Overlaps(begin, end))
            return true;
        // The ranges are in ascending order, so once one starts at or past the end, no later one
        // can overlap.
        if (range.offset >= end)
            break;
    }
    return false;
}

TFAT32::Chunk* TFAT32::FATChunk(std::size_t index)
{
    if (index >= chunks_.size())
        return nullptr;
    if (!chunks_[index]) {
        if (loadedChunks_.size() >= kMaxLoadedChunks) {
            chunks_[loadedChunks_.front()].reset();
            loadedChunks_.pop_front();
        }
        auto chunk = std::make_unique<Chunk>();
        const std::uint64_t begin = static_cast<std::uint64_t>(index) * kFATChunkSize;
        chunk->bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kFATChunkSize, fatBytes_ - begin)));
        const std::uint64_t fatStart = static_cast<std::uint64_t>(reservedSectors_) * bytesPerSector_;
        std::vector<ByteRange> missing;
        ReadCarefully(*source_, fatStart + begin, chunk->bytes, &errors_, &missing, stop_);
        // What the first FAT cannot give, the next copy may: that is what the copies are for.
        std::vector<std::byte> piece;
        for (std::uint32_t copy = 1; copy < numberOfFATs_ && !missing.empty(); ++copy) {
            const std::uint64_t copyStart = fatStart + copy * fatBytes_;
            std::vector<ByteRange> stillMissing;
            for (const ByteRange& range : missing) {
                piece.resize(static_cast<std::size_t>(range.length));
                std::vector<ByteRange> bad;
                ReadCarefully(*source_, copyStart + begin + range.offset, piece, &errors_, &bad, stop_);
                std::size_t done = 0;
                for (const ByteRange& gap : bad) {
                    std::copy(piece.begin() + static_cast<std::ptrdiff_t>(done),
                              piece.begin() + static_cast<std::ptrdiff_t>(gap.offset),
                              chunk->bytes.begin() + static_cast<std::ptrdiff_t>(range.offset + done));
                    stillMissing.push_back(ByteRange{range.offset + gap.offset, gap.length});
                    done = static_cast<std::size_t>(gap.End());
                }
                std::copy(piece.begin() + static_cast<std::ptrdiff_t>(done), piece.end(),
                          chunk->bytes.begin() + static_cast<std::ptrdiff_t>(range.offset + done));
            }
            missing = std::move(stillMissing);
        }
        chunk->unknown = std::move(missing);
        chunks_[index] = std::move(chunk);
        loadedChunks_.push_back(index);
    }
    return chunks_[index].get();
}

bool TFAT32::FATByte(std::uint64_t offset, std::uint8_t& value)
{
    if (offset >= fatBytes_)
        return false;
    const Chunk* chunk = FATChunk(static_cast<std::size_t>(offset / kFATChunkSize));
    const std::size_t within = static_cast<std::size_t>(offset % kFATChunkSize);
    if (chunk == nullptr || within >= chunk->bytes.size() || chunk->Unknown(within, within + 1))
        return false;
    value = static_cast<std::uint8_t>(chunk->bytes[within]);
    return true;
}

std::optional<std::uint32_t> TFAT32::ReadFATEntry(std::uint32_t cluster)
{
    const std::uint64_t n = cluster;
    if (fatType_ == FAT12) {
        // Two 12-bit entries share three bytes. Cluster 2 takes the low 12 bits of bytes 3 and 4;
        // cluster 3 takes the high 12 bits of bytes 4 and 5. The bytes are fetched separately
        // because they may lie in different pieces.
        const std::uint64_t offset = n * 3 / 2;
        std::uint8_t low = 0;
        std::uint8_t high = 0;
        if (!FATByte(offset, low) || !FATByte(offset + 1, high))
            return std::nullopt;
        const std::uint32_t word = low | (static_cast<std::uint32_t>(high) << 8);
        return (n & 1) != 0 ? word >> 4 : word & 0xFFF;
    }
    const std::uint64_t width = fatType_ == FAT32 ? 4 : 2;
    const std::uint64_t offset = n * width;
    if (offset + width > fatBytes_)
        return std::nullopt;
    const Chunk* chunk = FATChunk(static_cast<std::size_t>(offset / kFATChunkSize));
    const std::size_t within = static_cast<std::size_t>(offset % kFATChunkSize);
    if (chunk == nullptr || within + width > chunk->bytes.size() || chunk->Unknown(within, within + width))
        return std::nullopt;
    const ByteView view(chunk->bytes);
    return width == 4 ? view.U32(within) : view.U16(within);
}

std::uint32_t TFAT32::GetFATEntry(std::uint32_t cluster)
{
    const std::uint32_t unreadable = fatType_ == FAT32 ? 0x0FFFFFFF : fatType_ == FAT16 ? 0xFFFF : 0xFFF;
    return ReadFATEntry(cluster).value_or(unreadable);
}

void TFAT32::BuildUsedBits(Chunk& chunk)
{
    // Only FAT32 has more than one piece (a FAT16 FAT is at most 128 KiB), so the entries of a
    // piece are whole 4-byte or 2-byte words; FAT12 entries are looked up one by one.
    const std::size_t width = fatType_ == FAT32 ? 4 : 2;
    const std::size_t entries = chunk.bytes.size() / width;
    chunk.used.assign((entries + 63) / 64, 0);
    const ByteView view(chunk.bytes);
    for (std::size_t e = 0; e < entries; ++e) {
        const std::size_t at = e * width;
        const std::uint32_t value = width == 4 ? view.U32(at) : view.U16(at);
        // An entry with even one unknown byte counts as used, so a damaged FAT never makes a
        // cluster look free. Entry 70 is bit 6 of word 1.
        if (value != 0 || chunk.Unknown(at, at + width))
            chunk.used[e / 64] |= std::uint64_t{1} << (e % 64);
    }
}

bool TFAT32::AnyClusterUsed(std::uint32_t first, std::uint32_t count)
{
    if (count == 0)
        return false;
    // Comparing count - 1 with the room left avoids the overflow that first + count could cause in
    // 32 bits.
    if (!IsValidCluster(first) || count - 1 > MaxCluster() - first)
        return true; // clusters outside the volume hold nothing of it
    if (fatType_ == FAT12) {
        for (std::uint32_t c = first; c - first < count; ++c)
            if (GetFATEntry(c) != 0)
                return true;
        return false;
    }
    const std::uint64_t width = fatType_ == FAT32 ? 4 : 2;
    const std::uint64_t perChunk = kFATChunkSize / width;
    std::uint64_t cluster = first;
    const std::uint64_t end = static_cast<std::uint64_t>(first) + count;
    while (cluster < end) {
        const std::size_t index = static_cast<std::size_t>(cluster / perChunk);
        Chunk* chunk = FATChunk(index);
        if (chunk == nullptr)
            return true;
        if (chunk->used.empty())
            BuildUsedBits(*chunk);
        const std::uint64_t chunkFirst = static_cast<std::uint64_t>(index) * perChunk;
        std::uint64_t e = cluster - chunkFirst;
        const std::uint64_t stop = std::min<std::uint64_t>(end - chunkFirst, chunk->bytes.size() / width);
        // Returning here also keeps the outer loop from standing still, because cluster would not
        // advance.
        if (e >= stop)
            return true; // the piece ends early: the rest of the FAT is unknown
        while (e < stop) {
            const std::uint64_t word = chunk->used[e / 64] >> (e % 64);
            const std::uint64_t bits = std::min<std::uint64_t>(64 - e % 64, stop - e);
            // For clusters 60 to 69 the first pass tests 4 bits with mask 0xF and the second tests
            // 6 bits with mask 0x3F. A full word needs its own case because shifting a 64-bit
            // value by 64 is undefined.
            const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
            if ((word & mask) != 0)
                return true;
            e += bits;
        }
        cluster = chunkFirst + e;
    }
    return false;
}

// The bad-cluster mark, such as 0xFFF7 on FAT16, is not an end here; FollowChain reports it as
// Outside, since it lies above MaxCluster().
bool TFAT32::IsEndOfChain(std::uint32_t value) const
{
    switch (fatType_) {
    case FAT12: return value >= 0xFF8;
    case FAT16: return value >= 0xFFF8;
    default: return value >= 0x0FFFFFF8;
    }
}

std::vector<std::byte> TFAT32::ReadCluster(std::uint32_t cluster, bool& failed)
{
    std::vector<std::byte> data(ClusterSize());
    if (!IsValidCluster(cluster)) {
        failed = true;
        return data;
    }
    const std::uint64_t sector = static_cast<std::uint64_t>(cluster - 2) * sectorsPerCluster_ + firstDataSector_;
    failed = ReadSectors(sectorsPerCluster_, data, sector);
    return data;
}

// Walks share visited_, so admit must not start another walk on the same reader: it would take the
// outer walk's clusters for a loop.
TFAT32::Chain TFAT32::FollowChain(std::uint32_t firstCluster, std::size_t maxClusters,
                                  const std::function<bool(std::uint32_t)>& admit)
{
    Chain chain;
    if (visited_.empty())
        visited_.resize(static_cast<std::size_t>(MaxCluster()) + 1);
    std::uint32_t cluster = firstCluster;
    while (true) {
        if (!IsValidCluster(cluster)) {
            // A first cluster of 0 or 1 arrives here with an empty chain and is reported as
            // Outside, not as a normal end.
            chain.end = chain.clusters.empty() || cluster >= 2 ? ChainEnd::Outside : ChainEnd::Mark;
            break;
        }
        if (visited_[cluster]) {
            chain.end = ChainEnd::Loop;
            break;
        }
        // The bound is tested only when another cluster is waiting, so a chain of exactly
        // maxClusters clusters that ends properly reports Mark, not Limit.
        if (chain.clusters.size() >= maxClusters || (admit && !admit(cluster))) {
            chain.end = ChainEnd::Limit;
            break;
        }
        visited_[cluster] = true;
        chain.clusters.push_back(cluster);
        const std::optional<std::uint32_t> next = ReadFATEntry(cluster);
        if (!next) {
            chain.end = ChainEnd::Unknown;
            break;
        }
        if (*next < 2 || IsEndOfChain(*next)) {
            chain.end = ChainEnd::Mark;
            break;
        }
        cluster = *next;
    }
    // Only the bits this walk set are cleared, so the cost follows the chain's length and not the
    // volume's size. Left set, they would look like loops to the next walk.
    for (const std::uint32_t c : chain.clusters)
        visited_[c] = false;
    return chain;
}

// The cluster numbers are not checked here; they must be valid, as those from FollowChain are. The
// result keeps the order of the list.
std::vector<std::byte> TFAT32::ReadClusters(std::span<const std::uint32_t> clusters, std::uint64_t* unreadable)
{
    if (unreadable != nullptr)
        *unreadable = 0;
    const std::size_t clusterSize = ClusterSize();
    std::vector<std::byte> result(clusters.size() * clusterSize);
    const std::size_t perRead = std::max<std::size_t>(1, kMaxChainRead / clusterSize);
    for (std::size_t i = 0; i < clusters.size();) {
        // A run of consecutive clusters is read at once.
        std::size_t run = 1;
        // Clusters 5, 6, 7, 9 take two reads: one for 5 to 7 and one for 9. A run stops at perRead
        // clusters, which is 1024 for clusters of 4096 bytes.
        while (i + run < clusters.size() && run < perRead && clusters[i + run] == clusters[i] + run)
            ++run;
        const std::uint64_t lost = ReadVolume(ClusterOffset(clusters[i]), std::span(result).subspan(i * clusterSize, run * clusterSize));
        if (unreadable != nullptr)
            *unreadable += lost;
        i += run;
    }
    return result;
}

std::vector<std::byte> TFAT32::ReadClusterChain(std::uint32_t firstCluster, std::size_t maxBytes)
{
    const std::size_t clusterSize = ClusterSize();
    // Rounds up without adding to maxBytes, whose default SIZE_MAX would overflow. With 4096-byte
    // clusters, 5000 bytes need 2 clusters; the 8192 bytes read are then cut to 5000.
    const std::size_t maxClusters = maxBytes / clusterSize + (maxBytes % clusterSize != 0 ? 1 : 0);
    const Chain chain = FollowChain(firstCluster, maxClusters);
    std::vector<std::byte> result = ReadClusters(chain.clusters);
    if (result.size() > maxBytes)
        result.resize(maxBytes);
    return result;
}

Judgement TFAT32::GetCondition(ByteView entry, WorkerControl* control)
{
    using namespace fat::dirent;
    return JudgeClusters(FirstCluster(entry), entry.U32(kFileSize),
                         FileTime::FromFat(entry.U16(kCreationDate), entry.U16(kCreationTime)), control);
}

Judgement TFAT32::JudgeClusters(std::uint32_t first, std::uint32_t size, FileTime created, WorkerControl* control)
{
    return PlaceDeletedFile(first, size, created, control).judgement;
}

TFAT32::DeletedPlacement TFAT32::PlaceDeletedFile(std::uint32_t first, std::uint32_t size, FileTime created,
                                                  WorkerControl* control)
{
    DeletedPlacement placement;
    const auto judged = [&placement](std::uint8_t condition, std::uint8_t reason) {
        placement.judgement = Judgement{condition, reason};
        return placement;
    };
    if (size == 0)
        return judged(kConditionGood, kReasonEmpty);
    // Clusters past the end of the volume cannot hold its data.
    const std::uint32_t clusterSize = ClusterSize();
    const std::uint64_t needed = (static_cast<std::uint64_t>(size) + clusterSize - 1) / clusterSize;
    if (first < 2)
        return judged(kConditionBad, kReasonNoFirstCluster);
    if (!IsValidCluster(first) || needed - 1 > MaxCluster() - first)
        return judged(kConditionBad, kReasonPastVolumeEnd);
    if (!AnyClusterUsed(first, static_cast<std::uint32_t>(needed)))
        return judged(kConditionGood, kReasonChainAssumed);
    if (!AnyClusterUsed(first, 1))
        if (std::optional<DeletedPlacement> around = AroundOlderFiles(first, needed, created, control))
            return std::move(*around);
    return judged(kConditionBad, kReasonClustersReused);
}

std::optional<TFAT32::DeletedPlacement> TFAT32::AroundOlderFiles(std::uint32_t first, std::uint64_t clusters,
                                                                 FileTime created, WorkerControl* control)
{
    if (created.Empty())
        return std::nullopt;
    if (!liveFiles_)
        liveFiles_ = FatLiveFiles::Build(*this, control);
    if (!liveFiles_)
        return std::nullopt; // stopped
    DeletedPlacement placement;
    auto& runs = placement.around;
    // Each step takes a free cluster or steps over a stretch of an older file's chain, so the
    // walk ends within the volume's clusters.
    std::uint64_t cluster = first;
    for (std::uint64_t left = clusters; left > 0;) {
        if (cluster > MaxCluster())
            return std::nullopt;
        const auto c = static_cast<std::uint32_t>(cluster);
        if (ReadFATEntry(c) == 0u) {
            if (!runs.empty() && runs.back().first + runs.back().second == c)
                ++runs.back().second;
            else
                runs.emplace_back(c, 1);
            --left;
            ++cluster;
            continue;
        }
        const std::optional<FatLiveFiles::Stretch> older = liveFiles_->At(c);
        if (!older || !FatStampBefore(older->owner->created, created, false) ||
            !FatStampBefore(older->owner->modified, created, true))
            return std::nullopt;
        if (placement.olderCluster == 0)
            placement.olderCluster = c;
        cluster = older->end;
    }
    placement.judgement = Judgement{kConditionGood, kReasonStoredAround};
    return placement;
}

} // namespace quendel
