#include "cli/recover_command.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>
#include <unistd.h>

#include "cli/session.h"
#include "recover/broken_names.h"
#include "recover/output_folder.h"
#include "recover/recovery.h"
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
            answer.replaceChar = mode_[0];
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
            if (line.size() == 2 && line[0] == '*' && std::isalnum(static_cast<unsigned char>(line[1]))) {
                answer.kind = BrokenNameAnswer::Kind::Rename;
                answer.newName = line.substr(1) + oldName.substr(1);
                answer.replaceChar = line[1];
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

// What a path of the listing names: a folder, or a file of a folder.
struct Selected {
    FolderHandle folder = kNoFolder;
    std::size_t fileIndex = SIZE_MAX; // SIZE_MAX: the folder itself
};

// Every path of the listing with what it names, walked depth first with an explicit stack.
std::multimap<std::string, Selected> IndexPaths(const ResultsModel& model)
{
    std::multimap<std::string, Selected> index;
    struct Level {
        FolderHandle folder;
        std::size_t nextChild;
        std::size_t pathLength;
    };
    std::vector<Level> stack;
    std::string path;
    const auto enter = [&](FolderHandle folder) {
        const std::size_t length = path.size();
        if (!model.IsRoot(folder)) {
            if (!path.empty())
                path.push_back('/');
            path += model.Text(folder);
            index.emplace(path, Selected{folder, SIZE_MAX});
        } else {
            index.emplace(".", Selected{folder, SIZE_MAX});
        }
        const std::size_t folderLength = path.size();
        std::size_t i = 0;
        for (FileHandle file = model.FirstFile(folder); file != kNoFile; file = model.NextFile(file), ++i) {
            if (!path.empty())
                path.push_back('/');
            path += model.FileName(file);
            index.emplace(path, Selected{folder, i});
            path.resize(folderLength);
        }
        stack.push_back(Level{folder, 0, length});
    };
    for (std::size_t t = 0; t < model.ChildCount(kNoFolder); ++t) {
        enter(model.Child(kNoFolder, t));
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.nextChild == model.ChildCount(level.folder)) {
                path.resize(level.pathLength);
                stack.pop_back();
                continue;
            }
            enter(model.Child(level.folder, level.nextChild++));
        }
    }
    return index;
}

bool ValidBrokenMode(const std::string& mode)
{
    return mode == "ask" || mode == "skip" ||
           (mode.size() == 1 && std::isalnum(static_cast<unsigned char>(mode[0])));
}

} // namespace

int RunRecover(const RecoverOptions& options)
{
    std::string broken = options.broken;
    if (broken.empty())
        broken = ::isatty(STDIN_FILENO) ? "ask" : "_";
    if (!ValidBrokenMode(broken) && broken != "_") {
        std::fprintf(stderr, "quendel-cli: --broken takes ask, skip, or one letter or digit\n");
        return 2;
    }

    // The output folder.
    std::string output = options.output;
    while (!output.empty() && output.front() == ' ')
        output.erase(output.begin());
    while (!output.empty() && output.back() == ' ')
        output.pop_back();
    if (output.empty()) {
        std::fprintf(stderr, "quendel-cli: Please, choose folder.\n");
        return 2;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(output, ec)) {
        std::filesystem::create_directories(output, ec);
        if (ec || !std::filesystem::is_directory(output, ec))
            return Fail(output, "Folder has not been created!");
    }
    if (!options.allowSameVolume && IsOnDevice(output, options.source)) {
        std::fprintf(stderr,
                     "quendel-cli: %s lies on the volume being recovered from: writing there would overwrite the "
                     "deleted files. Choose a folder on another disk, or give --allow-same-volume.\n",
                     output.c_str());
        return 1;
    }

    ScanSession session;
    // Recovering everything deleted needs no live files in memory; a selection or --all does.
    const bool liveFiles = options.all || !options.select.empty();
    if (const int code = ScanSource(options.source, false, liveFiles, session); code != 0)
        return code;

    // What to recover: every top-level folder, or the selected paths.
    struct Job {
        FolderHandle node;
        std::vector<RowRef> rows;
    };
    std::vector<Job> jobs;
    if (options.select.empty()) {
        for (std::size_t t = 0; t < session.model.ChildCount(kNoFolder); ++t)
            jobs.push_back(Job{session.model.Child(kNoFolder, t), {}});
    } else {
        const std::multimap<std::string, Selected> index = IndexPaths(session.model);
        for (std::string wanted : options.select) {
            while (wanted.size() > 1 && wanted.back() == '/')
                wanted.pop_back();
            const auto [first, last] = index.equal_range(wanted);
            if (first == last) {
                std::fprintf(stderr, "quendel-cli: %s: no such entry in the scan of %s\n", EscapeControls(wanted).c_str(),
                             options.source.c_str());
                return 2;
            }
            for (auto it = first; it != last; ++it) {
                if (it->second.fileIndex == SIZE_MAX)
                    jobs.push_back(Job{it->second.folder, {}});
                else
                    jobs.push_back(Job{it->second.folder, {RowRef{false, it->second.fileIndex}}});
            }
        }
    }

    CliBrokenNames question(broken);
    WorkerControl control;
    RecoverySummary total;
    for (const Job& job : jobs) {
        const RecoverySelection selection = SelectForRecovery(session.model, job.node, job.rows, options.structure);
        TThreadRecover worker(session.model, session.job->ForRecovery(), control, question);
        worker.FilesToRecover = selection.files;
        worker.FoldersToRecover = selection.folders;
        worker.RecoverPath = output;
        worker.RecoverSubfolders = selection.subfolders;
        worker.RecoverAll = options.all;
        std::string error;
        if (!worker.Execute(error))
            return Fail(output, error);
        const RecoverySummary& summary = worker.Summary();
        total.recovered += summary.recovered;
        total.damaged += summary.damaged;
        total.renamed += summary.renamed;
        total.skipped += summary.skipped;
        total.failed += summary.failed;
        total.bytes += summary.bytes;
        total.problems.insert(total.problems.end(), summary.problems.begin(), summary.problems.end());
    }

    for (const std::string& problem : total.problems)
        std::fprintf(stderr, "quendel-cli: %s\n", EscapeControls(problem).c_str());
    std::printf("%zu files written (%llu bytes) to %s: %zu recovered, %zu damaged, %zu renamed, %zu skipped, %zu "
                "failed\n",
                total.recovered + total.damaged, static_cast<unsigned long long>(total.bytes), output.c_str(),
                total.recovered, total.damaged, total.renamed, total.skipped, total.failed);
    return total.failed == 0 ? 0 : 1;
}

} // namespace quendel::cli
