#include <gtest/gtest.h>

#include "recover/selection.h"

using namespace quendel;

namespace {

TFileInfo Entry(std::string name, std::uint32_t id, bool deleted = false)
{
    TFileInfo info;
    info.Name = std::move(name);
    info.Id = id;
    info.Deleted = deleted;
    return info;
}

// "." > Users > Docs (with files a, b and subfolders X, Y)
struct Tree {
    ResultsModel model;
    FolderHandle root;
    FolderHandle users;
    FolderHandle docs;
    Tree()
    {
        root = model.AddFolderUnder(Entry(".", 2), kNoFolder);
        users = model.AddFolderUnder(Entry("Users", 3), root);
        docs = model.AddFolderUnder(Entry("Docs", 4), users);
        model.AddFolderUnder(Entry("X", 5), docs);
        model.AddFolderUnder(Entry("Y", 6), docs);
        model.AddFileUnder(Entry("a", 7), docs);
        model.AddFileUnder(Entry("b", 8, true), docs);
    }
};

} // namespace

TEST(GetNodePath, ListsAncestorsBelowTheRoot)
{
    Tree tree;
    EXPECT_EQ(GetNodePath(tree.model, tree.docs), (std::vector<std::string>{"Users"}));
    EXPECT_TRUE(GetNodePath(tree.model, tree.users).empty());
    EXPECT_TRUE(GetNodePath(tree.model, tree.root).empty());
}

TEST(SelectForRecovery, FollowsTheOutputPathTable)
{
    Tree tree;
    const RowRef file{false, 1};
    const RowRef folder{true, 0};
    struct Case {
        std::vector<RowRef> rows;
        bool structure;
        std::vector<std::string> subfolders;
        std::size_t folders;
        std::size_t files;
    };
    const Case cases[] = {
        {{file}, false, {}, 0, 1},
        {{file}, true, {"Users", "Docs"}, 0, 1},
        {{folder}, false, {}, 1, 0},
        {{folder}, true, {"Users", "Docs"}, 1, 0},
        {{}, false, {}, 1, 0},
        {{}, true, {"Users"}, 1, 0},
        {{folder, {true, 1}, file}, false, {}, 2, 1},
    };
    for (const Case& c : cases) {
        const RecoverySelection selection = SelectForRecovery(tree.model, tree.docs, c.rows, c.structure);
        EXPECT_EQ(selection.subfolders, c.subfolders);
        EXPECT_EQ(selection.folders.size(), c.folders);
        EXPECT_EQ(selection.files.size(), c.files);
    }
    const RecoverySelection one = SelectForRecovery(tree.model, tree.docs, std::vector<RowRef>{file}, false);
    ASSERT_EQ(one.files.size(), 1u);
    EXPECT_EQ(tree.model.FileName(one.files[0]), "b");
    const RecoverySelection whole = SelectForRecovery(tree.model, tree.docs, {}, false);
    EXPECT_EQ(whole.folders[0], tree.docs);
}

TEST(SelectForRecovery, TheRootFolderAddsNoLevel)
{
    Tree tree;
    const RecoverySelection selection = SelectForRecovery(tree.model, tree.root, std::vector<RowRef>{{true, 0}}, true);
    EXPECT_TRUE(selection.subfolders.empty());
}
