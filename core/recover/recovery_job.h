#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "recover/recovery.h"
#include "recover/selection.h"

namespace quendel {

// The output folder as the user gave it, checked before anything is made or written.
struct OutputChoice {
    std::filesystem::path path;
    bool onSourceVolume = false; // it lies on the volume, or the disk, being recovered from
};

// Trims the typed folder and finds out whether it lies on the source being recovered from
// (a block device, or an image file attached to a loop device), looking at its nearest
// existing ancestor when it does not exist yet. Makes nothing. False with "Please, choose
// folder." when nothing was typed.
bool CheckOutputFolder(std::string_view typed, const std::string& sourcePath, OutputChoice& choice, std::string& error);

// Makes the output folder and its missing parents. False with "Folder has not been created!"
// and the system's reason.
bool MakeOutputFolder(const std::filesystem::path& path, std::string& error);

// One recovery of chosen entries into an output folder. Each choice is a folder with rows of
// its list, or a folder alone; each runs as its own worker, in order, into the same output
// folder, and their summaries add up. After a stop or a full output the later choices are
// only counted.
class RecoveryJob {
public:
    struct Choice {
        FolderHandle folder = kNoFolder;
        std::vector<RowRef> rows; // rows of its list; with no rows and no handles: the folder itself
        // Rows given as what they show (a window's selection).
        std::vector<FolderHandle> folders;
        std::vector<FileHandle> files;
    };

    RecoveryJob(const ResultsModel& model, RecoverySource source, WorkerControl& control, BrokenNameQuestion& question,
                RecoveryObserver* observer = nullptr);

    std::filesystem::path output; // exists: see MakeOutputFolder
    std::vector<Choice> choices;
    bool structure = false; // recreate the chosen folder's path beneath the output folder
    bool all = false;       // inside folders, live files and folders too
    bool manifest = true;   // write the recovery manifest into the output folder
    ManifestFormat manifestFormat = ManifestFormat::Csv;

    // Runs on the calling thread. False with a message when the volume, the output folder or
    // the manifest cannot be opened; the summary then holds what was done before.
    bool Run(RecoverySummary& summary, std::string& error);

private:
    const ResultsModel& model_;
    RecoverySource source_;
    WorkerControl& control_;
    BrokenNameQuestion& question_;
    RecoveryObserver* observer_;
};

} // namespace quendel
