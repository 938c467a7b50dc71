#include "cli/scan_command.h"

#include <cstdio>

#include "cli/session.h"

namespace quendel::cli {

int RunScan(const ScanOptions& options, std::FILE* out, std::FILE* messages)
{
    // A signal stops the scan; what it found is still listed, the folders it did not read marked.
    WorkerControl control;
    StopOnSignals signals(control);
    ScanSession session;
    if (const int code = ScanSource(options.source, options.judge, !options.list.deletedOnly, session, &control);
        code != 0)
        return code;
    WriteListing(session.model, options.list, out);
    if (std::fflush(out) != 0 || std::ferror(out))
        return Fail("stdout", "write error");
    std::fprintf(messages, "%s\n", ReportSummary(session.report).c_str());
    if (signals.Received() != 0)
        return signals.ExitCode();
    // Complete, but parts of the source could not be read: what they held is missing.
    return session.report.HasUnreadable() ? 3 : 0;
}

} // namespace quendel::cli
