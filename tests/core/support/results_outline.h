#pragma once

#include <string>

#include "results/results_model.h"

namespace quendel::test {

// A folder's state as the tree shows it: 0 live, 2 deleted, 4 live with deleted content.
int FolderState(const ResultsModel& model, FolderHandle folder);

// "text:state" of every top-level folder, separated by blanks, each followed by its
// children in parentheses; with files, each folder's file names in brackets after it.
std::string Outline(const ResultsModel& model, bool withFiles = false);

} // namespace quendel::test
