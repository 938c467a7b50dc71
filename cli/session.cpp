#include "cli/session.h"

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "cli/partitions_command.h"
#include "disk/image_source.h"
#include "results/scan_batch.h"
#include "util/text.h"
#include "util/worker_control.h"

namespace quendel::cli {

namespace {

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

bool progressShown = false; // guarded by ProgressLock()

} // namespace

std::mutex& ProgressLock()
{
    static std::mutex lock;
    return lock;
}

void ClearProgressLine()
{
    if (progressShown) {
        std::fprintf(stderr, "\r%40s\r", "");
        std::fflush(stderr);
        progressShown = false;
    }
}

void RunWithProgress(WorkerControl& control, const char* label, const std::function<void()>& work)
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
        {
            std::lock_guard lock(ProgressLock());
            if (progress != shown || !progressShown) {
                std::fprintf(stderr, "\r%s %3d%%", label, progress);
                std::fflush(stderr);
                shown = progress;
                progressShown = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    worker.join();
    std::lock_guard lock(ProgressLock());
    ClearProgressLine();
}

StopOnSignals::StopOnSignals(WorkerControl& control) : control_(control)
{
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    watcher_ = std::thread([this] {
        const timespec wait{0, 100'000'000};
        while (!done_) {
            const int signal = ::sigtimedwait(&signals_, nullptr, &wait);
            if (done_)
                break; // the destructor's wake-up, or a signal after the work ended
            if ((signal == SIGINT || signal == SIGTERM) && received_ == 0) {
                received_ = signal;
                control_.RequestStop();
                std::lock_guard lock(ProgressLock());
                std::fputs("\nquendel-cli: stopping...\n", stderr);
                progressShown = false;
            }
        }
    });
}

StopOnSignals::~StopOnSignals()
{
    done_ = true;
    // Wakes the watcher at once instead of at its next timeout: the signal goes to that thread
    // alone, and one still pending when it ends is dropped with it.
    ::pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int Fail(std::string_view what, std::string_view message)
{
    return Fail(std::string(what) + ": " + std::string(message));
}

int Fail(std::string_view message)
{
    const std::string line = "quendel-cli: " + EscapeControls(message) + "\n";
    std::fputs(line.c_str(), stderr);
    return 1;
}

std::unique_ptr<SectorSource> OpenSourceOrFail(const std::string& path)
{
    Result<std::unique_ptr<SectorSource>> source = OpenSource(path);
    if (source)
        return std::move(*source);
    if (source.error().code != 0)
        Fail(path, source.error().text);
    else
        Fail(source.error().text); // it names the image itself
    return nullptr;
}

int ScanSource(const std::string& path, bool judge, bool liveFiles, ScanSession& session, WorkerControl* given,
               std::uint64_t offset)
{
    ScanJob::Target target;
    target.path = path;
    target.offset = offset;
    ScanJob::Failure failure;
    session.job = ScanJob::Open(target, failure);
    if (!session.job) {
        Fail(failure.message); // it names the source itself
        // A whole disk: which of its partitions can be scanned, and how.
        if (failure.step == ScanJob::Failure::Step::FileSystem && offset == 0) {
            DiskPartitions partitions;
            std::string error;
            if (ListPartitions(path, partitions, error))
                PrintPartitionChoice(partitions);
        }
        return 1;
    }

    ModelFeeder modelFeeder(session.model);
    DeletedFilesOnly filter(modelFeeder);
    ScanSink& feeder = liveFiles ? static_cast<ScanSink&>(modelFeeder) : filter;
    WorkerControl own;
    WorkerControl& control = given != nullptr ? *given : own;
    control.SetJudging(judge);
    session.model.DeclareIdSpace(session.job->IdSpace());
    RunWithProgress(control, "Scanning...", [&] { session.report = session.job->Run(feeder, control); });
    if (session.report.outcome == ScanReport::Outcome::Failed)
        return Fail(path, session.report.error);
    return 0;
}

} // namespace quendel::cli
