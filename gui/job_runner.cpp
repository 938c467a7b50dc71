#include "job_runner.h"

#include <QDeadlineTimer>
#include <QThread>

namespace quendel::gui {

JobRunner::JobRunner(QObject* parent) : QObject(parent), control_(std::make_shared<WorkerControl>()) {}

JobRunner::~JobRunner() { Stop(); }

void JobRunner::Start(std::function<void(WorkerControl&)> work, std::function<void()> ended)
{
    Stop();
    control_ = std::make_shared<WorkerControl>();
    ended_ = std::move(ended);
    const unsigned generation = ++generation_;
    thread_ = QThread::create([this, work = std::move(work), control = control_, generation] {
        work(*control);
        QMetaObject::invokeMethod(this, [this, generation] { ThreadEnded(generation); }, Qt::QueuedConnection);
    });
    thread_->start();
}

void JobRunner::ThreadEnded(unsigned generation)
{
    if (generation != generation_ || thread_ == nullptr)
        return;
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    const std::function<void()> ended = std::move(ended_);
    ended_ = nullptr;
    if (ended)
        ended();
}

void JobRunner::Stop()
{
    if (thread_ == nullptr)
        return;
    ++generation_; // the end notice the thread may have posted is void now
    control_->RequestStop();
    while (!thread_->wait(QDeadlineTimer(5)))
        ServePending();
    ServePending();
    delete thread_;
    thread_ = nullptr;
    ended_ = nullptr;
}

void JobRunner::CallOnGui(const std::function<void()>& call)
{
    {
        std::lock_guard lock(mutex_);
        pending_ = &call;
        done_ = false;
    }
    QMetaObject::invokeMethod(this, &JobRunner::ServePending, Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    served_.wait(lock, [this] { return done_; });
}

void JobRunner::ServePending()
{
    const std::function<void()>* call = nullptr;
    {
        std::lock_guard lock(mutex_);
        call = pending_;
        pending_ = nullptr;
    }
    if (call == nullptr)
        return;
    (*call)(); // the worker waits meanwhile
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    served_.notify_all();
}

} // namespace quendel::gui
