#include "cli/wipe_command.h"

#include <algorithm>

#include "cli/session.h"
#include "shred/free_space_wiper.h"
#include "util/text.h"

namespace quendel::cli {

std::string WipeWarning(const std::string& mountPoint)
{
    return "While its free space is wiped, the file system of " + mountPoint +
           " is full: other programs that write to it meanwhile may fail.";
}

int RunWipeFree(const WipeOptions& options, std::FILE* messages, std::FILE* answers)
{
    if (options.passes < 1)
        return Fail("--passes must be at least 1");
    if (std::string problem = FreeSpaceWiper::CheckFolder(options.mountPoint); !problem.empty())
        return Fail(problem);
    if (!options.yes) {
        std::fprintf(messages, "%s Continue? [y/N] ", EscapeControls(WipeWarning(options.mountPoint)).c_str());
        std::fflush(messages);
        char answer[16] = {};
        if (std::fgets(answer, sizeof answer, answers) == nullptr || (answer[0] != 'y' && answer[0] != 'Y')) {
            std::fprintf(messages, "Nothing was wiped.\n");
            return 1;
        }
    }
    WorkerControl control;
    StopOnSignals signals(control);
    FreeSpaceWiper wiper(options.mountPoint, options.passes);
    WipeReport report;
    RunWithProgress(control, "Wiping free space...", [&] { report = wiper.Run(control); });
    if (report.outcome == WipeReport::Outcome::Failed)
        return Fail(report.error);
    if (report.outcome == WipeReport::Outcome::Stopped) {
        std::fprintf(messages, "Stopped after %d of %d passes; the fill files were removed.\n", report.passesDone,
                     options.passes);
        return signals.Received() != 0 ? signals.ExitCode() : 130;
    }
    const std::string summary = WipeSummary(options.mountPoint, report);
    for (std::size_t start = 0; start < summary.size();) {
        const std::size_t end = std::min(summary.find('\n', start), summary.size());
        std::fprintf(messages, "%s\n", EscapeControls(summary.substr(start, end - start)).c_str());
        start = end + 1;
    }
    return 0;
}

} // namespace quendel::cli
