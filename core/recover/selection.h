#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "results/results_model.h"

namespace quendel {

// The names of a node's ancestors from the top down, leaving out the node itself and the
// volume's root "."; the walk up stops at the first ancestor named ".".
std::vector<std::string> GetNodePath(const FolderNode& node);

// A row of the file list of a folder: one of its subfolders or one of its files.
struct RowRef {
    bool folder = false;
    std::size_t index = 0; // into the node's children or its Files
};

struct RecoverySelection {
    std::vector<const TFileInfo*> files;
    std::vector<const FolderNode*> folders;
    std::vector<std::string> subfolders; // made beneath the output folder first
};

// Turns the selected folder and the selected rows of its file list into what is recovered:
// with rows, their folders and files; without, the folder itself. With structure, the
// output goes beneath the path of the folder's ancestors (and the folder's own name when
// rows of it are chosen).
RecoverySelection SelectForRecovery(const FolderNode& node, std::span<const RowRef> rows, bool structure);

} // namespace quendel
