#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "disk/careful_read.h"
#include "disk/sector_source.h"
#include "exfat/exfat_boot.h"
#include "exfat/exfat_entries.h"
#include "results/file_info.h"
#include "util/result.h"

namespace quendel::exfat {

// Reader of one exFAT volume: its boot region, FAT, allocation bitmap and clusters. Byte 0 of
// the source is the volume's first byte. Every value taken from the volume is checked before it
// is used. Reads never give up at a bad sector: what cannot be read is zero and lands in
// Errors(); a FAT entry that cannot be read is unknown, and a cluster whose bitmap bit cannot be
// read counts as in use.
class ExfatVolume {
public:
    // Opens the volume from its main boot region, or from the backup region (sector 12) when the
    // main one is damaged. Fails when neither gives a sound exFAT geometry.
    static Result<std::unique_ptr<ExfatVolume>> Open(std::shared_ptr<SectorSource> source);

    // A reader of its own over the same bytes for another thread: the geometry, the label and
    // the allocation bitmap as this one's open read them (the bitmap is shared; it never changes
    // after the open), its own FAT cache, errors and stop token. It reads nothing.
    std::unique_ptr<ExfatVolume> Reader() const;
    // A stop asked for through the token ends the retries of a failing read.
    void SetStopToken(std::stop_token stop) { stop_ = std::move(stop); }

    const Geometry& Layout() const { return geometry_; }
    // The main boot region failed its checks and the backup was used; damage() says why.
    bool UsedBackupBootRegion() const { return usedBackup_; }
    // What was found wrong while opening (a damaged main boot region, a missing bitmap...).
    const std::vector<std::string>& Damage() const { return damage_; }
    const std::string& Label() const { return label_; }

    // Reads bytes of the volume; returns how many could not be read (they are zero).
    std::uint64_t ReadVolume(std::uint64_t offset, std::span<std::byte> buffer);

    // The FAT entry of a cluster; nothing when it cannot be read or lies outside the FAT.
    std::optional<std::uint32_t> FatEntry(std::uint32_t cluster);
    // Whether the allocation bitmap marks the cluster in use (or cannot tell).
    bool Allocated(std::uint32_t cluster) const;
    // Whether any of count clusters from first is in use.
    bool AnyAllocated(std::uint32_t first, std::uint64_t count) const;

    enum class ChainEnd : std::uint8_t { Mark, Outside, Unknown, Loop, Limit };
    struct Chain {
        std::vector<std::uint32_t> clusters;
        ChainEnd end = ChainEnd::Mark;
    };
    // The clusters of a chain from its first, at most maxClusters.
    Chain FollowChain(std::uint32_t first, std::size_t maxClusters);

    // The clusters a file's data lies in, as far as the volume says: consecutive from the
    // first when the set says there is no chain (or a deleted file's chain is gone), else along
    // its FAT chain. Holds at most enough clusters for the data length.
    struct Placement {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> runs; // first cluster, count
        bool chainAssumed = false; // a chain was expected and is gone: taken as consecutive
        bool pastEnd = false;      // the clusters would run past the volume's end
        bool chainShort = false;   // a live chain ended before the data did
    };
    Placement Place(const EntrySet& set);

    // A deleted file's chance of recovery: good when none of its clusters is in use, with the
    // same reasons FAT and NTFS give.
    Judgement Judge(const EntrySet& set);

    // The bytes of clusters, in the order given; unreadable (when given) counts the bytes that
    // could not be read.
    std::vector<std::byte> ReadClusters(std::span<const std::uint32_t> clusters, std::uint64_t* unreadable = nullptr);

    const UnreadableRanges& Errors() const { return errors_; }
    UnreadableRanges& Errors() { return errors_; }

private:
    ExfatVolume() = default;
    void LoadRootEntries();
    void LoadBitmap(std::uint32_t firstCluster, std::uint64_t length);

    struct FatPiece {
        std::size_t index = 0;
        std::vector<std::byte> bytes;
        std::vector<ByteRange> unknown;
    };
    const FatPiece* Piece(std::size_t index);

    std::shared_ptr<SectorSource> source_;
    Geometry geometry_;
    bool usedBackup_ = false;
    std::vector<std::string> damage_;
    std::string label_;
    // One bit per cluster, for the clusters of the heap the source holds; bits that could not
    // be read are set. Clusters past it count as in use.
    std::shared_ptr<const std::vector<std::uint8_t>> bitmap_ = std::make_shared<const std::vector<std::uint8_t>>();
    std::deque<FatPiece> pieces_;
    UnreadableRanges errors_;
    std::stop_token stop_;
};

} // namespace quendel::exfat
