#include "results/find.h"

namespace quendel {

std::optional<FindHit> FindNext(const ResultsModel& model, const NamePattern& pattern, bool deletedOnly,
                                const FindStart& start, const FileAtShownRow& fileAt)
{
    const std::size_t count = model.NodeCount();
    if (count == 0)
        return std::nullopt;
    const std::size_t startNode = start.folder == kNoFolder ? 0 : static_cast<std::size_t>(model.AbsoluteIndex(start.folder));
    const std::size_t startRow = start.folder != kNoFolder && start.fileRow ? *start.fileRow + 1 : 0;
    const auto fileCounts = [&](FileHandle file) { return !deletedOnly || model.FileDeleted(file); };
    const auto fileMatches = [&](FileHandle file) { return fileCounts(file) && pattern.Matches(model.FileName(file)); };

    // count + 1 passes: the last comes back to the start folder for what the first left out.
    for (std::size_t k = 0; k <= count; ++k) {
        const FolderHandle node = model.NodeAtAbsoluteIndex(static_cast<std::int64_t>((k + startNode) % count));
        const bool counts = !deletedOnly || model.Deleted(node) || model.HasDeleted(node);
        if (!counts)
            continue;
        if (k > 0 && pattern.Matches(model.Text(node)))
            return FindHit{node, std::nullopt};
        // A folder other than the selected one is looked into only when a file of it matches.
        if (node != start.folder) {
            bool any = false;
            for (FileHandle file = model.FirstFile(node); file != kNoFile && !any; file = model.NextFile(file))
                any = fileMatches(file);
            if (!any)
                continue;
        }
        const std::size_t rows = model.FileCount(node);
        for (std::size_t r = 0; r < rows; ++r) {
            if (k == 0 && r < startRow)
                continue;
            if (k == count && r > startRow)
                break;
            if (fileMatches(fileAt(node, r)))
                return FindHit{node, r};
        }
    }
    return std::nullopt;
}

} // namespace quendel
