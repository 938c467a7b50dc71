#include "cli/scan_command.h"

#include <cstdio>

#include "cli/session.h"

namespace quendel::cli {

int RunScan(const ScanOptions& options)
{
    ScanSession session;
    if (const int code = ScanSource(options.source, options.judge, !options.list.deletedOnly, session); code != 0)
        return code;
    const ListCounts counts = WriteListing(session.model, options.list, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return Fail("stdout", "write error");
    if (options.list.format == ListFormat::Text)
        std::fprintf(stderr, "%zu folders, %zu files, %zu deleted\n", counts.folders, counts.files, counts.deleted);
    return 0;
}

} // namespace quendel::cli
