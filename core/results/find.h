#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "results/name_match.h"
#include "results/results_model.h"

namespace quendel {

// Where a search for a name starts: the selected folder (kNoFolder: none) and, when a file
// row of its list is selected, that file's position among the folder's rows as shown.
struct FindStart {
    FolderHandle folder = kNoFolder;
    std::optional<std::size_t> fileRow;
};

// What a search found: a folder, or the file at a row of a folder's list as shown.
struct FindHit {
    FolderHandle folder = kNoFolder;
    std::optional<std::size_t> fileRow; // none: the folder itself
};

// The file shown at row r of a folder's files (the list's current sort order).
using FileAtShownRow = std::function<FileHandle(FolderHandle folder, std::size_t row)>;

// The next folder or file whose name matches, after the start, walking the folders in tree
// order (a folder, its whole subtree, then its next sibling) and wrapping around once: each
// folder's name is tested as it is reached (the start folder's last), then its files in the
// order shown, those of the start folder from the row after the selected one, and the rows
// up to it at the very end. With deletedOnly, only deleted files count, and only folders
// that are deleted or hold something deleted are tested or searched.
std::optional<FindHit> FindNext(const ResultsModel& model, const NamePattern& pattern, bool deletedOnly,
                                const FindStart& start, const FileAtShownRow& fileAt);

} // namespace quendel
