#pragma once

#include <functional>
#include <string>

#include "results/results_model.h"

namespace quendel {

// Visits the folders depth first in tree order (a folder, then each of its subfolders with
// theirs), each with its path as listings print it: the names from the top down joined by
// "/", the volume's root "." adding nothing. admit decides whether a folder, with all below
// it, is visited; visit may add to the path for a while but leaves it as it found it. Walks
// with a stack of its own, so the depth never reaches the call stack.
void ForEachFolderPath(const ResultsModel& model, const std::function<bool(FolderHandle)>& admit,
                       const std::function<void(FolderHandle, std::string& path)>& visit);

} // namespace quendel
