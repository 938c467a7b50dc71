#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "disk/careful_read.h"
#include "disk/sector_source.h"
#include "results/file_info.h"
#include "util/bytes.h"
#include "util/datetime.h"
#include "util/worker_control.h"

namespace quendel {

class FatLiveFiles;

// Reader of one FAT12, FAT16 or FAT32 volume: boot-sector geometry, FAT entries, clusters
// and cluster chains. Sector numbers given to it are volume-relative, in units of the
// volume's own bytes per sector. Every value taken from the volume is checked before use;
// a boot sector with impossible geometry is refused when the reader is created.
//
// Reads never give up at a bad sector: what cannot be read is zero and lands in Errors().
// A FAT sector that cannot be read is taken from the next copy of the FAT; an entry that no
// copy holds is unknown.
class TFAT32 {
public:
    enum FATKind : std::uint8_t { FAT12 = 0, FAT16 = 1, FAT32 = 2 };

    // Opens the volume whose boot sector lies at byte `startOffset` of the source. Returns
    // null with a message in error when the boot sector cannot be read or its geometry is
    // not that of a FAT volume.
    static std::unique_ptr<TFAT32> Create(std::shared_ptr<SectorSource> source, std::uint64_t startOffset,
                                          std::string& error);
    static std::unique_ptr<TFAT32> Create(const std::string& path, std::uint64_t startOffset, std::string& error);
    ~TFAT32();

    // A reader of its own over the same volume, for another thread: its geometry is taken from
    // the boot sector this one read, nothing of what this one read since is shared (the FAT's
    // pieces, the live files, the errors, the stop token). Reads nothing; safe while another
    // thread uses this reader, whose geometry never changes after Create.
    std::unique_ptr<TFAT32> Reader() const;

    // Reads count sectors at a volume-relative sector. True on failure (some bytes could not
    // be read and are zero, or the sectors lie outside what can be addressed).
    bool ReadSectors(std::uint32_t count, std::span<std::byte> buffer, std::uint64_t sector);

    // The entry of a cluster in the FAT; nothing when no copy of the FAT holds it readable
    // or it lies outside the FAT.
    std::optional<std::uint32_t> ReadFATEntry(std::uint32_t cluster);
    // The entry, with an unknown one read as an end-of-chain mark (which also counts as in use).
    std::uint32_t GetFATEntry(std::uint32_t cluster);

    // Whether any of count clusters from first is in use (or unknown) in the FAT. Costs the
    // FAT pieces it reads and a word of a bitmap per 64 clusters.
    bool AnyClusterUsed(std::uint32_t first, std::uint32_t count);

    // One cluster's bytes; failed is set when the cluster does not exist on the volume or
    // could not be read whole (the unreadable bytes are zero).
    std::vector<std::byte> ReadCluster(std::uint32_t cluster, bool& failed);

    // How a walk along a chain ended.
    enum class ChainEnd : std::uint8_t {
        Mark,       // an end-of-chain mark, a free or reserved value
        Outside,    // a cluster number past the volume
        Unknown,    // an entry no copy of the FAT holds
        Loop,       // a cluster the chain had passed already
        Limit,      // the caller's bound on clusters, or a cluster the caller refused
    };
    struct Chain {
        std::vector<std::uint32_t> clusters;
        ChainEnd end = ChainEnd::Mark;
    };
    // The clusters of a chain, in order: at most maxClusters, and only while admit (when
    // given) accepts the next cluster.
    Chain FollowChain(std::uint32_t firstCluster, std::size_t maxClusters,
                      const std::function<bool(std::uint32_t)>& admit = {});

    // The bytes of the chain's clusters, read in runs of consecutive clusters; a cluster that
    // cannot be read is zero (a gap in the data, not its end). unreadable (when given)
    // receives the number of bytes that could not be read.
    std::vector<std::byte> ReadClusters(std::span<const std::uint32_t> clusters, std::uint64_t* unreadable = nullptr);

    // Reads bytes of the volume; returns how many of them could not be read (they are zero).
    std::uint64_t ReadVolume(std::uint64_t offset, std::span<std::byte> buffer);

    // Every cluster of a chain, in order, stopping as FollowChain does or at maxBytes.
    std::vector<std::byte> ReadClusterChain(std::uint32_t firstCluster, std::size_t maxBytes = SIZE_MAX);

    // Where a deleted file's bytes lie, and its chance of recovery. Its chain is gone, so its
    // clusters are taken as consecutive from its first, as many as its size needs: good when
    // all of them are free. Where some of them are in use by live files that are older than
    // the deleted one, the system that wrote it stepped over those files' clusters: it lies in
    // the free clusters from its first on, and is good (stored around an older file) when the
    // first is free and every cluster in use on the way belongs to such a file. Otherwise it is
    // bad, and so when its clusters would run past the volume's end or it names no first
    // cluster. A zero-length file is good.
    //
    // "Older" is told by the entries' stamps, in the two-second steps both keep: the live file
    // was created before the deleted one (strictly: a tie could have come after), and last
    // written no later than the deleted one's creation, so its chain was there, whole, before
    // the deleted file took a cluster; a live file that grew later could have grown into the
    // deleted file's clusters. A stamp that is missing tells nothing, and neither does a
    // folder (written to as it grows, its stamps do not say when) or a cluster no live file
    // holds. Finding the live files walks the live tree once per reader, the first time a
    // deleted file needs it; control (when given) can pause or stop that walk, and a file
    // judged while it is stopped keeps the consecutive rule.
    struct DeletedPlacement {
        Judgement judgement;
        // When stored around older files: the runs of clusters (first, count) it is read from,
        // in order; empty when it is taken as consecutive from its first cluster.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> around;
        std::uint32_t olderCluster = 0; // then the first cluster in use that it steps over
    };
    DeletedPlacement PlaceDeletedFile(std::uint32_t first, std::uint32_t size, FileTime created,
                                      WorkerControl* control = nullptr);
    // The judgement alone, for a directory entry and for a file of size bytes from cluster first.
    Judgement GetCondition(ByteView entry, WorkerControl* control = nullptr);
    Judgement JudgeClusters(std::uint32_t first, std::uint32_t size, FileTime created = {},
                            WorkerControl* control = nullptr);

    // Whether a value read from the FAT ends a chain for this volume's type.
    bool IsEndOfChain(std::uint32_t value) const;

    FATKind FATType() const { return fatType_; }
    std::span<const std::byte, kBootSectorSize> BootSector() const { return bootSector_; }
    std::uint32_t BytesPerSector() const { return bytesPerSector_; }
    std::uint32_t SectorsPerCluster() const { return sectorsPerCluster_; }
    std::uint32_t ClusterSize() const { return bytesPerSector_ * sectorsPerCluster_; }
    std::uint32_t ReservedSectors() const { return reservedSectors_; }
    std::uint32_t NumberOfFATs() const { return numberOfFATs_; }
    std::uint32_t RootEntries() const { return rootEntries_; }
    std::uint32_t SectorsPerFAT() const { return sectorsPerFAT_; }
    std::uint32_t RootCluster() const { return rootCluster_; }
    std::uint32_t FirstFATSector() const { return reservedSectors_; }
    std::uint64_t RootDirectorySector() const { return rootDirectorySector_; }
    std::uint64_t FirstDataSector() const { return firstDataSector_; }
    std::uint64_t TotalSectors() const { return totalSectors_; }
    // Number of data clusters; valid cluster numbers run from 2 to MaxCluster().
    std::uint32_t ClusterCount() const { return clusterCount_; }
    std::uint32_t MaxCluster() const { return clusterCount_ + 1; }
    bool IsValidCluster(std::uint32_t cluster) const { return cluster >= 2 && cluster <= MaxCluster(); }
    std::uint64_t StartOffset() const { return startOffset_; }
    // Byte offset of a data cluster from the volume's start.
    std::uint64_t ClusterOffset(std::uint32_t cluster) const;

    // What could not be read so far, in bytes from the volume's start.
    const UnreadableRanges& Errors() const { return errors_; }
    UnreadableRanges& Errors() { return errors_; }
    // A stop asked for through the token ends the retries of a failing read (ReadCarefully):
    // what was not tried then is zero and counts as unreadable for the one read (a FAT entry
    // there is unknown), not in Errors().
    void SetStopToken(std::stop_token stop) { stop_ = std::move(stop); }

private:
    TFAT32();
    bool Decode(std::string& error);
    // The runs of a deleted file stored around older live files; nothing when it is not.
    std::optional<DeletedPlacement> AroundOlderFiles(std::uint32_t first, std::uint64_t clusters, FileTime created,
                                                     WorkerControl* control);

    // The first FAT, read in large pieces on demand and kept (up to a bound). A piece knows
    // which of its bytes no copy of the FAT could give, and which of its entries are in use.
    struct Chunk {
        std::vector<std::byte> bytes;
        std::vector<ByteRange> unknown; // piece-relative, in order
        std::vector<std::uint64_t> used; // one bit per entry of the piece, made when first asked
        bool Unknown(std::size_t begin, std::size_t end) const;
    };
    Chunk* FATChunk(std::size_t index);
    void BuildUsedBits(Chunk& chunk);
    bool FATByte(std::uint64_t offset, std::uint8_t& value);

    std::shared_ptr<SectorSource> source_; // byte 0 is the boot sector
    std::uint64_t startOffset_ = 0;
    std::array<std::byte, kBootSectorSize> bootSector_{};
    FATKind fatType_ = FAT12;
    std::uint32_t bytesPerSector_ = 0;
    std::uint32_t sectorsPerCluster_ = 0;
    std::uint32_t reservedSectors_ = 0;
    std::uint32_t numberOfFATs_ = 0;
    std::uint32_t rootEntries_ = 0;
    std::uint32_t sectorsPerFAT_ = 0;
    std::uint32_t rootCluster_ = 0;
    std::uint64_t rootDirectorySector_ = 0;
    std::uint64_t firstDataSector_ = 0;
    std::uint64_t totalSectors_ = 0;
    std::uint32_t clusterCount_ = 0;
    std::uint64_t fatBytes_ = 0;

    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::deque<std::size_t> loadedChunks_;
    std::vector<bool> visited_; // clusters of the chain being followed
    UnreadableRanges errors_;
    std::unique_ptr<FatLiveFiles> liveFiles_; // made when a deleted file first needs it
    std::stop_token stop_;
};

} // namespace quendel
