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

std::vector<PathEntry> FindEntriesByPath(const ResultsModel& model, std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    std::vector<PathEntry> found;
    // Depth first in tree order, over the folders whose own path begins the one looked for:
    // each holds the length of that path. A folder's path is joined to a name below it with
    // "/", unless it is empty (the root's).
    struct Level {
        FolderHandle folder;
        std::size_t end;       // path[0, end) is the folder's path
        std::size_t nextChild; // the next subfolder to look at
    };
    std::vector<Level> stack;
    const auto below = [&](std::size_t end, std::string_view name) -> std::size_t {
        const std::size_t at = end == 0 ? 0 : end + 1;
        if (end != 0 && (end >= path.size() || path[end] != '/'))
            return SIZE_MAX;
        if (at > path.size() || path.substr(at, name.size()) != name)
            return SIZE_MAX;
        return at + name.size();
    };
    const auto enter = [&](FolderHandle folder, std::size_t end) {
        if (model.IsRoot(folder) ? path == "." : end == path.size())
            found.push_back(PathEntry{folder, SIZE_MAX});
        std::size_t i = 0;
        for (FileHandle file = model.FirstFile(folder); file != kNoFile; file = model.NextFile(file), ++i)
            if (below(end, model.FileName(file)) == path.size())
                found.push_back(PathEntry{folder, i});
        stack.push_back(Level{folder, end, 0});
    };
    for (std::size_t t = 0; t < model.ChildCount(kNoFolder); ++t) {
        const FolderHandle top = model.Child(kNoFolder, t);
        const std::size_t end = model.IsRoot(top) ? 0 : below(0, model.Text(top));
        if (end == SIZE_MAX)
            continue;
        enter(top, end);
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.nextChild == model.ChildCount(level.folder)) {
                stack.pop_back();
                continue;
            }
            const FolderHandle child = model.Child(level.folder, level.nextChild++);
            if (const std::size_t childEnd = below(level.end, model.Text(child)); childEnd != SIZE_MAX)
                enter(child, childEnd);
        }
    }
    return found;
}

} // namespace quendel
