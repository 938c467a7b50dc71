#pragma once

#include <QObject>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "results/scan_batch.h"

namespace quendel::gui {

// The GUI's end of a scan: the worker hands a batch over and waits; the batch is applied on
// the GUI thread, either from the event loop or by ServePending while the GUI thread waits
// for a stopping worker.
class GuiScanSink final : public QObject, public ScanSink {
    Q_OBJECT
public:
    using Apply = std::function<void(std::vector<ScanItem>&)>;
    explicit GuiScanSink(Apply apply, QObject* parent = nullptr) : QObject(parent), apply_(std::move(apply)) {}

    // Worker thread.
    void Deliver(std::vector<ScanItem>& batch) override;

    // GUI thread: applies the batch a worker waits with, if any.
    void ServePending();

private:
    Apply apply_;
    std::mutex mutex_;
    std::condition_variable served_;
    std::vector<ScanItem>* pending_ = nullptr;
    bool done_ = false;
};

} // namespace quendel::gui
