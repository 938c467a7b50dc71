#include "ntfs/ntfs_volume.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <map>

#include "disk/recognize.h"
#include "ntfs/ntfs_layout.h"

namespace quendel::ntfs {

namespace {

constexpr std::uint32_t kMaxRecordSize = 64 * 1024;
constexpr std::uint32_t kMinRecordSize = 256;
constexpr std::uint32_t kMaxClusterSize = 2 * 1024 * 1024;
constexpr std::size_t kBitmapChunkSize = 1 << 20;
// Record numbers are 32-bit in the results.
constexpr std::uint64_t kMaxRecords = 0xFFFFFFFFull;


// Clusters that the runs cover, from VCN 0.
std::uint64_t CoveredClusters(const std::vector<Run>& runs)
{
    return runs.empty() ? 0 : runs.back().vcn + runs.back().length;
}

// The runs up to the first hole, the first run that starts outside the volume or the first
// that maps clusters an earlier one maps, the last one cut at the volume's end. The MFT and
// the cluster bitmap never have holes nor map a cluster twice: what a damaged run list maps
// past that is not trusted (a hole would make the MFT look endless, or the bitmap all free;
// a repeat would list the same records again as further ones). repeated (when given) tells
// whether a repeat ended the runs.
std::vector<Run> MappedPrefix(std::vector<Run> runs, std::uint64_t totalClusters, bool* repeated = nullptr)
{
    std::vector<Run> kept;
    std::map<std::uint64_t, std::uint64_t> taken; // first cluster -> end, of the runs kept
    if (repeated != nullptr)
        *repeated = false;
    for (Run run : runs) {
        if (run.sparse || run.lcn >= totalClusters)
            break;
        const bool cut = run.length > totalClusters - run.lcn;
        if (cut)
            run.length = totalClusters - run.lcn;
        // Kept runs do not overlap, so only the nearest one on either side can meet this one.
        const auto after = taken.lower_bound(run.lcn);
        if ((after != taken.end() && after->first < run.lcn + run.length) ||
            (after != taken.begin() && std::prev(after)->second > run.lcn)) {
            if (repeated != nullptr)
                *repeated = true;
            break;
        }
        taken.emplace(run.lcn, run.lcn + run.length);
        kept.push_back(run);
        if (cut)
            break;
    }
    return kept;
}

} // namespace

std::unique_ptr<NTFSVolume> NTFSVolume::Open(std::shared_ptr<SectorSource> source, std::string& error)
{
    std::unique_ptr<NTFSVolume> volume(new NTFSVolume());
    volume->source_ = std::move(source);
    if (!volume->Load(error))
        return nullptr;
    return volume;
}

bool NTFSVolume::Load(std::string& error)
{
    error = std::string(kNoValidFileSystem);
    std::array<std::byte, kBootSectorSize> bootSector{};
    if (!source_->ReadExact(0, bootSector))
        return false;
    const ByteView boot(bootSector);
    bytesPerSector_ = boot.U16(boot::kBytesPerSector);
    if (bytesPerSector_ < 256 || bytesPerSector_ > 4096 || !std::has_single_bit(bytesPerSector_))
        return false;
    // Sectors per cluster above 0x80 encode a power of two (clusters of 64 KiB and more).
    const std::uint32_t code = boot.U8(boot::kSectorsPerCluster);
    const std::uint64_t sectorsPerCluster = code <= 0x80 ? code : (256 - code <= 20 ? 1ull << (256 - code) : 0);
    if (!std::has_single_bit(sectorsPerCluster) || sectorsPerCluster * bytesPerSector_ > kMaxClusterSize)
        return false;
    clusterSize_ = static_cast<std::uint32_t>(sectorsPerCluster * bytesPerSector_);

    // Codes from 0x80 up are a signed byte: the record is 2 to the power of its negation.
    // Any other value, or a size no record can have, is damage; folding it into a plausible
    // size would read every record at the wrong place.
    const std::uint32_t recordCode = boot.U8(boot::kClustersPerRecord);
    std::uint64_t recordSize = 0;
    if (recordCode < 0x80)
        recordSize = static_cast<std::uint64_t>(recordCode) * clusterSize_;
    else if (256 - recordCode < 32)
        recordSize = 1ull << (256 - recordCode);
    if (recordSize < kMinRecordSize || recordSize > kMaxRecordSize || !std::has_single_bit(recordSize))
        return false;
    recordSize_ = static_cast<std::uint32_t>(recordSize);

    totalClusters_ = boot.U64(boot::kTotalSectors) / sectorsPerCluster;
    const std::uint64_t mftCluster = boot.U64(boot::kMFTCluster);
    if (totalClusters_ == 0 || totalClusters_ > UINT64_MAX / clusterSize_ || mftCluster >= totalClusters_)
        return false;
    NoteMissingEnd();

    // Record 0 describes the MFT itself; where it cannot be read, its copy in $MFTMirr can.
    std::vector<std::byte> record(recordSize_);
    std::vector<std::byte> mirror(recordSize_);
    const auto readRecordZero = [&](std::uint64_t cluster, std::vector<std::byte>& into) {
        return cluster < totalClusters_ &&
               ReadCarefully(*source_, cluster * clusterSize_, into, &errors_, nullptr, stop_) &&
               HasFileSignature(ByteView(into)) && ApplyFixups(into);
    };
    const std::uint64_t mirrorCluster = boot.U64(boot::kMFTMirrorCluster);
    const bool primary = readRecordZero(mftCluster, record);
    if (!primary && !readRecordZero(mirrorCluster, record)) {
        error = "The master file table cannot be read";
        if (const std::string reason = errors_.FirstError(); !reason.empty())
            error += ": " + reason;
        error += ".";
        return false;
    }
    AttributeFinder local(nullptr);
    // The MFT's runs and record count from a $DATA of record 0; false when it maps none.
    bool repeated = false;
    std::vector<Run> mftRuns;
    const auto takeRuns = [&](const Attribute& data) {
        if (!data.Valid() || !data.NonResident() || data.FirstVCN() != 0)
            return false;
        mftRuns = MappedPrefix(DecodeRuns(data).runs, totalClusters_, &repeated);
        // Records past what the runs map cannot be read.
        recordCount_ = std::min({data.DataSize() / recordSize_, kMaxRecords,
                                 CoveredClusters(mftRuns) * clusterSize_ / recordSize_});
        return recordCount_ != 0;
    };
    Attribute bitmap = local.Find(ByteView(record), attribute::kBitmap, 1, false);
    if (!takeRuns(local.Find(ByteView(record), attribute::kData, 1, false))) {
        // Record 0 as read maps no MFT. Its copy in $MFTMirr may still (the first run must
        // start where the boot sector puts the MFT); else the MFT is taken as one piece from
        // there, as long as its bitmap has records, which holds all of a volume whose MFT
        // never grew in pieces.
        const bool mirrored = primary && readRecordZero(mirrorCluster, mirror);
        if (mirrored && takeRuns(local.Find(ByteView(mirror), attribute::kData, 1, false)) &&
            mftRuns.front().lcn == mftCluster) {
            damage_ = "the $MFT record has no usable data attribute, so the MFT's runs were taken from its copy in $MFTMirr";
            if (!bitmap.Valid())
                bitmap = local.Find(ByteView(mirror), attribute::kBitmap, 1, false);
        } else {
            if (!bitmap.Valid() && mirrored)
                bitmap = local.Find(ByteView(mirror), attribute::kBitmap, 1, false);
            if (!bitmap.Valid())
                return false;
            const std::uint64_t records = std::min(bitmap.DataSize(), kMaxRecords / 8) * 8;
            const std::uint64_t clusters =
                std::min((records * recordSize_ + clusterSize_ - 1) / clusterSize_, totalClusters_ - mftCluster);
            mftRuns = {Run{0, clusters, mftCluster, false}};
            recordCount_ = std::min(records, clusters * clusterSize_ / recordSize_);
            if (recordCount_ == 0)
                return false;
            damage_ = "neither the $MFT record nor its copy in $MFTMirr has a usable data attribute, so the MFT was "
                      "read as one piece from the cluster the boot sector names";
        }
    }

    if (repeated && damage_.empty())
        damage_ = "the MFT's runs map some clusters twice, so the MFT was read up to the first repeat";
    mftRuns_ = std::make_shared<const std::vector<Run>>(std::move(mftRuns));

    // The MFT bitmap: its buffer is sized from the clusters it really maps (bounded by what
    // the record count needs), never from its stated sizes alone.
    const std::uint64_t neededBytes = (recordCount_ + 7) / 8;
    std::vector<std::byte> mftBitmap;
    if (bitmap.Valid() && !bitmap.NonResident()) {
        const ByteView value = bitmap.Value();
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(value.size(), neededBytes));
        mftBitmap.assign(value.span().begin(), value.span().begin() + static_cast<std::ptrdiff_t>(take));
    } else if (bitmap.Valid()) {
        const std::vector<Run> bitmapRuns = DecodeRuns(bitmap).runs;
        const std::uint64_t mapped = CoveredClusters(bitmapRuns) * clusterSize_;
        const std::uint64_t take = std::min({mapped, neededBytes, bitmap.DataSize()});
        mftBitmap.resize(static_cast<std::size_t>(take));
        ReadRunBytes(bitmapRuns, 0, mftBitmap);
    }
    mftBitmap_ = std::make_shared<const std::vector<std::byte>>(std::move(mftBitmap));

    // The cluster bitmap is the data of record 6; its pieces are read when first needed.
    std::vector<std::byte> bitmapRecord;
    std::vector<Run> clusterBitmapRuns;
    if (ReadMFTRecord(kBitmapRecord, bitmapRecord) && HasFileSignature(ByteView(bitmapRecord))) {
        const Attribute clusterBitmap = local.Find(ByteView(bitmapRecord), attribute::kData, 1, false);
        if (clusterBitmap.Valid() && clusterBitmap.NonResident()) {
            clusterBitmapRuns = MappedPrefix(DecodeRuns(clusterBitmap).runs, totalClusters_);
            clusterBitmapBytes_ = std::min({clusterBitmap.DataSize(), CoveredClusters(clusterBitmapRuns) * clusterSize_,
                                            (totalClusters_ + 7) / 8});
        }
    }
    clusterBitmapRuns_ = std::make_shared<const std::vector<Run>>(std::move(clusterBitmapRuns));
    error.clear();
    return true;
}

void NTFSVolume::NoteMissingEnd()
{
    // A volume larger than its source (a truncated image): what is missing is unreadable.
    const std::uint64_t volumeBytes = totalClusters_ * clusterSize_;
    if (source_->Size() < volumeBytes)
        errors_.Add(source_->Size(), volumeBytes - source_->Size(), 0);
}

std::unique_ptr<NTFSVolume> NTFSVolume::Reader() const
{
    std::unique_ptr<NTFSVolume> reader(new NTFSVolume());
    reader->source_ = source_;
    reader->bytesPerSector_ = bytesPerSector_;
    reader->clusterSize_ = clusterSize_;
    reader->recordSize_ = recordSize_;
    reader->totalClusters_ = totalClusters_;
    reader->recordCount_ = recordCount_;
    reader->mftRuns_ = mftRuns_;
    reader->mftBitmap_ = mftBitmap_;
    reader->clusterBitmapRuns_ = clusterBitmapRuns_;
    reader->clusterBitmapBytes_ = clusterBitmapBytes_;
    reader->damage_ = damage_;
    reader->NoteMissingEnd();
    return reader;
}

bool NTFSVolume::ReadClusters(std::uint64_t cluster, std::uint64_t count, std::span<std::byte> buffer)
{
    if (cluster >= totalClusters_ || count > totalClusters_ - cluster || count * clusterSize_ > buffer.size()) {
        std::fill(buffer.begin(), buffer.end(), std::byte{0});
        return false;
    }
    return ReadCarefully(*source_, cluster * clusterSize_, buffer.first(static_cast<std::size_t>(count * clusterSize_)),
                         &errors_, nullptr, stop_);
}

bool NTFSVolume::ReadRunBytes(const std::vector<Run>& runs, std::uint64_t offset, std::span<std::byte> buffer,
                              std::vector<ByteRange>* unreadable)
{
    bool complete = true;
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t position = offset + done;
        const std::uint64_t vcn = position / clusterSize_;
        // The run that holds the VCN (runs are in VCN order).
        auto it = std::upper_bound(runs.begin(), runs.end(), vcn, [](std::uint64_t v, const Run& run) { return v < run.vcn; });
        const std::span<std::byte> rest = buffer.subspan(done);
        // Byte counts are taken from cluster counts that may be absurd: they saturate rather
        // than wrap, so that every pass makes progress.
        const std::uint64_t within = position - vcn * clusterSize_;
        const auto bytesOf = [this](std::uint64_t clusters) {
            return clusters > UINT64_MAX / clusterSize_ ? UINT64_MAX : clusters * clusterSize_;
        };
        if (it == runs.begin() || vcn - std::prev(it)->vcn >= std::prev(it)->length) {
            // Unmapped: zeros up to the next run or the end.
            const std::uint64_t gapBytes = it == runs.end() ? UINT64_MAX : bytesOf(it->vcn - vcn) - within;
            const std::size_t gap = static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), gapBytes));
            std::fill(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(gap), std::byte{0});
            done += gap;
            complete = false;
            continue;
        }
        const Run& run = *std::prev(it);
        const std::uint64_t runBytesLeft = bytesOf(run.vcn + run.length - vcn) - within;
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), runBytesLeft));
        const std::span<std::byte> target = rest.first(part);
        if (run.sparse) {
            std::fill(target.begin(), target.end(), std::byte{0});
        } else if (run.lcn >= totalClusters_ || vcn - run.vcn >= totalClusters_ - run.lcn) {
            std::fill(target.begin(), target.end(), std::byte{0});
            complete = false;
        } else {
            // Only the volume's own clusters are read: what a run maps past its end (on a
            // disk, the next partition) is not this file's data.
            const std::uint64_t cluster = run.lcn + (vcn - run.vcn);
            const std::uint64_t byte = cluster * clusterSize_ + within;
            const std::uint64_t inVolume = bytesOf(totalClusters_ - cluster) - within;
            const std::span<std::byte> readable =
                target.first(static_cast<std::size_t>(std::min<std::uint64_t>(target.size(), inVolume)));
            std::vector<ByteRange> bad;
            if (!ReadCarefully(*source_, byte, readable, &errors_, unreadable != nullptr ? &bad : nullptr, stop_))
                complete = false;
            for (const ByteRange& range : bad)
                unreadable->push_back(ByteRange{range.offset + done, range.length});
            if (readable.size() < target.size()) {
                std::fill(target.begin() + static_cast<std::ptrdiff_t>(readable.size()), target.end(), std::byte{0});
                complete = false;
            }
        }
        done += part;
    }
    return complete;
}

std::uint64_t NTFSVolume::BytesPastSource(const std::vector<Run>& runs, std::uint64_t offset) const
{
    const std::uint64_t vcn = offset / clusterSize_;
    const auto it =
        std::upper_bound(runs.begin(), runs.end(), vcn, [](std::uint64_t v, const Run& run) { return v < run.vcn; });
    if (it == runs.begin())
        return 0;
    const Run& run = *std::prev(it);
    const std::uint64_t into = vcn - run.vcn;
    if (run.sparse || into >= run.length || run.lcn >= totalClusters_ || into >= totalClusters_ - run.lcn)
        return 0;
    // The run's clusters from this one on are consecutive on the volume: past the source's
    // end when this one is. Cluster counts within the volume cannot overflow in bytes.
    const std::uint64_t cluster = run.lcn + into;
    const std::uint64_t within = offset - vcn * clusterSize_;
    if (cluster * clusterSize_ + within < source_->Size())
        return 0;
    const std::uint64_t clusters = std::min(run.length - into, totalClusters_ - cluster);
    return clusters * clusterSize_ - within;
}

bool NTFSVolume::ReadMFTRecord(std::uint64_t n, std::vector<std::byte>& out, bool* torn)
{
    out.resize(recordSize_);
    if (torn != nullptr)
        *torn = false;
    if (n >= recordCount_)
        return false;
    return ReadRunBytes(*mftRuns_, n * recordSize_, out) && ApplyFixups(out, torn);
}

bool NTFSVolume::IsMFTRecordUsed(std::uint64_t n) const
{
    const std::uint64_t index = n / 8;
    const std::vector<std::byte>& bitmap = *mftBitmap_;
    return index < bitmap.size() && ((static_cast<unsigned>(bitmap[index]) >> (n % 8)) & 1) != 0;
}

const std::vector<std::byte>* NTFSVolume::BitmapChunk(std::size_t index)
{
    // The stated bitmap size may be absurd: pieces are made only when asked for.
    const std::uint64_t begin = static_cast<std::uint64_t>(index) * kBitmapChunkSize;
    if (begin >= clusterBitmapBytes_)
        return nullptr;
    std::unique_ptr<std::vector<std::byte>>& slot = bitmapChunks_[index];
    if (!slot) {
        auto chunk = std::make_unique<std::vector<std::byte>>();
        chunk->resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBitmapChunkSize, clusterBitmapBytes_ - begin)));
        // Bitmap bytes that cannot be read answer "in use" for their clusters; a piece the runs
        // do not map answers so for all of them.
        std::vector<ByteRange> unreadable;
        if (!ReadRunBytes(*clusterBitmapRuns_, begin, *chunk, &unreadable)) {
            if (unreadable.empty())
                chunk->clear();
            for (const ByteRange& range : unreadable)
                std::fill_n(chunk->begin() + static_cast<std::ptrdiff_t>(range.offset), range.length, std::byte{0xFF});
        }
        slot = std::move(chunk);
    }
    return slot.get();
}

bool NTFSVolume::IsClusterUsed(std::uint64_t cluster)
{
    if (cluster >= totalClusters_)
        return true;
    const std::uint64_t byte = cluster / 8;
    const std::vector<std::byte>* chunk = BitmapChunk(static_cast<std::size_t>(byte / kBitmapChunkSize));
    if (chunk == nullptr)
        return true;
    const std::size_t within = static_cast<std::size_t>(byte % kBitmapChunkSize);
    return within >= chunk->size() || ((static_cast<unsigned>((*chunk)[within]) >> (cluster % 8)) & 1) != 0;
}

bool NTFSVolume::AnyClusterUsed(std::uint64_t first, std::uint64_t count)
{
    if (count == 0)
        return false;
    if (first >= totalClusters_ || count > totalClusters_ - first)
        return true;
    std::uint64_t cluster = first;
    const std::uint64_t end = first + count;
    constexpr std::uint64_t kClustersPerChunk = kBitmapChunkSize * 8;
    while (cluster < end) {
        const std::size_t index = static_cast<std::size_t>(cluster / kClustersPerChunk);
        const std::vector<std::byte>* chunk = BitmapChunk(index);
        if (chunk == nullptr)
            return true;
        const std::uint64_t chunkFirst = static_cast<std::uint64_t>(index) * kClustersPerChunk;
        const std::uint64_t stop = std::min<std::uint64_t>(end - chunkFirst, chunk->size() * 8);
        std::uint64_t bit = cluster - chunkFirst;
        if (bit >= stop)
            return true; // the bitmap ends (or could not be read) before the clusters do
        // Single bits up to a byte boundary, then whole 64-bit words, then single bits.
        const ByteView bytes(*chunk);
        while (bit < stop) {
            if (bit % 64 == 0 && stop - bit >= 64) {
                if (bytes.U64(static_cast<std::size_t>(bit / 8)) != 0)
                    return true;
                bit += 64;
            } else {
                if (((bytes.U8(static_cast<std::size_t>(bit / 8)) >> (bit % 8)) & 1) != 0)
                    return true;
                ++bit;
            }
        }
        cluster = chunkFirst + bit;
    }
    return false;
}

bool NTFSVolume::LiveRecord(std::uint32_t n, std::vector<std::byte>& out)
{
    return IsMFTRecordUsed(n) && ReadMFTRecord(n, out) && HasFileSignature(ByteView(out));
}

bool NTFSVolume::ExtensionRecord(std::uint32_t n, std::uint64_t owner, std::vector<std::byte>& out, bool* torn)
{
    if (torn != nullptr)
        *torn = false;
    const std::uint64_t ownerNumber = owner & record::kReferenceNumberMask;
    const auto ownerSequence = static_cast<std::uint16_t>(owner >> 48);
    const bool ownerLive = IsMFTRecordUsed(ownerNumber);
    if (ownerLive && !IsMFTRecordUsed(n))
        return false;
    if (!ReadMFTRecord(n, out, torn) || !HasFileSignature(ByteView(out)))
        return false;
    if (n == ownerNumber)
        return true;
    const std::uint64_t base = ByteView(out).U64(record::kBaseRecord);
    if ((base & record::kReferenceNumberMask) != ownerNumber)
        return false;
    // A record's sequence number moves on when the record is freed: a deleted owner's
    // extensions name the number it had before.
    const auto baseSequence = static_cast<std::uint16_t>(base >> 48);
    return baseSequence == ownerSequence ||
           (!ownerLive && static_cast<std::uint16_t>(baseSequence + 1) == ownerSequence);
}

} // namespace quendel::ntfs

namespace quendel::ntfs {

bool NTFSVolume::NonResidentList(const Attribute& list, std::vector<std::byte>& out)
{
    // An attribute list names every attribute of one file; even a file in millions of pieces
    // needs far less than this.
    constexpr std::uint64_t kMaxListBytes = 4 << 20;
    const std::uint64_t size = list.DataSize();
    if (size == 0 || size > kMaxListBytes)
        return false;
    out.resize(static_cast<std::size_t>(size));
    return ReadRunBytes(DecodeRuns(list).runs, 0, out);
}

} // namespace quendel::ntfs
