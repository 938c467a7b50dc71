#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "results/find.h"

using namespace quendel;

namespace {

TFileInfo Entry(std::string name, bool deleted)
{
    TFileInfo entry;
    entry.Name = std::move(name);
    entry.Deleted = deleted;
    return entry;
}

// "." holds a.txt (deleted), b.doc (deleted), c.doc (live) and the folders DOCS (deleted,
// holding MyDocument.txt, deleted) and LIVE (holding doc.txt, live).
struct Tree {
    ResultsModel model;
    FolderHandle root, docs, live;
    Tree()
    {
        root = model.AddFolderUnder(Entry(".", false), kNoFolder);
        model.AddFileUnder(Entry("a.txt", true), root);
        model.AddFileUnder(Entry("b.doc", true), root);
        model.AddFileUnder(Entry("c.doc", false), root);
        docs = model.AddFolderUnder(Entry("DOCS", true), root);
        model.AddFileUnder(Entry("MyDocument.txt", true), docs);
        live = model.AddFolderUnder(Entry("LIVE", false), root);
        model.AddFileUnder(Entry("doc.txt", false), live);
        model.BuildIndexes();
    }
    FileHandle Stored(FolderHandle folder, std::size_t row) const { return model.FileAt(folder, row); }
    FileHandle Reversed(FolderHandle folder, std::size_t row) const
    {
        return model.FileAt(folder, model.FileCount(folder) - 1 - row);
    }
};

std::string Describe(const Tree& tree, const std::optional<FindHit>& hit, const FileAtShownRow& fileAt)
{
    if (!hit)
        return "none";
    if (!hit->fileRow)
        return std::string(tree.model.Text(hit->folder)) + "/";
    return std::string(tree.model.Text(hit->folder)) + "/" + std::string(tree.model.FileName(fileAt(hit->folder, *hit->fileRow)));
}

// Searches again and again from each hit, as "Find next file" does.
std::vector<std::string> Hits(const Tree& tree, const char* text, bool deletedOnly, int times, const FileAtShownRow& fileAt,
                              FindStart start = {})
{
    std::string error;
    const auto pattern = NamePattern::Make(text, error);
    std::vector<std::string> hits;
    for (int i = 0; i < times; ++i) {
        const std::optional<FindHit> hit = FindNext(tree.model, *pattern, deletedOnly, start, fileAt);
        hits.push_back(Describe(tree, hit, fileAt));
        if (hit)
            start = FindStart{hit->folder, hit->fileRow};
    }
    return hits;
}

} // namespace

TEST(FindNext, WalksTheTreeInOrderAndWrapsAround)
{
    const Tree tree;
    const FileAtShownRow stored = [&](FolderHandle f, std::size_t r) { return tree.Stored(f, r); };
    // Deleted only: the live c.doc, LIVE and doc.txt are never found.
    EXPECT_EQ(Hits(tree, "doc", true, 5, stored),
              (std::vector<std::string>{"./b.doc", "DOCS/", "DOCS/MyDocument.txt", "./b.doc", "DOCS/"}));
    // Everything: live files, and a live folder's files.
    EXPECT_EQ(Hits(tree, "doc", false, 6, stored),
              (std::vector<std::string>{"./b.doc", "./c.doc", "DOCS/", "DOCS/MyDocument.txt", "LIVE/doc.txt", "./b.doc"}));
    // A mask tests whole names; the start folder's own name comes last.
    EXPECT_EQ(Hits(tree, "*.txt", true, 3, stored, {tree.docs, 0}),
              (std::vector<std::string>{"./a.txt", "DOCS/MyDocument.txt", "./a.txt"}));
    EXPECT_EQ(Hits(tree, "DOCS", true, 2, stored, {tree.docs, std::nullopt}), (std::vector<std::string>{"DOCS/", "DOCS/"}));
    EXPECT_EQ(Hits(tree, "nothing", false, 1, stored), std::vector<std::string>{"none"});
}

TEST(FindNext, FilesFollowTheOrderTheListShows)
{
    const Tree tree;
    const FileAtShownRow reversed = [&](FolderHandle f, std::size_t r) { return tree.Reversed(f, r); };
    // Rows shown as c.doc, b.doc, a.txt: two matches in one folder alternate in that order.
    EXPECT_EQ(Hits(tree, "?.doc", false, 3, reversed, {tree.root, 0}),
              (std::vector<std::string>{"./b.doc", "./c.doc", "./b.doc"}));
}

TEST(FindNext, AnEmptyTreeFindsNothing)
{
    const ResultsModel model;
    std::string error;
    const auto pattern = NamePattern::Make("", error);
    EXPECT_FALSE(FindNext(model, *pattern, false, {}, [](FolderHandle, std::size_t) { return kNoFile; }));
}
