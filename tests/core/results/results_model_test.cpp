#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/support/results_outline.h"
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

// An NTFS record with its own sequence number and the one its parent reference names.
TFileInfo Sequenced(std::uint32_t id, std::uint16_t sequence, std::uint32_t parentId, std::uint16_t parentSequence,
                    std::string name, bool deleted = false)
{
    TFileInfo entry = Record(id, parentId, std::move(name), deleted);
    entry.Sequence = sequence;
    entry.ParentSequence = parentSequence;
    return entry;
}

TFileInfo NtfsRoot() { return Record(kRootId, kRootId, "."); }

// Records what the model tells its view, as short readable lines.
class RecordingObserver : public ResultsObserver {
public:
    explicit RecordingObserver(const ResultsModel& model) : model_(model) {}
    void FolderCreated(FolderHandle folder) override { calls.push_back("created " + Text(folder)); }
    void FolderTakenOver(FolderHandle folder) override { calls.push_back("taken " + Text(folder)); }
    void FileAdded(FolderHandle folder, FileHandle file) override
    {
        calls.push_back("file " + std::string(model_.FileName(file)) + " in " + Text(folder));
        if (model_.FolderOf(file) != folder)
            calls.push_back("wrong folder");
    }
    void DeletedContentGained(FolderHandle folder) override { calls.push_back("marked " + Text(folder)); }

    std::vector<std::string> calls;

private:
    std::string Text(FolderHandle folder) const { return std::string(model_.Text(folder)); }
    const ResultsModel& model_;
};

int State(const ResultsModel& model, FolderHandle folder) { return test::FolderState(model, folder); }
std::string Outline(const ResultsModel& model) { return test::Outline(model); }

// The texts of a folder's children (kNoFolder: the top level).
std::vector<std::string> Texts(const ResultsModel& model, FolderHandle folder)
{
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < model.ChildCount(folder); ++i)
        texts.emplace_back(model.Text(model.Child(folder, i)));
    return texts;
}

std::vector<std::string> FileNames(const ResultsModel& model, FolderHandle folder)
{
    std::vector<std::string> names;
    for (FileHandle file = model.FirstFile(folder); file != kNoFile; file = model.NextFile(file))
        names.emplace_back(model.FileName(file));
    return names;
}

FolderHandle Child(const ResultsModel& model, FolderHandle folder, const std::string& text)
{
    for (std::size_t i = 0; i < model.ChildCount(folder); ++i) {
        if (model.Text(model.Child(folder, i)) == text)
            return model.Child(folder, i);
    }
    ADD_FAILURE() << "no child " << text;
    return kNoFolder;
}

FolderHandle Top(const ResultsModel& model, std::size_t row) { return model.Child(kNoFolder, row); }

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
            FolderHandle root = kNoFolder;
            if (byParentId) {
                model.AddFolderByParentId(NtfsRoot());
                root = Top(model, 0);
            } else {
                root = model.AddFolderUnder(Named("."), kNoFolder);
            }
            std::vector<std::string> arrived;
            for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
                if (byParentId)
                    model.AddFolderByParentId(Record(100 + static_cast<std::uint32_t>(i), kRootId, c.arrivals[i]));
                else
                    model.AddFolderUnder(Named(c.arrivals[i]), root);
                arrived.push_back(c.arrivals[i]);
                // After every arrival the siblings are the final order restricted to those
                // that have arrived, and each child's row is its position.
                std::vector<std::string> expected;
                for (const std::string& name : c.order) {
                    if (std::find(arrived.begin(), arrived.end(), name) != arrived.end())
                        expected.push_back(name);
                }
                EXPECT_EQ(Texts(model, root), expected) << "after " << c.arrivals[i];
                for (std::size_t row = 0; row < model.ChildCount(root); ++row)
                    EXPECT_EQ(model.Row(model.Child(root, row)), row);
            }
        }
    }
}

TEST(ResultsModelOrder, TopLevelKeepsArrivalOrder)
{
    ResultsModel fat;
    for (const char* name : {"b", "A", "a", "$"})
        fat.AddFolderUnder(Named(name), kNoFolder);
    EXPECT_EQ(Texts(fat, kNoFolder), (std::vector<std::string>{"b", "A", "a", "$"}));

    ResultsModel ntfs;
    ntfs.AddFileByParentId(Record(60, 9, "f"));
    ntfs.AddFileByParentId(Record(61, 30, "g"));
    ntfs.AddFolderByParentId(Record(2, 2, "a")); // its own parent: stays on top
    ntfs.AddFileByParentId(Record(62, 7, "h"));
    EXPECT_EQ(Texts(ntfs, kNoFolder), (std::vector<std::string>{"$$folder_9", "$$folder_30", "a", "$$folder_7"}));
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
            EXPECT_EQ(Texts(model, kNoFolder), expected) << "after " << id;
        }
    }
    EXPECT_EQ(Texts(model, kNoFolder), expected);
    model.AddFileByParentId(Record(2000, 200, "g"));
    model.AddFolderByParentId(Record(108, kRootId, "n108"));
    EXPECT_EQ(Texts(model, kNoFolder), (std::vector<std::string>{".", "$$folder_102", "$$folder_107", "$$folder_200"}));
    EXPECT_EQ(model.ChildCount(Top(model, 0)), 8u);
    for (std::size_t row = 0; row < model.ChildCount(kNoFolder); ++row)
        EXPECT_EQ(model.Row(Top(model, row)), row);
    EXPECT_FALSE(model.Empty());

    // The first top-level node moves under the second one.
    ResultsModel pair;
    pair.AddFolderByParentId(Record(10, 11, "a"));
    pair.AddFolderByParentId(Record(11, 12, "b"));
    EXPECT_EQ(Outline(pair), "$$folder_12:2(b:0(a:0))");
    EXPECT_EQ(pair.AbsoluteIndex(pair.FindFolderNode(10)), 2);
}

// ---------------------------------------------------------------------------------------
// Adders used by the FAT scan: folders and files placed under a known folder

TEST(ResultsModelFat, AddFolderUnderCopiesTheEntry)
{
    ResultsModel model;
    const FolderHandle root = model.AddFolderUnder(Named("."), kNoFolder);
    EXPECT_TRUE(model.IsRoot(root));

    TFileInfo docsEntry = Record(1234, 2, "Docs");
    docsEntry.Modified = FileTime::FromNtfs(133000000000000000ull);
    docsEntry.Created = FileTime::FromFat(0x5A21, 0x6C3B);
    docsEntry.Size = 99; // a folder has no size
    const FolderHandle docs = model.AddFolderUnder(docsEntry, root);
    docsEntry.Name = "changed after adding";
    EXPECT_EQ(model.Parent(docs), root);
    EXPECT_FALSE(model.IsRoot(docs));
    EXPECT_EQ(model.Text(docs), "Docs");
    const TDirNode data = model.Data(docs);
    EXPECT_EQ(data.Id, 1234u);
    EXPECT_EQ(data.ParentId, 2u);
    EXPECT_EQ(data.Name, "Docs");
    EXPECT_EQ(data.Modified, docsEntry.Modified);
    EXPECT_EQ(data.Created, docsEntry.Created);
    EXPECT_FALSE(data.Deleted);
    EXPECT_FALSE(data.HasDeleted);
    EXPECT_FALSE(data.Placeholder);
    EXPECT_EQ(model.FileCount(docs), 0u);

    // The FAT adders never enter a folder in the id index.
    EXPECT_EQ(model.FindFolderNode(1234), kNoFolder);
    EXPECT_EQ(model.NodeCount(), 2u);
}

TEST(ResultsModelFat, DeletedFolderMarksItsLiveAncestorsButNotDeletedOnes)
{
    ResultsModel model;
    const FolderHandle root = model.AddFolderUnder(Named("."), kNoFolder);
    const FolderHandle docs = model.AddFolderUnder(Named("docs"), root);
    model.AddFolderUnder(Named("music"), root);
    EXPECT_EQ(Outline(model), ".:0(docs:0,music:0)");

    // An empty deleted folder is enough to mark the chain above it.
    const FolderHandle old = model.AddFolderUnder(Named("old", true), docs);
    EXPECT_EQ(Outline(model), ".:4(docs:4(old:2),music:0)");
    EXPECT_TRUE(model.HasDeleted(docs));
    EXPECT_TRUE(model.HasDeleted(root));
    EXPECT_FALSE(model.HasDeleted(old));

    // Below a deleted folder: the deleted folder stays a deleted folder.
    model.AddFolderUnder(Named("older", true), old);
    EXPECT_EQ(Outline(model), ".:4(docs:4(old:2(older:2)),music:0)");
    EXPECT_TRUE(model.HasDeleted(old));

    // A deleted top-level folder has no parent to mark.
    ResultsModel bare;
    bare.AddFolderUnder(Named("lost", true), kNoFolder);
    EXPECT_EQ(Outline(bare), "lost:2");
}

TEST(ResultsModelFat, AddFileUnderAppendsCopiesAndMarksOnlyForDeletedFiles)
{
    ResultsModel model;
    const FolderHandle root = model.AddFolderUnder(Named("."), kNoFolder);
    const FolderHandle a = model.AddFolderUnder(Named("a"), root);
    const FolderHandle b = model.AddFolderUnder(Named("b"), a);
    const FolderHandle side = model.AddFolderUnder(Named("side"), root);

    TFileInfo file = Record(77, 3, "one.txt");
    file.Size = 1234;
    file.Condition = kConditionGood;
    file.Modified = FileTime::FromFat(0x5A21, 0x6C3B);
    file.Created = FileTime::FromNtfs(133000000000000123ull);
    model.AddFileUnder(file, b);
    file.Name = "changed after adding";
    EXPECT_EQ(Outline(model), ".:0(a:0(b:0),side:0)");

    model.AddFileUnder(Named("two.txt", true), b);
    model.AddFileUnder(Named("three.txt"), b);
    EXPECT_EQ(Outline(model), ".:4(a:4(b:4),side:0)");
    EXPECT_EQ(FileNames(model, b), (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}));
    const FileEntry first = model.FileData(model.FileAt(b, 0));
    EXPECT_EQ(first.Name, "one.txt");
    EXPECT_EQ(first.Size, 1234);
    EXPECT_EQ(first.Id, 77u);
    EXPECT_EQ(first.ParentId, 3u);
    EXPECT_EQ(first.Condition, kConditionGood);
    EXPECT_EQ(first.Modified, FileTime::FromFat(0x5A21, 0x6C3B));
    EXPECT_EQ(first.Created, FileTime::FromNtfs(133000000000000123ull));
    EXPECT_FALSE(first.Deleted);
    EXPECT_TRUE(model.FileData(model.FileAt(b, 1)).Deleted);
    EXPECT_EQ(model.FileAt(b, 3), kNoFile);
    EXPECT_FALSE(model.HasDeleted(side));
    EXPECT_TRUE(FileNames(model, a).empty());
    EXPECT_EQ(model.FileTotal(), 3u);
}

TEST(ResultsModelFat, FileRecordsGiveBackEveryFieldOfTheirEntry)
{
    // Values at the edges of what the compact record keeps in place: sizes past its 47 bits
    // and negative ones, parent ids other than the folder's, all conditions, empty times and
    // both kinds of stamp, reasons beside the conditions, named streams' entries beside all of
    // them.
    struct Case {
        std::int64_t size;
        std::uint32_t parentId;
        std::uint8_t condition;
        std::uint8_t reason;
        bool deleted;
        FileTime modified;
        std::uint16_t streamLength = 0;
    };
    const std::vector<Case> cases = {
        {0, 40, kConditionNotJudged, kReasonNone, false, {}},
        {(std::int64_t{1} << 47) - 1, 40, kConditionGood, kReasonChainAssumed, true, FileTime::FromNtfs(1)},
        {std::int64_t{1} << 47, 40, kConditionBad, kReasonLast, true, FileTime::FromNtfs(0x7FFFFFFFFFFFFF00ull)},
        {INT64_MAX, 41, kConditionGood, kReasonResident, false, FileTime::FromFat(0x5A21, 0x6C3B)},
        {-1, 0xFFFFFFFF, kConditionBad, kReasonClustersReused, false, {}},
        {INT64_MIN, 0, kConditionNotJudged, kReasonNone, true, {}},
        {std::int64_t{1} << 47, 41, kConditionBad, kReasonLast, true, {}, 3},
        {5, 40, kConditionNotJudged, kReasonNone, false, {}, 765}, // 255 units of three bytes
    };
    ResultsModel model;
    const FolderHandle folder = model.AddFolderUnder(Record(40, 0, "."), kNoFolder);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TFileInfo entry = Record(static_cast<std::uint32_t>(100 + i), cases[i].parentId, "f" + std::to_string(i),
                                 cases[i].deleted);
        entry.Size = cases[i].size;
        entry.Condition = cases[i].condition;
        entry.Reason = cases[i].reason;
        entry.Modified = cases[i].modified;
        entry.Created = FileTime::FromNtfs(133000000000000000ull + i);
        entry.StreamLength = cases[i].streamLength;
        model.AddFileUnder(entry, folder);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const FileEntry entry = model.FileData(model.FileAt(folder, i));
        EXPECT_EQ(entry.Id, 100 + i);
        EXPECT_EQ(entry.ParentId, cases[i].parentId);
        EXPECT_EQ(entry.Name, "f" + std::to_string(i));
        EXPECT_EQ(entry.Size, cases[i].size);
        EXPECT_EQ(entry.Condition, cases[i].condition);
        EXPECT_EQ(entry.Reason, cases[i].reason);
        EXPECT_EQ(entry.Deleted, cases[i].deleted);
        EXPECT_EQ(entry.Modified, cases[i].modified);
        EXPECT_EQ(entry.Created, FileTime::FromNtfs(133000000000000000ull + i));
        EXPECT_EQ(entry.StreamLength, cases[i].streamLength);
        const TFileInfo copy = entry.ToFileInfo();
        EXPECT_EQ(copy.StreamLength, cases[i].streamLength);
        EXPECT_EQ(copy.Name, "f" + std::to_string(i));
        EXPECT_EQ(copy.Size, cases[i].size);
        EXPECT_EQ(copy.ParentId, cases[i].parentId);
        EXPECT_EQ(copy.Reason, cases[i].reason);
    }
}

TEST(ResultsModelFat, DeletedFileInADeletedFolderMarksTheLiveFoldersAbove)
{
    ResultsModel model;
    const FolderHandle root = model.AddFolderUnder(Named("."), kNoFolder);
    const FolderHandle keep = model.AddFolderUnder(Named("keep"), root);
    const FolderHandle gone = model.AddFolderUnder(Named("gone", true), keep);
    const FolderHandle inner = model.AddFolderUnder(Named("inner"), gone); // live entry kept in a deleted folder
    model.AddFileUnder(Named("x.bin", true), inner);
    EXPECT_EQ(Outline(model), ".:4(keep:4(gone:2(inner:4)))");
    for (const FolderHandle folder : {root, keep, gone, inner})
        EXPECT_TRUE(model.HasDeleted(folder)) << model.Text(folder);
}

// ---------------------------------------------------------------------------------------
// MarkDeletedContent

TEST(ResultsModelMark, MarkSetsTheChainUpToTheTopOnceAndTellsEachNewMark)
{
    // A chain of folders from the top down, 'L' live and 'D' deleted; the deepest is marked
    // twice. States after the chain was built and after the mark.
    struct Case {
        std::string chain;
        std::string built;
        std::string marked;
    };
    const std::vector<Case> cases = {
        {"L", "0", "4"},        {"D", "2", "2"},       {"LL", "00", "44"},     {"LD", "42", "42"},
        {"DL", "20", "24"},     {"DD", "22", "22"},    {"LDL", "420", "424"}, {"DLD", "242", "242"},
        {"LLLD", "4442", "4442"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chain);
        ResultsModel model;
        std::vector<FolderHandle> chain;
        for (std::size_t i = 0; i < c.chain.size(); ++i)
            chain.push_back(model.AddFolderUnder(Named("n" + std::to_string(i), c.chain[i] == 'D'),
                                                 chain.empty() ? kNoFolder : chain.back()));
        const FolderHandle bystander = model.AddFolderUnder(Named("z"), chain.front());

        const auto states = [&] {
            std::string out;
            for (const FolderHandle folder : chain)
                out += std::to_string(State(model, folder));
            return out;
        };
        ASSERT_EQ(states(), c.built);
        RecordingObserver observer(model);
        model.SetObserver(&observer);
        const std::size_t markedBefore =
            static_cast<std::size_t>(std::count_if(chain.begin(), chain.end(), [&](FolderHandle f) { return model.HasDeleted(f); }));
        EXPECT_TRUE(model.MarkDeletedContent(chain.back()));
        EXPECT_FALSE(model.MarkDeletedContent(chain.back()));
        EXPECT_EQ(states(), c.marked);
        for (const FolderHandle folder : chain)
            EXPECT_TRUE(model.HasDeleted(folder)) << model.Text(folder);
        EXPECT_EQ(observer.calls.size(), chain.size() - markedBefore);
        EXPECT_FALSE(model.HasDeleted(bystander));
    }
}

// ---------------------------------------------------------------------------------------
// What the view is told

TEST(ResultsModelObserver, TellsEveryPlacementAndEveryNewMark)
{
    struct Step {
        const char* name;
        void (*act)(ResultsModel&);
        std::vector<std::string> calls;
    };
    // The tree before each step: . > a > b, . > gone (deleted).
    const std::vector<Step> steps = {
        {"live file", [](ResultsModel& m) { m.AddFileByParentId(Record(900, 21, "f")); }, {"file f in b"}},
        {"deleted file marks what was not marked, then arrives",
         [](ResultsModel& m) { m.AddFileByParentId(Record(900, 21, "f", true)); },
         {"marked b", "marked a", "file f in b"}},
        {"deleted file in an already marked folder", [](ResultsModel& m) { m.AddFileByParentId(Record(900, kRootId, "f", true)); },
         {"file f in ."}},
        {"deleted file in the deleted folder", [](ResultsModel& m) { m.AddFileByParentId(Record(900, 22, "f", true)); },
         {"marked gone", "file f in gone"}},
        {"file of an unknown folder", [](ResultsModel& m) { m.AddFileByParentId(Record(900, 99, "f", true)); },
         {"created $$folder_99", "marked $$folder_99", "file f in $$folder_99"}},
        {"deleted folder", [](ResultsModel& m) { m.AddFolderByParentId(Record(23, 20, "new", true)); },
         {"created new", "marked a"}},
        {"placeholder taken over",
         [](ResultsModel& m) {
             m.AddFileByParentId(Record(900, 23, "f", true));
             m.AddFolderByParentId(Record(23, 21, "Photos"));
         },
         {"created $$folder_23", "marked $$folder_23", "file f in $$folder_23", "taken Photos", "marked b", "marked a"}},
        {"FAT adders", [](ResultsModel& m) { m.AddFileUnder(Named("g", true), m.AddFolderUnder(Named("u"), m.FindFolderNode(21))); },
         {"created u", "file g in u", "marked u", "marked b", "marked a"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ResultsModel model;
        model.AddFolderByParentId(NtfsRoot());
        model.AddFolderByParentId(Record(20, kRootId, "a"));
        model.AddFolderByParentId(Record(21, 20, "b"));
        model.AddFolderByParentId(Record(22, kRootId, "gone", true));
        RecordingObserver observer(model);
        model.SetObserver(&observer);
        step.act(model);
        EXPECT_EQ(observer.calls, step.calls);
        model.SetObserver(nullptr); // without an observer the model still works
        model.AddFileByParentId(Record(901, 20, "later", true));
        EXPECT_EQ(observer.calls, step.calls);
    }
}

// ---------------------------------------------------------------------------------------
// Adders used by the NTFS scan: entries placed by their parent's record number

TEST(ResultsModelById, FileWithUnknownParentCreatesAPlaceholder)
{
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted file" : "live file");
        ResultsModel model;
        model.AddFileByParentId(Record(70, 4242, "orphan.txt", deleted));
        ASSERT_EQ(model.ChildCount(kNoFolder), 1u);
        const FolderHandle placeholder = Top(model, 0);
        EXPECT_EQ(model.Text(placeholder), "$$folder_4242");
        EXPECT_EQ(model.Parent(placeholder), kNoFolder);
        const TDirNode data = model.Data(placeholder);
        EXPECT_EQ(data.Id, 4242u);
        EXPECT_EQ(data.ParentId, 0u);
        EXPECT_EQ(data.Name, "Unknown");
        EXPECT_TRUE(data.Deleted);
        EXPECT_TRUE(data.Placeholder);
        EXPECT_EQ(data.HasDeleted, deleted);
        EXPECT_EQ(FileNames(model, placeholder), (std::vector<std::string>{"orphan.txt"}));
        EXPECT_EQ(model.FindFolderNode(4242), placeholder);

        // The next file with that parent goes to the same placeholder.
        model.AddFileByParentId(Record(71, 4242, "second.txt"));
        EXPECT_EQ(model.NodeCount(), 1u);
        EXPECT_EQ(FileNames(model, placeholder), (std::vector<std::string>{"orphan.txt", "second.txt"}));
    }
}

TEST(ResultsModelById, RootRecordGivesOneDotWhateverArrivesFirst)
{
    // The files name the root as their parent; "R" marks where the root record arrives.
    struct Case {
        std::string arrivals; // 'R' root, 'f' live file, 'x' deleted file
        int state;
    };
    const std::vector<Case> cases = {
        {"R", 0}, {"Rf", 0}, {"fR", 0}, {"ffR", 0}, {"xR", 4}, {"fxRf", 4}, {"Rx", 4},
        {"RffxR", 4}, // the root record seen twice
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
        ASSERT_EQ(model.ChildCount(kNoFolder), 1u) << Outline(model);
        EXPECT_EQ(model.NodeCount(), 1u);
        const FolderHandle root = Top(model, 0);
        EXPECT_EQ(model.Text(root), ".");
        EXPECT_TRUE(model.IsRoot(root));
        EXPECT_EQ(State(model, root), c.state);
        EXPECT_EQ(model.Data(root).Id, kRootId);
        EXPECT_EQ(model.Data(root).ParentId, kRootId);
        EXPECT_EQ(model.Data(root).Name, ".");
        EXPECT_EQ(FileNames(model, root), files);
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
    const FolderHandle placeholder = model.FindFolderNode(20);
    ASSERT_NE(placeholder, kNoFolder);
    EXPECT_EQ(Outline(model), ".:0(b:0,x:0) $$folder_20:2(sub:0)");

    TFileInfo record = Record(20, kRootId, "Photos");
    record.Modified = FileTime::FromNtfs(133100000000000000ull);
    record.Created = FileTime::FromNtfs(133000000000000000ull);
    model.AddFolderByParentId(record);

    EXPECT_EQ(Outline(model), ".:4(b:0,Photos:4(sub:0),x:0)");
    EXPECT_EQ(model.FindFolderNode(20), placeholder); // the same folder, now named
    EXPECT_EQ(model.NodeCount(), 5u);
    const TDirNode data = model.Data(placeholder);
    EXPECT_EQ(data.Id, 20u);
    EXPECT_EQ(data.ParentId, kRootId);
    EXPECT_EQ(data.Name, "Photos");
    EXPECT_FALSE(data.Deleted);
    EXPECT_FALSE(data.Placeholder);
    EXPECT_EQ(data.Modified, record.Modified);
    EXPECT_EQ(data.Created, record.Created);
    EXPECT_TRUE(data.HasDeleted);
    EXPECT_EQ(FileNames(model, placeholder), (std::vector<std::string>{"old.jpg", "new.jpg"}));
    EXPECT_EQ(FileNames(model, Child(model, placeholder, "sub")), (std::vector<std::string>{"in-sub.jpg"}));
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

TEST(ResultsModelById, ChainArrivingBottomUpEndsUpAsOneTree)
{
    // folders 13 > 12 > 11 > 10 under the root, deleted file in 10, records deepest first
    ResultsModel model;
    model.AddFileByParentId(Record(100, 10, "lost.doc", true));
    model.AddFolderByParentId(Record(10, 11, "d"));
    model.AddFolderByParentId(Record(11, 12, "c"));
    model.AddFolderByParentId(Record(12, 13, "b"));
    EXPECT_EQ(Outline(model), "$$folder_13:2(b:4(c:4(d:4)))");
    EXPECT_TRUE(model.HasDeleted(model.FindFolderNode(13)));
    model.AddFolderByParentId(Record(13, kRootId, "a"));
    model.AddFolderByParentId(NtfsRoot());
    EXPECT_EQ(Outline(model), ".:4(a:4(b:4(c:4(d:4))))");
}

TEST(ResultsModelById, DeletedContentMarksLiveAncestorsAndSparesDeletedOnes)
{
    ResultsModel model;
    model.AddFolderByParentId(NtfsRoot());
    model.AddFolderByParentId(Record(30, kRootId, "users"));
    model.AddFolderByParentId(Record(31, 30, "gone", true));
    EXPECT_EQ(Outline(model), ".:4(users:4(gone:2))");

    model.AddFolderByParentId(Record(32, 31, "inside")); // live record in a deleted folder
    model.AddFolderByParentId(Record(33, 32, "deeper", true));
    model.AddFolderByParentId(Record(34, kRootId, "other"));
    model.AddFileByParentId(Record(340, 34, "keep.txt"));
    EXPECT_EQ(Outline(model), ".:4(other:0,users:4(gone:2(inside:4(deeper:2))))");

    model.AddFileByParentId(Record(330, 33, "x.txt", true));
    EXPECT_EQ(Outline(model), ".:4(other:0,users:4(gone:2(inside:4(deeper:2))))");
    EXPECT_TRUE(model.HasDeleted(model.FindFolderNode(33)));
    EXPECT_FALSE(model.HasDeleted(model.FindFolderNode(34)));
}

TEST(ResultsModelById, DeletedFolderWithUnknownParentMarksTheParentWhenItArrives)
{
    ResultsModel model;
    model.AddFolderByParentId(NtfsRoot());
    model.AddFolderByParentId(Record(40, 41, "trash", true));
    EXPECT_EQ(Outline(model), ".:0 $$folder_41:2(trash:2)");
    EXPECT_TRUE(model.HasDeleted(model.FindFolderNode(41)));
    model.AddFolderByParentId(Record(41, kRootId, "live"));
    EXPECT_EQ(Outline(model), ".:4(live:4(trash:2))");
}

TEST(ResultsModelById, DeletedFolderTakingOverMarksItsParent)
{
    ResultsModel model;
    model.AddFolderByParentId(NtfsRoot());
    model.AddFolderByParentId(Record(50, kRootId, "home"));
    model.AddFileByParentId(Record(510, 51, "a.txt"));
    model.AddFolderByParentId(Record(51, 50, "was-here", true));
    EXPECT_EQ(Outline(model), ".:4(home:4(was-here:2))");
    EXPECT_FALSE(model.HasDeleted(model.FindFolderNode(51)));
}

TEST(ResultsModelById, FolderWhoseParentIsItselfOrADescendantStaysWhereItIs)
{
    {
        ResultsModel model;
        model.AddFolderByParentId(Record(7, 7, "loop"));
        model.AddFileByParentId(Record(70, 7, "f"));
        EXPECT_EQ(Outline(model), "loop:0");
        EXPECT_EQ(FileNames(model, Top(model, 0)), (std::vector<std::string>{"f"}));
    }
    {
        // Deleted and its own parent: there is no parent to mark.
        ResultsModel model;
        model.AddFolderByParentId(Record(8, 8, "gone", true));
        EXPECT_EQ(Outline(model), "gone:2");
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
        model.ForEachNode([&](FolderHandle) { ++visited; });
        EXPECT_EQ(visited, model.NodeCount());
        // The loop does not keep entries from being placed afterwards.
        model.AddFileByParentId(Record(130, 13, "x", true));
        EXPECT_EQ(Outline(model), ".:0 b:4(a:4(c:4(e:4)))");
    }
}

// ---------------------------------------------------------------------------------------
// NTFS sequence numbers: an entry belongs in the folder its parent reference names only
// while that record still holds the same folder

TEST(ResultsModelSequence, EntriesGoIntoTheFolderTheirParentReferenceNames)
{
    // Record 40 holds "now" (sequence 7) today. A deleted folder freed from record 40 had
    // sequence 6 when it was freed (it was 5 while its children lived).
    struct Case {
        const char* what;
        std::uint16_t folderSequence;
        bool folderDeleted;
        std::uint16_t parentSequence;
        bool inFolder;
    };
    const std::vector<Case> cases = {
        {"same sequence", 7, false, 7, true},
        {"reference without sequence", 7, false, 0, true},
        {"folder without sequence", 0, false, 7, true},
        {"an older folder's child", 7, false, 6, false},
        {"a newer folder's child", 7, false, 8, false},
        {"deleted folder: its number moved on when it was freed", 6, true, 5, true},
        {"deleted folder: the same number", 6, true, 6, true},
        {"deleted folder: two numbers back", 6, true, 4, false},
        {"live folder: one number back", 6, false, 5, false},
    };
    for (const Case& c : cases) {
        for (const bool folderFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (folderFirst ? ", folder first" : ", child first"));
            ResultsModel model;
            model.AddFolderByParentId(NtfsRoot());
            const TFileInfo folder = Sequenced(40, c.folderSequence, kRootId, 0, "now", c.folderDeleted);
            if (folderFirst)
                model.AddFolderByParentId(folder);
            model.AddFileByParentId(Sequenced(400, 3, 40, c.parentSequence, "child.txt", true));
            model.AddFolderByParentId(Sequenced(401, 3, 40, c.parentSequence, "subfolder", true));
            if (!folderFirst)
                model.AddFolderByParentId(folder);

            const FolderHandle real = Child(model, Top(model, 0), "now");
            ASSERT_NE(real, kNoFolder) << Outline(model);
            EXPECT_EQ(model.Data(real).Sequence, c.folderSequence);
            if (c.inFolder) {
                EXPECT_EQ(FileNames(model, real), (std::vector<std::string>{"child.txt"}));
                EXPECT_EQ(Texts(model, real), (std::vector<std::string>{"subfolder"}));
                EXPECT_EQ(model.ChildCount(kNoFolder), 1u) << Outline(model);
            } else {
                // One placeholder for the lost parent holds both.
                EXPECT_TRUE(FileNames(model, real).empty());
                EXPECT_EQ(model.ChildCount(real), 0u);
                ASSERT_EQ(model.ChildCount(kNoFolder), 2u) << Outline(model);
                const FolderHandle lost = Top(model, 1);
                EXPECT_EQ(model.Text(lost), "$$folder_40");
                EXPECT_EQ(model.Data(lost).Id, 40u);
                EXPECT_TRUE(model.Data(lost).Placeholder);
                EXPECT_EQ(FileNames(model, lost), (std::vector<std::string>{"child.txt"}));
                EXPECT_EQ(Texts(model, lost), (std::vector<std::string>{"subfolder"}));
            }
        }
    }
}

TEST(ResultsModelSequence, OnePlaceholderPerLostParentAndTheRecordTakesOnlyItsOwn)
{
    ResultsModel model;
    model.AddFolderByParentId(NtfsRoot());
    // Children of three incarnations of record 60 arrive before the record itself.
    model.AddFileByParentId(Sequenced(600, 1, 60, 3, "of-3.txt", true));
    model.AddFileByParentId(Sequenced(601, 1, 60, 9, "of-9.txt"));
    model.AddFileByParentId(Sequenced(602, 1, 60, 3, "of-3-too.txt", true));
    model.AddFileByParentId(Sequenced(603, 1, 60, 4, "of-4.txt", true));
    EXPECT_EQ(Texts(model, kNoFolder), (std::vector<std::string>{".", "$$folder_60", "$$folder_60", "$$folder_60"}));
    EXPECT_EQ(FileNames(model, Top(model, 1)), (std::vector<std::string>{"of-3.txt", "of-3-too.txt"}));

    // The record holds a live folder with sequence 9: it takes over only the placeholder of
    // its own children; the others stay lost.
    model.AddFolderByParentId(Sequenced(60, 9, kRootId, 0, "current"));
    EXPECT_EQ(Outline(model), ".:0(current:0) $$folder_60:2 $$folder_60:2");
    const FolderHandle current = Child(model, Top(model, 0), "current");
    EXPECT_EQ(FileNames(model, current), (std::vector<std::string>{"of-9.txt"}));
    EXPECT_EQ(FileNames(model, Top(model, 1)), (std::vector<std::string>{"of-3.txt", "of-3-too.txt"}));
    EXPECT_EQ(FileNames(model, Top(model, 2)), (std::vector<std::string>{"of-4.txt"}));

    // Later entries find each of them again.
    model.AddFileByParentId(Sequenced(700, 1, 60, 9, "later-9.txt"));
    model.AddFileByParentId(Sequenced(701, 1, 60, 4, "later-4.txt"));
    model.AddFileByParentId(Sequenced(702, 1, 60, 3, "later-3.txt"));
    model.AddFolderByParentId(Sequenced(703, 1, 60, 9, "inside"));
    EXPECT_EQ(FileNames(model, current), (std::vector<std::string>{"of-9.txt", "later-9.txt"}));
    EXPECT_EQ(FileNames(model, Top(model, 1)), (std::vector<std::string>{"of-3.txt", "of-3-too.txt", "later-3.txt"}));
    EXPECT_EQ(FileNames(model, Top(model, 2)), (std::vector<std::string>{"of-4.txt", "later-4.txt"}));
    EXPECT_EQ(Texts(model, current), (std::vector<std::string>{"inside"}));
    EXPECT_EQ(model.NodeCount(), 5u);
}

TEST(ResultsModelSequence, ARecordWhosePlaceholderNamesAnotherSequenceMakesAFolderOfItsOwn)
{
    ResultsModel model;
    model.AddFolderByParentId(NtfsRoot());
    model.AddFileByParentId(Sequenced(600, 1, 60, 3, "old.txt", true));
    // A deleted folder freed with sequence 5 (4 while in use): the placeholder for 3 is not its.
    model.AddFolderByParentId(Sequenced(60, 5, kRootId, 0, "gone", true));
    model.AddFileByParentId(Sequenced(601, 1, 60, 4, "its.txt", true));
    EXPECT_EQ(Outline(model), ".:4(gone:2) $$folder_60:2");
    EXPECT_EQ(FileNames(model, Child(model, Top(model, 0), "gone")), (std::vector<std::string>{"its.txt"}));
    EXPECT_EQ(FileNames(model, Top(model, 1)), (std::vector<std::string>{"old.txt"}));
    // The first folder entered for an id stays the one FindFolderNode gives.
    EXPECT_EQ(model.FindFolderNode(60), Top(model, 1));
}

// ---------------------------------------------------------------------------------------
// The id index

TEST(ResultsModelIndex, IdsInsideAndOutsideTheDeclaredSpaceAreAllFound)
{
    // Ids from a damaged volume can be anything: those past the declared space, or far past
    // what has arrived, land in the map, and every lookup still finds its folder.
    const std::vector<std::uint32_t> ids = {0, 1, 99, 100, 101, 65535, 70000, 1u << 20, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
    for (const std::uint32_t space : {0u, 100u, 1u << 24}) {
        SCOPED_TRACE(space);
        ResultsModel model;
        model.DeclareIdSpace(space);
        for (const std::uint32_t id : ids)
            model.AddFolderByParentId(Record(id, 9, "f" + std::to_string(id)));
        for (const std::uint32_t id : ids) {
            const FolderHandle found = model.FindFolderNode(id);
            ASSERT_NE(found, kNoFolder) << id;
            EXPECT_EQ(model.Text(found), "f" + std::to_string(id));
        }
        EXPECT_EQ(model.Text(model.FindFolderNode(9)), "$$folder_9");
        EXPECT_EQ(model.FindFolderNode(2), kNoFolder);
        EXPECT_EQ(model.FindFolderNode(0xFFFFFFFD), kNoFolder);
        EXPECT_EQ(Texts(model, model.FindFolderNode(9)).size(), ids.size());
        // The dense part never grows past the declared space or far past the entries.
        EXPECT_LT(model.MemoryBytes(), std::size_t{4} << 20);
    }
}

TEST(ResultsModelIndex, ClearResultsEmptiesTheModel)
{
    ResultsModel model;
    model.DeclareIdSpace(1000);
    model.AddFolderByParentId(NtfsRoot());
    model.AddFolderByParentId(Record(42, kRootId, "cached"));
    model.AddFileByParentId(Record(500, 43, "f", true));
    model.AddFileByParentId(Record(501, 42, "g", true));
    ASSERT_NE(model.FindFolderNode(42), kNoFolder);
    ASSERT_EQ(model.AbsoluteIndex(model.FindFolderNode(42)), 1);

    model.ClearResults();
    EXPECT_TRUE(model.Empty());
    EXPECT_EQ(model.ChildCount(kNoFolder), 0u);
    EXPECT_EQ(model.NodeCount(), 0u);
    EXPECT_EQ(model.FileTotal(), 0u);
    EXPECT_EQ(model.NodeAtAbsoluteIndex(0), kNoFolder);
    EXPECT_EQ(model.FindFolderNode(42), kNoFolder);
    EXPECT_EQ(model.FindFolderNode(kRootId), kNoFolder);
    EXPECT_EQ(model.FindFolderNode(43), kNoFolder);

    // Entries after the clear build a fresh tree.
    model.AddFileByParentId(Record(501, 42, "g"));
    EXPECT_EQ(Outline(model), "$$folder_42:2");
    EXPECT_EQ(FileNames(model, Top(model, 0)), (std::vector<std::string>{"g"}));
}

// ---------------------------------------------------------------------------------------
// Absolute index and the other look-ups by position

TEST(ResultsModelAbsoluteIndex, CountsNodesInPreOrderOverAllTopLevelNodes)
{
    ResultsModel model;
    const FolderHandle root = model.AddFolderUnder(Named("."), kNoFolder);
    const FolderHandle b = model.AddFolderUnder(Named("b"), root);
    model.AddFolderUnder(Named("y"), b);
    model.AddFolderUnder(Named("X"), b);
    model.AddFolderUnder(Named("a"), root);
    const FolderHandle second = model.AddFolderUnder(Named("Z"), kNoFolder);
    model.AddFolderUnder(Named("q"), second);
    model.AddFolderUnder(Named("c"), root);

    const std::vector<std::string> preorder = {".", "a", "b", "X", "y", "c", "Z", "q"};
    std::vector<std::string> visited;
    model.ForEachNode([&](FolderHandle folder) { visited.emplace_back(model.Text(folder)); });
    EXPECT_EQ(visited, preorder);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(preorder.size()); ++i) {
        const FolderHandle folder = model.NodeAtAbsoluteIndex(i);
        ASSERT_NE(folder, kNoFolder) << i;
        EXPECT_EQ(model.Text(folder), preorder[static_cast<std::size_t>(i)]);
        EXPECT_EQ(model.AbsoluteIndex(folder), i);
    }
    EXPECT_EQ(model.NodeAtAbsoluteIndex(static_cast<std::int64_t>(preorder.size())), kNoFolder);
    EXPECT_EQ(model.NodeAtAbsoluteIndex(-1), kNoFolder);
    EXPECT_EQ(model.AbsoluteIndex(kNoFolder), -1);
    EXPECT_EQ(model.AbsoluteIndex(FolderHandle{1000}), -1);
}

TEST(ResultsModelAbsoluteIndex, FollowsAMovedSubtree)
{
    ResultsModel model;
    model.AddFolderByParentId(NtfsRoot());
    model.AddFolderByParentId(Record(30, kRootId, "m"));
    model.AddFolderByParentId(Record(21, 20, "sub"));
    const FolderHandle sub = model.FindFolderNode(21);
    EXPECT_EQ(model.AbsoluteIndex(sub), 3); // ., m, $$folder_20, sub
    model.AddFolderByParentId(Record(20, kRootId, "a"));
    EXPECT_EQ(model.AbsoluteIndex(sub), 2); // ., a, sub, m
    EXPECT_EQ(model.Text(model.NodeAtAbsoluteIndex(3)), "m");
}

// ---------------------------------------------------------------------------------------
// Path length: chains longer than any volume's paths come from damage

namespace {

// Every folder's path length in UTF-16 units with a separator per level (ASCII names here),
// worked out along the pre-order walk.
std::vector<std::int64_t> PathLengths(const ResultsModel& model)
{
    std::vector<std::int64_t> length(model.NodeCount());
    model.ForEachNode([&](FolderHandle folder) {
        const FolderHandle parent = model.Parent(folder);
        const auto own = static_cast<std::int64_t>(model.Text(folder).size() + 1);
        length[static_cast<std::uint32_t>(folder)] = own + (parent == kNoFolder ? 0 : length[static_cast<std::uint32_t>(parent)]);
    });
    return length;
}

std::string Padded(std::uint32_t id)
{
    std::string digits = std::to_string(id);
    return "d" + std::string(6 - digits.size(), '0') + digits;
}

} // namespace

TEST(ResultsModelPathLength, AChainOfRecordsEachNamingTheNextAsParentIsCutOnlyWhereAPathGetsTooLong)
{
    // 300,000 folder records, record k naming record k + 1 as its parent, a deleted file at
    // the bottom; arriving in MFT order (every folder takes over the placeholder its child
    // made and moves under a new one) and in the opposite order (every folder is a new leaf).
    constexpr std::uint32_t kChain = 300000;
    constexpr std::uint32_t kFirst = 16;
    for (const bool childrenFirst : {true, false}) {
        SCOPED_TRACE(childrenFirst ? "children first" : "parents first");
        ResultsModel model;
        model.DeclareIdSpace(kFirst + kChain + 1);
        model.AddFileByParentId(Record(10, kFirst, "bottom.txt", true));
        for (std::uint32_t i = 0; i < kChain; ++i) {
            const std::uint32_t id = childrenFirst ? kFirst + i : kFirst + kChain - 1 - i;
            model.AddFolderByParentId(Record(id, id + 1, Padded(id)));
        }
        ASSERT_EQ(model.NodeCount(), kChain + 1u); // the folders and the placeholder of the top

        const std::vector<std::int64_t> length = PathLengths(model);
        const std::int64_t longest = *std::max_element(length.begin(), length.end());
        EXPECT_LE(longest, ResultsModel::kMaxPathUnits);
        EXPECT_GT(longest, ResultsModel::kMaxPathUnits - 8); // within one name of the limit

        // The longest path in each top-level tree.
        std::vector<std::int64_t> longestBelow(model.NodeCount());
        FolderHandle tree = kNoFolder;
        model.ForEachNode([&](FolderHandle folder) {
            if (model.Parent(folder) == kNoFolder)
                tree = folder;
            longestBelow[static_cast<std::uint32_t>(tree)] =
                std::max(longestBelow[static_cast<std::uint32_t>(tree)], length[static_cast<std::uint32_t>(folder)]);
        });
        // Each folder sits under the folder its record names, or on the top level with its
        // own name where its tree under that parent would have been too long.
        std::size_t kept = 0;
        std::size_t misplaced = 0;
        std::size_t cutWithoutNeed = 0;
        for (std::uint32_t id = kFirst; id < kFirst + kChain; ++id) {
            const FolderHandle folder = model.FindFolderNode(id);
            ASSERT_NE(folder, kNoFolder) << id;
            const FolderHandle parent = model.Parent(folder);
            if (parent != kNoFolder) {
                misplaced += model.Data(parent).Id != id + 1 ? 1 : 0;
                continue;
            }
            ++kept;
            const FolderHandle named = model.FindFolderNode(id + 1);
            const std::int64_t under = length[static_cast<std::uint32_t>(named)] + longestBelow[static_cast<std::uint32_t>(folder)];
            cutWithoutNeed += under <= ResultsModel::kMaxPathUnits ? 1 : 0;
            EXPECT_EQ(model.Text(folder), Padded(id));
        }
        EXPECT_EQ(misplaced, 0u);
        EXPECT_EQ(cutWithoutNeed, 0u);
        EXPECT_GE(kept, std::size_t{kChain} * 8 / ResultsModel::kMaxPathUnits - 1);
        EXPECT_EQ(model.ChildCount(kNoFolder), kept + 1);

        // The deleted file marked every folder up its chain and no other.
        const FolderHandle bottom = model.FindFolderNode(kFirst);
        EXPECT_EQ(FileNames(model, bottom), (std::vector<std::string>{"bottom.txt"}));
        std::size_t marked = 0;
        for (FolderHandle up = bottom; up != kNoFolder; up = model.Parent(up)) {
            EXPECT_TRUE(model.HasDeleted(up));
            ++marked;
        }
        std::size_t markedInAll = 0;
        model.ForEachNode([&](FolderHandle folder) { markedInAll += model.HasDeleted(folder) ? 1 : 0; });
        EXPECT_EQ(markedInAll, marked);

        // The walks agree with each other over the whole depth.
        std::int64_t position = 0;
        model.ForEachNode([&](FolderHandle folder) {
            if (model.AbsoluteIndex(folder) != position || model.NodeAtAbsoluteIndex(position) != folder)
                ADD_FAILURE() << "absolute index of " << model.Text(folder);
            ++position;
        });
        EXPECT_EQ(position, static_cast<std::int64_t>(kChain + 1));
    }
}

TEST(ResultsModelPathLength, ALoopOfRecordsClosesNoCycleAndTheFatAddersKeepToTheLimit)
{
    // Records 16..115 name each other in a ring: the last one to arrive cannot move under
    // its parent, which already sits in its own subtree.
    ResultsModel model;
    for (std::uint32_t id = 16; id < 116; ++id)
        model.AddFolderByParentId(Record(id, id == 115 ? 16 : id + 1, "r" + std::to_string(id)));
    EXPECT_EQ(model.NodeCount(), 100u);
    EXPECT_EQ(model.ChildCount(kNoFolder), 1u);
    EXPECT_EQ(model.Text(Top(model, 0)), "r115");

    // "." and then levels of "l", two units each: the 16,382nd level ends at 32,766 units,
    // the next one would end past the limit and stays on top, named, with what it holds.
    ResultsModel fat;
    FolderHandle deepest = fat.AddFolderUnder(Named("."), kNoFolder);
    for (int i = 0; i < 16382; ++i)
        deepest = fat.AddFolderUnder(Named("l"), deepest);
    ASSERT_NE(fat.Parent(deepest), kNoFolder);
    EXPECT_EQ(PathLengths(fat)[static_cast<std::uint32_t>(deepest)], 32766);
    const FolderHandle beyond = fat.AddFolderUnder(Named("l", true), deepest);
    EXPECT_EQ(fat.Parent(beyond), kNoFolder);
    EXPECT_EQ(fat.Text(beyond), "l");
    fat.AddFileUnder(Named("inside.txt", true), fat.AddFolderUnder(Named("sub"), beyond));
    EXPECT_EQ(fat.ChildCount(kNoFolder), 2u);
    EXPECT_EQ(fat.ChildCount(beyond), 1u);
    EXPECT_FALSE(fat.HasDeleted(deepest)) << "the kept folder's deleted state does not reach where it was cut";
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
    model.DeclareIdSpace(kFirstId + kFolders);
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

    ASSERT_EQ(model.ChildCount(kNoFolder), 1u);
    const FolderHandle root = Top(model, 0);
    EXPECT_EQ(model.Text(root), ".");
    EXPECT_EQ(State(model, root), 4);
    EXPECT_EQ(model.NodeCount(), kFolders + 1);

    std::size_t problems = 0;
    const auto check = [&](bool ok, const std::string& what) {
        if (!ok && ++problems <= 10)
            ADD_FAILURE() << what;
    };
    for (std::uint32_t k = 0; k < kFolders; ++k) {
        const std::uint32_t id = kFirstId + k;
        const FolderHandle folder = model.FindFolderNode(id);
        if (folder == kNoFolder) {
            check(false, "folder " + std::to_string(id) + " not found");
            continue;
        }
        const int state = folderDeleted[k] ? 2 : below[k] ? 4 : 0;
        check(model.Text(folder) == names[k], "text of " + std::to_string(id));
        check(model.Data(folder).ParentId == parent[k], "parent id of " + std::to_string(id));
        check(model.Parent(folder) != kNoFolder && model.Data(model.Parent(folder)).Id == parent[k],
              "placement of " + std::to_string(id));
        check(State(model, folder) == state, "state of " + std::to_string(id));
        check(model.HasDeleted(folder) == below[k], "deleted content of " + std::to_string(id));
        check(model.FileCount(folder) == 1 && model.FileName(model.FileAt(folder, 0)) == "file_" + std::to_string(k),
              "files of " + std::to_string(id));
    }
    // The positional look-ups agree with a walk of the tree: pre-order, rows, parents,
    // files by position and each file's folder.
    std::int64_t position = 0;
    std::vector<std::pair<FolderHandle, std::size_t>> stack{{kNoFolder, 0}};
    while (!stack.empty()) {
        auto& [folder, next] = stack.back();
        if (next == model.ChildCount(folder)) {
            stack.pop_back();
            continue;
        }
        const std::size_t row = next++;
        const FolderHandle child = model.Child(folder, row);
        check(model.Row(child) == row, "row of " + std::string(model.Text(child)));
        check(model.Parent(child) == folder, "parent of " + std::string(model.Text(child)));
        check(model.AbsoluteIndex(child) == position, "absolute index of " + std::string(model.Text(child)));
        check(model.NodeAtAbsoluteIndex(position) == child, "folder at " + std::to_string(position));
        ++position;
        if (row > 0)
            check(UpperKey(model.Text(model.Child(folder, row - 1))) < UpperKey(model.Text(child)),
                  "order under " + std::string(model.Text(folder)));
        std::size_t i = 0;
        for (FileHandle file = model.FirstFile(child); file != kNoFile; file = model.NextFile(file), ++i) {
            check(model.FileAt(child, i) == file, "file " + std::to_string(i) + " of " + std::string(model.Text(child)));
            check(model.FolderOf(file) == child, "folder of " + std::string(model.FileName(file)));
        }
        stack.emplace_back(child, 0);
    }
    EXPECT_EQ(position, static_cast<std::int64_t>(kFolders + 1));
    EXPECT_EQ(problems, 0u);
}
