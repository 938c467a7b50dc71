#pragma once

#include <atomic>
#include <csignal>
#include <memory>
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
// A stop asked of control ends the scan early (its report says so).
int ScanSource(const std::string& path, bool judge, bool liveFiles, ScanSession& session, WorkerControl* control = nullptr);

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
    // The exit code of a program that a signal stopped: 143 for SIGTERM, else 130.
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
