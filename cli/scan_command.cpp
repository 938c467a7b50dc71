#include "cli/scan_command.h"

#include <cstdio>
#include <vector>

#include "cli/partitions_command.h"
#include "cli/session.h"

namespace quendel::cli {

namespace {

// The content check of every deleted file the scan found.
void CheckDeletedContent(ScanSession& session, WorkerControl& control, ContentResults& results)
{
    std::vector<FileHandle> files;
    for (std::size_t i = 0; i < session.model.FileTotal(); ++i)
        if (session.model.FileDeleted(FileHandle{static_cast<std::uint32_t>(i)}))
            files.push_back(FileHandle{static_cast<std::uint32_t>(i)});
    ContentChecker checker;
    if (!checker.Usable())
        std::fprintf(stderr, "quendel-cli: no content check: %s\n", checker.Error().c_str());
    control.SetProgress(0);
    RunWithProgress(control, "Checking content...", [&] {
        CheckContent(
            session.job->ForRecovery(), files.size(), [&](std::size_t i) { return session.model.FileData(files[i]).ToFileInfo(); },
            [&](std::size_t i, ContentResult result) { results.Set(session.model.FileData(files[i]), std::move(result)); }, checker, control);
    });
}

} // namespace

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
    ContentResults content;
    ListOptions list = options.list;
    if (options.checkContent) {
        // A stop during the check lists what was checked until then.
        StopOnSignals signals(control);
        if (stopped == 0)
            CheckDeletedContent(session, control, content);
        if (stopped == 0 && signals.Received() != 0)
            stopped = signals.ExitCode();
        list.content = &content;
    }
    WriteListing(session.model, list, out);
    if (std::fflush(out) != 0 || std::ferror(out))
        return Fail("stdout", "write error");
    std::fprintf(messages, "%s\n", ReportSummary(session.report).c_str());
    if (stopped != 0)
        return stopped;
    // Complete, but parts of the source could not be read: what they held is missing.
    return session.report.HasUnreadable() ? 3 : 0;
}

} // namespace quendel::cli
