#include "scan_sink.h"

namespace quendel::gui {

void GuiScanSink::Deliver(std::vector<ScanItem>& batch)
{
    {
        std::lock_guard lock(mutex_);
        pending_ = &batch;
        done_ = false;
    }
    QMetaObject::invokeMethod(this, &GuiScanSink::ServePending, Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    served_.wait(lock, [this] { return done_; });
}

void GuiScanSink::ServePending()
{
    std::vector<ScanItem>* batch = nullptr;
    {
        std::lock_guard lock(mutex_);
        batch = pending_;
        pending_ = nullptr;
    }
    if (batch == nullptr)
        return;
    apply_(*batch); // the worker waits meanwhile
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    served_.notify_all();
}

} // namespace quendel::gui
