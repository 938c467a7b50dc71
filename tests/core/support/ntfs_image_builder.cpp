/*
 * Encodes NTFS run lists, attributes and FILE records, and lays them out as a small volume in one
 * byte vector. Free functions turn values into attribute bytes, RecordBuilder collects those and
 * writes a record with its fixups, and NtfsImage places records through the MFT's extents. The
 * constructor settles where the MFT and the two bitmaps lie, then writes the boot sector, marks
 * the system clusters and puts the system records. The MFT bitmap is also kept in memory, and
 * setting a record's use bit writes it out again, into record 0 or its own clusters.
 */
#include "core/support/ntfs_image_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quendel::test {

namespace {

// Record header.
constexpr std::size_t kUsaOffsetField = 0x04;
constexpr std::size_t kUsaCountField = 0x06;
constexpr std::size_t kSequenceField = 0x10;
constexpr std::size_t kLinkCountField = 0x12;
constexpr std::size_t kFirstAttributeField = 0x14;
constexpr std::size_t kFlagsField = 0x16;
constexpr std::size_t kBytesInUseField = 0x18;
constexpr std::size_t kBytesAllocatedField = 0x1C;
constexpr std::size_t kBaseRecordField = 0x20;
constexpr std::size_t kNextAttributeIdField = 0x28;
constexpr std::size_t kNumberField = 0x2C;
constexpr std::size_t kUsaStart = 0x30;
// The fixup stride, 512 bytes whatever sector size the geometry has.
constexpr std::size_t kBlock = 512;

// Attribute headers.
constexpr std::size_t kResidentHeader = 0x18;
constexpr std::size_t kNonResidentHeader = 0x40;

std::size_t Align8(std::size_t value) { return (value + 7) & ~std::size_t{7}; }

// Stores low byte first, in at most 8 bytes. Higher bytes of a value that is too wide are dropped:
// 0x1FF in one byte stores 0xFF. The check precedes the loop, so a refused write changes nothing.
void Put(std::span<std::byte> bytes, std::size_t offset, std::uint64_t value, std::size_t width)
{
    if (offset > bytes.size() || width > bytes.size() - offset)
        throw std::out_of_range("write past the end of a crafted structure");
    for (std::size_t i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

void Append(Bytes& out, std::span<const std::byte> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// 0 still takes one byte; 255 takes 1 and 256 takes 2. Testing the width first keeps the shift at
// 56 or less.
unsigned UnsignedWidth(std::uint64_t value)
{
    unsigned width = 1;
    while (width < 8 && (value >> (8 * width)) != 0)
        ++width;
    return width;
}

// Leaves room for the sign bit: 127 and -128 fit one byte, but 128 needs two, since 0x80 alone
// would read back as -128.
unsigned SignedWidth(std::int64_t value)
{
    for (unsigned width = 1; width < 8; ++width) {
        const std::int64_t limit = std::int64_t{1} << (8 * width - 1);
        if (value >= -limit && value < limit)
            return width;
    }
    return 8;
}

// Below 0x80 the code counts clusters. From there on it is a negative signed byte naming a power
// of two: 0xF6 is -10, so 1024 bytes. Exponents of 32 and more give 0, which the NtfsImage
// constructor refuses.
std::uint64_t RecordSizeFor(std::uint8_t code, std::uint32_t clusterSize)
{
    if (code < 0x80)
        return std::uint64_t{code} * clusterSize;
    const unsigned shift = 256u - code;
    return shift < 32 ? std::uint64_t{1} << shift : 0;
}

} // namespace

Bytes HexBytes(std::string_view hex)
{
    Bytes out;
    // The high digit waiting for its partner, or -1. Blanks are skipped even between the two, so
    // "E B" is one byte.
    int pending = -1;
    for (const char c : hex) {
        if (c == ' ')
            continue;
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            throw std::invalid_argument("not a hex digit");
        if (pending < 0) {
            pending = digit;
        } else {
            out.push_back(static_cast<std::byte>(pending * 16 + digit));
            pending = -1;
        }
    }
    if (pending >= 0)
        throw std::invalid_argument("odd number of hex digits");
    return out;
}

// Each run is a header byte (offset width in the high half, length width in the low half), then
// the length and the signed distance from the previous run's cluster. 16 clusters at 4, then 8 at
// 2, become 11 10 04, 11 08 FE, 00.
Bytes EncodeRuns(std::span<const Extent> extents)
{
    Bytes out;
    std::int64_t previous = 0;
    for (const Extent& extent : extents) {
        const unsigned lengthWidth = UnsignedWidth(extent.length);
        unsigned offsetWidth = 0;
        std::int64_t delta = 0;
        // A hole gets no offset bytes and leaves previous alone, so the next run counts from the
        // last one that has a cluster.
        if (extent.lcn) {
            delta = static_cast<std::int64_t>(*extent.lcn) - previous;
            offsetWidth = SignedWidth(delta);
            previous = static_cast<std::int64_t>(*extent.lcn);
        }
        out.push_back(static_cast<std::byte>((offsetWidth << 4) | lengthWidth));
        for (unsigned i = 0; i < lengthWidth; ++i)
            out.push_back(static_cast<std::byte>((extent.length >> (8 * i)) & 0xFF));
        for (unsigned i = 0; i < offsetWidth; ++i)
            out.push_back(static_cast<std::byte>((static_cast<std::uint64_t>(delta) >> (8 * i)) & 0xFF));
    }
    // A zero header ends the list; with no extents this is the sole byte.
    out.push_back(std::byte{0});
    return out;
}

std::uint64_t ClusterCount(std::span<const Extent> extents)
{
    // Holes count too, as they take up VCNs.
    std::uint64_t total = 0;
    for (const Extent& extent : extents)
        total += extent.length;
    return total;
}

// Writes the attribute name at offset `at` (its length at 0x09, its offset at 0x0A).
void PutName(Bytes& out, std::size_t at, std::u16string_view name)
{
    if (name.size() > 255)
        throw std::invalid_argument("names have at most 255 units");
    Put(out, 0x09, name.size(), 1);
    Put(out, 0x0A, at, 2);
    for (std::size_t i = 0; i < name.size(); ++i)
        Put(out, at + 2 * i, name[i], 2);
}

Bytes ResidentAttribute(std::uint32_t type, std::span<const std::byte> value, std::u16string_view name)
{
    // The name goes before the value, which starts at a multiple of 8. A 4-unit name ends at 0x20,
    // so the value starts there, and 5 bytes of value make the attribute 0x28 long.
    const std::size_t valueOffset = name.empty() ? kResidentHeader : Align8(kResidentHeader + 2 * name.size());
    Bytes out(Align8(valueOffset + value.size()));
    Put(out, 0x00, type, 4);
    Put(out, 0x04, out.size(), 4);
    Put(out, 0x08, 0, 1); // resident
    PutName(out, kResidentHeader, name);
    // The exact value length, whereas the length at 0x04 includes the padding.
    Put(out, 0x10, value.size(), 4);
    Put(out, 0x14, valueOffset, 2);
    std::copy(value.begin(), value.end(), out.begin() + static_cast<std::ptrdiff_t>(valueOffset));
    return out;
}

// Writes the VCNs and sizes as the spec has them, without comparing them with the runs, so
// contradictory attributes can be made.
Bytes NonResidentAttribute(const NonResidentSpec& spec)
{
    const std::size_t runsOffset =
        spec.name.empty() ? kNonResidentHeader : Align8(kNonResidentHeader + 2 * spec.name.size());
    Bytes out(Align8(runsOffset + spec.runs.size()));
    Put(out, 0x00, spec.type, 4);
    Put(out, 0x04, out.size(), 4);
    Put(out, 0x08, 1, 1);
    PutName(out, kNonResidentHeader, spec.name);
    Put(out, 0x10, spec.firstVCN, 8);
    Put(out, 0x18, spec.lastVCN, 8);
    Put(out, 0x20, runsOffset, 2);
    Put(out, 0x28, spec.allocatedSize, 8);
    Put(out, 0x30, spec.dataSize, 8);
    Put(out, 0x38, spec.dataSize, 8); // initialized size
    std::copy(spec.runs.begin(), spec.runs.end(), out.begin() + static_cast<std::ptrdiff_t>(runsOffset));
    return out;
}

// Derives matching numbers from the extents: 4 + 2 clusters of 4096 bytes give last VCN 5 and
// 24576 bytes allocated, holes included.
Bytes NonResidentAttribute(std::uint32_t type, std::span<const Extent> extents, std::uint64_t dataSize,
                           std::uint32_t clusterSize, std::u16string_view name)
{
    const std::uint64_t clusters = ClusterCount(extents);
    NonResidentSpec spec;
    spec.type = type;
    spec.name = name;
    spec.runs = EncodeRuns(extents);
    // Without clusters the subtraction would wrap to the largest 64-bit value.
    spec.lastVCN = clusters == 0 ? 0 : clusters - 1;
    spec.allocatedSize = clusters * clusterSize;
    spec.dataSize = dataSize;
    return NonResidentAttribute(spec);
}

Bytes StandardInformationValue(std::uint64_t created, std::uint64_t modified, std::uint64_t accessed)
{
    Bytes out(72);
    Put(out, 0x00, created, 8);
    Put(out, 0x08, modified, 8);
    Put(out, 0x10, modified, 8); // record changed
    // An access time of 0 counts as not given and takes the modification time.
    Put(out, 0x18, accessed != 0 ? accessed : modified, 8);
    Put(out, 0x20, 0x20, 4);     // archive
    return out;
}

// The four time stamps at 0x08 to 0x27 stay zero, and one size fills both the allocated and the
// real field. The length at 0x40 counts units, not bytes.
Bytes FileNameValue(std::u16string_view name, NameSpace nameSpace, std::uint64_t parentReference, std::uint64_t dataSize)
{
    if (name.size() > 255)
        throw std::invalid_argument("names have at most 255 units");
    Bytes out(0x42 + 2 * name.size());
    Put(out, 0x00, parentReference, 8);
    Put(out, 0x28, dataSize, 8); // allocated
    Put(out, 0x30, dataSize, 8); // real
    Put(out, 0x40, name.size(), 1);
    Put(out, 0x41, static_cast<std::uint8_t>(nameSpace), 1);
    for (std::size_t i = 0; i < name.size(); ++i)
        Put(out, 0x42 + 2 * i, name[i], 2);
    return out;
}

// Entries stay in the caller's order, each padded to 8 bytes: an unnamed one needs 0x1A = 26 bytes
// and takes 32. An empty list gives an empty value.
Bytes AttributeListValue(std::span<const ListEntry> entries)
{
    Bytes out;
    for (const ListEntry& entry : entries) {
        if (entry.name.size() > 255)
            throw std::invalid_argument("names have at most 255 units");
        Bytes one(Align8(0x1A + 2 * entry.name.size()));
        Put(one, 0x00, entry.type, 4);
        Put(one, 0x04, one.size(), 2);
        Put(one, 0x06, entry.name.size(), 1);
        Put(one, 0x07, 0x1A, 1); // name offset
        Put(one, 0x08, entry.firstVCN, 8);
        Put(one, 0x10, entry.record, 8);
        Put(one, 0x18, entry.attributeId, 2);
        for (std::size_t i = 0; i < entry.name.size(); ++i)
            Put(one, 0x1A + 2 * i, entry.name[i], 2);
        Append(out, one);
    }
    return out;
}

// --- RecordBuilder -------------------------------------------------------------------

RecordBuilder::RecordBuilder(std::uint32_t size) : size_(size)
{
    // At 256 bytes there is no full 512-byte block, so the update sequence array holds the
    // sequence number alone.
    if (size < 256 || size % 256 != 0)
        throw std::invalid_argument("record sizes are multiples of 256");
}

RecordBuilder& RecordBuilder::Flags(std::uint16_t flags)
{
    flags_ = flags;
    return *this;
}

// PutRecord overwrites this with the number of the slot it writes to.
RecordBuilder& RecordBuilder::Number(std::uint32_t number)
{
    number_ = number;
    return *this;
}

RecordBuilder& RecordBuilder::BaseRecord(std::uint64_t reference)
{
    base_ = reference;
    return *this;
}

// The fixup value that Image writes over each block's last two bytes. The record's own sequence
// number in the header is set by SequenceNumber.
RecordBuilder& RecordBuilder::Sequence(std::uint16_t sequence)
{
    sequence_ = sequence;
    return *this;
}

RecordBuilder& RecordBuilder::SequenceNumber(std::uint16_t number)
{
    sequenceNumber_ = number;
    return *this;
}

// Attributes keep the order of the calls; nothing sorts them by type. Padding puts the next one on
// an 8-byte boundary but does not change the length stored in this attribute's header.
RecordBuilder& RecordBuilder::Add(Bytes attribute)
{
    attribute.resize(Align8(attribute.size()));
    attributes_.push_back(std::move(attribute));
    return *this;
}

RecordBuilder& RecordBuilder::StandardInformation(std::uint64_t created, std::uint64_t modified, std::uint64_t accessed)
{
    return Add(ResidentAttribute(ntfs_type::kStandardInformation, StandardInformationValue(created, modified, accessed)));
}

RecordBuilder& RecordBuilder::FileName(std::u16string_view name, NameSpace nameSpace, std::uint64_t parentReference)
{
    return Add(ResidentAttribute(ntfs_type::kFileName, FileNameValue(name, nameSpace, parentReference)));
}

RecordBuilder& RecordBuilder::ResidentData(std::span<const std::byte> value, std::u16string_view name)
{
    return Add(ResidentAttribute(ntfs_type::kData, value, name));
}

RecordBuilder& RecordBuilder::NonResidentData(std::span<const Extent> extents, std::uint64_t dataSize,
                                              std::uint32_t clusterSize, std::u16string_view name)
{
    return Add(NonResidentAttribute(ntfs_type::kData, extents, dataSize, clusterSize, name));
}

// Stored as a resident attribute, so the list has to fit into the record beside the others.
RecordBuilder& RecordBuilder::AttributeList(std::span<const ListEntry> entries)
{
    return Add(ResidentAttribute(ntfs_type::kAttributeList, AttributeListValue(entries)));
}

// Skips the update sequence array, which has one unit plus one per 512-byte block: for 1024 bytes
// 0x30 + 6 = 0x36, rounded up to 0x38.
std::size_t RecordBuilder::FirstAttributeOffset() const
{
    return Align8(kUsaStart + 2 * (size_ / kBlock + 1));
}

std::size_t RecordBuilder::AttributeOffset(std::size_t index) const
{
    // An index equal to the count is allowed and gives the end mark's offset.
    if (index > attributes_.size())
        throw std::out_of_range("no such attribute");
    std::size_t offset = FirstAttributeOffset();
    for (std::size_t i = 0; i < index; ++i)
        offset += attributes_[i].size();
    return offset;
}

// Gives the record as it reads once the fixups are undone: the block ends hold real content, and
// the array already has copies of them.
Bytes RecordBuilder::Plain() const
{
    Bytes out(size_);
    const std::size_t usaCount = size_ / kBlock + 1;
    out[0] = std::byte{'F'};
    out[1] = std::byte{'I'};
    out[2] = std::byte{'L'};
    out[3] = std::byte{'E'};
    Put(out, kUsaOffsetField, kUsaStart, 2);
    Put(out, kUsaCountField, usaCount, 2);
    Put(out, kSequenceField, sequenceNumber_, 2);
    Put(out, kLinkCountField, 1, 2);
    Put(out, kFirstAttributeField, FirstAttributeOffset(), 2);
    Put(out, kFlagsField, flags_, 2);
    Put(out, kBytesAllocatedField, size_, 4);
    Put(out, kBaseRecordField, base_, 8);
    Put(out, kNextAttributeIdField, attributes_.size(), 2);
    Put(out, kNumberField, number_, 4);

    std::size_t at = FirstAttributeOffset();
    for (const Bytes& attribute : attributes_) {
        // Keeps 8 bytes for the end mark, so the position never passes size_ and the subtraction
        // cannot wrap.
        if (attribute.size() + 8 > size_ - at)
            throw std::out_of_range("attributes do not fit the record");
        std::copy(attribute.begin(), attribute.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        at += attribute.size();
    }
    if (8 > size_ - at)
        throw std::out_of_range("no room for the end mark");
    Put(out, at, 0xFFFFFFFF, 4);
    // Takes in the end mark and the 4 bytes after it: a 1024-byte record without attributes uses
    // 0x38 + 8 = 0x40.
    Put(out, kBytesInUseField, at + 8, 4);

    // After fixups the array still holds the sequence number and the saved block ends.
    Put(out, kUsaStart, sequence_, 2);
    // Has to follow the writes of attributes, end mark and sizes, because it saves what they left
    // at the block ends: bytes 510 and 511 go to 0x32, 1022 and 1023 to 0x34.
    for (std::size_t i = 1; i < usaCount; ++i)
        std::memcpy(out.data() + kUsaStart + 2 * i, out.data() + i * kBlock - 2, 2);
    return out;
}

// The on-disk form. Overwriting the block ends loses nothing, as Plain has saved them in the
// array.
Bytes RecordBuilder::Image() const
{
    Bytes out = Plain();
    for (std::size_t i = 1; i < size_ / kBlock + 1; ++i)
        Put(out, i * kBlock - 2, sequence_, 2);
    return out;
}

// --- NtfsImage -----------------------------------------------------------------------

NtfsImage::NtfsImage(const NtfsGeometry& geometry) : geometry_(geometry)
{
    clusterSize_ = std::uint32_t{geometry.bytesPerSector} * geometry.sectorsPerCluster;
    const std::uint64_t recordSize = RecordSizeFor(geometry.recordSizeCode, clusterSize_);
    // Also keeps a geometry with zero sectors per cluster from reaching the division below.
    if (clusterSize_ == 0 || recordSize < 256 || recordSize > (1u << 20) || geometry.recordCount == 0)
        throw std::invalid_argument("the builder needs a sound geometry; spoil it afterwards");
    recordSize_ = static_cast<std::uint32_t>(recordSize);
    // Rounds down: leftover sectors count in the boot sector's total but get no bytes in the
    // image.
    totalClusters_ = geometry.totalSectors / geometry.sectorsPerCluster;

    mftExtents_ = geometry.mftExtents;
    // The default is one extent from cluster 4, rounded up: 16 records of 1024 bytes in 4096-byte
    // clusters take clusters 4 to 7.
    if (mftExtents_.empty()) {
        const std::uint64_t bytes = std::uint64_t{geometry.recordCount} * recordSize_;
        mftExtents_.push_back(Extent{(bytes + clusterSize_ - 1) / clusterSize_, 4});
    }
    // Holes count towards the length here; a record that falls in one is refused when it is
    // written.
    if (ClusterCount(mftExtents_) * clusterSize_ < std::uint64_t{geometry.recordCount} * recordSize_)
        throw std::invalid_argument("the MFT extents are too short for the records");

    // The bitmaps go after the last MFT cluster inside the volume.
    std::uint64_t next = 1;
    // Holes and extents that start past the volume's end are passed over, so they do not push the
    // bitmaps out of it.
    for (const Extent& extent : mftExtents_) {
        if (extent.lcn && *extent.lcn < totalClusters_)
            next = std::max(next, *extent.lcn + extent.length);
    }
    clusterBitmapCluster_ = next;
    // One bit per cluster, rounded up to bytes and then to clusters: 1000 clusters need 125 bytes,
    // so one cluster of 4096.
    clusterBitmapClusters_ = ((totalClusters_ + 7) / 8 + clusterSize_ - 1) / clusterSize_;
    next += clusterBitmapClusters_;
    mftBitmap_.assign(Align8((geometry.recordCount + 7) / 8), std::byte{0});
    if (!geometry.residentMFTBitmap) {
        mftBitmapCluster_ = next;
        next += (mftBitmap_.size() + clusterSize_ - 1) / clusterSize_;
    }
    firstDataCluster_ = next;
    if (firstDataCluster_ > totalClusters_)
        throw std::invalid_argument("the volume is too small for its system area");
    bytes_.assign(static_cast<std::size_t>(totalClusters_ * clusterSize_), std::byte{0});

    // Boot sector.
    PutBytes(0, HexBytes("EB 52 90"));
    PutBytes(3, HexBytes("4E 54 46 53 20 20 20 20")); // "NTFS    "
    PutU16(0x0B, geometry.bytesPerSector);
    PutU8(0x0D, geometry.sectorsPerCluster);
    PutU8(0x15, 0xF8);
    Put(bytes_, 0x28, geometry.totalSectors, 8);
    Put(bytes_, 0x30, mftExtents_.front().lcn.value_or(0), 8);
    Put(bytes_, 0x38, totalClusters_ / 2, 8); // mirror
    PutU8(0x40, geometry.recordSizeCode);
    PutU8(0x44, 1);
    Put(bytes_, 0x48, 0x1234567890ABCDEFull, 8);
    PutU16(0x1FE, 0xAA55);

    // Cluster bitmap: the system area.
    SetClusterUsed(0, true);
    for (const Extent& extent : mftExtents_) {
        // Tests that the extent has a cluster before using it, and stops at the volume's end
        // because SetClusterUsed throws beyond it.
        for (std::uint64_t c = 0; extent.lcn && c < extent.length && *extent.lcn + c < totalClusters_; ++c)
            SetClusterUsed(*extent.lcn + c, true);
    }
    for (std::uint64_t c = clusterBitmapCluster_; c < firstDataCluster_; ++c)
        SetClusterUsed(c, true);

    // Record 0's bit has to be set before WriteMFTRecord0, which stores the bitmap.
    mftBitmap_[0] = std::byte{1};
    WriteMFTRecord0();
    // Record 5 is the root directory and names itself as its parent. A smaller MFT goes without
    // it.
    if (geometry.recordCount > 5) {
        PutRecord(5,
                  NewRecord()
                      .Flags(kRecordInUse | kRecordDirectory)
                      .StandardInformation(0, 0)
                      .FileName(u".", NameSpace::Win32AndDos, 5),
                  true);
    }
    if (geometry.recordCount > 6) {
        // The extent covers whole clusters, while the data size below is the bitmap's exact byte
        // count.
        const Extent bitmap{clusterBitmapClusters_, clusterBitmapCluster_};
        PutRecord(6,
                  NewRecord()
                      .StandardInformation(0, 0)
                      .FileName(u"$Bitmap", NameSpace::Win32AndDos, 5)
                      .NonResidentData(std::span(&bitmap, 1), (totalClusters_ + 7) / 8, clusterSize_),
                  true);
    }
}

std::shared_ptr<MemorySource> NtfsImage::Source() const { return std::make_shared<MemorySource>(bytes_); }

std::size_t NtfsImage::ClusterOffset(std::uint64_t cluster) const
{
    return static_cast<std::size_t>(cluster * clusterSize_);
}

// Walks the extents, adding up VCNs, to find the record's first byte. With 1024-byte records,
// 4096-byte clusters and extents of 2 clusters at 4 and 3 at 20, record 9 is at MFT byte 9216,
// which is 1024 into the second extent: 20 × 4096 + 1024 = 82944.
std::size_t NtfsImage::RecordOffset(std::uint32_t n) const
{
    const std::uint64_t position = std::uint64_t{n} * recordSize_;
    std::uint64_t vcn = 0;
    for (const Extent& extent : mftExtents_) {
        const std::uint64_t begin = vcn * clusterSize_;
        const std::uint64_t end = (vcn + extent.length) * clusterSize_;
        if (position >= begin && position < end) {
            if (!extent.lcn)
                throw std::out_of_range("the record lies in a hole of the MFT");
            return static_cast<std::size_t>(*extent.lcn * clusterSize_ + (position - begin));
        }
        vcn += extent.length;
    }
    throw std::out_of_range("the MFT has no such record");
}

void NtfsImage::PutRecordBytes(std::uint32_t n, std::span<const std::byte> bytes)
{
    // Needed beside the extent search, as the extents may have room for more records than
    // recordCount.
    if (n >= geometry_.recordCount)
        throw std::out_of_range("the MFT has no such record");
    // A record larger than a cluster may cross from one extent to the next.
    for (std::size_t done = 0; done < bytes.size();) {
        const std::uint64_t position = std::uint64_t{n} * recordSize_ + done;
        // No piece crosses a cluster boundary, so each lies within one extent. A 4096-byte record
        // over 1024-byte clusters goes out in 4 pieces, and a refused piece leaves the earlier
        // ones written.
        const std::size_t inCluster = clusterSize_ - static_cast<std::size_t>(position % clusterSize_);
        const std::size_t part = std::min(inCluster, bytes.size() - done);
        const std::uint64_t cluster = position / clusterSize_;
        std::uint64_t vcn = 0;
        bool placed = false;
        for (const Extent& extent : mftExtents_) {
            if (cluster < vcn + extent.length) {
                if (!extent.lcn)
                    throw std::out_of_range("the record lies in a hole of the MFT");
                PutBytes(static_cast<std::size_t>((*extent.lcn + cluster - vcn) * clusterSize_ + position % clusterSize_),
                         bytes.subspan(done, part));
                placed = true;
                break;
            }
            vcn += extent.length;
        }
        if (!placed)
            throw std::out_of_range("the MFT has no such record");
        done += part;
    }
}

// The builder is a copy, so numbering it leaves the caller's alone. inUse sets the bitmap bit; the
// flag in the record's header comes from Flags, and the two may differ.
void NtfsImage::PutRecord(std::uint32_t n, RecordBuilder record, bool inUse)
{
    if (record.Size() != recordSize_)
        throw std::invalid_argument("the record does not have the volume's record size");
    record.Number(n);
    PutRecordBytes(n, record.Image());
    SetRecordInUse(n, inUse);
}

void NtfsImage::SetRecordInUse(std::uint32_t n, bool inUse)
{
    if (n >= geometry_.recordCount)
        throw std::out_of_range("the MFT has no such record");
    const auto bit = static_cast<std::byte>(1u << (n % 8));
    mftBitmap_[n / 8] = inUse ? (mftBitmap_[n / 8] | bit) : (mftBitmap_[n / 8] & ~bit);
    // A resident bitmap lives in record 0, which is rebuilt whole from the geometry. Changes made
    // to record 0 by hand must therefore come after the last call of this function or of
    // PutRecord.
    if (geometry_.residentMFTBitmap)
        WriteMFTRecord0();
    else
        PutBytes(ClusterOffset(mftBitmapCluster_), mftBitmap_);
}

void NtfsImage::WriteMFTRecord0()
{
    RecordBuilder record = NewRecord();
    record.StandardInformation(0, 0)
        .FileName(u"$MFT", NameSpace::Win32AndDos, 5)
        .NonResidentData(mftExtents_, std::uint64_t{geometry_.recordCount} * recordSize_, clusterSize_);
    if (geometry_.residentMFTBitmap) {
        record.Add(ResidentAttribute(ntfs_type::kBitmap, mftBitmap_));
    } else {
        const Extent where{(mftBitmap_.size() + clusterSize_ - 1) / clusterSize_, mftBitmapCluster_};
        record.Add(NonResidentAttribute(ntfs_type::kBitmap, std::span(&where, 1), mftBitmap_.size(), clusterSize_));
        // Stores the bitmap's bytes along with the attribute that points to them, so the
        // constructor's call leaves both in place.
        PutBytes(ClusterOffset(mftBitmapCluster_), mftBitmap_);
    }
    record.Number(0);
    PutRecordBytes(0, record.Image());
}

void NtfsImage::SetClusterUsed(std::uint64_t cluster, bool used)
{
    if (cluster >= totalClusters_)
        throw std::out_of_range("no such cluster");
    const std::size_t offset = ClusterOffset(clusterBitmapCluster_) + static_cast<std::size_t>(cluster / 8);
    // The byte is indexed directly below, and Truncate may have cut this part of the bitmap away.
    Check(offset, 1);
    const auto bit = static_cast<std::byte>(1u << (cluster % 8));
    bytes_[offset] = used ? (bytes_[offset] | bit) : (bytes_[offset] & ~bit);
}

// Data shorter than a cluster leaves the rest of the cluster as it was.
void NtfsImage::WriteCluster(std::uint64_t cluster, std::span<const std::byte> data)
{
    if (data.size() > clusterSize_)
        throw std::out_of_range("more than a cluster");
    PutBytes(ClusterOffset(cluster), data);
}

// Changes the boot sector alone. geometry_ and the sizes derived from it stay, so later writes
// still use the layout the constructor chose. Values are cut to the field's width.
void NtfsImage::SetBootField(NtfsBootField field, std::uint64_t value)
{
    switch (field) {
    case NtfsBootField::BytesPerSector: Put(bytes_, 0x0B, value, 2); return;
    case NtfsBootField::SectorsPerCluster: Put(bytes_, 0x0D, value, 1); return;
    case NtfsBootField::TotalSectors: Put(bytes_, 0x28, value, 8); return;
    case NtfsBootField::MFTCluster: Put(bytes_, 0x30, value, 8); return;
    case NtfsBootField::ClustersPerRecord: Put(bytes_, 0x40, value, 1); return;
    }
    throw std::invalid_argument("unknown boot field");
}

void NtfsImage::Check(std::size_t offset, std::size_t length) const
{
    if (offset > bytes_.size() || length > bytes_.size() - offset)
        throw std::out_of_range("write outside the image");
}

// These three rely on the bounds check inside Put, which throws std::out_of_range as Check does.
void NtfsImage::PutU8(std::size_t offset, std::uint8_t value) { Put(bytes_, offset, value, 1); }
void NtfsImage::PutU16(std::size_t offset, std::uint16_t value) { Put(bytes_, offset, value, 2); }
void NtfsImage::PutU32(std::size_t offset, std::uint32_t value) { Put(bytes_, offset, value, 4); }

void NtfsImage::PutBytes(std::size_t offset, std::span<const std::byte> data)
{
    Check(offset, data.size());
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The boot sector and totalClusters_ keep the full size, and later writes past the new end throw.
void NtfsImage::Truncate(std::size_t size)
{
    if (size > bytes_.size())
        throw std::out_of_range("truncation can only shorten");
    bytes_.resize(size);
}

} // namespace quendel::test
