#include "results/filter_tree.h"

namespace quendel {

namespace {

std::size_t Index(FolderHandle folder) { return static_cast<std::size_t>(folder); }

// A deleted folder, or one with something deleted in or below it.
bool HoldsDeleted(const ResultsModel& model, FolderHandle folder)
{
    return model.Deleted(folder) || model.HasDeleted(folder);
}

} // namespace

FolderHandle FilterTree::CopyOf(FolderHandle full) const
{
    return Index(full) < copyOf.size() ? copyOf[Index(full)] : kNoFolder;
}

FolderHandle FilterTree::SourceOf(FolderHandle copy) const
{
    return Index(copy) < sourceOf.size() ? sourceOf[Index(copy)] : kNoFolder;
}

void BuildFilterTree(const ResultsModel& full, FilterTree& tree)
{
    tree.model.ClearResults();
    tree.copyOf.assign(full.NodeCount(), kNoFolder);
    tree.sourceOf.clear();

    // Depth first with an explicit stack: a copied folder and the next of its subfolders.
    struct Level {
        FolderHandle source;
        FolderHandle copy;
        std::size_t nextChild;
    };
    std::vector<Level> stack;
    const auto copy = [&](FolderHandle source, FolderHandle parent) {
        TFileInfo entry;
        const TDirNode data = full.Data(source);
        entry.Id = data.Id;
        entry.ParentId = data.ParentId;
        entry.Name = std::string(full.Text(source));
        entry.Modified = data.Modified;
        entry.Created = data.Created;
        entry.Sequence = data.Sequence;
        entry.Deleted = data.Deleted;
        const FolderHandle made = tree.model.AddFolderUnder(entry, parent);
        if (data.NotRead)
            tree.model.MarkNotRead(made);
        tree.copyOf[Index(source)] = made;
        if (tree.sourceOf.size() <= Index(made))
            tree.sourceOf.resize(Index(made) + 1, kNoFolder);
        tree.sourceOf[Index(made)] = source;
        // A deleted folder keeps every file; any other only its deleted ones.
        for (FileHandle file = full.FirstFile(source); file != kNoFile; file = full.NextFile(file)) {
            if (data.Deleted || full.FileDeleted(file))
                tree.model.AddFileUnder(full.FileData(file).ToFileInfo(), made);
        }
        stack.push_back(Level{source, made, 0});
    };

    for (std::size_t t = 0; t < full.ChildCount(kNoFolder); ++t) {
        const FolderHandle top = full.Child(kNoFolder, t);
        if (!HoldsDeleted(full, top))
            continue;
        copy(top, kNoFolder);
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.nextChild == full.ChildCount(level.source)) {
                stack.pop_back();
                continue;
            }
            const FolderHandle child = full.Child(level.source, level.nextChild++);
            // Beneath a deleted folder, or a live one with nothing deleted (itself inside a
            // deleted folder), every subfolder is copied; elsewhere those that lead to
            // something deleted.
            const bool plain = full.Deleted(level.source) || !full.HasDeleted(level.source);
            if (plain || HoldsDeleted(full, child))
                copy(child, level.copy);
        }
    }
    tree.model.BuildIndexes();
}

} // namespace quendel
