#pragma once

// One opened volume, whatever its file system: what the scan walks, and what recovery, the
// preview, Check Content, Why Bad?, Properties and info read through. Each file system is one
// implementation of it in its own folder (core/fat, core/ntfs), opened by the recogniser
// (open_volume.h); nothing outside them asks which file system a volume holds to decide how to
// read it.

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "disk/careful_read.h"
#include "disk/recognize.h"
#include "disk/sector_source.h"
#include "results/file_info.h"
#include "results/results_model.h"
#include "results/scan_batch.h"
#include "util/datetime.h"
#include "util/worker_control.h"
#include "volume/data_sink.h"

namespace quendel {

struct EntryProperties;
struct Explanation;

// What a walk of a volume's entries met besides the entries, for the scan's report.
struct WalkReport {
    bool finished = false; // it ran to the end; false when a stop ended it or it could not start
    std::string error;     // why it could not start (the root cannot be read); the scan failed then

    std::uint64_t skippedRecords = 0; // records in sectors that could not be read
    std::string volumeDamage;         // damage to the volume's own structures that the open worked around
    std::uint64_t loops = 0;          // directory chains that looped or crossed others
    std::uint64_t cutChains = 0;      // directory chains cut by damage
};

// The data of one entry of a scan, found again on the volume: where its bytes lie and what its
// directory entry or record keeps beside them. It reads through the volume that located it,
// which must outlive it.
class EntryData {
public:
    virtual ~EntryData() = default;

    // Copies the entry's bytes into the sink, from its start as far as the sink wants them:
    // sets the sink's claim and length, says in it what is damaged, and gives holes and what
    // cannot be read as zeros. Progress and stops go by the control.
    virtual void Copy(DataSink& sink, std::span<std::byte> buffer, WorkerControl& control) = 0;

    // The accessed time the volume keeps for the entry, as a recovery sets it on what it
    // writes; empty when it keeps none that can be vouched for as this entry's.
    virtual FileTime Accessed() = 0;
};

// What looking for an entry's data found.
struct LocatedData {
    enum class Outcome : std::uint8_t {
        Found,    // data holds the entry's bytes
        Empty,    // a live file that keeps no data of its own (NTFS: $Extend's $Quota, $ObjId and
                  // $Reparse keep theirs in indexes): a recovery writes it empty, as the scan
                  // lists it; a read of its bytes finds none (why says so). data has its times.
        Gone,     // the volume no longer holds the entry the scan saw (its record now holds
                  // another file, or no data): a recovery skips it
        Unplaced, // the entry is there, but none of its bytes can be placed on the volume: a
                  // recovery writes nothing of it
    };
    Outcome outcome = Outcome::Gone;
    std::unique_ptr<EntryData> data; // Found and Empty
    std::string why;                 // all but Found: "its record now holds another file"
};

// One volume opened from its bytes (byte 0 is its boot sector). A volume is used by one thread
// at a time: a worker on another thread (a recovery, an on-demand read) takes a Reader() of
// its own.
class Volume {
public:
    virtual ~Volume() = default;
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // The file system it was opened as.
    virtual FileSystemType FileSystem() const = 0;
    // The identities the entries' parent ids come from, for the results' index: the MFT's
    // record numbers on NTFS; 0 where folders are placed by the walk.
    virtual std::uint32_t IdSpace() const = 0;
    // The bytes it is read from (byte 0 is its boot sector).
    const std::shared_ptr<SectorSource>& Bytes() const { return bytes_; }

    // A volume of the same file system over the same bytes, with what was read when this one
    // was opened (the geometry, the tables that never change after the open) and nothing of
    // what this one read or cached since. It reads nothing, and may be taken while another
    // thread uses this volume.
    virtual std::unique_ptr<Volume> Reader() const = 0;

    // What could not be read so far, in bytes from the volume's start.
    virtual const UnreadableRanges& Errors() const = 0;
    // A stop asked for through the token ends the retries of a failing read, which on a
    // failing disk take seconds each.
    virtual void SetStopToken(std::stop_token stop) = 0;

    // Walks the volume's entries into the sink, live and deleted, judging deleted files while
    // the control says so; stops and pauses as it says. Ends the retries of failing reads on
    // a stop.
    virtual WalkReport Scan(ScanSink& sink, WorkerControl& control) = 0;

    // Finds the data of an entry of a scan of this volume again, as the volume holds it now.
    // The control can stop a look that takes long (FAT: the live files a deleted file may
    // have been stored around).
    virtual LocatedData Locate(const TFileInfo& entry, WorkerControl& control) = 0;
    // The accessed time the volume keeps for a folder of the scan, as Locate's data gives a
    // file's; empty when none.
    virtual FileTime FolderAccessed(const TDirNode& folder) = 0;

    // Judges a deleted entry again, counts its clusters in use again and, with findOwner, looks
    // for the live file that holds the first of them (see ExplainEntry).
    virtual Explanation Explain(const TFileInfo& entry, WorkerControl& control, bool findOwner) = 0;
    // Which live file holds the cluster: owner and ownerPath of the result.
    virtual Explanation FindOwner(std::uint64_t cluster, WorkerControl& control) = 0;

    // Reads what the volume keeps of the entry (its record, or its directory entry in its
    // parent folder) and its runs into entry, which holds what the scan saw of it; says in
    // entry.error why what it keeps cannot be read.
    virtual void ReadProperties(EntryProperties& entry, WorkerControl& control) = 0;

protected:
    explicit Volume(std::shared_ptr<SectorSource> bytes) : bytes_(std::move(bytes)) {}

private:
    std::shared_ptr<SectorSource> bytes_;
};

// What a recovery, or any on-demand read of a scan's entries, reads: the volume the scan
// opened, and the device or image file it lies on. Each user takes a Reader() of its own.
struct RecoverySource {
    std::shared_ptr<const Volume> volume;
    std::string path;
};

} // namespace quendel
