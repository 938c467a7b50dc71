#include "cli/session.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "fat/fat32_search.h"
#include "ntfs/ntfs_search.h"
#include "ntfs/ntfs_volume.h"
#include "results/scan_batch.h"
#include "util/worker_control.h"

namespace quendel::cli {

namespace {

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

// Passes batches on without the files that are not deleted.
class DeletedFilesOnly final : public ScanSink {
public:
    explicit DeletedFilesOnly(ScanSink& next) : next_(next) {}
    void Deliver(std::vector<ScanItem>& batch) override
    {
        std::erase_if(batch, [](const ScanItem& item) {
            const bool file = item.kind == ScanItem::Kind::FileUnder || item.kind == ScanItem::Kind::FileByParentId;
            return file && !item.entry.Deleted;
        });
        next_.Deliver(batch);
    }

private:
    ScanSink& next_;
};

} // namespace

int Fail(const std::string& what, std::string_view message)
{
    std::fprintf(stderr, "quendel-cli: %s: %.*s\n", what.c_str(), static_cast<int>(message.size()), message.data());
    return 1;
}

int ScanSource(const std::string& path, bool judge, bool liveFiles, ScanSession& session)
{
    std::string error;
    session.path = path;
    session.source = FileSource::Open(path, error);
    if (!session.source)
        return Fail(path, error);

    std::array<std::byte, kBootSectorSize> boot{};
    const auto type = ReadBootSector(*session.source, boot, 0) ? RecognizeFileSystem(boot) : std::nullopt;
    if (!type)
        return Fail(path, kNoValidFileSystem);
    session.fileSystem = *type;

    ModelFeeder modelFeeder(session.model);
    DeletedFilesOnly filter(modelFeeder);
    ScanSink& feeder = liveFiles ? static_cast<ScanSink&>(modelFeeder) : filter;
    WorkerControl control;
    control.SetJudging(judge);
    if (*type == FileSystemType::NTFS) {
        auto volume = ntfs::NTFSVolume::Open(session.source, error);
        if (!volume)
            return Fail(path, error);
        session.model.DeclareIdSpace(static_cast<std::uint32_t>(std::min<std::uint64_t>(volume->RecordCount(), UINT32_MAX)));
        RunWithProgress(control, [&] { TNTFSSearch(*volume, feeder, control).Execute(); });
    } else {
        session.fat = TFAT32::Create(session.source, 0, error);
        if (!session.fat)
            return Fail(path, error);
        RunWithProgress(control, [&] { TFAT32Search(*session.fat, feeder, control).Execute(); });
    }
    return 0;
}

} // namespace quendel::cli
