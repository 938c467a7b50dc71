// quendel-wipe -p PASSES -c FOLDER: wipes the free space of the file system that holds
// FOLDER. The desktop program carries this tool and reads its output line by line.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/session.h"
#include "shred/free_space_wiper.h"

namespace {

// Exit code 2 sets a wrong command line apart from a failed wipe, which returns 1.
int Usage()
{
    std::fprintf(stderr, "usage: quendel-wipe -p PASSES -c FOLDER\n"
                         "Overwrites the free space of the file system holding FOLDER, PASSES times.\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int passes = 0;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-p") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 1 || value > 100)
                return Usage();
            passes = static_cast<int>(value);
        } else if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            folder = argv[++i];
        } else {
            return Usage();
        }
    }
    if (passes == 0 || folder.empty())
        return Usage();

    quendel::WorkerControl control;
    quendel::cli::StopOnSignals signals(control);
    int shown = -1;
    int shownPass = 0;
    quendel::FreeSpaceWiper wiper(folder, passes);
    // Each line: the bytes the pass has written of its whole, which is what it has written plus
    // the room still free (see WipeProgress), so neither figure passes the whole.
    const quendel::WipeReport report = wiper.Run(control, [&](const quendel::WipeProgress& progress) {
        const int percent = quendel::WipePercent(progress);
        if (percent == shown && progress.pass == shownPass)
            return;
        shown = percent;
        shownPass = progress.pass;
        std::printf("Pass %d/%d: %d%% (%llu of %llu bytes)\n", progress.pass, progress.passes, percent,
                    static_cast<unsigned long long>(progress.written),
                    static_cast<unsigned long long>(progress.total));
        std::fflush(stdout);
    });
    switch (report.outcome) {
    case quendel::WipeReport::Outcome::Complete:
        std::printf("%s\n", quendel::WipeSummary(folder, report).c_str());
        return 0;
    case quendel::WipeReport::Outcome::Stopped:
        std::fprintf(stderr, "quendel-wipe: stopped; the fill files were removed\n");
        return signals.Received() != 0 ? signals.ExitCode() : 130;
    case quendel::WipeReport::Outcome::Failed:
        break;
    }
    std::fprintf(stderr, "quendel-wipe: %s\n", report.error.c_str());
    return 1;
}
