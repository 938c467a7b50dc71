#include "cli/scan_command.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "disk/recognize.h"
#include "disk/sector_source.h"
#include "fat/fat32.h"
#include "fat/fat32_search.h"
#include "ntfs/ntfs_search.h"
#include "ntfs/ntfs_volume.h"
#include "results/results_model.h"
#include "results/scan_batch.h"
#include "util/worker_control.h"

namespace quendel::cli {

namespace {

int Fail(const std::string& source, std::string_view message)
{
    std::fprintf(stderr, "quendel-cli: %s: %.*s\n", source.c_str(), static_cast<int>(message.size()), message.data());
    return 1;
}

// Runs the work on a thread of its own and shows its progress on stderr while it runs,
// when stderr is a terminal.
template <typename Work>
void RunWithProgress(WorkerControl& control, Work&& work)
{
    if (::isatty(STDERR_FILENO) == 0) {
        work();
        return;
    }
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    int shown = -1;
    while (!done) {
        const int progress = control.Progress();
        if (progress != shown) {
            std::fprintf(stderr, "\rScanning... %3d%%", progress);
            std::fflush(stderr);
            shown = progress;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    worker.join();
    std::fprintf(stderr, "\r%20s\r", "");
}

} // namespace

int RunScan(const ScanOptions& options)
{
    std::string error;
    std::shared_ptr<SectorSource> source = FileSource::Open(options.source, error);
    if (!source)
        return Fail(options.source, error);

    std::array<std::byte, kBootSectorSize> boot{};
    const bool bootRead = ReadBootSector(*source, boot, 0);
    const auto type = bootRead ? RecognizeFileSystem(boot) : std::nullopt;
    if (!type)
        return Fail(options.source, kNoValidFileSystem);

    ResultsModel model;
    ModelFeeder feeder(model);
    WorkerControl control;
    control.SetJudging(options.judge);
    if (*type == FileSystemType::NTFS) {
        auto volume = ntfs::NTFSVolume::Open(source, error);
        if (!volume)
            return Fail(options.source, error);
        RunWithProgress(control, [&] { TNTFSSearch(*volume, feeder, control).Execute(); });
    } else {
        auto reader = TFAT32::Create(source, 0, error);
        if (!reader)
            return Fail(options.source, error);
        RunWithProgress(control, [&] { TFAT32Search(*reader, feeder, control).Execute(); });
    }

    const ListCounts counts = WriteListing(model, options.list, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return Fail("stdout", "write error");
    if (options.list.format == ListFormat::Text)
        std::fprintf(stderr, "%zu folders, %zu files, %zu deleted\n", counts.folders, counts.files, counts.deleted);
    return 0;
}

} // namespace quendel::cli
