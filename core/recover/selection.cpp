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
    std::vector<FolderHandle> folders;
    std::vector<FileHandle> files;
    for (const RowRef& row : rows) {
        if (row.folder && row.index < model.ChildCount(folder))
            folders.push_back(model.Child(folder, row.index));
        else if (!row.folder && row.index < model.FileCount(folder))
            files.push_back(model.FileAt(folder, row.index));
    }
    return SelectForRecovery(model, folder, folders, files, !rows.empty(), structure);
}

RecoverySelection SelectForRecovery(const ResultsModel& model, FolderHandle folder, std::span<const FolderHandle> folders,
                                    std::span<const FileHandle> files, bool rowsChosen, bool structure)
{
    RecoverySelection selection;
    if (structure) {
        selection.subfolders = GetNodePath(model, folder);
        if (rowsChosen && model.Text(folder) != ".")
            selection.subfolders.emplace_back(model.Text(folder));
    }
    if (!rowsChosen) {
        selection.folders.push_back(folder);
        return selection;
    }
    selection.folders.assign(folders.begin(), folders.end());
    selection.files.assign(files.begin(), files.end());
    return selection;
}

} // namespace quendel
