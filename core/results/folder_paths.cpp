#include "results/folder_paths.h"

#include <vector>

namespace quendel {

void ForEachFolderPath(const ResultsModel& model, const std::function<bool(FolderHandle)>& admit,
                       const std::function<void(FolderHandle, std::string& path)>& visit)
{
    struct Level {
        FolderHandle folder;
        std::size_t nextChild;
        std::size_t pathLength; // the path's length before this folder's name
    };
    std::vector<Level> stack;
    std::string path;
    const auto enter = [&](FolderHandle folder) {
        const std::size_t length = path.size();
        if (!model.IsRoot(folder)) {
            if (!path.empty())
                path.push_back('/');
            path += model.Text(folder);
        }
        visit(folder, path);
        stack.push_back(Level{folder, 0, length});
    };
    for (std::size_t t = 0; t < model.ChildCount(kNoFolder); ++t) {
        const FolderHandle top = model.Child(kNoFolder, t);
        if (!admit(top))
            continue;
        enter(top);
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.nextChild == model.ChildCount(level.folder)) {
                path.resize(level.pathLength);
                stack.pop_back();
                continue;
            }
            const FolderHandle child = model.Child(level.folder, level.nextChild++);
            if (admit(child))
                enter(child);
        }
    }
}

} // namespace quendel
