#include "recover/selection.h"

#include <algorithm>

namespace quendel {

std::vector<std::string> GetNodePath(const ResultsModel& model, FolderHandle folder)
{
    std::vector<std::string> names;
    for (FolderHandle up = model.Parent(folder); up != kNoFolder && model.Text(up) != "."; up = model.Parent(up))
        names.emplace_back(model.Text(up));
    std::reverse(names.begin(), names.end());
    return names;
}

RecoverySelection SelectForRecovery(const ResultsModel& model, FolderHandle folder, std::span<const RowRef> rows,
                                    bool structure)
{
    RecoverySelection selection;
    if (structure) {
        selection.subfolders = GetNodePath(model, folder);
        if (!rows.empty() && model.Text(folder) != ".")
            selection.subfolders.emplace_back(model.Text(folder));
    }
    if (rows.empty()) {
        selection.folders.push_back(folder);
        return selection;
    }
    for (const RowRef& row : rows) {
        if (row.folder && row.index < model.ChildCount(folder))
            selection.folders.push_back(model.Child(folder, row.index));
        else if (!row.folder && row.index < model.FileCount(folder))
            selection.files.push_back(model.FileAt(folder, row.index));
    }
    return selection;
}

} // namespace quendel
