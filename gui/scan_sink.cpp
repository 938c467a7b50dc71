#include "scan_sink.h"

#include "job_runner.h"

namespace quendel::gui {

void GuiScanSink::Deliver(std::vector<ScanItem>& batch)
{
    runner_.CallOnGui([&] { apply_(batch); });
}

} // namespace quendel::gui
