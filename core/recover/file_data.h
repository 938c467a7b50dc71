#pragma once

// How a found file's bytes come out of the volume: the clusters a FAT file is read from, the
// runs of an NTFS $DATA value, resident values, holes and compressed units. Recovery writes
// them into a file, the entry reader keeps the first of them in memory; both read through
// these functions, so both see the same bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "results/file_info.h"
#include "util/bytes.h"
#include "util/worker_control.h"

namespace quendel {

class TFAT32;
namespace ntfs {
class Attribute;
class AttributeFinder;
struct DataRuns;
struct Run;
class NTFSVolume;
} // namespace ntfs

// Where a file's bytes go, in order from its start.
class DataSink {
public:
    enum class Cut : std::uint8_t { None, NoData, Stopped, WriteError, OutputFull };

    virtual ~DataSink() = default;

    // Appends bytes; false once nothing more can go in.
    virtual bool Put(std::span<const std::byte> bytes) = 0;
    // n bytes of zeros, not read from anywhere (holes, unmapped parts).
    virtual void Skip(std::uint64_t n) = 0;
    // The offset up to which bytes are wanted: the length, or less when only the start is.
    virtual std::uint64_t Wanted() const { return length; }

    void Damaged(std::string why)
    {
        if (damage.empty())
            damage = std::move(why);
    }

    std::uint64_t claimed = 0; // the size its entry gives
    std::uint64_t length = 0;  // the bytes it gets: the claim, bounded by what the volume holds
    std::uint64_t end = 0;     // its length so far, holes included
    std::string damage;        // why it is damaged (the first reason); empty when whole
    std::uint64_t unreadable = 0; // bytes the volume could not give (or could not be decompressed): zeros there
    Cut cut = Cut::None;
    bool showProgress = true;  // the copy sets the worker's progress through the file
    // How the damage texts say what became of the bytes: "parts could not be read and were
    // written as zeros (8192 bytes written)".
    std::string_view zerosText = "written as zeros";
    std::string_view keptText = "written";
};

// The runs of consecutive clusters a FAT file is read from, and the bytes they give it.
struct FatPlan {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs; // first cluster, count
    std::uint64_t length = 0;
    std::string damage; // why the volume holds less than the entry claims
};

// The clusters a FAT file's bytes are copied from, bounded by what the volume holds: a live
// file's along its chain; a deleted file's where TFAT32::PlaceDeletedFile puts them, around
// older files or else consecutive from its first. control (when given) can stop the look for
// those older files.
FatPlan PlanFATFile(TFAT32& fat, const TFileInfo& file, WorkerControl* control = nullptr);
void CopyFATFile(TFAT32& fat, const FatPlan& plan, DataSink& sink, std::span<std::byte> buffer, WorkerControl& control);

// Why ScannedNTFSData found nothing when the record is the file's but has no $DATA.
inline constexpr std::string_view kNoDataAttribute = "it holds no data";

// The $DATA of the file the scan saw, looked up in its record as the volume holds it now:
// the record must still carry the file's name and, for a named stream's entry, the stream
// (whose UTF-16 name goes into stream; it stays empty for the file's own data). record and
// finder hold what the data needs (finder built for file.Id over the volume). Empty with why
// set when there is none.
ntfs::Attribute ScannedNTFSData(ntfs::NTFSVolume& volume, const TFileInfo& file, std::vector<std::byte>& record,
                                ntfs::AttributeFinder& finder, std::vector<std::uint16_t>& stream, std::string& why);
// An NTFS value: resident, over its runs (sparse runs, unmapped parts and bytes past the
// initialized size as zeros), or compressed (decompressed).
void CopyNTFSData(ntfs::NTFSVolume& volume, const ntfs::DataRuns& extents, DataSink& sink, std::span<std::byte> buffer,
                  WorkerControl& control);

} // namespace quendel
