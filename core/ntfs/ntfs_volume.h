#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "disk/careful_read.h"
#include "disk/sector_source.h"
#include "ntfs/ntfs_record.h"

namespace quendel::ntfs {

// One open NTFS volume: its geometry, the runs of the master file table, the MFT bitmap and
// the volume's cluster bitmap. The caller owns it; a reader is used by one thread at a time,
// and each thread takes a Reader() of its own. Records are read raw; a record counts as live
// when the MFT bitmap marks it in use. Reads never give up at a bad sector: what cannot be
// read is zero and lands in Errors().
class NTFSVolume final : public RecordProvider {
public:
    // Opens the volume whose boot sector is byte 0 of the source. Null with a message in
    // error when the boot sector's geometry is unusable or the MFT cannot be read.
    static std::unique_ptr<NTFSVolume> Open(std::shared_ptr<SectorSource> source, std::string& error);
    // A reader of its own over the same volume, for another thread: it shares what the open
    // read (the geometry, the MFT's runs, the MFT bitmap, the runs of the cluster bitmap),
    // none of which changes after the open, and keeps its own pieces of the cluster bitmap,
    // errors and stop token. Reads nothing; safe while another thread uses this reader.
    std::unique_ptr<NTFSVolume> Reader() const;

    std::uint32_t BytesPerSector() const { return bytesPerSector_; }
    std::uint32_t ClusterSize() const { return clusterSize_; }
    std::uint32_t RecordSize() const { return recordSize_; }
    std::uint64_t TotalClusters() const { return totalClusters_; }
    // Number of MFT records: the MFT's data size divided by the record size.
    std::uint64_t RecordCount() const { return recordCount_; }
    const std::vector<Run>& MFTRuns() const { return *mftRuns_; }

    // Reads clusters of the volume; false when not all arrived (the rest is zero).
    bool ReadClusters(std::uint64_t cluster, std::uint64_t count, std::span<std::byte> buffer);

    // Reads bytes of a non-resident value described by runs, from a byte offset of the
    // value; sparse clusters read as zeros. False when a part is unmapped or unreadable
    // (those bytes are zero). unreadable (when given) receives the ranges of the buffer that
    // could not be read from the volume (unmapped parts are not among them).
    bool ReadRunBytes(const std::vector<Run>& runs, std::uint64_t offset, std::span<std::byte> buffer,
                      std::vector<ByteRange>* unreadable = nullptr);

    // How many bytes of a value described by runs, from a byte offset of the value, lie in
    // the volume but past the end of the source (a truncated image of a larger volume): none
    // of them can be read. 0 when the byte at the offset is unmapped, sparse, outside the
    // volume or within the source.
    std::uint64_t BytesPastSource(const std::vector<Run>& runs, std::uint64_t offset) const;

    // Reads record n raw and applies its fixups. False when it cannot be read or its
    // update sequence array does not fit. torn (when given): whether the update sequence
    // showed a torn write (ApplyFixups).
    bool ReadMFTRecord(std::uint64_t n, std::vector<std::byte>& out, bool* torn = nullptr);

    bool IsMFTRecordUsed(std::uint64_t n) const;

    // Whether the cluster bitmap marks the cluster allocated. Clusters outside the volume,
    // or whose bitmap bytes cannot be read, count as allocated.
    bool IsClusterUsed(std::uint64_t cluster);
    // Whether any of count clusters from first is allocated, by the same rules; costs a word
    // of the bitmap per 64 clusters.
    bool AnyClusterUsed(std::uint64_t first, std::uint64_t count);

    // What could not be read so far, in bytes from the volume's start.
    const UnreadableRanges& Errors() const { return errors_; }
    // Damage to the volume's own structures that the open worked around ("the $MFT record
    // has no usable data attribute, so ..."); empty when there was none.
    const std::string& Damage() const { return damage_; }
    // A stop asked for through the token ends the retries of a failing read (ReadCarefully):
    // what was not tried then is zero and counts as unreadable for the one read, not in Errors().
    void SetStopToken(std::stop_token stop) { stop_ = std::move(stop); }

    // The live record query: record n when it is in use and carries the "FILE" signature.
    bool LiveRecord(std::uint32_t n, std::vector<std::byte>& out) override;
    // An extension record of the owner: its base reference names the owner's record and
    // sequence number. A live owner's extensions are in use; a deleted owner's were freed
    // with it and still hold its later attributes, so they are read although free, naming
    // the sequence number the owner had before it was freed.
    bool ExtensionRecord(std::uint32_t n, std::uint64_t owner, std::vector<std::byte>& out,
                         bool* torn = nullptr) override;
    bool NonResidentList(const Attribute& list, std::vector<std::byte>& out) override;

private:
    NTFSVolume() = default;
    bool Load(std::string& error);
    // Notes the part of the volume past the source's end as unreadable.
    void NoteMissingEnd();
    const std::vector<std::byte>* BitmapChunk(std::size_t index);

    // What the open read: set by Load and never changed after it, so readers share it.
    std::shared_ptr<SectorSource> source_;
    std::uint32_t bytesPerSector_ = 0;
    std::uint32_t clusterSize_ = 0;
    std::uint32_t recordSize_ = 0;
    std::uint64_t totalClusters_ = 0;
    std::uint64_t recordCount_ = 0;
    std::shared_ptr<const std::vector<Run>> mftRuns_;
    std::shared_ptr<const std::vector<std::byte>> mftBitmap_;
    std::shared_ptr<const std::vector<Run>> clusterBitmapRuns_;
    std::uint64_t clusterBitmapBytes_ = 0;
    std::string damage_;

    // The reader's own. Pieces of the cluster bitmap read so far, by index; only those asked
    // for are held.
    std::map<std::size_t, std::unique_ptr<std::vector<std::byte>>> bitmapChunks_;
    UnreadableRanges errors_;
    std::stop_token stop_;
};

} // namespace quendel::ntfs
