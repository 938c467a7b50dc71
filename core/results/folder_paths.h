#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "results/results_model.h"

namespace quendel {

// Visits the folders depth first in tree order (a folder, then each of its subfolders with
// theirs), each with its path as listings print it: the names from the top down joined by
// "/", the volume's root "." adding nothing. admit decides whether a folder, with all below
// it, is visited; visit may add to the path for a while but leaves it as it found it. Walks
// with a stack of its own, so the depth never reaches the call stack.
void ForEachFolderPath(const ResultsModel& model, const std::function<bool(FolderHandle)>& admit,
                       const std::function<void(FolderHandle, std::string& path)>& visit);

// A folder, or a file of it, found by the path a listing prints for it.
struct PathEntry {
    FolderHandle folder = kNoFolder;
    std::size_t fileIndex = SIZE_MAX; // the file's position among the folder's files; SIZE_MAX: the folder itself
};

// Every folder and file whose path, as ForEachFolderPath builds it, is the given one ("." for
// the volume's root, "DOCS/report.txt" beneath it; a trailing "/" is ignored), in tree order: a
// path may name a live and a deleted entry, or a top-level folder and one under the root. The
// path is followed from the top level name by name, so the cost is that of the folders along
// it and their children, never of every path in the tree. A name that holds "/" is matched as
// the listing prints it.
std::vector<PathEntry> FindEntriesByPath(const ResultsModel& model, std::string_view path);

} // namespace quendel
