#include "cli/shred_command.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/session.h"
#include "shred/shredder.h"
#include "util/text.h"

namespace quendel::cli {

namespace {

// Turns the bytes written into the control's percentage over the whole run.
class ProgressSink final : public ShredSink {
public:
    ProgressSink(WorkerControl& control, std::uint64_t totalBytes, std::size_t files)
        : control_(control), total_(totalBytes * kShredPasses.size()), files_(files)
    {
    }
    void FileBegins(std::size_t n, std::size_t, const std::string&) override
    {
        file_ = n - 1;
        Show();
    }
    void PassBegins(int, std::uint8_t, std::uint64_t) override { passStart_ = done_; }
    void Written(std::uint64_t written, std::uint64_t) override
    {
        done_ = passStart_ + written;
        Show();
    }

private:
    void Show()
    {
        const double part = total_ != 0 ? static_cast<double>(done_) / static_cast<double>(total_)
                                        : static_cast<double>(file_) / static_cast<double>(files_);
        control_.SetProgress(static_cast<int>(part * 100.0));
    }

    WorkerControl& control_;
    std::uint64_t total_;
    std::size_t files_;
    std::size_t file_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t passStart_ = 0;
};

// Each line escaped on its own, so that a file's name cannot forge a line.
void PrintLines(std::FILE* messages, const std::string& text)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::fprintf(messages, "%s\n", EscapeControls(std::string_view(text).substr(start, end - start)).c_str());
        start = end + 1;
    }
}

bool Agreed(std::FILE* answers)
{
    char line[64] = {};
    if (!std::fgets(line, sizeof line, answers))
        return false;
    return line[0] == 'y' || line[0] == 'Y';
}

} // namespace

int RunShred(const ShredOptions& options, std::FILE* answers, std::FILE* messages)
{
    auto refuse = [&](const std::string& text) {
        std::fprintf(messages, "quendel-cli: %s\n", EscapeControls(text).c_str());
        return 1;
    };
    std::uint64_t totalBytes = 0;
    for (const std::string& path : options.files) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return refuse(path + ": " + std::strerror(errno));
        if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode))
            std::fprintf(messages, "Passing over %s: %s\n", EscapeControls(path).c_str(),
                         S_ISDIR(info.st_mode) ? "a folder" : "a symbolic link");
        else if (!S_ISREG(info.st_mode))
            return refuse(path + ": not a regular file; only files are shredded");
        else
            totalBytes += static_cast<std::uint64_t>(info.st_size);
    }
    const std::vector<std::string> files = ShreddableFiles(options.files);
    if (files.empty())
        return refuse("nothing to shred: no regular file was given");

    if (const std::string warning = SurvivingCopiesWarning(files); !warning.empty())
        std::fprintf(messages, "%s\n", EscapeControls(warning).c_str());
    if (!options.yes) {
        if (::isatty(::fileno(answers)) == 0)
            return refuse("not asking without a terminal; give --yes to shred the files");
        std::fprintf(messages, "Shred %zu file%s? They cannot be recovered afterwards. [y/N] ", files.size(),
                     files.size() == 1 ? "" : "s");
        std::fflush(messages);
        if (!Agreed(answers)) {
            std::fprintf(messages, "Nothing shredded.\n");
            return 1;
        }
    }

    WorkerControl control;
    StopOnSignals signals(control);
    ProgressSink sink(control, totalBytes, files.size());
    ShredReport report;
    RunWithProgress(control, "Shredding...", [&] { report = ShredFiles(options.files, control, &sink); });
    PrintLines(messages, ShredSummary(report));
    if (report.stopped)
        return signals.Received() != 0 ? signals.ExitCode() : 130;
    return report.Count(ShredFileResult::Outcome::Shredded) == files.size() ? 0 : 1;
}

} // namespace quendel::cli
