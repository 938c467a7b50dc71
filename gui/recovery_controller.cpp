#include "recovery_controller.h"

#include "job_runner.h"

namespace quendel::gui {

// The worker's broken-name questions, handed to the GUI thread and answered there.
class RecoveryController::Question final : public BrokenNameQuestion {
public:
    Question(JobRunner& runner, const RecoveryController::Ask& ask) : runner_(runner), ask_(ask) {}
    BrokenNameAnswer Ask(const std::string& oldName) override
    {
        BrokenNameAnswer answer;
        runner_.CallOnGui([&] { answer = ask_(oldName); });
        return answer;
    }

private:
    JobRunner& runner_;
    const RecoveryController::Ask& ask_;
};

// The worker's status lines, kept for the status bar's timer.
class RecoveryController::Observer final : public RecoveryObserver {
public:
    explicit Observer(RecoveryController& owner) : owner_(owner) {}
    void StatusText(const std::string& text) override
    {
        std::lock_guard lock(owner_.statusMutex_);
        owner_.status_ = text;
    }

private:
    RecoveryController& owner_;
};

RecoveryController::RecoveryController(JobRunner& runner, Ask ask, QObject* parent)
    : QObject(parent), runner_(runner), ask_(std::move(ask))
{
}

void RecoveryController::Start(const ResultsModel& model, Request request)
{
    summary_ = RecoverySummary{};
    error_.clear();
    workerError_.clear();
    running_ = true;
    runner_.Start(
        [this, &model, request = std::move(request)](WorkerControl& control) {
            Question question(runner_, ask_);
            Observer observer(*this);
            RecoveryJob job(model, request.source, control, question, &observer);
            job.output = request.output;
            job.choices = request.choices;
            job.structure = request.structure;
            job.all = request.all;
            job.manifest = request.manifest;
            if (!job.Run(summary_, workerError_) && workerError_.empty())
                workerError_ = "The recovery could not begin.";
        },
        [this] { End(); });
}

void RecoveryController::RequestStop()
{
    if (running_)
        runner_.Control().RequestStop();
}

void RecoveryController::Stop()
{
    if (!running_)
        return;
    runner_.Stop(); // the worker's questions are served while it stops
    End();
}

void RecoveryController::End()
{
    running_ = false;
    error_ = QString::fromStdString(workerError_);
    {
        std::lock_guard lock(statusMutex_);
        status_.clear();
    }
    emit Finished();
}

int RecoveryController::Progress() const { return running_ ? runner_.Control().Progress() : 0; }

QString RecoveryController::StatusText() const
{
    std::lock_guard lock(statusMutex_);
    return QString::fromStdString(status_);
}

} // namespace quendel::gui
