#include <gtest/gtest.h>

#include <string>

#include "core/support/results_outline.h"
#include "results/filter_tree.h"

using namespace quendel;
using quendel::test::Outline;

namespace {

TFileInfo Entry(std::string name, bool deleted, std::uint32_t id = 0)
{
    TFileInfo entry;
    entry.Name = std::move(name);
    entry.Deleted = deleted;
    entry.Id = id;
    return entry;
}

} // namespace

TEST(FilterTree, KeepsWhatLeadsToDeletedItemsAndLinksTheCopies)
{
    ResultsModel full;
    const FolderHandle root = full.AddFolderUnder(Entry(".", false), kNoFolder);
    full.AddFileUnder(Entry("live.txt", false), root);
    full.AddFileUnder(Entry("gone.txt", true), root);
    // A deleted folder holding a live subfolder with one live and one deleted file, and a
    // live subfolder with nothing deleted and a folder of live files below it.
    const FolderHandle old = full.AddFolderUnder(Entry("OLD", true, 30), root);
    full.AddFileUnder(Entry("in-old.txt", false), old);
    const FolderHandle sub = full.AddFolderUnder(Entry("SUB", false, 31), old);
    full.AddFileUnder(Entry("kept.txt", false), sub);
    full.AddFileUnder(Entry("lost.txt", true), sub);
    const FolderHandle plain = full.AddFolderUnder(Entry("PLAIN", false, 32), old);
    full.AddFileUnder(Entry("plain.txt", false), plain);
    const FolderHandle deeper = full.AddFolderUnder(Entry("DEEPER", false), plain);
    full.AddFileUnder(Entry("deep.txt", false), deeper);
    // Live and nothing deleted: left out, at the top level and beneath a live folder. Two
    // folders share an id, as FAT folders whose first cluster was reused do.
    const FolderHandle quiet = full.AddFolderUnder(Entry("QUIET", false, 30), root);
    full.AddFolderUnder(Entry("ELSEWHERE", false), kNoFolder);
    full.BuildIndexes();

    FilterTree tree;
    BuildFilterTree(full, tree);
    EXPECT_EQ(Outline(tree.model, true),
              ".:4 [gone.txt](OLD:2 [in-old.txt](PLAIN:0(DEEPER:0),SUB:4 [lost.txt]))");
    for (const FolderHandle source : {root, old, sub, plain, deeper}) {
        const FolderHandle copy = tree.CopyOf(source);
        ASSERT_NE(copy, kNoFolder) << full.Text(source);
        EXPECT_EQ(tree.model.Text(copy), full.Text(source));
        EXPECT_EQ(tree.SourceOf(copy), source);
    }
    EXPECT_EQ(tree.CopyOf(quiet), kNoFolder);
    EXPECT_EQ(tree.model.Data(tree.CopyOf(old)).Id, 30u);

    // Built again (after another scan) it holds the new results only.
    ResultsModel empty;
    BuildFilterTree(empty, tree);
    EXPECT_EQ(tree.model.NodeCount(), 0u);
    EXPECT_EQ(tree.CopyOf(root), kNoFolder);
}
