// Finding folders and files by the path a listing prints: name by name from the top level,
// with every entry a path names, in the listing's order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "results/folder_paths.h"
#include "results/results_model.h"

using namespace quendel;

namespace {

TFileInfo Entry(std::string name, bool deleted = false)
{
    TFileInfo entry;
    entry.Name = std::move(name);
    entry.Deleted = deleted;
    return entry;
}

// "FOLDER" for a folder, "FOLDER[i]" for its i-th file, each folder by its own text.
std::vector<std::string> Described(const ResultsModel& model, const std::vector<PathEntry>& entries)
{
    std::vector<std::string> out;
    for (const PathEntry& entry : entries) {
        std::string text(model.Text(entry.folder));
        if (entry.fileIndex != SIZE_MAX)
            text += "[" + std::to_string(entry.fileIndex) + "]";
        out.push_back(text);
    }
    return out;
}

} // namespace

TEST(FindEntriesByPath, EveryEntryOfThePathInTheListingsOrder)
{
    // .           DOCS/report.txt (live, then deleted), DOCS/OLD/a.txt, DOCSX, a/b/c.txt, top.txt
    // LOST        a top-level folder of lost entries: LOST/lost.txt, LOST/DOCS
    // DOCS        a second top-level folder whose path is the root's DOCS's too
    ResultsModel model;
    const FolderHandle root = model.AddFolderUnder(Entry("."), kNoFolder);
    const FolderHandle docs = model.AddFolderUnder(Entry("DOCS"), root);
    model.AddFileUnder(Entry("report.txt"), docs);
    model.AddFileUnder(Entry("report.txt", true), docs);
    const FolderHandle old = model.AddFolderUnder(Entry("OLD", true), docs);
    model.AddFileUnder(Entry("a.txt", true), old);
    model.AddFolderUnder(Entry("DOCSX"), root);
    const FolderHandle slashed = model.AddFolderUnder(Entry("a/b"), root);
    model.AddFileUnder(Entry("c.txt"), slashed);
    model.AddFileUnder(Entry("top.txt"), root);
    const FolderHandle lost = model.AddFolderUnder(Entry("LOST"), kNoFolder);
    model.AddFileUnder(Entry("lost.txt", true), lost);
    model.AddFolderUnder(Entry("DOCS"), lost);
    const FolderHandle topDocs = model.AddFolderUnder(Entry("DOCS"), kNoFolder);
    model.AddFileUnder(Entry("moved.txt"), topDocs);
    model.BuildIndexes();

    const struct {
        const char* path;
        std::vector<std::string> found;
    } cases[] = {
        {".", {"."}},
        {"DOCS", {"DOCS", "DOCS"}},
        {"DOCS/", {"DOCS", "DOCS"}},
        {"DOCS/report.txt", {"DOCS[0]", "DOCS[1]"}},
        {"DOCS/OLD", {"OLD"}},
        {"DOCS/OLD/a.txt", {"OLD[0]"}},
        {"DOCS/moved.txt", {"DOCS[0]"}},
        {"DOCSX", {"DOCSX"}},
        {"a/b", {"a/b"}},
        {"a/b/c.txt", {"a/b[0]"}},
        {"top.txt", {".[0]"}},
        {"LOST/lost.txt", {"LOST[0]"}},
        {"LOST/DOCS", {"DOCS"}},
        {"DOC", {}},
        {"DOCS/OLD/b.txt", {}},
        {"DOCS/report.txt/x", {}},
        {"OLD/a.txt", {}},
        {"", {}},
        {"/", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Described(model, FindEntriesByPath(model, c.path)), c.found);
    }
    // Tree order: the root's DOCS first, then the top-level one.
    const std::vector<PathEntry> both = FindEntriesByPath(model, "DOCS");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].folder, docs);
    EXPECT_EQ(both[1].folder, topDocs);
}
