#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "results/results_model.h"

namespace quendel {

// The names of a folder's ancestors from the top down, leaving out the folder itself and the
// volume's root "."; the walk up stops at the first ancestor named ".".
std::vector<std::string> GetNodePath(const ResultsModel& model, FolderHandle folder);

// A row of the file list of a folder: one of its subfolders or one of its files.
struct RowRef {
    bool folder = false;
    std::size_t index = 0; // the subfolder's row, or the file's position among the folder's files
};

struct RecoverySelection {
    std::vector<FileHandle> files;
    std::vector<FolderHandle> folders;
    std::vector<std::string> subfolders; // made beneath the output folder first
};

// Turns the selected folder and the selected rows of its file list into what is recovered:
// with rows, their folders and files; without, the folder itself. With structure, the
// output goes beneath the path of the folder's ancestors (and the folder's own name when
// rows of it are chosen).
RecoverySelection SelectForRecovery(const ResultsModel& model, FolderHandle folder, std::span<const RowRef> rows,
                                    bool structure);
// The same, with the chosen rows given as the folders and files they show (rowsChosen false:
// no row was chosen, the folder itself is recovered).
RecoverySelection SelectForRecovery(const ResultsModel& model, FolderHandle folder, std::span<const FolderHandle> folders,
                                    std::span<const FileHandle> files, bool rowsChosen, bool structure);

} // namespace quendel
