#include "cli/recover_command.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <vector>
#include <unistd.h>

#include "cli/partitions_command.h"
#include "cli/session.h"
#include "recover/broken_names.h"
#include "recover/output_folder.h"
#include "recover/recovery.h"
#include "recover/recovery_job.h"
#include "results/folder_paths.h"
#include "recover/selection.h"
#include "util/text.h"

namespace quendel::cli {

namespace {

// Answers broken-name questions from the options, or by asking on the terminal.
class CliBrokenNames final : public BrokenNameQuestion {
public:
    explicit CliBrokenNames(std::string mode) : mode_(std::move(mode)) {}

    BrokenNameAnswer Ask(const std::string& oldName) override
    {
        BrokenNameAnswer answer;
        if (skipAll_ || mode_ == "skip") {
            answer.kind = BrokenNameAnswer::Kind::SkipAll;
            return answer;
        }
        if (mode_ != "ask") {
            answer.kind = BrokenNameAnswer::Kind::Rename;
            answer.newName = mode_ + oldName.substr(1);
            answer.replacement = mode_;
            return answer;
        }
        while (true) {
            std::fprintf(stderr,
                         "Broken file name: \"%s\"\nNew file name (Enter: skip, \"!\": skip all, \"*X\": put X "
                         "in place of every unknown first letter): ",
                         EscapeControls(oldName).c_str());
            std::fflush(stderr);
            std::string line;
            if (!std::getline(std::cin, line) || line.empty()) {
                answer.kind = BrokenNameAnswer::Kind::Skip;
                return answer;
            }
            if (line == "!") {
                skipAll_ = true;
                answer.kind = BrokenNameAnswer::Kind::SkipAll;
                return answer;
            }
            if (line.size() >= 2 && line[0] == '*' && IsOneLetterOrDigit(std::string_view(line).substr(1))) {
                answer.kind = BrokenNameAnswer::Kind::Rename;
                answer.newName = line.substr(1) + oldName.substr(1);
                answer.replacement = line.substr(1);
                return answer;
            }
            if (IsValidFileName(line)) {
                answer.kind = BrokenNameAnswer::Kind::Rename;
                answer.newName = line;
                return answer;
            }
            std::fprintf(stderr, "Invalid file name: \"%s\"\n", EscapeControls(line).c_str());
        }
    }

private:
    std::string mode_;
    bool skipAll_ = false;
};

bool ValidBrokenMode(const std::string& mode)
{
    return mode == "ask" || mode == "skip" || IsOneLetterOrDigit(mode);
}

} // namespace

int RunRecover(const RecoverOptions& options)
{
    std::string broken = options.broken;
    if (broken.empty())
        broken = ::isatty(STDIN_FILENO) ? "ask" : "_";
    if (!ValidBrokenMode(broken) && broken != "_") {
        std::fprintf(stderr, "quendel-cli: --broken takes ask, skip, or one letter or digit (of any script)\n");
        return 2;
    }

    std::uint64_t offset = options.offset;
    if (options.partition != 0)
        if (const int code = PartitionOffset(options.source, options.partition, offset); code != 0)
            return code;

    // The output folder is checked first and made only once the source has been scanned.
    OutputChoice output;
    std::string error;
    if (!CheckOutputFolder(options.output, options.source, output, error)) {
        std::fprintf(stderr, "quendel-cli: %s\n", error.c_str());
        return 2;
    }
    if (output.onSourceVolume && !options.allowSameVolume) {
        std::fprintf(stderr,
                     "quendel-cli: %s lies on the volume being recovered from: writing there would overwrite the "
                     "deleted files. Choose a folder on another disk, or give --allow-same-volume.\n",
                     EscapeControls(output.path.string()).c_str());
        return 1;
    }

    WorkerControl control;
    StopOnSignals signals(control);

    ScanSession session;
    // Recovering everything deleted needs no live files in memory; a selection or --all does.
    // Deleted files are judged: the summary, the exit code and the manifest tell the Bad ones.
    const bool liveFiles = options.all || !options.select.empty();
    if (const int code = ScanSource(options.source, true, liveFiles, session, &control, offset); code != 0)
        return code;
    if (signals.Received() != 0) {
        std::fprintf(stderr, "quendel-cli: stopped while scanning %s; nothing was written\n",
                     EscapeControls(options.source).c_str());
        return signals.ExitCode();
    }
    session.model.BuildIndexes();

    // What to recover: every top-level folder, or the selected paths.
    CliBrokenNames question(broken);
    RecoveryJob job(session.model, session.job->ForRecovery(), control, question);
    job.output = output.path;
    job.structure = options.structure;
    job.all = options.all;
    job.manifest = !options.noManifest;
    job.manifestFormat = options.manifestFormat == "jsonl" ? ManifestFormat::Jsonl : ManifestFormat::Csv;
    if (options.select.empty()) {
        for (std::size_t t = 0; t < session.model.ChildCount(kNoFolder); ++t) {
            RecoveryJob::Choice choice;
            choice.folder = session.model.Child(kNoFolder, t);
            job.choices.push_back(std::move(choice));
        }
    } else {
        for (const std::string& wanted : options.select) {
            const std::vector<PathEntry> found = FindEntriesByPath(session.model, wanted);
            if (found.empty()) {
                std::fprintf(stderr, "quendel-cli: %s: no such entry in the scan of %s\n", EscapeControls(wanted).c_str(),
                             EscapeControls(options.source).c_str());
                return 2;
            }
            for (const PathEntry& entry : found) {
                RecoveryJob::Choice choice;
                choice.folder = entry.folder;
                if (entry.fileIndex != SIZE_MAX)
                    choice.rows.push_back(RowRef{false, entry.fileIndex});
                job.choices.push_back(std::move(choice));
            }
        }
    }

    if (!MakeOutputFolder(output.path, error))
        return Fail(output.path.string(), error);
    RecoverySummary total;
    if (!job.Run(total, error))
        return Fail(output.path.string(), error);

    for (const std::string& problem : total.problems)
        std::fprintf(stderr, "quendel-cli: %s\n", EscapeControls(problem).c_str());
    for (const RecoverySummary::BadFile& file : total.badFiles)
        std::fprintf(stderr, "quendel-cli: %s: judged Bad (%s); parts of it may be other files' data\n",
                     EscapeControls(file.path.string()).c_str(), EscapeControls(file.reason).c_str());
    std::printf("%zu files written (%llu bytes) to %s: %zu recovered, %zu damaged, %zu renamed, %zu skipped, %zu "
                "failed; %zu of them judged Bad\n",
                total.recovered + total.damaged, static_cast<unsigned long long>(total.bytes),
                EscapeControls(output.path.string()).c_str(), total.recovered, total.damaged, total.renamed,
                total.skipped, total.failed, total.bad);
    if (!total.manifest.empty())
        std::printf("Manifest: %s\n", EscapeControls(total.manifest.string()).c_str());
    switch (total.end) {
    case RecoverySummary::End::Complete: break;
    case RecoverySummary::End::Stopped:
        std::fprintf(stderr, "quendel-cli: stopped; %zu chosen files were not written\n", total.notReached);
        break;
    case RecoverySummary::End::OutputFull:
        std::fprintf(stderr, "quendel-cli: the output is full (%s); %zu chosen files were not written\n",
                     EscapeControls(total.endReason).c_str(), total.notReached);
        break;
    }
    if (signals.Received() != 0)
        return signals.ExitCode();
    if (total.end == RecoverySummary::End::OutputFull)
        return 1;
    return total.AllGood() ? 0 : 3;
}

} // namespace quendel::cli
