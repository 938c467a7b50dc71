#include "recover/selection.h"

#include <algorithm>

namespace quendel {

std::vector<std::string> GetNodePath(const FolderNode& node)
{
    std::vector<std::string> names;
    for (const FolderNode* up = node.Parent(); up != nullptr && up->Text() != "."; up = up->Parent())
        names.push_back(up->Text());
    std::reverse(names.begin(), names.end());
    return names;
}

RecoverySelection SelectForRecovery(const FolderNode& node, std::span<const RowRef> rows, bool structure)
{
    RecoverySelection selection;
    if (structure) {
        selection.subfolders = GetNodePath(node);
        if (!rows.empty() && node.Text() != ".")
            selection.subfolders.push_back(node.Text());
    }
    if (rows.empty()) {
        selection.folders.push_back(&node);
        return selection;
    }
    const auto& children = node.Children();
    const auto& files = node.Data().Files;
    for (const RowRef& row : rows) {
        if (row.folder && row.index < children.size())
            selection.folders.push_back(children[row.index]);
        else if (!row.folder && row.index < files.size())
            selection.files.push_back(&files[row.index]);
    }
    return selection;
}

} // namespace quendel
