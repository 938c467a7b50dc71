#include "recover/recovery_job.h"

#include <cerrno>
#include <cstring>

#include "recover/output_folder.h"

namespace quendel {

namespace {

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

} // namespace

bool CheckOutputFolder(std::string_view typed, const std::string& sourcePath, OutputChoice& choice, std::string& error)
{
    const std::string_view trimmed = Trim(typed);
    if (trimmed.empty()) {
        error = "Please, choose folder.";
        return false;
    }
    choice.path = std::filesystem::path(trimmed);
    choice.onSourceVolume = IsOnDevice(choice.path, sourcePath); // judged by its nearest existing ancestor
    return true;
}

bool MakeOutputFolder(const std::filesystem::path& path, std::string& error)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return true;
    std::filesystem::create_directories(path, ec);
    if (!ec && std::filesystem::is_directory(path, ec))
        return true;
    error = "Folder has not been created! (" + (ec ? ec.message() : std::string(std::strerror(ENOTDIR))) + ")";
    return false;
}

RecoveryJob::RecoveryJob(const ResultsModel& model, RecoverySource source, WorkerControl& control,
                         BrokenNameQuestion& question, RecoveryObserver* observer)
    : model_(model), source_(std::move(source)), control_(control), question_(question), observer_(observer)
{
}

bool RecoveryJob::Run(RecoverySummary& summary, std::string& error)
{
    summary = RecoverySummary{};
    std::unique_ptr<RecoveryManifest> manifestFile;
    if (manifest) {
        manifestFile = RecoveryManifest::Create(output, manifestFormat, source_.path, OutputOwner::FromEnvironment(), error);
        if (!manifestFile)
            return false;
        summary.manifest = manifestFile->Path();
    }
    // Said once, after everything: the files and folders whose times could not be set, the
    // manifest's last write.
    const auto close = [&] {
        if (summary.timesNotSet > 0)
            summary.problems.push_back("the times from the volume could not be set on " +
                                       std::to_string(summary.timesNotSet) + " files or folders, the first " +
                                       summary.timesError);
        std::string manifestError;
        if (manifestFile && !manifestFile->Close(manifestError))
            summary.problems.push_back("the recovery manifest is incomplete: " + manifestError);
    };
    for (const Choice& choice : choices) {
        const bool byHandle = !choice.folders.empty() || !choice.files.empty();
        const RecoverySelection selection =
            byHandle ? SelectForRecovery(model_, choice.folder, choice.folders, choice.files, true, structure)
                     : SelectForRecovery(model_, choice.folder, choice.rows, structure);
        TThreadRecover worker(model_, source_, control_, question_, observer_);
        worker.FilesToRecover = selection.files;
        worker.FoldersToRecover = selection.folders;
        worker.RecoverPath = output;
        worker.RecoverSubfolders = selection.subfolders;
        worker.RecoverAll = all;
        worker.Manifest = manifestFile.get();
        // A run that has ended still walks the later choices, to count what they would have written.
        if (!worker.Execute(error)) {
            close();
            return false;
        }
        summary.Add(worker.Summary());
        if (summary.end != RecoverySummary::End::Complete && !control_.StopRequested())
            control_.RequestStop(); // the output is full: the later choices are only counted
    }
    close();
    return true;
}

} // namespace quendel
