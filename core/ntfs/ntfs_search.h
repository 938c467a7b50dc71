#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ntfs/cluster_claims.h"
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
// as an entry of its own ("NAME:STREAM"). Deleted files and their streams are judged against
// the volume's cluster bitmap and against each other's runs: when judging is on at its start,
// the scan first reads the MFT's pieces that hold free records once for the clusters the
// deleted files and their streams claim. A record in a sector that cannot be read is skipped;
// the scan goes on.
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
    // stop was requested (every entry found until then has been delivered; a stop during the
    // read for the claims ends the scan before it lists anything).
    bool Execute();

    // The recovery probability of deleted record `number` (fixups applied) and why: good when
    // its data is resident or every cluster of its unnamed $DATA (or of its named stream
    // `stream`), in every extent its attribute list names, is free; bad otherwise (also when
    // it has no $DATA, a run list is damaged, an extent cannot be read or lies in a record
    // that now belongs to another file, the runs leave a gap or reach past the volume, or they
    // cannot hold the data size).
    // torn: the record's update sequence showed a torn write (ApplyFixups); such a record, or
    // one whose extension record holding the runs judged is torn, is bad whatever its clusters
    // say: its last sectors may hold another write's bytes. Runs that map a cluster twice, or
    // (with claims) a cluster that the claims hold as shared with another deleted file or
    // stream, are bad too: those clusters hold one file's bytes at most, and a file that maps
    // them over and over would come out far larger than what the volume holds of it.
    // Costs a bitmap word per 64 clusters of its runs, never more than the volume holds.
    // finder: one built for the record over the volume, to share what it has read; without
    // it, the judge makes its own.
    static Judgement JudgeRecord(ntfs::NTFSVolume& volume, std::uint32_t number, ByteView record,
                                 std::span<const std::uint16_t> stream = {}, ntfs::AttributeFinder* finder = nullptr,
                                 bool torn = false, const ntfs::ClusterClaims* claims = nullptr);

    // The clusters a file's runs hold up to its last VCN (sparse runs aside, cut at the
    // volume's end), as ordered ranges that neither overlap nor touch; repeated tells whether
    // the runs map some cluster more than once.
    struct ClusterRange {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
    };
    static std::vector<ClusterRange> HeldClusters(const ntfs::NTFSVolume& volume, const ntfs::DataRuns& data,
                                                  bool& repeated);

    // Claims in claims the clusters of every deleted file of the volume (a record the MFT
    // bitmap marks free, a base record without the in-use flag), its own data (not a
    // folder's) and each of its named streams, that its own judgement finds Good: one whose
    // clusters are in use again, or whose runs are damaged, says nothing about the others'.
    // One read of the MFT pieces that hold a free record. False when a stop was requested
    // first.
    static bool ClaimDeletedClusters(ntfs::NTFSVolume& volume, ntfs::ClusterClaims& claims, WorkerControl& control);

    // Whether an extension record that the record's attribute list names is now another
    // file's: it carries the record signature but its base reference names another record,
    // or this one with a sequence number of another file.
    static bool ExtensionRecordReused(ntfs::NTFSVolume& volume, std::uint32_t number, ByteView record);

    const NtfsScanStats& Stats() const { return stats_; }

private:
    void ScanRecord(std::uint32_t number, std::span<std::byte> record);
    // JudgeRecord's work; held (when given) gets the clusters of runs judged Good by them.
    static Judgement Judge(ntfs::NTFSVolume& volume, std::uint32_t number, ByteView record,
                           std::span<const std::uint16_t> stream, ntfs::AttributeFinder& finder, bool torn,
                           const ntfs::ClusterClaims* claims, std::vector<ClusterRange>* held);
    // Sorts the parents named ahead and drops the repeats and those reached by lastRead.
    void ForgetReached(std::uint64_t lastRead);
    // Hands over the parents named ahead of the record the scan stopped after.
    void HandOverNotRead(std::uint64_t lastRead);

    ntfs::NTFSVolume& volume_;
    WorkerControl& control_;
    // The clusters the volume's deleted files and streams claim, when the scan judges from its start.
    std::unique_ptr<ntfs::ClusterClaims> claims_;
    ScanBatcher batcher_;
    ntfs::RecordInfo info_;
    NtfsScanStats stats_;
    std::vector<std::uint32_t> namedAhead_; // parents named before their records were reached
    std::size_t keptAhead_ = 0;             // namedAhead_'s size when last sorted
};

} // namespace quendel
