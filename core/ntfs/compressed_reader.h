#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "disk/careful_read.h"
#include "ntfs/ntfs_record.h"

namespace quendel::ntfs {

class NTFSVolume;

// Reads the value of an LZNT1-compressed non-resident attribute as a byte stream. The value
// is cut into compression units of 2^CU clusters, from VCN 0; how the runs map a unit's
// clusters tells how it is stored:
//   - no cluster mapped, all sparse: a hole, zeros;
//   - all 2^CU clusters mapped: the data as is;
//   - mapped clusters, then sparse ones or the end of the runs: the mapped clusters hold the
//     unit's LZNT1 chunks, decoded to the unit's size (a short result is followed by zeros).
//     The last unit of a value is often one like this without sparse clusters: ntfs-3g
//     allocates it only up to the data's last cluster, chunks stored as is included.
// A unit whose stored clusters cannot be read, whose chunks cannot be decoded, whose first
// cluster is not mapped while later ones are, or whose clusters within the data are not in
// the runs at all, reads as zeros and is reported damaged; in a unit stored as is only the
// bytes that could not be read are. Bytes past the initialized size read as zeros (neither
// damaged nor holes).
//
// A compressed unit is decoded once and kept until another one is asked for, so a caller
// that reads a value piece by piece, in any piece size, decodes each unit once.
class CompressedReader {
public:
    // runs: the value's runs from VCN 0 (CollectDataRuns), unitShift: the attribute's
    // compression unit. Units over 1 MiB, or a shift of 0, are not decoded: every unit that
    // is not a hole is damaged.
    CompressedReader(NTFSVolume& volume, std::vector<Run> runs, unsigned unitShift, std::uint64_t dataSize,
                     std::uint64_t initializedSize);
    // The sizes and compression unit from the attribute (the first extent of the value).
    CompressedReader(NTFSVolume& volume, const Attribute& first, std::vector<Run> runs);

    std::uint64_t UnitBytes() const { return unitBytes_; }
    bool Usable() const { return usable_; }

    // What a read met, as ranges of its buffer (offset 0 = the buffer's first byte), in
    // order, neighbours joined.
    struct Report {
        std::vector<ByteRange> damaged; // written as zeros: unreadable, unmapped or not decodable
        std::vector<ByteRange> holes;   // whole sparse units (or their part in the buffer)
    };

    // Fills buffer with the value's bytes from offset (past the data size: zeros). True when
    // nothing was damaged. report, when given, is cleared and filled.
    bool Read(std::uint64_t offset, std::span<std::byte> buffer, Report* report = nullptr);

private:
    enum class Storage { Hole, Stored, Compressed, Damaged };
    struct Layout {
        Storage storage = Storage::Damaged;
        std::uint64_t storedClusters = 0; // compressed: the mapped clusters at the unit's start
    };
    Layout Classify(std::uint64_t unit) const;
    // Decodes the unit into decoded_ unless it is there already; false when it is damaged.
    bool DecodeUnit(std::uint64_t unit, std::uint64_t storedClusters);

    NTFSVolume& volume_;
    std::vector<Run> runs_;
    std::uint64_t clusterSize_ = 0;
    unsigned unitShift_ = 0;
    std::uint64_t unitBytes_ = 0;
    bool usable_ = false;
    std::uint64_t dataSize_ = 0;
    std::uint64_t initializedSize_ = 0;
    std::uint64_t dataClusters_ = 0; // clusters the data size reaches into

    // The last unit decoded.
    bool cached_ = false;
    std::uint64_t cachedUnit_ = 0;
    bool cachedGood_ = false;
    std::vector<std::byte> decoded_;
    std::vector<std::byte> stored_;
};

} // namespace quendel::ntfs
