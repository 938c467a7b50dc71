#pragma once

#include <vector>

#include "results/results_model.h"

namespace quendel {

// The filtered view of a scan's results: its own copies of the deleted folders with all their
// files and subfolders, of the live folders on the way to something deleted with only their
// deleted files, and of the live folders inside deleted ones (without their live files), in
// the full tree's order. Each copy knows its source and each copied source its copy, so a
// view can carry the selection and the expanded state across.
struct FilterTree {
    ResultsModel model;
    std::vector<FolderHandle> copyOf;   // by the full tree's folder: its copy, or kNoFolder
    std::vector<FolderHandle> sourceOf; // by the copy: its folder in the full tree

    FolderHandle CopyOf(FolderHandle full) const;
    FolderHandle SourceOf(FolderHandle copy) const;
};

// Builds the filtered copy of a full tree (once a scan has ended; the full tree must not
// change while it runs). Replaces what tree held.
void BuildFilterTree(const ResultsModel& full, FilterTree& tree);

} // namespace quendel
