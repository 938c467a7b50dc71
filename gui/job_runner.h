#pragma once

#include <QObject>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "util/worker_control.h"

class QThread;

namespace quendel::gui {

// Runs one core worker at a time on a thread of its own: a scan, a recovery, later a search
// for partitions. The worker reaches the GUI only through CallOnGui, which hands a call over
// to the GUI thread and waits for it (batches of entries to place, questions to ask), so
// the window's objects change on the GUI thread alone. Stop asks the worker to stop and
// waits for its thread, serving the calls it still makes meanwhile; the runner's owner
// never waits on a worker that waits on it.
class JobRunner final : public QObject {
    Q_OBJECT
public:
    explicit JobRunner(QObject* parent = nullptr);
    ~JobRunner() override; // stops the work under way

    bool Running() const { return thread_ != nullptr; }
    // The control of the work under way, or of the last one.
    WorkerControl& Control() { return *control_; }

    // GUI thread. Runs work on a new thread with a fresh control. When it returns by itself,
    // ended runs on the GUI thread once the thread is gone; after Stop it does not.
    void Start(std::function<void(WorkerControl&)> work, std::function<void()> ended);
    // GUI thread. Asks the work to stop and returns once its thread has ended.
    void Stop();

    // Worker thread: runs call on the GUI thread and returns when it has.
    void CallOnGui(const std::function<void()>& call);
    // GUI thread: runs the call a worker waits with, if there is one.
    void ServePending();

private:
    void ThreadEnded(unsigned generation);

    std::shared_ptr<WorkerControl> control_;
    QThread* thread_ = nullptr;
    unsigned generation_ = 0; // an end notice of another generation is stale
    std::function<void()> ended_;

    std::mutex mutex_;
    std::condition_variable served_;
    const std::function<void()>* pending_ = nullptr;
    bool done_ = false;
};

} // namespace quendel::gui
