#include "cli/scan_command.h"

#include <cstdio>

#include "cli/partitions_command.h"
#include "cli/session.h"

namespace quendel::cli {

int RunScan(const ScanOptions& options, std::FILE* out, std::FILE* messages)
{
    // A signal during the scan stops it; what it found is still listed, the folders it did not
    // read marked. Once the scan is over a signal ends the program as it always does.
    std::uint64_t offset = options.offset;
    if (options.partition != 0)
        if (const int code = PartitionOffset(options.source, options.partition, offset); code != 0)
            return code;
    WorkerControl control;
    ScanSession session;
    int stopped = 0;
    {
        StopOnSignals signals(control);
        if (const int code = ScanSource(options.source, options.judge, !options.list.deletedOnly, session, &control,
                                           offset);
            code != 0)
            return code;
        if (session.report.outcome == ScanReport::Outcome::Stopped)
            stopped = signals.ExitCode();
    }
    WriteListing(session.model, options.list, out);
    if (std::fflush(out) != 0 || std::ferror(out))
        return Fail("stdout", "write error");
    std::fprintf(messages, "%s\n", ReportSummary(session.report).c_str());
    if (stopped != 0)
        return stopped;
    // Complete, but parts of the source could not be read: what they held is missing.
    return session.report.HasUnreadable() ? 3 : 0;
}

} // namespace quendel::cli
