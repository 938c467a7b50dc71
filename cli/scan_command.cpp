#include "cli/scan_command.h"

#include <cstdio>

#include "cli/session.h"

namespace quendel::cli {

int RunScan(const ScanOptions& options, std::FILE* out, std::FILE* messages)
{
    ScanSession session;
    if (const int code =
            ScanSource(options.source, options.judge, !options.list.deletedOnly, session, nullptr, options.offset);
        code != 0)
        return code;
    WriteListing(session.model, options.list, out);
    if (std::fflush(out) != 0 || std::ferror(out))
        return Fail("stdout", "write error");
    std::fprintf(messages, "%s\n", ReportSummary(session.report).c_str());
    // Complete, but parts of the source could not be read: what they held is missing.
    return session.report.HasUnreadable() ? 3 : 0;
}

} // namespace quendel::cli
