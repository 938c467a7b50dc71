#include "volume/data_sink.h"

#include <algorithm>

namespace quendel {

namespace {

int Percent(std::uint64_t done, std::uint64_t total)
{
    return total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(100, (done * 100 + total / 2) / total));
}

} // namespace

std::string ByteCountText(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

void ShowCopyProgress(const DataSink& sink, WorkerControl& control)
{
    if (sink.showProgress)
        control.SetProgress(Percent(sink.end, sink.length));
}

bool StoppedDuringRead(DataSink& sink, WorkerControl& control)
{
    if (!control.StopRequested())
        return false;
    sink.cut = DataSink::Cut::Stopped;
    return true;
}

} // namespace quendel
