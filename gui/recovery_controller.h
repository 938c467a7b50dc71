#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "recover/broken_names.h"
#include "recover/recovery.h"
#include "recover/recovery_job.h"

namespace quendel::gui {

class JobRunner;

// A recovery from the window: the core recovery job on the job runner's thread, its
// broken-name questions asked on the GUI thread, its status line and progress for the
// status bar, its summary when it ends (by itself or by Stop).
class RecoveryController final : public QObject {
    Q_OBJECT
public:
    // Asks the user about a name that lost its first letter; runs on the GUI thread.
    using Ask = std::function<BrokenNameAnswer(const std::string& oldName)>;

    struct Request {
        RecoverySource source;
        std::vector<RecoveryJob::Choice> choices;
        std::filesystem::path output; // exists
        bool structure = false;
        bool all = false;
        bool manifest = true; // write the recovery manifest
    };

    RecoveryController(JobRunner& runner, Ask ask, QObject* parent = nullptr);

    bool Running() const { return running_; }
    // Starts the recovery. The model must not change until Finished has been emitted.
    void Start(const ResultsModel& model, Request request);
    // Asks it to stop and returns at once; Finished follows with what was done once the
    // worker has ended.
    void RequestStop();
    // Stops it and waits; Finished follows with what was done.
    void Stop();

    // For the status bar, while it runs.
    int Progress() const;
    QString StatusText() const;

    const RecoverySummary& Summary() const { return summary_; }
    // Why the recovery could not begin (the volume or the output folder cannot be opened).
    const QString& Error() const { return error_; }

signals:
    void Finished();

private:
    class Question;
    class Observer;
    void End();

    JobRunner& runner_;
    Ask ask_;
    bool running_ = false;
    RecoverySummary summary_; // written by the worker, read once it has ended
    QString error_;
    std::string workerError_;
    mutable std::mutex statusMutex_;
    std::string status_;
};

} // namespace quendel::gui
