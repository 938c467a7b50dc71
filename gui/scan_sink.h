#pragma once

#include <functional>
#include <vector>

#include "results/scan_batch.h"

namespace quendel::gui {

class JobRunner;

// The GUI's end of a scan: the worker hands a batch over through the job runner and waits
// while it is applied on the GUI thread.
class GuiScanSink final : public ScanSink {
public:
    using Apply = std::function<void(std::vector<ScanItem>&)>;
    GuiScanSink(JobRunner& runner, Apply apply) : runner_(runner), apply_(std::move(apply)) {}

    // Worker thread.
    void Deliver(std::vector<ScanItem>& batch) override;

private:
    JobRunner& runner_;
    Apply apply_;
};

} // namespace quendel::gui
