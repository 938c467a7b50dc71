#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ntfs/ntfs_volume.h"
#include "results/scan_batch.h"
#include "util/worker_control.h"

namespace quendel {

// What an NTFS scan met besides entries.
struct NtfsScanStats {
    std::uint64_t skippedRecords = 0; // records in sectors that could not be read
};

// The NTFS scan: walks the master file table from record 0 to the last, reading it in large
// sequential pieces, and hands every named record to the results model by its parent's
// record number, once for each of its names, and each of its named data streams beside it
// as an entry of its own ("NAME:STREAM"). Deleted files are judged against the volume's
// cluster bitmap. A record in a sector that cannot be read is skipped; the scan goes on.
//
// A stop ends the scan after some record. The folders it leaves unread that it can name are
// those its entries named as their parent whose own records lie past that one: the results
// model shows them only as placeholders, and they are handed over as not read. A folder whose
// record was read is not marked although later records may still hold entries of it: which
// folders those are is not known before the records are read, and the stopped scan's report
// says that its results are partial.
class TNTFSSearch {
public:
    TNTFSSearch(ntfs::NTFSVolume& volume, ScanSink& sink, WorkerControl& control);

    // Runs the whole scan on the calling thread. True when it ran to the end, false when a
    // stop was requested (every entry found until then has been delivered).
    bool Execute();

    // The recovery probability of deleted record `number` (fixups applied) and why: good when
    // its data is resident or every cluster of its unnamed $DATA (or of its named stream
    // `stream`), in every extent its attribute list names, is free; bad otherwise (also when it has no $DATA, a run list is
    // damaged, an extent cannot be read or lies in a record that now belongs to another file,
    // the runs leave a gap or reach past the volume, or they cannot hold the data size).
    // Costs a bitmap word per 64 clusters of its runs, never more than the volume holds.
    // finder: one built for the record over the volume, to share what it has read; without
    // it, the judge makes its own.
    static Judgement JudgeRecord(ntfs::NTFSVolume& volume, std::uint32_t number, ByteView record,
                                 std::span<const std::uint16_t> stream = {}, ntfs::AttributeFinder* finder = nullptr);

    // Whether an extension record that the record's attribute list names is now another
    // file's: it carries the record signature but its base reference names another record,
    // or this one with a sequence number of another file.
    static bool ExtensionRecordReused(ntfs::NTFSVolume& volume, std::uint32_t number, ByteView record);

    const NtfsScanStats& Stats() const { return stats_; }

private:
    void ScanRecord(std::uint32_t number, std::span<std::byte> record);
    // Sorts the parents named ahead and drops the repeats and those reached by lastRead.
    void ForgetReached(std::uint64_t lastRead);
    // Hands over the parents named ahead of the record the scan stopped after.
    void HandOverNotRead(std::uint64_t lastRead);

    ntfs::NTFSVolume& volume_;
    WorkerControl& control_;
    ScanBatcher batcher_;
    ntfs::RecordInfo info_;
    NtfsScanStats stats_;
    std::vector<std::uint32_t> namedAhead_; // parents named before their records were reached
    std::size_t keptAhead_ = 0;             // namedAhead_'s size when last sorted
};

} // namespace quendel
