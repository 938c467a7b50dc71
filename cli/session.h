#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "results/results_model.h"
#include "scan/scan_job.h"
#include "util/worker_control.h"

namespace quendel::cli {

// A scanned source: the job that read it, and what it found.
struct ScanSession {
    std::unique_ptr<ScanJob> job;
    ResultsModel model;
    ScanReport report;
};

// Opens the source, recognises its file system and scans it into the session. Without
// liveFiles, files that are not deleted are not kept (folders always are). Returns 0, or the
// exit code after printing the reason (the source cannot be opened or holds no supported
// file system, or the scan failed).
// A stop asked of control ends the scan early (its report says so). offset: where the
// volume's boot sector lies in the source (a partition found on a disk), in bytes.
int ScanSource(const std::string& path, bool judge, bool liveFiles, ScanSession& session,
               WorkerControl* control = nullptr, std::uint64_t offset = 0);

// Opens a source as OpenSource does (an image in any of the formats, a raw image, a device);
// on failure prints why and returns null.
std::unique_ptr<SectorSource> OpenSourceOrFail(const std::string& path);

// Runs the work on a thread of its own and shows the control's progress on stderr after the
// label ("Scanning...") while it runs, when stderr is a terminal; otherwise runs it here.
// Whoever writes to the terminal meanwhile holds ProgressLock() and calls
// ClearProgressLine() first, so that no line is written into the progress.
void RunWithProgress(WorkerControl& control, const char* label, const std::function<void()>& work);
std::mutex& ProgressLock();
void ClearProgressLine();

// Turns SIGINT and SIGTERM into a stop of the work, as the Stop button is in the window: the
// signals are blocked in every thread and taken by one that waits for them.
class StopOnSignals {
public:
    explicit StopOnSignals(WorkerControl& control);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // The first signal taken, or 0.
    int Received() const { return received_; }
    // The exit code of a run that a signal stopped: 130 after SIGINT, 143 after SIGTERM.
    int ExitCode() const { return received_ == SIGTERM ? 143 : 130; }

private:
    WorkerControl& control_;
    sigset_t signals_{};
    sigset_t previous_{};
    std::atomic<bool> done_{false};
    std::atomic<int> received_{0};
    std::thread watcher_;
};

// Prints "quendel-cli: WHAT: MESSAGE" to stderr, control characters escaped, and returns 1.
int Fail(std::string_view what, std::string_view message);
// The same for a message that names what it is about: "quendel-cli: MESSAGE".
int Fail(std::string_view message);

} // namespace quendel::cli
