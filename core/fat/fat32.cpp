#include "fat/fat32.h"

#include <algorithm>
#include <string_view>

#include "fat/fat_dirent.h"
#include "fat/fat_layout.h"
#include "util/text.h"

namespace quendel {

namespace {

constexpr std::size_t kFATChunkSize = 1 << 20;   // read the FAT a mebibyte at a time
constexpr std::size_t kMaxLoadedChunks = 64;      // keep at most 64 MiB of it
constexpr std::size_t kMaxChainRead = 4 << 20;    // one read of consecutive clusters
constexpr std::uint32_t kMaxClusterSize = 256 * 1024;

const char* const kNotFAT = "No valid supported file system present on the volume.";

std::string_view TypeText(ByteView boot, std::size_t offset)
{
    const auto bytes = boot.Sub(offset, fat::boot::kTypeTextLength).span();
    std::size_t length = 0;
    while (length < bytes.size() && bytes[length] != std::byte{0})
        ++length;
    return TrimControlAndBlanks(std::string_view(reinterpret_cast<const char*>(bytes.data()), length));
}

bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

} // namespace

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
    std::unique_ptr<TFAT32> reader(new TFAT32());
    reader->source_ = std::move(source);
    reader->startOffset_ = startOffset;
    if (!reader->source_->ReadExact(startOffset, reader->bootSector_)) {
        error = kNotFAT;
        return nullptr;
    }
    if (!reader->Decode(error))
        return nullptr;
    return reader;
}

bool TFAT32::Decode(std::string& error)
{
    using namespace fat::boot;
    const ByteView boot(bootSector_);
    error = kNotFAT;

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
    totalSectors_ = boot.U16(kTotalSectors16) != 0 ? boot.U16(kTotalSectors16) : boot.U32(kTotalSectors32);

    if (bytesPerSector_ < 512 || bytesPerSector_ > 4096 || !IsPowerOfTwo(bytesPerSector_))
        return false;
    if (!IsPowerOfTwo(sectorsPerCluster_) || ClusterSize() > kMaxClusterSize)
        return false;
    if (reservedSectors_ == 0 || numberOfFATs_ == 0 || sectorsPerFAT_ == 0 || totalSectors_ == 0)
        return false;

    rootDirectorySector_ = static_cast<std::uint64_t>(numberOfFATs_) * sectorsPerFAT_ + reservedSectors_;
    const std::uint64_t rootSectors = static_cast<std::uint64_t>(rootEntries_) * 32 / bytesPerSector_;
    firstDataSector_ = rootDirectorySector_ + rootSectors;
    if (firstDataSector_ >= totalSectors_)
        return false;

    fatBytes_ = static_cast<std::uint64_t>(sectorsPerFAT_) * bytesPerSector_;
    const std::uint64_t bitsPerEntry = fatType_ == FAT32 ? 32 : fatType_ == FAT16 ? 16 : 12;
    const std::uint64_t fatEntries = fatBytes_ * 8 / bitsPerEntry;
    const std::uint64_t dataClusters = (totalSectors_ - firstDataSector_) / sectorsPerCluster_;
    const std::uint64_t typeLimit = fatType_ == FAT32 ? 0x0FFFFFF5ull : fatType_ == FAT16 ? 0xFFF5ull : 0xFF5ull;
    std::uint64_t count = std::min(dataClusters, typeLimit);
    if (fatEntries < 3)
        return false;
    count = std::min(count, fatEntries - 2);
    if (count == 0)
        return false;
    clusterCount_ = static_cast<std::uint32_t>(count);
    if (fatType_ == FAT32 && !IsValidCluster(rootCluster_))
        return false;

    // The chunk table covers only the part of the FAT the source holds: a boot sector may claim
    // a FAT of terabytes on a source of a few kilobytes. Entries past the table read as unreadable.
    const std::uint64_t fatStart = startOffset_ + static_cast<std::uint64_t>(reservedSectors_) * bytesPerSector_;
    const std::uint64_t sourceSize = source_->Size();
    const std::uint64_t readable = std::min(fatBytes_, sourceSize > fatStart ? sourceSize - fatStart : 0);
    chunks_.resize(static_cast<std::size_t>((readable + kFATChunkSize - 1) / kFATChunkSize));
    error.clear();
    return true;
}

bool TFAT32::ReadSectors(std::uint32_t count, std::span<std::byte> buffer, std::uint64_t sector)
{
    const std::uint64_t length = static_cast<std::uint64_t>(count) * bytesPerSector_;
    if (length > buffer.size() || sector > (UINT64_MAX - startOffset_) / bytesPerSector_ - count)
        return true;
    return !source_->ReadExact(startOffset_ + sector * bytesPerSector_, buffer.first(static_cast<std::size_t>(length)));
}

const std::vector<std::byte>* TFAT32::FATChunk(std::size_t index)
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
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kFATChunkSize, fatBytes_ - begin));
        chunk->bytes.resize(wanted);
        const std::uint64_t at = startOffset_ + static_cast<std::uint64_t>(reservedSectors_) * bytesPerSector_ + begin;
        chunk->bytes.resize(source_->ReadAt(at, chunk->bytes));
        chunks_[index] = std::move(chunk);
        loadedChunks_.push_back(index);
    }
    return &chunks_[index]->bytes;
}

bool TFAT32::FATByte(std::uint64_t offset, std::uint8_t& value)
{
    if (offset >= fatBytes_)
        return false;
    const std::vector<std::byte>* chunk = FATChunk(static_cast<std::size_t>(offset / kFATChunkSize));
    const std::size_t within = static_cast<std::size_t>(offset % kFATChunkSize);
    if (chunk == nullptr || within >= chunk->size())
        return false;
    value = static_cast<std::uint8_t>((*chunk)[within]);
    return true;
}

std::uint32_t TFAT32::GetFATEntry(std::uint32_t cluster)
{
    const std::uint32_t unreadable = fatType_ == FAT32 ? 0x0FFFFFFF : fatType_ == FAT16 ? 0xFFFF : 0xFFF;
    const std::uint64_t n = cluster;
    if (fatType_ == FAT12) {
        const std::uint64_t offset = n * 3 / 2;
        std::uint8_t low = 0;
        std::uint8_t high = 0;
        if (!FATByte(offset, low) || !FATByte(offset + 1, high))
            return unreadable;
        const std::uint32_t word = low | (static_cast<std::uint32_t>(high) << 8);
        return (n & 1) != 0 ? word >> 4 : word & 0xFFF;
    }
    const std::uint64_t width = fatType_ == FAT32 ? 4 : 2;
    const std::uint64_t offset = n * width;
    if (offset + width > fatBytes_)
        return unreadable;
    const std::vector<std::byte>* chunk = FATChunk(static_cast<std::size_t>(offset / kFATChunkSize));
    const std::size_t within = static_cast<std::size_t>(offset % kFATChunkSize);
    if (chunk == nullptr || within + width > chunk->size())
        return unreadable;
    const ByteView view(*chunk);
    return width == 4 ? view.U32(within) : view.U16(within);
}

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

std::vector<std::byte> TFAT32::ReadClusterChain(std::uint32_t firstCluster, std::size_t maxBytes)
{
    std::vector<std::byte> result;
    const std::uint32_t clusterSize = ClusterSize();
    // Clusters of a sound chain are distinct, so a chain longer than the volume's cluster
    // count has a loop; the visited set finds a loop sooner once a chain is long.
    std::vector<bool> visited;
    std::uint32_t walked = 0;
    std::uint32_t cluster = firstCluster;
    while (IsValidCluster(cluster) && walked < clusterCount_ && result.size() < maxBytes) {
        // Gather a run of consecutive clusters and read it at once.
        const std::uint32_t runStart = cluster;
        std::uint32_t runLength = 0;
        std::uint32_t next = 0;
        bool loop = false;
        while (true) {
            if (walked >= 4096) {
                if (visited.empty())
                    visited.resize(static_cast<std::size_t>(clusterCount_) + 2);
                if (visited[cluster]) {
                    loop = true;
                    break;
                }
                visited[cluster] = true;
            }
            ++runLength;
            ++walked;
            next = GetFATEntry(cluster);
            const std::uint64_t runBytes = static_cast<std::uint64_t>(runLength) * clusterSize;
            if (next != cluster + 1 || !IsValidCluster(next) || walked >= clusterCount_ || runBytes >= kMaxChainRead ||
                result.size() + runBytes >= maxBytes)
                break;
            cluster = next;
        }
        if (runLength == 0)
            break;
        const std::size_t before = result.size();
        result.resize(before + static_cast<std::size_t>(runLength) * clusterSize);
        const std::uint64_t sector = static_cast<std::uint64_t>(runStart - 2) * sectorsPerCluster_ + firstDataSector_;
        if (ReadSectors(runLength * sectorsPerCluster_, std::span(result).subspan(before), sector)) {
            // Keep the whole clusters that did arrive; a chain stops at the failed one.
            result.resize(before);
            for (std::uint32_t k = 0; k < runLength; ++k) {
                bool failed = false;
                auto single = ReadCluster(runStart + k, failed);
                if (failed)
                    return result;
                result.insert(result.end(), single.begin(), single.end());
            }
        }
        if (loop)
            break;
        cluster = next;
    }
    if (result.size() > maxBytes)
        result.resize(maxBytes);
    return result;
}

std::uint8_t TFAT32::GetCondition(ByteView entry)
{
    const std::uint32_t size = entry.U32(fat::dirent::kFileSize);
    if (size == 0)
        return 1;
    const std::uint32_t clusterSize = ClusterSize();
    std::uint64_t covered = 0;
    std::uint64_t cluster = FirstCluster(entry);
    do {
        covered += clusterSize;
        // A cluster past the end of the volume cannot hold the file's data.
        if (cluster > MaxCluster() || GetFATEntry(static_cast<std::uint32_t>(cluster)) >= 2)
            return 2;
        ++cluster;
    } while (covered < size);
    return 1;
}

} // namespace quendel
