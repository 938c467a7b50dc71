#pragma once

#include <QObject>
#include <QElapsedTimer>
#include <cstdint>
#include <memory>
#include <string>

#include "scan/scan_job.h"
#include "scan/scan_report.h"

namespace quendel {
class ModelFeeder;
class WorkerControl;
} // namespace quendel

namespace quendel::gui {

class GuiScanSink;
class JobRunner;
class ResultsPane;

// What the scan under way (or the last one) reads: the source, where its volume starts, its
// file system, and the job kept for recovery.
struct ScanSourceRecord {
    std::string path;
    std::uint64_t offset = 0;
    FileSystemType fileSystem = FileSystemType::FAT32;
    std::unique_ptr<ScanJob> job;
};

// A scan from the window: the core scan job on the job runner's thread, its batches placed
// into the results pane on the GUI thread, its report when it ends (by itself or by Stop).
class ScanController final : public QObject {
    Q_OBJECT
public:
    ScanController(JobRunner& runner, ResultsPane& pane, QObject* parent = nullptr);
    ~ScanController() override;

    bool Running() const;
    WorkerControl& Control();
    // Starts the opened job for the target; the pane has been cleared.
    void Start(std::unique_ptr<ScanJob> job, const ScanJob::Target& target, bool judging);
    // Asks it to stop and returns at once; Finished follows with what was found until then
    // once the worker has ended (after the read under way, on a slow disk).
    void RequestStop();
    // Stops it and waits; Finished follows with what was found until then.
    void Stop();

    const ScanSourceRecord& Source() const { return source_; }
    // The report of the last scan that ended (empty before the first).
    const ScanReport& LastReport() const { return lastReport_; }
    // Milliseconds since the scan under way started.
    std::int64_t Elapsed() const { return clock_.isValid() ? clock_.elapsed() : 0; }

signals:
    void BatchApplied();
    void Finished();

private:
    void End();

    JobRunner& runner_;
    ResultsPane& pane_;
    ScanSourceRecord source_;
    ScanReport report_;     // filled by the worker while it runs
    ScanReport lastReport_; // the last one finished
    std::unique_ptr<ModelFeeder> feeder_;
    std::unique_ptr<GuiScanSink> sink_;
    QElapsedTimer clock_;
};

} // namespace quendel::gui
