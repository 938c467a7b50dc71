#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace quendel {

// What the owner of a worker (the GUI or the command line) shares with it: the stop
// request, the progress percentage, the pause gate passed between entries, and the switch
// that says whether deleted files are judged.
class WorkerControl {
public:
    void RequestStop()
    {
        stop_.request_stop();
        Resume();
    }
    bool StopRequested() const { return stop_.stop_requested(); }
    std::stop_token StopToken() const { return stop_.get_token(); }

    void SetProgress(int percent) { progress_.store(percent, std::memory_order_relaxed); }
    int Progress() const { return progress_.load(std::memory_order_relaxed); }

    void SetJudging(bool on) { judging_.store(on, std::memory_order_relaxed); }
    bool Judging() const { return judging_.load(std::memory_order_relaxed); }

    void Pause()
    {
        std::lock_guard lock(mutex_);
        paused_ = true;
    }
    void Resume()
    {
        {
            std::lock_guard lock(mutex_);
            paused_ = false;
        }
        resumed_.notify_all();
    }
    // Called by the worker between entries: waits while paused, unless a stop comes.
    void PassPauseGate()
    {
        std::unique_lock lock(mutex_);
        resumed_.wait(lock, [this] { return !paused_ || stop_.stop_requested(); });
    }

private:
    std::stop_source stop_;
    std::atomic<int> progress_{0};
    std::atomic<bool> judging_{true};
    std::mutex mutex_;
    std::condition_variable resumed_;
    bool paused_ = false;
};

} // namespace quendel
