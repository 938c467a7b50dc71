// Times a plain scan of a volume (into the results, judging deleted files as the programs do)
// and the explanation of one deleted file whose clusters are in use again, owner look-up
// included, and prints both and their ratio.
//
// Usage: quendel_owner_bench IMAGE [RUNS] [ID]
//   ID: the record number (NTFS) or first cluster (FAT) of the deleted file to explain;
//       default: the first deleted file the scan judged "clusters in use again".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ntfs/ntfs_volume_impl.h"
#include "results/results_model.h"
#include "results/scan_batch.h"
#include "volume/explanation.h"
#include "scan/scan_job.h"

using namespace quendel;

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE [RUNS] [ID]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // 0: any; record 0 ($MFT) and cluster 0 are never a deleted file's.
    const auto wanted = argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 0u;

    double scanTotal = 0;
    std::optional<TFileInfo> chosen;
    RecoverySource source;
    std::vector<TFileInfo> reusedFiles;
    // Run 0 warms the page cache and picks the file; runs 1.. are timed.
    for (int r = 0; r <= runs; ++r) {
        ScanJob::Failure failure;
        ScanJob::Target target;
        target.path = argv[1];
        const auto job = ScanJob::Open(target, failure);
        if (!job) {
            std::fprintf(stderr, "%s\n", failure.message.c_str());
            return 1;
        }
        ResultsModel model;
        model.DeclareIdSpace(job->IdSpace());
        ModelFeeder feeder(model);
        WorkerControl control;
        const auto start = std::chrono::steady_clock::now();
        job->Run(feeder, control);
        if (r != 0)
            scanTotal += Seconds(std::chrono::steady_clock::now() - start);
        if (r != 0)
            continue;
        source = job->ForRecovery();
        model.ForEachNode([&](FolderHandle folder) {
            for (FileHandle file = model.FirstFile(folder); file != kNoFile; file = model.NextFile(file)) {
                const FileEntry entry = model.FileData(file);
                if (!entry.Deleted || entry.Reason != kReasonClustersReused)
                    continue;
                reusedFiles.push_back(entry.ToFileInfo());
                if (!chosen && (wanted == 0 || entry.Id == wanted))
                    chosen = entry.ToFileInfo();
            }
        });
    }
    if (!chosen) {
        std::fprintf(stderr, "no deleted file with reused clusters%s\n", wanted != 0 ? " has that id" : "");
        return 1;
    }

    double explainTotal = 0;
    Explanation why;
    for (int r = 0; r < runs; ++r) {
        WorkerControl control;
        const auto start = std::chrono::steady_clock::now();
        why = ExplainEntry(source, *chosen, control);
        explainTotal += Seconds(std::chrono::steady_clock::now() - start);
    }
    // The whole walk: a free cluster, which no record in use maps (NTFS), or which no live
    // chain holds (FAT), from the volume's end.
    double fullWalk = -1;
    std::uint64_t freeCluster = 0;
    const std::unique_ptr<Volume> reader = source.volume->Reader();
    if (auto* ntfs = dynamic_cast<NtfsVolumeImpl*>(reader.get())) {
        const ntfs::NTFSVolume& volume = ntfs->Ntfs();
        freeCluster = volume.TotalClusters();
        while (freeCluster > 0 && ntfs->Ntfs().IsClusterUsed(freeCluster - 1))
            --freeCluster;
        if (freeCluster-- > 0) {
            double total = 0;
            for (int r = 0; r < runs; ++r) {
                WorkerControl control;
                const auto start = std::chrono::steady_clock::now();
                FindClusterOwner(source, freeCluster, control);
                total += Seconds(std::chrono::steady_clock::now() - start);
            }
            fullWalk = total / runs;
        }
    }

    // What details in the listing would cost: every such file's reused clusters counted (its
    // record read again and its clusters looked up), without the owner.
    WorkerControl control;
    const auto countStart = std::chrono::steady_clock::now();
    for (const TFileInfo& file : reusedFiles)
        ExplainEntry(source, file, control, false);
    const double counting = Seconds(std::chrono::steady_clock::now() - countStart);

    const double scan = scanTotal / runs;
    const double explain = explainTotal / runs;
    std::printf("deleted files with reused clusters: %zu\n", reusedFiles.size());
    std::printf("explained: id %u \"%s\": %s; owner: %s\n", chosen->Id, chosen->Name.c_str(), why.ReasonDetails().c_str(),
                why.OwnerText().c_str());
    std::printf("plain scan (mean of %d): %.3f s\n", runs, scan);
    std::printf("owner look-up (mean of %d): %.3f s\n", runs, explain);
    std::printf("look-up / scan: %.3f   (goal < 0.5: %s)\n", explain / scan, explain / scan < 0.5 ? "met" : "missed");
    if (fullWalk >= 0)
        std::printf("whole walk (free cluster %llu, no owner; mean of %d): %.3f s (%.3f of a scan)\n",
                    static_cast<unsigned long long>(freeCluster), runs, fullWalk, fullWalk / scan);
    std::printf("reused clusters counted for all %zu files: %.3f s (%.3f of a scan)\n", reusedFiles.size(), counting,
                counting / scan);
    return 0;
}
