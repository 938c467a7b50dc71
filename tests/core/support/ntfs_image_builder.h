#pragma once

// Crafted NTFS records and tiny NTFS volumes in memory, for tests and fuzz seeds.
//
// The builder keeps its own copy of the on-disk offsets (it does not use core/ntfs/ntfs_layout.h),
// so a wrong offset in the reader shows up as a failing test instead of agreeing with itself.
// Records are assembled from attribute byte strings and written as a volume stores them: the
// last two bytes of every 512-byte block moved into the update sequence array and replaced by
// the sequence number. A volume starts sound ($MFT, root and $Bitmap records, both bitmaps);
// tests then add records and spoil whatever they need. Every write is bounds-checked and
// throws std::out_of_range when it would fall outside its buffer: a test that miscounts fails
// loudly.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/sector_source.h"

namespace quendel::test {

using Bytes = std::vector<std::byte>;

// "21 10 00 01" → those four bytes. Blanks are ignored; anything else throws.
Bytes HexBytes(std::string_view hex);

namespace ntfs_type {
constexpr std::uint32_t kStandardInformation = 0x10;
constexpr std::uint32_t kAttributeList = 0x20;
constexpr std::uint32_t kFileName = 0x30;
constexpr std::uint32_t kData = 0x80;
constexpr std::uint32_t kBitmap = 0xB0;
} // namespace ntfs_type

// $FILE_NAME namespaces.
enum class NameSpace : std::uint8_t { Posix = 0, Win32 = 1, Dos = 2, Win32AndDos = 3 };

constexpr std::uint16_t kRecordInUse = 0x0001;
constexpr std::uint16_t kRecordDirectory = 0x0002;

// One piece of a non-resident value: `length` clusters at `lcn`, or a hole (no lcn).
struct Extent {
    std::uint64_t length = 0;
    std::optional<std::uint64_t> lcn;
};
inline Extent Hole(std::uint64_t length) { return Extent{length, std::nullopt}; }

// Mapping pairs for the extents, each cluster number stored as the shortest signed delta
// from the previous one, then the end mark.
Bytes EncodeRuns(std::span<const Extent> extents);
std::uint64_t ClusterCount(std::span<const Extent> extents);

// A resident attribute around a value: at offset 0x18, or after the attribute's name (at
// 0x18, the value 8-aligned after it) when it has one.
Bytes ResidentAttribute(std::uint32_t type, std::span<const std::byte> value, std::u16string_view name = {});

// A non-resident attribute whose mapping pairs are given verbatim (at offset 0x40, or
// 8-aligned after the name, which then stands at 0x40).
struct NonResidentSpec {
    std::uint32_t type = ntfs_type::kData;
    std::u16string name{};
    Bytes runs;
    std::uint64_t firstVCN = 0;
    std::uint64_t lastVCN = 0;
    std::uint64_t allocatedSize = 0;
    std::uint64_t dataSize = 0;
};
Bytes NonResidentAttribute(const NonResidentSpec& spec);
// The common case: runs from VCN 0 over the extents, allocated size from the cluster size.
Bytes NonResidentAttribute(std::uint32_t type, std::span<const Extent> extents, std::uint64_t dataSize,
                           std::uint32_t clusterSize, std::u16string_view name = {});

// The accessed time is the modified one unless given.
Bytes StandardInformationValue(std::uint64_t created, std::uint64_t modified, std::uint64_t accessed = 0);
Bytes FileNameValue(std::u16string_view name, NameSpace nameSpace, std::uint64_t parentReference = 5,
                    std::uint64_t dataSize = 0);

// One entry of an $ATTRIBUTE_LIST: where an attribute of the file lives.
struct ListEntry {
    std::uint32_t type = ntfs_type::kData;
    std::uint64_t record = 0; // file reference (record number in the low 48 bits)
    std::uint16_t attributeId = 0;
    std::uint64_t firstVCN = 0;
    std::u16string name{}; // the attribute's name (at 0x1A of the entry)
};
Bytes AttributeListValue(std::span<const ListEntry> entries);

// One MFT record. Attributes are laid out in the order they are added, each padded to eight
// bytes, followed by the end mark.
class RecordBuilder {
public:
    explicit RecordBuilder(std::uint32_t size = 1024);

    RecordBuilder& Flags(std::uint16_t flags);
    RecordBuilder& Number(std::uint32_t number); // header field 0x2C
    RecordBuilder& BaseRecord(std::uint64_t reference);
    RecordBuilder& Sequence(std::uint16_t sequence); // the value written at the block ends
    RecordBuilder& SequenceNumber(std::uint16_t number); // header field 0x10 (default 1)

    RecordBuilder& Add(Bytes attribute);
    RecordBuilder& StandardInformation(std::uint64_t created, std::uint64_t modified, std::uint64_t accessed = 0);
    RecordBuilder& FileName(std::u16string_view name, NameSpace nameSpace = NameSpace::Win32,
                            std::uint64_t parentReference = 5);
    // $DATA; with a name, a named stream.
    RecordBuilder& ResidentData(std::span<const std::byte> value, std::u16string_view name = {});
    RecordBuilder& NonResidentData(std::span<const Extent> extents, std::uint64_t dataSize, std::uint32_t clusterSize,
                                   std::u16string_view name = {});
    RecordBuilder& AttributeList(std::span<const ListEntry> entries);

    std::uint32_t Size() const { return size_; }
    // Offset of the first attribute (right after the update sequence array, 8-aligned).
    std::size_t FirstAttributeOffset() const;
    // Offset at which the attribute added as index-th (from 0) starts.
    std::size_t AttributeOffset(std::size_t index) const;

    // The record as the reader finds it after fixups.
    Bytes Plain() const;
    // The record as a volume stores it: update sequence array at 0x30 with size/512 + 1
    // entries, block ends holding the sequence number.
    Bytes Image() const;

private:
    std::uint32_t size_;
    std::uint16_t flags_ = kRecordInUse;
    std::uint32_t number_ = 0;
    std::uint64_t base_ = 0;
    std::uint16_t sequence_ = 1;
    std::uint16_t sequenceNumber_ = 1;
    std::vector<Bytes> attributes_;
};

// Boot-sector fields a test may overwrite with any value, sound or absurd.
enum class NtfsBootField : std::uint8_t {
    BytesPerSector,     // 0x0B, 2 bytes
    SectorsPerCluster,  // 0x0D, 1
    TotalSectors,       // 0x28, 8
    MFTCluster,         // 0x30, 8
    ClustersPerRecord,  // 0x40, 1
};

// What the boot sector says and where the builder puts things. The defaults describe a
// 64-cluster volume of 4096-byte clusters with a 16-record MFT of 1024-byte records.
struct NtfsGeometry {
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 8;
    std::uint64_t totalSectors = 64 * 8;
    std::uint8_t recordSizeCode = 0xF6; // below 0x80: clusters per record; else 2^(256 - code) bytes
    std::uint32_t recordCount = 16;
    // Where the MFT lives; empty: one piece at cluster 4 just long enough for recordCount.
    std::vector<Extent> mftExtents;
    // The MFT bitmap as a resident $BITMAP of record 0, or in a cluster of its own.
    bool residentMFTBitmap = true;
};

class NtfsImage {
public:
    // Writes the boot sector, record 0 ($MFT: $DATA over the MFT extents, $BITMAP), record 5
    // (the root folder ".") and record 6 ($Bitmap: non-resident $DATA holding the cluster
    // bitmap) when the MFT has room for them. The MFT bitmap marks 0, 5 and 6 in use; the
    // cluster bitmap marks the boot cluster, the MFT and the bitmaps' clusters.
    explicit NtfsImage(const NtfsGeometry& geometry);

    const NtfsGeometry& Geometry() const { return geometry_; }
    Bytes& Data() { return bytes_; }
    // A source over a copy of the bytes as they are now.
    std::shared_ptr<MemorySource> Source() const;

    std::uint32_t ClusterSize() const { return clusterSize_; }
    std::uint32_t RecordSize() const { return recordSize_; }
    std::uint64_t TotalClusters() const { return totalClusters_; }
    // The first cluster after the system's own: free for test data.
    std::uint64_t FirstDataCluster() const { return firstDataCluster_; }
    std::size_t ClusterOffset(std::uint64_t cluster) const;
    // Byte offset in the image of record n, through the MFT extents.
    std::size_t RecordOffset(std::uint32_t n) const;
    // A builder of this volume's record size.
    RecordBuilder NewRecord() const { return RecordBuilder(recordSize_); }

    // Stores the record (its number field set to n) and sets its MFT bitmap bit.
    void PutRecord(std::uint32_t n, RecordBuilder record, bool inUse);
    // Stores raw bytes as record n (no fixups, no bitmap change).
    void PutRecordBytes(std::uint32_t n, std::span<const std::byte> bytes);
    void SetRecordInUse(std::uint32_t n, bool inUse);
    void SetClusterUsed(std::uint64_t cluster, bool used);
    void WriteCluster(std::uint64_t cluster, std::span<const std::byte> data);

    void SetBootField(NtfsBootField field, std::uint64_t value);
    void PutU8(std::size_t offset, std::uint8_t value);
    void PutU16(std::size_t offset, std::uint16_t value);
    void PutU32(std::size_t offset, std::uint32_t value);
    void PutBytes(std::size_t offset, std::span<const std::byte> data);
    // Cuts the image to its first `size` bytes (a truncated copy of a volume).
    void Truncate(std::size_t size);

private:
    void Check(std::size_t offset, std::size_t length) const;
    void WriteMFTRecord0();

    NtfsGeometry geometry_;
    Bytes bytes_;
    std::uint32_t clusterSize_ = 0;
    std::uint32_t recordSize_ = 0;
    std::uint64_t totalClusters_ = 0;
    std::vector<Extent> mftExtents_;
    std::uint64_t clusterBitmapCluster_ = 0;
    std::uint64_t clusterBitmapClusters_ = 0;
    std::uint64_t mftBitmapCluster_ = 0;
    std::uint64_t firstDataCluster_ = 0;
    Bytes mftBitmap_;
};

} // namespace quendel::test
