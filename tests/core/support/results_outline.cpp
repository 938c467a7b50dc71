/*
 * Renders the folder tree of a results model as one line of text, for example "A:4(B:2) D:0".
 * Outline walks the tree depth first and asks FolderState for the number after each name.
 */
#include "core/support/results_outline.h"

#include <vector>

namespace quendel::test {

int FolderState(const ResultsModel& model, FolderHandle folder)
{
    // A deleted folder gives 2 even if it also has deleted content.
    return model.Deleted(folder) ? 2 : model.HasDeleted(folder) ? 4 : 0;
}

std::string Outline(const ResultsModel& model, bool withFiles)
{
    // Walked with an explicit stack, so a deep tree makes a long text, not a deep call chain.
    std::string out;
    struct Level {
        FolderHandle folder;
        std::size_t next;
    };
    std::vector<Level> stack{{kNoFolder, 0}};
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == model.ChildCount(level.folder)) {
            if (level.folder != kNoFolder && model.ChildCount(level.folder) != 0)
                out += ")";
            stack.pop_back();
            continue;
        }
        if (level.next > 0)
            out += level.folder == kNoFolder ? " " : ",";
        else if (level.folder != kNoFolder)
            out += "(";
        // The position advances before the push below, which may reallocate the stack and leave
        // `level` dangling.
        const FolderHandle child = model.Child(level.folder, level.next++);
        out += std::string(model.Text(child)) + ":" + std::to_string(FolderState(model, child));
        if (withFiles) {
            for (FileHandle file = model.FirstFile(child); file != kNoFile; file = model.NextFile(file))
                out += " [" + std::string(model.FileName(file)) + "]";
        }
        stack.push_back(Level{child, 0});
    }
    return out;
}

} // namespace quendel::test
