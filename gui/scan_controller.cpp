#include "scan_controller.h"

#include "job_runner.h"
#include "results/scan_batch.h"
#include "results_pane.h"
#include "scan_sink.h"

namespace quendel::gui {

ScanController::ScanController(JobRunner& runner, ResultsPane& pane, QObject* parent)
    : QObject(parent), runner_(runner), pane_(pane)
{
    sink_ = std::make_unique<GuiScanSink>(runner_, [this](std::vector<ScanItem>& batch) {
        if (!feeder_)
            return;
        pane_.ApplyBatch(*feeder_, batch);
        emit BatchApplied();
    });
}

// The runner stops the work (and is gone first when the window goes: it was made first).
ScanController::~ScanController() = default;

bool ScanController::Running() const { return runner_.Running(); }

WorkerControl& ScanController::Control() { return runner_.Control(); }

void ScanController::Start(std::unique_ptr<ScanJob> job, const ScanJob::Target& target, bool judging)
{
    source_.path = target.path;
    source_.offset = target.offset;
    source_.fileSystem = job->FileSystem();
    source_.job = std::move(job);
    report_ = ScanReport{};
    pane_.Full().DeclareIdSpace(source_.job->IdSpace());
    feeder_ = std::make_unique<ModelFeeder>(pane_.Full());
    clock_.start();
    ScanJob* running = source_.job.get();
    runner_.Start(
        [this, running, judging](WorkerControl& control) {
            // The GUI thread reads the report only after this thread has ended.
            control.SetJudging(judging);
            report_ = running->Run(*sink_, control);
        },
        [this] { End(); });
}

void ScanController::RequestStop()
{
    if (runner_.Running())
        runner_.Control().RequestStop();
}

void ScanController::Stop()
{
    if (!runner_.Running())
        return;
    // The batches the worker still hands over are placed while it stops.
    runner_.Stop();
    End();
}

void ScanController::End()
{
    lastReport_ = report_;
    feeder_.reset();
    clock_.invalidate();
    emit Finished();
}

} // namespace quendel::gui
