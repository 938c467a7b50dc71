#pragma once

#include <memory>
#include <string>
#include <string_view>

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

// Prints "quendel-cli: WHAT: MESSAGE" to stderr, control characters escaped, and returns 1.
int Fail(std::string_view what, std::string_view message);
// The same for a message that names what it is about: "quendel-cli: MESSAGE".
int Fail(std::string_view message);

} // namespace quendel::cli
