#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "results/results_model.h"
#include "util/text.h"

using namespace quendel;

namespace {

constexpr std::uint32_t kRootId = 5; // the NTFS root folder's record

TFileInfo Named(std::string name, bool deleted = false)
{
    TFileInfo entry;
    entry.Name = std::move(name);
    entry.Deleted = deleted;
    return entry;
}

TFileInfo Record(std::uint32_t id, std::uint32_t parentId, std::string name, bool deleted = false)
{
    TFileInfo entry = Named(std::move(name), deleted);
    entry.Id = id;
    entry.ParentId = parentId;
    return entry;
}

TFileInfo NtfsRoot() { return Record(kRootId, kRootId, "."); }

// Records what the model tells its view, as short readable lines.
class RecordingObserver : public ResultsObserver {
public:
    void AddRowForNewEntry(bool isFolder, FolderNode* node) override
    {
        if (isFolder)
            calls.push_back("row folder " + (node != nullptr ? node->Text() : std::string("<null>")));
        else
            calls.push_back(node == nullptr ? "row file" : "row file <node given>");
    }
    void UpdateFolderRowKind(FolderNode* node) override { calls.push_back("kind " + node->Text()); }
    void RepaintTree() override { calls.push_back("repaint"); }

    std::vector<std::string> calls;
};

// "text:image" of a node followed by its children in parentheses.
std::string Outline(const FolderNode* node)
{
    std::string out = node->Text() + ":" + std::to_string(node->ImageIndex());
    if (!node->Children().empty()) {
        out += "(";
        for (std::size_t i = 0; i < node->Children().size(); ++i)
            out += (i > 0 ? "," : "") + Outline(node->Children()[i]);
        out += ")";
    }
    return out;
}

// The whole model: the top-level outlines separated by blanks.
std::string Outline(const ResultsModel& model)
{
    std::string out;
    for (const FolderNode* top : model.TopLevel())
        out += (out.empty() ? "" : " ") + Outline(top);
    return out;
}

std::vector<std::string> Texts(const std::vector<FolderNode*>& nodes)
{
    std::vector<std::string> texts;
    for (const FolderNode* node : nodes)
        texts.push_back(node->Text());
    return texts;
}

std::vector<std::string> FileNames(const FolderNode* node)
{
    std::vector<std::string> names;
    for (const TFileInfo& file : node->Data().Files)
        names.push_back(file.Name);
    return names;
}

FolderNode* Child(const FolderNode* node, const std::string& text)
{
    for (FolderNode* child : node->Children()) {
        if (child->Text() == text)
            return child;
    }
    ADD_FAILURE() << "no child " << text << " under " << node->Text();
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Sibling order

TEST(ResultsModelOrder, SiblingsSortByUpperCasedTextWithEqualKeysInArrivalOrder)
{
    struct Case {
        std::vector<std::string> arrivals;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {{"b", "A", "a"}, {"A", "a", "b"}},
        {{"a", "A"}, {"a", "A"}},
        {{"zeta", "Alpha", "beta", "ALPHA", "alpha"}, {"Alpha", "ALPHA", "alpha", "beta", "zeta"}},
        {{"_x", "a", "Z"}, {"a", "Z", "_x"}},         // '_' lies between the upper and lower cases
        {{"b9", "b10", "B1"}, {"B1", "b10", "b9"}},  // byte-wise, not by number
        {{"É", "é", "e", "z"}, {"e", "z", "É", "é"}}, // non-ASCII after ASCII, é and É equal
        {{"ä", "Z", "Ä", "a"}, {"a", "Z", "ä", "Ä"}},
        {{"ab", "a", "A", "AB"}, {"a", "A", "ab", "AB"}}, // a prefix sorts first
    };
    for (const Case& c : cases) {
        for (const bool byParentId : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(c.arrivals) + (byParentId ? " by parent id" : " under node"));
            ResultsModel model;
            FolderNode* root = nullptr;
            if (byParentId) {
                model.AddFolderByParentId(NtfsRoot());
                root = model.TopLevel().at(0);
            } else {
                root = model.AddFolderUnder(Named("."), nullptr);
            }
            std::vector<std::string> arrived;
            for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
                if (byParentId)
                    model.AddFolderByParentId(Record(100 + static_cast<std::uint32_t>(i), kRootId, c.arrivals[i]));
                else
                    model.AddFolderUnder(Named(c.arrivals[i]), root);
                arrived.push_back(c.arrivals[i]);
                // After every arrival the siblings are the final order restricted to those
                // that have arrived.
                std::vector<std::string> expected;
                for (const std::string& name : c.order) {
                    if (std::find(arrived.begin(), arrived.end(), name) != arrived.end())
                        expected.push_back(name);
                }
                EXPECT_EQ(Texts(root->Children()), expected) << "after " << c.arrivals[i];
            }
        }
    }
}

TEST(ResultsModelOrder, TopLevelKeepsArrivalOrder)
{
    ResultsModel fat;
    for (const char* name : {"b", "A", "a", "$"})
        fat.AddFolderUnder(Named(name), nullptr);
    EXPECT_EQ(Texts(fat.TopLevel()), (std::vector<std::string>{"b", "A", "a", "$"}));

    ResultsModel ntfs;
    ntfs.AddFileByParentId(Record(60, 9, "f"));
    ntfs.AddFileByParentId(Record(61, 30, "g"));
    ntfs.AddFolderByParentId(Record(2, 2, "a")); // its own parent: stays on top
    ntfs.AddFileByParentId(Record(62, 7, "h"));
    EXPECT_EQ(Texts(ntfs.TopLevel()),
              (std::vector<std::string>{"$$folder_9", "$$folder_30", "a", "$$folder_7"}));
}

TEST(ResultsModelOrder, TopLevelKeepsArrivalOrderWhilePlaceholdersLeaveIt)
{
    ResultsModel model;
    model.AddFolderByParentId(NtfsRoot());
    std::vector<std::string> expected = {"."};
    for (std::uint32_t id = 100; id < 110; ++id) {
        model.AddFileByParentId(Record(1000 + id, id, "f"));
        expected.push_back("$$folder_" + std::to_string(id));
    }
    // Records arrive for some of the placeholders, most recent and oldest mixed; the rest
    // stay in the order they arrived, whether or not the list was looked at in between.
    const std::vector<std::uint32_t> taken = {104, 100, 109, 105, 101, 106, 103};
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const std::uint32_t id = taken[i];
        model.AddFolderByParentId(Record(id, kRootId, "n" + std::to_string(id)));
        std::erase(expected, "$$folder_" + std::to_string(id));
        if (i % 2 == 1) {
            EXPECT_EQ(Texts(model.TopLevel()), expected) << "after " << id;
        }
    }
    EXPECT_EQ(Texts(model.TopLevel()), expected);
    model.AddFileByParentId(Record(2000, 200, "g"));
    model.AddFolderByParentId(Record(108, kRootId, "n108"));
    EXPECT_EQ(Texts(model.TopLevel()), (std::vector<std::string>{".", "$$folder_102", "$$folder_107", "$$folder_200"}));
    EXPECT_EQ(Texts(model.TopLevel()[0]->Children()).size(), 8u);
    EXPECT_FALSE(model.Empty());

    // The first top-level node moves under the second one.
    ResultsModel pair;
    pair.AddFolderByParentId(Record(10, 11, "a"));
    pair.AddFolderByParentId(Record(11, 12, "b"));
    EXPECT_FALSE(pair.Empty());
    EXPECT_EQ(Outline(pair), "$$folder_12:2(b:0(a:0))");
    EXPECT_EQ(pair.AbsoluteIndex(pair.FindFolderNode(10)), 2);
}

// ---------------------------------------------------------------------------------------
// Adders used by the FAT scan: folders and files placed under a known node

TEST(ResultsModelFat, AddFolderUnderCopiesTheEntryAndExpandsOnlyTheDotParent)
{
    ResultsModel model;
    TFileInfo rootEntry = Named(".");
    FolderNode* root = model.AddFolderUnder(rootEntry, nullptr);
    EXPECT_EQ(root->ImageIndex(), imgFolder);
    EXPECT_FALSE(root->Expanded()); // only a parent named "." is expanded, by a child arriving

    TFileInfo docsEntry = Record(1234, 2, "Docs");
    docsEntry.Modified = FileTime::FromNtfs(133000000000000000ull);
    docsEntry.Created = FileTime::FromFat(0x5A21, 0x6C3B);
    docsEntry.Size = 99; // a folder's node has no size
    FolderNode* docs = model.AddFolderUnder(docsEntry, root);
    EXPECT_TRUE(root->Expanded());
    EXPECT_EQ(docs->Parent(), root);
    EXPECT_EQ(docs->Text(), "Docs");
    EXPECT_EQ(docs->ImageIndex(), imgFolder);
    const TDirNode& data = docs->Data();
    EXPECT_EQ(data.Id, 1234u);
    EXPECT_EQ(data.ParentId, 2u);
    EXPECT_EQ(data.Name, "Docs");
    EXPECT_EQ(data.Modified, docsEntry.Modified);
    EXPECT_EQ(data.Created, docsEntry.Created);
    EXPECT_FALSE(data.Deleted);
    EXPECT_FALSE(data.HasDeleted);
    EXPECT_TRUE(data.Files.empty());
    EXPECT_EQ(data.TwinIndex, -1);

    model.AddFolderUnder(Named("sub"), docs);
    EXPECT_FALSE(docs->Expanded());

    // The FAT adders never enter a folder in the id index.
    EXPECT_EQ(model.FindFolderNode(1234), nullptr);
    EXPECT_EQ(model.NodeCount(), 3u);
}

TEST(ResultsModelFat, DeletedFolderMarksItsLiveAncestorsButNotDeletedOnes)
{
    ResultsModel model;
    FolderNode* root = model.AddFolderUnder(Named("."), nullptr);
    FolderNode* docs = model.AddFolderUnder(Named("docs"), root);
    model.AddFolderUnder(Named("music"), root);
    EXPECT_EQ(Outline(model), ".:0(docs:0,music:0)");

    // An empty deleted folder is enough to mark the chain above it.
    FolderNode* old = model.AddFolderUnder(Named("old", true), docs);
    EXPECT_EQ(Outline(model), ".:4(docs:4(old:2),music:0)");
    EXPECT_TRUE(docs->Data().HasDeleted);
    EXPECT_TRUE(root->Data().HasDeleted);
    EXPECT_FALSE(old->Data().HasDeleted);

    // Below a deleted folder: the deleted folder keeps its image.
    model.AddFolderUnder(Named("older", true), old);
    EXPECT_EQ(Outline(model), ".:4(docs:4(old:2(older:2)),music:0)");
    EXPECT_TRUE(old->Data().HasDeleted);
}

TEST(ResultsModelFat, DeletedFolderInTheRootMarksTheDot)
{
    ResultsModel model;
    FolderNode* root = model.AddFolderUnder(Named("."), nullptr);
    model.AddFolderUnder(Named("gone", true), root);
    EXPECT_EQ(Outline(model), ".:4(gone:2)");
    EXPECT_TRUE(root->Data().HasDeleted);

    // A deleted top-level folder has no parent to mark.
    ResultsModel bare;
    bare.AddFolderUnder(Named("lost", true), nullptr);
    EXPECT_EQ(Outline(bare), "lost:2");
}

TEST(ResultsModelFat, AddFileUnderAppendsCopiesAndMarksOnlyForDeletedFiles)
{
    ResultsModel model;
    FolderNode* root = model.AddFolderUnder(Named("."), nullptr);
    FolderNode* a = model.AddFolderUnder(Named("a"), root);
    FolderNode* b = model.AddFolderUnder(Named("b"), a);
    FolderNode* side = model.AddFolderUnder(Named("side"), root);

    TFileInfo file = Record(77, 3, "one.txt");
    file.Size = 1234;
    file.Condition = kConditionGood;
    model.AddFileUnder(file, b);
    file.Name = "changed after adding";
    EXPECT_EQ(Outline(model), ".:0(a:0(b:0),side:0)");

    model.AddFileUnder(Named("two.txt", true), b);
    model.AddFileUnder(Named("three.txt"), b);
    EXPECT_EQ(Outline(model), ".:4(a:4(b:4),side:0)");
    EXPECT_EQ(FileNames(b), (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}));
    EXPECT_EQ(b->Data().Files[0].Size, 1234);
    EXPECT_EQ(b->Data().Files[0].Id, 77u);
    EXPECT_EQ(b->Data().Files[0].Condition, kConditionGood);
    EXPECT_TRUE(b->Data().Files[1].Deleted);
    EXPECT_FALSE(side->Data().HasDeleted);
    EXPECT_TRUE(FileNames(a).empty());
}

TEST(ResultsModelFat, DeletedFileInADeletedFolderMarksTheLiveFoldersAbove)
{
    ResultsModel model;
    FolderNode* root = model.AddFolderUnder(Named("."), nullptr);
    FolderNode* keep = model.AddFolderUnder(Named("keep"), root);
    FolderNode* gone = model.AddFolderUnder(Named("gone", true), keep);
    FolderNode* inner = model.AddFolderUnder(Named("inner"), gone); // live entry kept in a deleted folder
    model.AddFileUnder(Named("x.bin", true), inner);
    EXPECT_EQ(Outline(model), ".:4(keep:4(gone:2(inner:4)))");
    for (const FolderNode* node : {root, keep, gone, inner})
        EXPECT_TRUE(node->Data().HasDeleted) << node->Text();
}

// ---------------------------------------------------------------------------------------
// MarkDeletedContent

TEST(ResultsModelMark, MarkWalksToTheTopAndReportsWhetherAnyNodeIsNotADeletedFolder)
{
    // A chain of folders from the top down, 'L' live and 'D' deleted; the deepest is marked.
    // The images are given after the chain was built and after the mark.
    struct Case {
        std::string chain;
        std::string builtImages;
        std::string markedImages;
        bool result;
    };
    const std::vector<Case> cases = {
        {"L", "0", "4", true},
        {"D", "2", "2", false},
        {"LL", "00", "44", true},
        {"LD", "42", "42", true}, // nothing changes, yet the live top is not a deleted folder
        {"DL", "20", "24", true},
        {"DD", "22", "22", false},
        {"LDL", "420", "424", true},
        {"DDD", "222", "222", false},
        {"DLD", "242", "242", true},
        {"LLLD", "4442", "4442", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chain);
        ResultsModel model;
        std::vector<FolderNode*> chain;
        for (std::size_t i = 0; i < c.chain.size(); ++i)
            chain.push_back(model.AddFolderUnder(Named("n" + std::to_string(i), c.chain[i] == 'D'),
                                                 chain.empty() ? nullptr : chain.back()));
        FolderNode* bystander = model.AddFolderUnder(Named("z"), chain.front());

        const auto images = [&] {
            std::string out;
            for (const FolderNode* node : chain)
                out += std::to_string(node->ImageIndex());
            return out;
        };
        ASSERT_EQ(images(), c.builtImages);
        EXPECT_EQ(model.MarkDeletedContent(chain.back()), c.result);
        EXPECT_EQ(images(), c.markedImages);
        for (const FolderNode* node : chain)
            EXPECT_TRUE(node->Data().HasDeleted) << node->Text();
        EXPECT_FALSE(bystander->Data().HasDeleted);
        EXPECT_EQ(bystander->ImageIndex(), imgFolder);
    }
}

// ---------------------------------------------------------------------------------------
// What the view is told while FAT entries arrive

TEST(ResultsModelFatObserver, RowsAreAddedOnlyForEntriesOfTheSelectedFolder)
{
    ResultsModel model;
    RecordingObserver observer;
    model.SetObserver(&observer);
    FolderNode* root = model.AddFolderUnder(Named("."), nullptr);
    FolderNode* a = model.AddFolderUnder(Named("a"), root);
    EXPECT_TRUE(observer.calls.empty()); // nothing selected

    model.SetSelectedNode(root);
    model.AddFolderUnder(Named("b"), root);
    model.AddFileUnder(Named("f.txt"), root);
    model.AddFolderUnder(Named("c"), a); // not in the selected folder
    model.AddFileUnder(Named("g.txt"), a);
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"row folder b", "row file"}));

    // Without an observer the model still works.
    model.SetObserver(nullptr);
    model.AddFolderUnder(Named("d", true), root);
    EXPECT_EQ(observer.calls.size(), 2u);
    EXPECT_EQ(root->ImageIndex(), imgFolderWithDeleted);
}

TEST(ResultsModelFatObserver, FolderRowsOfTheSelectedFolderAreToldWhenTheyGainDeletedContent)
{
    // The tree: . > a > b, . > gone (deleted); "." is selected.
    const auto build = [](ResultsModel& model, FolderNode*& root, FolderNode*& a, FolderNode*& b,
                          FolderNode*& gone) {
        root = model.AddFolderUnder(Named("."), nullptr);
        a = model.AddFolderUnder(Named("a"), root);
        b = model.AddFolderUnder(Named("b"), a);
        gone = model.AddFolderUnder(Named("gone", true), root); // marks "." before selection
        model.SetSelectedNode(root);
    };
    struct Step {
        const char* name;
        void (*act)(ResultsModel&, FolderNode*, FolderNode*, FolderNode*, FolderNode*);
        std::vector<std::string> calls;
    };
    const std::vector<Step> steps = {
        {"deleted file in a row's folder",
         [](ResultsModel& m, FolderNode*, FolderNode* a, FolderNode*, FolderNode*) { m.AddFileUnder(Named("x", true), a); },
         {"kind a"}},
        {"deleted file two levels down tells only the row",
         [](ResultsModel& m, FolderNode*, FolderNode*, FolderNode* b, FolderNode*) { m.AddFileUnder(Named("x", true), b); },
         {"kind a"}},
        {"deleted folder two levels down",
         [](ResultsModel& m, FolderNode*, FolderNode*, FolderNode* b, FolderNode*) { m.AddFolderUnder(Named("x", true), b); },
         {"kind a"}},
        {"deleted folder in the selected folder: marks, then its row",
         [](ResultsModel& m, FolderNode* root, FolderNode*, FolderNode*, FolderNode*) { m.AddFolderUnder(Named("x", true), root); },
         {"row folder x"}},
        {"deleted file in the selected folder",
         [](ResultsModel& m, FolderNode* root, FolderNode*, FolderNode*, FolderNode*) { m.AddFileUnder(Named("x", true), root); },
         {"row file"}},
        {"a deleted folder's row is not turned",
         [](ResultsModel& m, FolderNode*, FolderNode*, FolderNode*, FolderNode* gone) { m.AddFileUnder(Named("x", true), gone); },
         {}},
        {"live file changes nothing",
         [](ResultsModel& m, FolderNode*, FolderNode* a, FolderNode*, FolderNode*) { m.AddFileUnder(Named("x"), a); },
         {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ResultsModel model;
        FolderNode *root = nullptr, *a = nullptr, *b = nullptr, *gone = nullptr;
        build(model, root, a, b, gone);
        RecordingObserver observer;
        model.SetObserver(&observer);
        step.act(model, root, a, b, gone);
        EXPECT_EQ(observer.calls, step.calls);
    }
}

TEST(ResultsModelFatObserver, RowKindIsToldOnEveryMarkOfALiveRow)
{
    // The row is told again when it is already imgFolderWithDeleted: the mark does not ask
    // what the image was, only whether the node is a deleted folder.
    ResultsModel model;
    FolderNode* root = model.AddFolderUnder(Named("."), nullptr);
    FolderNode* a = model.AddFolderUnder(Named("a"), root);
    model.SetSelectedNode(root);
    RecordingObserver observer;
    model.SetObserver(&observer);
    model.AddFileUnder(Named("x", true), a);
    model.AddFileUnder(Named("y", true), a);
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"kind a", "kind a"}));
}

// ---------------------------------------------------------------------------------------
// Adders used by the NTFS scan: entries placed by their parent's record number

TEST(ResultsModelById, FileWithUnknownParentCreatesAPlaceholder)
{
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted file" : "live file");
        ResultsModel model;
        RecordingObserver observer;
        model.SetObserver(&observer);
        model.AddFileByParentId(Record(70, 4242, "orphan.txt", deleted));
        ASSERT_EQ(model.TopLevel().size(), 1u);
        FolderNode* placeholder = model.TopLevel()[0];
        EXPECT_EQ(placeholder->Text(), "$$folder_4242");
        EXPECT_EQ(placeholder->ImageIndex(), imgDeletedFolder);
        EXPECT_EQ(placeholder->Parent(), nullptr);
        const TDirNode& data = placeholder->Data();
        EXPECT_EQ(data.Id, 4242u);
        EXPECT_EQ(data.ParentId, 0u);
        EXPECT_EQ(data.Name, "Unknown");
        EXPECT_TRUE(data.Deleted);
        EXPECT_EQ(data.HasDeleted, deleted);
        EXPECT_EQ(FileNames(placeholder), (std::vector<std::string>{"orphan.txt"}));
        EXPECT_EQ(model.FindFolderNode(4242), placeholder);
        EXPECT_TRUE(observer.calls.empty());

        // The next file with that parent goes to the same placeholder.
        model.AddFileByParentId(Record(71, 4242, "second.txt"));
        EXPECT_EQ(model.NodeCount(), 1u);
        EXPECT_EQ(FileNames(placeholder), (std::vector<std::string>{"orphan.txt", "second.txt"}));
    }
}

TEST(ResultsModelById, RootRecordGivesOneExpandedDotWhateverArrivesFirst)
{
    // The files name the root as their parent; "R" marks where the root record arrives.
    struct Case {
        std::string arrivals; // 'R' root, 'f' live file, 'x' deleted file
        int image;
    };
    const std::vector<Case> cases = {
        {"R", imgFolder}, {"Rf", imgFolder}, {"fR", imgFolder}, {"ffR", imgFolder},
        {"xR", imgFolderWithDeleted}, {"fxRf", imgFolderWithDeleted}, {"Rx", imgFolderWithDeleted},
        {"RffxR", imgFolderWithDeleted}, // the root record seen twice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arrivals);
        ResultsModel model;
        std::vector<std::string> files;
        for (const char kind : c.arrivals) {
            if (kind == 'R') {
                model.AddFolderByParentId(NtfsRoot());
                continue;
            }
            const std::string name = "file" + std::to_string(files.size());
            model.AddFileByParentId(Record(100 + static_cast<std::uint32_t>(files.size()), kRootId, name, kind == 'x'));
            files.push_back(name);
        }
        ASSERT_EQ(model.TopLevel().size(), 1u);
        FolderNode* root = model.TopLevel()[0];
        EXPECT_EQ(model.NodeCount(), 1u);
        EXPECT_EQ(root->Text(), ".");
        EXPECT_EQ(root->ImageIndex(), c.image);
        EXPECT_TRUE(root->Expanded());
        EXPECT_FALSE(root->Data().Deleted);
        EXPECT_EQ(root->Data().Id, kRootId);
        EXPECT_EQ(root->Data().ParentId, kRootId);
        EXPECT_EQ(root->Data().Name, ".");
        EXPECT_EQ(FileNames(root), files);
        EXPECT_EQ(model.FindFolderNode(kRootId), root);
    }
}

TEST(ResultsModelById, FolderRecordTakesOverItsPlaceholderAndMovesWithItsSubtree)
{
    ResultsModel model;
    model.AddFolderByParentId(NtfsRoot());
    model.AddFolderByParentId(Record(30, kRootId, "b"));
    model.AddFolderByParentId(Record(31, kRootId, "x"));
    // Children of folder 20 arrive before it.
    model.AddFileByParentId(Record(200, 20, "old.jpg", true));
    model.AddFolderByParentId(Record(21, 20, "sub"));
    model.AddFileByParentId(Record(210, 21, "in-sub.jpg"));
    model.AddFileByParentId(Record(201, 20, "new.jpg"));
    FolderNode* placeholder = model.FindFolderNode(20);
    ASSERT_NE(placeholder, nullptr);
    placeholder->Data().TwinIndex = 7;
    EXPECT_EQ(Outline(model), ".:0(b:0,x:0) $$folder_20:2(sub:0)");

    TFileInfo record = Record(20, kRootId, "Photos");
    record.Modified = FileTime::FromNtfs(133100000000000000ull);
    record.Created = FileTime::FromNtfs(133000000000000000ull);
    model.AddFolderByParentId(record);

    EXPECT_EQ(Outline(model), ".:4(b:0,Photos:4(sub:0),x:0)");
    EXPECT_EQ(model.FindFolderNode(20), placeholder); // the same node, now named
    EXPECT_EQ(model.NodeCount(), 5u);
    const TDirNode& data = placeholder->Data();
    EXPECT_EQ(data.Id, 20u);
    EXPECT_EQ(data.ParentId, kRootId);
    EXPECT_EQ(data.Name, "Photos");
    EXPECT_FALSE(data.Deleted);
    EXPECT_EQ(data.Modified, record.Modified);
    EXPECT_EQ(data.Created, record.Created);
    EXPECT_TRUE(data.HasDeleted);
    EXPECT_EQ(data.TwinIndex, 7);
    EXPECT_EQ(FileNames(placeholder), (std::vector<std::string>{"old.jpg", "new.jpg"}));
    EXPECT_EQ(FileNames(Child(placeholder, "sub")), (std::vector<std::string>{"in-sub.jpg"}));
    EXPECT_TRUE(model.TopLevel()[0]->Expanded());
    EXPECT_FALSE(placeholder->Expanded());
}

TEST(ResultsModelById, TakeOverPlacesTheMovedNodeAfterSiblingsWithTheSameKey)
{
    ResultsModel model;
    model.AddFolderByParentId(NtfsRoot());
    model.AddFolderByParentId(Record(40, kRootId, "Music"));
    model.AddFileByParentId(Record(400, 41, "a.mp3"));
    model.AddFolderByParentId(Record(42, kRootId, "zz"));
    model.AddFolderByParentId(Record(41, kRootId, "MUSIC"));
    EXPECT_EQ(Outline(model), ".:0(Music:0,MUSIC:0,zz:0)");
}

TEST(ResultsModelById, TakeOverUnderAFolderOtherThanTheDotDoesNotExpandIt)
{
    ResultsModel model;
    model.AddFolderByParentId(NtfsRoot());
    model.AddFolderByParentId(Record(30, kRootId, "docs"));
    FolderNode* docs = model.FindFolderNode(30);
    model.AddFolderByParentId(Record(32, 31, "deep"));
    model.AddFolderByParentId(Record(31, 30, "mid"));
    model.AddFolderByParentId(Record(33, 30, "new"));
    EXPECT_EQ(Outline(model), ".:0(docs:0(mid:0(deep:0),new:0))");
    EXPECT_FALSE(docs->Expanded());
    EXPECT_FALSE(model.FindFolderNode(31)->Expanded());
}

TEST(ResultsModelById, ChainArrivingBottomUpEndsUpAsOneTree)
{
    // folders 13 > 12 > 11 > 10 under the root, deleted file in 10, records deepest first
    ResultsModel model;
    model.AddFileByParentId(Record(100, 10, "lost.doc", true));
    model.AddFolderByParentId(Record(10, 11, "d"));
    model.AddFolderByParentId(Record(11, 12, "c"));
    model.AddFolderByParentId(Record(12, 13, "b"));
    EXPECT_EQ(Outline(model), "$$folder_13:2(b:4(c:4(d:4)))");
    EXPECT_TRUE(model.FindFolderNode(13)->Data().HasDeleted);
    model.AddFolderByParentId(Record(13, kRootId, "a"));
    model.AddFolderByParentId(NtfsRoot());
    EXPECT_EQ(Outline(model), ".:4(a:4(b:4(c:4(d:4))))");
    EXPECT_TRUE(model.TopLevel()[0]->Expanded());
}

TEST(ResultsModelById, DeletedContentMarksLiveAncestorsAndSparesDeletedOnes)
{
    ResultsModel model;
    model.AddFolderByParentId(NtfsRoot());
    model.AddFolderByParentId(Record(30, kRootId, "users"));
    model.AddFolderByParentId(Record(31, 30, "gone", true));
    EXPECT_EQ(Outline(model), ".:4(users:4(gone:2))");

    model.AddFolderByParentId(Record(32, 31, "inside"));   // live record in a deleted folder
    model.AddFolderByParentId(Record(33, 32, "deeper", true));
    model.AddFolderByParentId(Record(34, kRootId, "other"));
    model.AddFileByParentId(Record(340, 34, "keep.txt"));
    EXPECT_EQ(Outline(model), ".:4(other:0,users:4(gone:2(inside:4(deeper:2))))");

    model.AddFileByParentId(Record(330, 33, "x.txt", true));
    EXPECT_EQ(Outline(model), ".:4(other:0,users:4(gone:2(inside:4(deeper:2))))");
    EXPECT_TRUE(model.FindFolderNode(33)->Data().HasDeleted);
    EXPECT_FALSE(model.FindFolderNode(34)->Data().HasDeleted);
}

TEST(ResultsModelById, DeletedFolderWithUnknownParentMarksTheParentWhenItArrives)
{
    ResultsModel model;
    model.AddFolderByParentId(NtfsRoot());
    model.AddFolderByParentId(Record(40, 41, "trash", true));
    EXPECT_EQ(Outline(model), ".:0 $$folder_41:2(trash:2)");
    EXPECT_TRUE(model.FindFolderNode(41)->Data().HasDeleted);
    model.AddFolderByParentId(Record(41, kRootId, "live"));
    EXPECT_EQ(Outline(model), ".:4(live:4(trash:2))");
}

TEST(ResultsModelById, DeletedFolderTakingOverKeepsItsImageAndMarksItsParent)
{
    ResultsModel model;
    model.AddFolderByParentId(NtfsRoot());
    model.AddFolderByParentId(Record(50, kRootId, "home"));
    model.AddFileByParentId(Record(510, 51, "a.txt"));
    model.AddFolderByParentId(Record(51, 50, "was-here", true));
    EXPECT_EQ(Outline(model), ".:4(home:4(was-here:2))");
    EXPECT_FALSE(model.FindFolderNode(51)->Data().HasDeleted);
}

TEST(ResultsModelById, FolderWhoseParentIsItselfOrADescendantStaysWhereItIs)
{
    {
        ResultsModel model;
        model.AddFolderByParentId(Record(7, 7, "loop"));
        model.AddFileByParentId(Record(70, 7, "f"));
        EXPECT_EQ(Outline(model), "loop:0");
        EXPECT_EQ(FileNames(model.TopLevel()[0]), (std::vector<std::string>{"f"}));
        EXPECT_FALSE(model.TopLevel()[0]->Expanded());
    }
    {
        // Deleted and its own parent: there is no parent to mark.
        ResultsModel model;
        RecordingObserver observer;
        model.SetObserver(&observer);
        model.AddFolderByParentId(Record(8, 8, "gone", true));
        EXPECT_EQ(Outline(model), "gone:2");
        EXPECT_TRUE(observer.calls.empty());
    }
    {
        // 10 sits in the placeholder of 11; then 11 claims to live in 10.
        ResultsModel model;
        model.AddFolderByParentId(Record(10, 11, "a"));
        model.AddFolderByParentId(Record(11, 10, "b"));
        EXPECT_EQ(Outline(model), "b:0(a:0)");
        EXPECT_EQ(model.NodeCount(), 2u);
    }
    {
        // The same two levels further down, inside a real tree.
        ResultsModel model;
        model.AddFolderByParentId(NtfsRoot());
        model.AddFolderByParentId(Record(10, 11, "a"));
        model.AddFolderByParentId(Record(12, 10, "c"));
        model.AddFolderByParentId(Record(13, 12, "e"));
        model.AddFolderByParentId(Record(11, 13, "b"));
        EXPECT_EQ(Outline(model), ".:0 b:0(a:0(c:0(e:0)))");
        std::size_t visited = 0;
        model.ForEachNode([&](FolderNode*) { ++visited; });
        EXPECT_EQ(visited, model.NodeCount());
        // The loop does not keep entries from being placed afterwards.
        model.AddFileByParentId(Record(130, 13, "x", true));
        EXPECT_EQ(Outline(model), ".:0 b:4(a:4(c:4(e:4)))");
    }
}

TEST(ResultsModelByIdObserver, RowsAndRepaintsFollowTheArrivingEntries)
{
    struct Step {
        const char* name;
        void (*act)(ResultsModel&);
        std::vector<std::string> calls;
    };
    // The tree before each step: . > a > b, . > gone (deleted), with "." selected.
    const std::vector<Step> steps = {
        {"live file in the selected folder",
         [](ResultsModel& m) { m.AddFileByParentId(Record(900, kRootId, "f")); },
         {"row file"}},
        {"deleted file in the selected folder",
         [](ResultsModel& m) { m.AddFileByParentId(Record(900, kRootId, "f", true)); },
         {"repaint", "row file"}},
        {"deleted file in a row's folder",
         [](ResultsModel& m) { m.AddFileByParentId(Record(900, 20, "f", true)); },
         {"kind a", "repaint"}},
        {"deleted file two levels down",
         [](ResultsModel& m) { m.AddFileByParentId(Record(900, 21, "f", true)); },
         {"kind a", "repaint"}},
        {"deleted file in the deleted folder still repaints: its ancestors are live",
         [](ResultsModel& m) { m.AddFileByParentId(Record(900, 22, "f", true)); },
         {"repaint"}},
        {"live file elsewhere", [](ResultsModel& m) { m.AddFileByParentId(Record(900, 21, "f")); }, {}},
        {"file of an unknown folder", [](ResultsModel& m) { m.AddFileByParentId(Record(900, 99, "f", true)); }, {}},
        {"live folder in the selected folder",
         [](ResultsModel& m) { m.AddFolderByParentId(Record(23, kRootId, "new")); },
         {"row folder new"}},
        {"deleted folder in the selected folder",
         [](ResultsModel& m) { m.AddFolderByParentId(Record(23, kRootId, "new", true)); },
         {"row folder new", "repaint"}},
        {"deleted folder in a row's folder",
         [](ResultsModel& m) { m.AddFolderByParentId(Record(23, 20, "new", true)); },
         {"kind a", "repaint"}},
        {"live folder elsewhere", [](ResultsModel& m) { m.AddFolderByParentId(Record(23, 21, "new")); }, {}},
        {"placeholder taken over in the selected folder",
         [](ResultsModel& m) {
             m.AddFileByParentId(Record(900, 23, "f", true));
             m.AddFolderByParentId(Record(23, kRootId, "Photos"));
         },
         {"row folder Photos", "kind Photos", "repaint"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ResultsModel model;
        model.AddFolderByParentId(NtfsRoot());
        model.AddFolderByParentId(Record(20, kRootId, "a"));
        model.AddFolderByParentId(Record(21, 20, "b"));
        model.AddFolderByParentId(Record(22, kRootId, "gone", true));
        model.SetSelectedNode(model.TopLevel()[0]);
        RecordingObserver observer;
        model.SetObserver(&observer);
        step.act(model);
        EXPECT_EQ(observer.calls, step.calls);
    }
}

// ---------------------------------------------------------------------------------------
// The id index

TEST(ResultsModelIndex, FolderWithIdZeroIsFoundThoughZeroMeansAnEmptyCache)
{
    ResultsModel model;
    // Its parent is unknown, so nothing is looked up successfully and the cache stays empty.
    model.AddFolderByParentId(Record(0, 9, "zero"));
    FolderNode* zero = model.FindFolderNode(0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->Text(), "zero");

    model.AddFolderByParentId(Record(1, 9, "one"));
    EXPECT_EQ(model.FindFolderNode(1)->Text(), "one");
    EXPECT_EQ(model.FindFolderNode(0), zero);
    EXPECT_EQ(model.FindFolderNode(9)->Text(), "$$folder_9");
    EXPECT_EQ(model.FindFolderNode(0), zero);
    EXPECT_EQ(model.FindFolderNode(2), nullptr);
    EXPECT_EQ(model.FindFolderNode(1)->Text(), "one");
}

TEST(ResultsModelIndex, ClearResultsEmptiesTheModelAndForgetsTheCachedLookup)
{
    ResultsModel model;
    RecordingObserver observer;
    model.SetObserver(&observer);
    model.AddFolderByParentId(NtfsRoot());
    model.AddFolderByParentId(Record(42, kRootId, "cached"));
    model.AddFileByParentId(Record(500, 43, "f", true));
    ASSERT_NE(model.FindFolderNode(42), nullptr); // now the cached lookup
    model.SetSelectedNode(model.FindFolderNode(42));

    model.ClearResults();
    EXPECT_TRUE(model.Empty());
    EXPECT_TRUE(model.TopLevel().empty());
    EXPECT_EQ(model.NodeCount(), 0u);
    EXPECT_EQ(model.SelectedNode(), nullptr);
    EXPECT_EQ(model.NodeAtAbsoluteIndex(0), nullptr);
    EXPECT_EQ(model.FindFolderNode(42), nullptr);
    EXPECT_EQ(model.FindFolderNode(kRootId), nullptr);
    EXPECT_EQ(model.FindFolderNode(43), nullptr);

    // Entries after the clear build a fresh tree.
    observer.calls.clear();
    model.AddFileByParentId(Record(501, 42, "g"));
    EXPECT_EQ(Outline(model), "$$folder_42:2");
    EXPECT_TRUE(observer.calls.empty());
}

// ---------------------------------------------------------------------------------------
// Absolute index

TEST(ResultsModelAbsoluteIndex, CountsNodesInPreOrderOverAllTopLevelNodes)
{
    ResultsModel model;
    FolderNode* root = model.AddFolderUnder(Named("."), nullptr);
    FolderNode* b = model.AddFolderUnder(Named("b"), root);
    model.AddFolderUnder(Named("y"), b);
    model.AddFolderUnder(Named("X"), b);
    model.AddFolderUnder(Named("a"), root);
    FolderNode* second = model.AddFolderUnder(Named("Z"), nullptr);
    model.AddFolderUnder(Named("q"), second);
    model.AddFolderUnder(Named("c"), root);

    const std::vector<std::string> preorder = {".", "a", "b", "X", "y", "c", "Z", "q"};
    std::vector<std::string> visited;
    model.ForEachNode([&](FolderNode* node) { visited.push_back(node->Text()); });
    EXPECT_EQ(visited, preorder);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(preorder.size()); ++i) {
        FolderNode* node = model.NodeAtAbsoluteIndex(i);
        ASSERT_NE(node, nullptr) << i;
        EXPECT_EQ(node->Text(), preorder[static_cast<std::size_t>(i)]);
        EXPECT_EQ(model.AbsoluteIndex(node), i);
    }
    EXPECT_EQ(model.NodeAtAbsoluteIndex(static_cast<std::int64_t>(preorder.size())), nullptr);
    EXPECT_EQ(model.NodeAtAbsoluteIndex(-1), nullptr);

    ResultsModel other;
    FolderNode* foreign = other.AddFolderUnder(Named("."), nullptr);
    EXPECT_EQ(model.AbsoluteIndex(foreign), -1);
    EXPECT_EQ(model.AbsoluteIndex(nullptr), -1);
}

TEST(ResultsModelAbsoluteIndex, FollowsAMovedSubtree)
{
    ResultsModel model;
    model.AddFolderByParentId(NtfsRoot());
    model.AddFolderByParentId(Record(30, kRootId, "m"));
    model.AddFolderByParentId(Record(21, 20, "sub"));
    FolderNode* sub = model.FindFolderNode(21);
    EXPECT_EQ(model.AbsoluteIndex(sub), 3); // ., m, $$folder_20, sub
    model.AddFolderByParentId(Record(20, kRootId, "a"));
    EXPECT_EQ(model.AbsoluteIndex(sub), 2); // ., a, sub, m
    EXPECT_EQ(model.NodeAtAbsoluteIndex(3)->Text(), "m");
}

// ---------------------------------------------------------------------------------------
// Scale: a volume's worth of folders arriving in no useful order

TEST(ResultsModelScale, HundredThousandFoldersInShuffledOrderFormTheRightTree)
{
    constexpr std::uint32_t kFolders = 100000;
    constexpr std::uint32_t kFirstId = 16;
    std::mt19937 rng(20240229);

    // Folder k has record kFirstId + k and a random earlier folder (or the root) as parent,
    // a name of mixed case that is unique by key, one file, and some are deleted.
    std::vector<std::uint32_t> parent(kFolders);
    std::vector<std::string> names(kFolders);
    std::vector<bool> folderDeleted(kFolders), fileDeleted(kFolders);
    for (std::uint32_t k = 0; k < kFolders; ++k) {
        parent[k] = k < 16 ? kRootId : kFirstId + static_cast<std::uint32_t>(rng() % k);
        std::string name;
        for (int i = 0; i < 3; ++i)
            name += static_cast<char>((rng() & 1 ? 'a' : 'A') + rng() % 26);
        names[k] = name + "_" + std::to_string(k);
        folderDeleted[k] = k % 97 == 50;
        fileDeleted[k] = k % 211 == 7;
    }

    struct Item {
        bool folder;
        TFileInfo entry;
    };
    std::vector<Item> items;
    items.push_back({true, NtfsRoot()});
    for (std::uint32_t k = 0; k < kFolders; ++k) {
        items.push_back({true, Record(kFirstId + k, parent[k], names[k], folderDeleted[k])});
        items.push_back({false, Record(1000000 + k, kFirstId + k, "file_" + std::to_string(k), fileDeleted[k])});
    }
    std::shuffle(items.begin(), items.end(), rng);

    ResultsModel model;
    for (const Item& item : items) {
        if (item.folder)
            model.AddFolderByParentId(item.entry);
        else
            model.AddFileByParentId(item.entry);
    }

    // What must carry the deleted mark: the folders holding a deleted file, the parents of
    // deleted folders, and everything above them.
    const auto index = [&](std::uint32_t id) { return id == kRootId ? kFolders : id - kFirstId; };
    std::vector<bool> below(kFolders + 1);
    const auto markUp = [&](std::uint32_t id) {
        for (;;) {
            below[index(id)] = true;
            if (id == kRootId)
                break;
            id = parent[id - kFirstId];
        }
    };
    for (std::uint32_t k = 0; k < kFolders; ++k) {
        if (fileDeleted[k])
            markUp(kFirstId + k);
        if (folderDeleted[k])
            markUp(parent[k]);
    }

    ASSERT_EQ(model.TopLevel().size(), 1u);
    FolderNode* root = model.TopLevel()[0];
    EXPECT_EQ(root->Text(), ".");
    EXPECT_TRUE(root->Expanded());
    EXPECT_EQ(root->ImageIndex(), imgFolderWithDeleted);
    EXPECT_EQ(model.NodeCount(), kFolders + 1);

    std::size_t problems = 0;
    const auto check = [&](bool ok, const std::string& what) {
        if (!ok && ++problems <= 10)
            ADD_FAILURE() << what;
    };
    for (std::uint32_t k = 0; k < kFolders; ++k) {
        const std::uint32_t id = kFirstId + k;
        const FolderNode* node = model.FindFolderNode(id);
        if (node == nullptr) {
            check(false, "folder " + std::to_string(id) + " not found");
            continue;
        }
        const int image = folderDeleted[k] ? imgDeletedFolder : below[k] ? imgFolderWithDeleted : imgFolder;
        check(node->Text() == names[k], "text of " + std::to_string(id));
        check(node->Data().ParentId == parent[k], "parent id of " + std::to_string(id));
        check(node->Parent() != nullptr && node->Parent()->Data().Id == parent[k],
              "placement of " + std::to_string(id));
        check(node->ImageIndex() == image, "image of " + std::to_string(id));
        check(node->Data().HasDeleted == below[k], "deleted content of " + std::to_string(id));
        check(node->Data().Files.size() == 1 && node->Data().Files[0].Name == "file_" + std::to_string(k),
              "files of " + std::to_string(id));
        check(!node->Expanded(), "expansion of " + std::to_string(id));
    }
    std::size_t visited = 0;
    model.ForEachNode([&](FolderNode* node) {
        ++visited;
        const auto& children = node->Children();
        for (std::size_t i = 1; i < children.size(); ++i)
            check(UpperKey(children[i - 1]->Text()) < UpperKey(children[i]->Text()),
                  "order under " + node->Text());
    });
    EXPECT_EQ(visited, kFolders + 1);
    EXPECT_EQ(problems, 0u);
}
