// TFAT32Search over crafted volumes, its finds collected from the results model it fed.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/support/failing_source.h"
#include "core/support/fat_image_builder.h"
#include "fat/fat32.h"
#include "fat/fat32_search.h"
#include "results/results_model.h"
#include "results/scan_batch.h"
#include "util/worker_control.h"

using namespace quendel;
using test::BootField;
using test::FatGeometry;
using test::FatImage;
using test::FatKind;
using test::kAttrDirectory;
using test::ShortEntry;

namespace {

// One line per node and file of the model, in tree order: "folder PATH" or "file PATH", then
// " deleted" and " cond=N" where they apply. The root node is "folder .".
std::vector<std::string> Describe(const ResultsModel& model)
{
    std::vector<std::string> lines;
    model.ForEachNode([&](FolderHandle node) {
        std::string path;
        // Climbs from the node and stops at the one without a parent, so the root's name never
        // enters a path: B inside A gives "A/B", and the root itself leaves the path empty.
        for (FolderHandle up = node; up != kNoFolder && model.Parent(up) != kNoFolder; up = model.Parent(up))
            path = std::string(model.Text(up)) + (path.empty() ? "" : "/" + path);
        const TDirNode data = model.Data(node);
        lines.push_back("folder " + (path.empty() ? std::string(model.Text(node)) : path) + (data.Deleted ? " deleted" : ""));
        for (FileHandle handle = model.FirstFile(node); handle != kNoFile; handle = model.NextFile(handle)) {
            const FileEntry file = model.FileData(handle);
            std::string line = "file " + (path.empty() ? "" : path + "/") + std::string(file.Name);
            if (file.Deleted)
                line += " deleted";
            if (file.Condition != 0)
                line += " cond=" + std::to_string(file.Condition);
            lines.push_back(line);
        }
    });
    return lines;
}

// Runs one complete search in its constructor and keeps what outlives it. The reader and the
// search are local to the constructor, so the statistics and the unreadable ranges are copied out
// before they go; the model and the control are members.
struct Scan {
    ResultsModel model;
    WorkerControl control;
    bool completed = false;
    FatWalkStats stats;
    std::vector<ByteRange> unreadable;

    explicit Scan(std::shared_ptr<SectorSource> source, bool judging = true, std::uint64_t offset = 0)
    {
        std::string error;
        auto reader = TFAT32::Create(std::move(source), offset, error);
        EXPECT_NE(reader, nullptr) << error;
        // EXPECT_NE does not end the constructor, so a failed Create has to return here before the
        // reader is dereferenced. The test then goes on with an empty model and completed still
        // false.
        if (!reader)
            return;
        // With judging off, deleted files keep condition 0 and Describe prints no " cond=". It has
        // to be set before Execute runs.
        control.SetJudging(judging);
        ModelFeeder feeder(model);
        TFAT32Search search(*reader, feeder, control);
        completed = search.Execute();
        stats = search.Stats();
        unreadable = reader->Errors().Ranges();
    }
    explicit Scan(const FatImage& image, bool judging = true) : Scan(image.Source(), judging) {}

    std::vector<std::string> Lines() const { return Describe(model); }
};

using Lines = std::vector<std::string>;

// The name is in the on-disk form of 11 characters, eight for the base and three for the
// extension, padded with blanks and without a dot: "README  TXT" is listed as README.TXT.
ShortEntry File(const char* name, std::uint32_t cluster = 0, std::uint32_t size = 0, bool deleted = false)
{
    return {.name = name, .attributes = test::kAttrArchive, .cluster = cluster, .size = size, .deleted = deleted};
}

// The size stays unset, as FAT directories record none in their entry; their extent comes from the
// cluster chain.
ShortEntry Folder(const char* name, std::uint32_t cluster, bool deleted = false)
{
    return {.name = name, .attributes = kAttrDirectory, .cluster = cluster, .deleted = deleted};
}

// A directory in one cluster: its dot entries, then the entries given, chained as live.
test::DirectoryWriter MakeDirectory(FatImage& image, std::uint32_t cluster, std::uint32_t parent)
{
    // Marks the cluster as in use. Tests that want a deleted directory call image.Directory
    // without Chain, which leaves its FAT entry free.
    image.Chain({cluster});
    auto directory = image.Directory({cluster});
    directory.Dots(cluster, parent);
    return directory;
}

// Tests on this suite run once for each FAT width. Those that depend on a fixed root, or on
// cluster numbers of one width, use TEST with a kind of their own.
class EachKind : public ::testing::TestWithParam<FatKind> {};

// googletest appends this to the test's name and accepts only letters, digits and underscores in
// it.
std::string KindName(const ::testing::TestParamInfo<FatKind>& info)
{
    switch (info.param) {
    case FatKind::Fat12: return "FAT12";
    case FatKind::Fat16: return "FAT16";
    case FatKind::Fat32: return "FAT32";
    }
    // Not reached for the three enumerators; it gives the function a return value on the path
    // after the switch.
    return "";
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Fat, EachKind, ::testing::Values(FatKind::Fat12, FatKind::Fat16, FatKind::Fat32), KindName);

// ---------------------------------------------------------------------------------------------
// What is listed

TEST_P(EachKind, EmptyRootYieldsNoNodes)
{
    FatImage image(FatGeometry::Small(GetParam()));
    Scan scan(image);
    EXPECT_TRUE(scan.completed);
    // Not even the root becomes a node when there is nothing to list, unlike a root with one file,
    // which gives "folder .".
    EXPECT_EQ(scan.model.NodeCount(), 0u);
    EXPECT_TRUE(scan.model.Empty());
}

TEST(FatSearch, FixedRootWithoutEntriesYieldsNoNodes)
{
    // A FAT12/16 boot sector may give 0 root entries: the root's data is then empty.
    for (const FatKind kind : {FatKind::Fat12, FatKind::Fat16}) {
        FatImage image(FatGeometry::Small(kind));
        // Written while the root still has its slots, before the field is set to 0. If the search
        // took the old place for the root, this name would turn up in the model.
        image.Root().Add(File("HIDDEN  TXT", 3, 1)); // first sector of the data area now
        image.SetBootField(BootField::RootEntries, 0);
        Scan scan(image);
        EXPECT_TRUE(scan.completed);
        EXPECT_EQ(scan.model.NodeCount(), 0u) << int(kind);
    }
}

TEST_P(EachKind, DeletedEntriesWithAndWithoutLongNames)
{
    FatImage image(FatGeometry::Small(GetParam()));
    // Clusters are 512 bytes here, so the 1000 bytes of overwritten.bin need clusters 8 and 9. As
    // 9 is taken, the file gets cond=2, while the 1500 bytes of the report lie in 6, 7 and 8, all
    // free, and get cond=1.
    image.SetFATEntry(9, image.EndOfChain()); // in use again
    image.Root()
        .Add(File("README  TXT", 3, 10))
        .Add(File("REPORT  DOC", 5, 100, true))
        .AddLong(u"Quarterly report.docx", File("QUARTE~1DOC", 6, 1500, true))
        .AddLong(u"overwritten.bin", File("OVERWR~1BIN", 8, 1000, true))
        .AddLong(u"Gr\u00FC\u00DFe.txt", File("GRSSE~1 TXT", 12, 1));
    Scan scan(image);
    EXPECT_TRUE(scan.completed);
    // Deleting overwrites the first byte of a short name, hence "?EPORT.DOC". The long name is
    // stored in slots of its own, so the report's name comes back whole.
    EXPECT_EQ(scan.Lines(), (Lines{
                                "folder .",
                                "file README.TXT",
                                "file ?EPORT.DOC deleted cond=1",
                                "file Quarterly report.docx deleted cond=1",
                                "file overwritten.bin deleted cond=2",
                                "file Gr\u00FC\u00DFe.txt",
                            }));
}

// Only the "." and ".." entries are passed over: a file or folder whose own name begins with
// a full stop (a deleted ".profile", say) is something a user may need back.
TEST_P(EachKind, NamesBeginningWithAFullStopAreListed)
{
    FatImage image(FatGeometry::Small(GetParam()));
    // The short names do not begin with a full stop, only the long ones do, so a check made on the
    // finished name instead of on the dot entries would lose both.
    image.Root()
        .AddLong(u".profile", File("PROFIL~1   ", 3, 10, true))
        .AddLong(u".config", Folder("CONFIG~1   ", 5));
    Scan scan(image);
    EXPECT_TRUE(scan.completed);
    EXPECT_EQ(scan.Lines(), (Lines{
                                "folder .",
                                "file .profile deleted cond=1",
                                "folder .config",
                            }));
}

TEST_P(EachKind, EntriesOfEveryFieldReachTheModel)
{
    FatImage image(FatGeometry::Small(GetParam()));
    ShortEntry entry = File("DATA    BIN", 0x0007, 123456);
    // FAT keeps the time of writing in steps of two seconds, so the seconds chosen here are even
    // and come back unchanged.
    entry.writeDate = test::FatDate(2021, 6, 30);
    entry.writeTime = test::FatTime(13, 45, 22);
    entry.creationDate = test::FatDate(2020, 1, 2);
    entry.creationTime = test::FatTime(3, 4, 6);
    image.Root().Add(entry);
    Scan scan(image);
    ASSERT_EQ(scan.model.ChildCount(kNoFolder), 1u);
    const FolderHandle root = scan.model.Child(kNoFolder, 0);
    ASSERT_EQ(scan.model.FileCount(root), 1u);
    const FileEntry file = scan.model.FileData(scan.model.FileAt(root, 0));
    // A file's Id is its first cluster, here 7.
    EXPECT_EQ(file.Id, 7u);
    EXPECT_EQ(file.Size, 123456);
    EXPECT_EQ(FormatIsoDateTime(file.Modified), "2021-06-30T13:45:22");
    EXPECT_EQ(FormatIsoDateTime(file.Created), "2020-01-02T03:04:06");
    // The files' parent is the root's identity: its first sector (FAT12/16) or cluster (FAT32).
    const std::uint32_t rootId = GetParam() == FatKind::Fat32 ? 2u : static_cast<std::uint32_t>(image.RootOffset() / 512);
    // The root has no entry of its own that could give it a cluster, so its identity is derived
    // from where its data starts. The file and the root's node must agree on it.
    EXPECT_EQ(file.ParentId, rootId);
    EXPECT_EQ(scan.model.Data(root).Id, rootId);
}

TEST_P(EachKind, EntryInTheLastSlotOfADirectoryIsListed)
{
    FatImage image(FatGeometry::Small(GetParam()));
    auto root = image.Root();
    root.Add(Folder("SUB        ", 3));
    // Nothing follows this slot inside the directory, so a walk that stops one slot early, or that
    // waits for an end mark, fails on it. The root and a subfolder are both tried, since a
    // FAT12/16 root is a fixed area and a subfolder is a cluster chain.
    root.Seek(root.Capacity() - 1).Add(File("LAST    TXT", 4, 1));
    auto sub = MakeDirectory(image, 3, 0);
    sub.Seek(sub.Capacity() - 1).Add(File("DEEP    TXT", 5, 1));
    Scan scan(image);
    EXPECT_EQ(scan.Lines(), (Lines{"folder .", "file LAST.TXT", "folder SUB", "file SUB/DEEP.TXT"}));
}

TEST_P(EachKind, LongNameSlotInTheLastSlotEndsOnlyThatDirectory)
{
    FatImage image(FatGeometry::Small(GetParam()));
    image.Root()
        .Add(Folder("BROKEN     ", 3))
        .Add(File("AFTER   TXT", 10, 1))
        .Add(Folder("LATER      ", 4))
        .Add(Folder("OLDNAME    ", 3, true)); // the same directory under its former name: not walked
    auto broken = MakeDirectory(image, 3, 0);
    broken.Add(File("BEFORE  TXT", 11, 1));
    // A long-name slot announces a short entry after it, but the directory ends first. The walk
    // must drop the orphan, keep BEFORE.TXT and return to the root, where LATER is still to be
    // read.
    broken.Seek(broken.Capacity() - 1).AddRaw(test::EncodeLongNameSlots(u"orphan", 0)[0]);
    MakeDirectory(image, 4, 0).Add(File("INNER   TXT", 12, 1));
    Scan scan(image);
    EXPECT_TRUE(scan.completed);
    // Files come before folders and in slot order, while folders are ordered by name. "?LDNAME"
    // was added last, but "?" (0x3F) sorts before "B" (0x42).
    EXPECT_EQ(scan.Lines(), (Lines{"folder .", "file AFTER.TXT", "folder ?LDNAME deleted", "folder BROKEN",
                                   "file BROKEN/BEFORE.TXT", "folder LATER", "file LATER/INNER.TXT"}));
}

TEST(FatSearch, LongNameSlotInTheLastSlotOfTheFixedRootEndsTheWalk)
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    auto root = image.Root();
    root.Add(File("FIRST   TXT", 3, 1));
    // Here the walk ends at the end of a fixed area instead of a chain. The bytes behind it belong
    // to the data area and must not be taken for the missing short entry.
    root.Seek(root.Capacity() - 1).AddRaw(test::EncodeLongNameSlots(u"orphan", 0)[0]);
    Scan scan(image);
    EXPECT_TRUE(scan.completed);
    EXPECT_EQ(scan.Lines(), (Lines{"folder .", "file FIRST.TXT"}));
}

TEST(FatSearch, DeletedFolderWhoseClusterNoLongerHoldsItShowsNothingInside)
{
    struct Case {
        const char* what;
        bool dotElsewhere; // the cluster starts with a "." of another directory, else with file data
    };
    for (const Case c : {Case{"another directory's first cluster", true}, Case{"file data", false}}) {
        FatImage image(FatGeometry::Small(FatKind::Fat16));
        image.Root().AddLong(u"Old stuff", Folder("OLDSTU~1   ", 5, true)).Add(File("KEEP    TXT", 20, 1));
        if (c.dotElsewhere) {
            // Written without Chain, so cluster 5 is free in the FAT, as expected of a deleted
            // folder. Only the content tells that it belongs to something else.
            auto other = image.Directory({5});
            // The "." entry names cluster 9 although it lies in cluster 5. Neither INNER.TXT nor
            // CHILD, whose own cluster is a valid directory, may appear under "Old stuff".
            other.Dots(9, 0).Add(File("INNER   TXT", 21, 1)).Add(Folder("CHILD      ", 6));
            MakeDirectory(image, 6, 9).Add(File("CHILD   TXT", 22, 1));
        } else {
            // The text begins with a full stop on purpose: a check of the first byte alone would
            // take it for a "." entry.
            const std::string text = ".profile data that is not a directory";
            image.WriteCluster(5, std::as_bytes(std::span(text.data(), text.size())));
        }
        Scan scan(image);
        EXPECT_EQ(scan.Lines(), (Lines{"folder .", "file KEEP.TXT", "folder Old stuff deleted"})) << c.what;
    }
}

TEST(FatSearch, EverythingBelowADeletedFolderIsDeletedAndJudged)
{
    // GONE is deleted; SUB inside it and the files below SUB still carry live entries, as
    // when a folder is deleted by marking its own entry only (DFTT #6's dir1/dir2).
    for (const bool judging : {true, false}) {
        FatImage image(FatGeometry::Small(FatKind::Fat16));
        image.SetFATEntry(12, 0xFFFF); // USED.TXT's cluster is in use again
        image.SetFATEntry(14, 0xFFFF); // so is INNER.TXT's
        image.Root().AddLong(u"Gone", Folder("GONE       ", 3, true));
        auto gone = image.Directory({3}); // deleted: its chain is free
        gone.Dots(3, 0)
            .Add(File("KEEP    TXT", 10, 600))
            .Add(File("USED    TXT", 12, 10))
            .Add(File("WASGONE TXT", 15, 10, true))
            .Add(Folder("SUB        ", 4));
        auto sub = image.Directory({4}); // its chain went with GONE's
        sub.Dots(4, 3)
            .Add(File("INNER   TXT", 14, 10))
            .Add(File("OLD     TXT", 16, 10, true))
            .Add(File("FREE    TXT", 17, 10))
            .Add(Folder("DEEPER     ", 5));
        image.Directory({5}).Dots(5, 4).Add(File("DEEP    TXT", 18, 600));
        Scan scan(image, judging);
        const Lines judged = {
            "folder .",
            "folder Gone deleted",
            "file Gone/KEEP.TXT deleted cond=1",
            "file Gone/USED.TXT deleted cond=2",
            "file Gone/?ASGONE.TXT deleted cond=1",
            "folder Gone/SUB deleted",
            "file Gone/SUB/INNER.TXT deleted cond=2",
            "file Gone/SUB/?LD.TXT deleted cond=1",
            "file Gone/SUB/FREE.TXT deleted cond=1",
            "folder Gone/SUB/DEEPER deleted",
            "file Gone/SUB/DEEPER/DEEP.TXT deleted cond=1",
        };
        Lines unjudged = judged;
        for (std::string& line : unjudged)
            if (const std::size_t at = line.find(" cond="); at != std::string::npos)
                line.erase(at);
        EXPECT_EQ(scan.Lines(), judging ? judged : unjudged) << "judging " << judging;
    }
}

TEST_P(EachKind, DirectoryThatLeadsBackToAnAncestorEnds)
{
    FatImage image(FatGeometry::Small(GetParam()));
    const bool fat32 = GetParam() == FatKind::Fat32;
    auto root = image.Root();
    if (fat32) {
        // A FAT32 root that starts with a "." entry of its own: a folder naming the root
        // cluster then passes the "." check.
        root.Add(Folder(".          ", 2)).Add(Folder("TOROOT     ", 2));
    }
    root.Add(Folder("ONE        ", 3));
    MakeDirectory(image, 3, 0).Add(File("F       TXT", 20, 1)).Add(Folder("TWO        ", 4));
    // BACK names the folder above and SELF the one it lies in. Both pass the "." check, since
    // those clusters hold exactly the directory named, so the walk has to know which clusters it
    // is already inside.
    MakeDirectory(image, 4, 3).Add(Folder("BACK       ", 3)).Add(Folder("SELF       ", 4));
    Scan scan(image);
    EXPECT_TRUE(scan.completed);
    // The folders that lead back are listed, but with nothing below them. The walk reports that it
    // completed, as a loop is no reason to stop.
    Lines expected = {"folder .", "folder ONE", "file ONE/F.TXT", "folder ONE/TWO", "folder ONE/TWO/BACK",
                      "folder ONE/TWO/SELF"};
    if (fat32)
        expected.push_back("folder TOROOT");
    EXPECT_EQ(scan.Lines(), expected);
}

TEST(FatSearch, DirectoryNamedFromManyPlacesIsWalkedABoundedNumberOfTimes)
{
    // 40 directories, each naming the next one twice: walking every path would take 2^40 walks.
    constexpr std::uint32_t kLevels = 40;
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    image.Root().Add(Folder("D          ", 3));
    for (std::uint32_t level = 0; level < kLevels; ++level) {
        const std::uint32_t cluster = 3 + level;
        // The first directory gets 0 as its parent, the value FAT uses in ".." for the root; the
        // others name the cluster before theirs.
        auto directory = MakeDirectory(image, cluster, level == 0 ? 0 : cluster - 1);
        // Both names lead to the same cluster, and it is not an ancestor of the directory that
        // holds them, so the check for loops back along the path does not help here.
        if (level + 1 < kLevels)
            directory.Add(Folder("A          ", cluster + 1)).Add(Folder("B          ", cluster + 1));
        else
            directory.Add(File("BOTTOM  TXT", 50, 1));
    }
    Scan scan(image);
    EXPECT_TRUE(scan.completed);
    const Lines lines = scan.Lines();
    // The limit is loose on purpose, but far below what doubling gives: 17 levels already pass
    // 100,000 names.
    EXPECT_LT(lines.size(), 100000u);
    // The bound must not be bought by giving up early: the file at the end of the 40 directories
    // has to be reached at least once.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.ends_with("/BOTTOM.TXT"); }));
}

TEST_P(EachKind, FolderWithClusterZeroDoesNotWalkTheRootAgain)
{
    FatImage image(FatGeometry::Small(GetParam()));
    // Data clusters are numbered from 2, so neither 0 nor 1 can hold a folder. Cluster 0 is the
    // risky one, because in a ".." entry it means the root, and following it would list A.TXT
    // again under ZERO.
    image.Root().Add(File("A       TXT", 5, 1)).Add(Folder("ZERO       ", 0)).Add(Folder("ONE        ", 1));
    Scan scan(image);
    EXPECT_TRUE(scan.completed);
    EXPECT_EQ(scan.Lines(), (Lines{"folder .", "file A.TXT", "folder ONE", "folder ZERO"}));
}

TEST(FatSearch, DirectorySpanningClustersIsWalkedWhole)
{
    struct Case {
        const char* what;
        std::vector<std::uint32_t> chain;
    };
    // The backwards chain fails if clusters are read in the order of their numbers instead of the
    // order the FAT links them.
    for (const Case& c : {Case{"consecutive", {3, 4, 5}}, Case{"scattered", {3, 9, 6}}, Case{"backwards", {9, 6, 3}}}) {
        FatImage image(FatGeometry::Small(FatKind::Fat16));
        image.Root().Add(Folder("BIG        ", c.chain[0]));
        image.Chain(c.chain);
        auto big = image.Directory(c.chain);
        // The dot entries take slots 0 and 1, so F0 to F13 fill the first cluster, F14 to F29 the
        // second, and F30 to F39 go into the third.
        big.Dots(c.chain[0], 0);
        Lines expected = {"folder .", "folder BIG"};
        for (int i = 0; i < 40; ++i) { // 42 slots over three 16-slot clusters
            const std::string name = "F" + std::to_string(i);
            // Pads the base to eight characters: "F7" becomes "F7      TXT". Names here have at
            // most three characters, so the padding length cannot go below zero.
            big.Add(File((name + std::string(8 - name.size(), ' ') + "TXT").c_str(), 20, 1));
            expected.push_back("file BIG/" + name + ".TXT");
        }
        Scan scan(image);
        // Files are compared in slot order, so F10 follows F9 and not F1; a cluster read out of
        // turn shows up as a different sequence.
        EXPECT_EQ(scan.Lines(), expected) << c.what;
    }
}

TEST(FatSearch, Fat32RootSpanningClustersIsWalkedWhole)
{
    FatImage image(FatGeometry::Small(FatKind::Fat32));
    image.Chain({2, 7});
    auto root = image.Directory({2, 7});
    // Slot 15 is the last one of cluster 2, and the next Add moves on to slot 16, the first of
    // cluster 7. The root has no dot entries, so its slots are free from 0 on.
    root.Seek(15).Add(File("END2    TXT", 20, 1)).Add(File("START7  TXT", 21, 1));
    Scan scan(image);
    EXPECT_EQ(scan.Lines(), (Lines{"folder .", "file END2.TXT", "file START7.TXT"}));
}

// ---------------------------------------------------------------------------------------------
// Damaged and truncated volumes

TEST(FatSearch, TruncatedImageEndsWithWhatIsIntact)
{
    {
        // FAT16: the root and the first folder are whole, the second folder's cluster is gone.
        FatImage image(FatGeometry::Small(FatKind::Fat16));
        image.Root().Add(File("A       TXT", 20, 1)).Add(Folder("HERE       ", 3)).Add(Folder("GONE       ", 30));
        MakeDirectory(image, 3, 0).Add(File("B       TXT", 21, 1));
        MakeDirectory(image, 30, 0).Add(File("C       TXT", 22, 1));
        // Leaves 100 bytes of cluster 30. Its dot entries and C.TXT take slots 0 to 2, bytes 0 to
        // 95, and would still be there, yet GONE is expected to be empty: a data cluster cut short
        // yields nothing.
        image.Truncate(image.ClusterOffset(30) + 100);
        Scan scan(image);
        EXPECT_TRUE(scan.completed);
        EXPECT_EQ(scan.Lines(), (Lines{"folder .", "file A.TXT", "folder GONE", "folder HERE", "file HERE/B.TXT"}));
    }
    {
        // FAT32: the root's second cluster and a folder's second cluster are gone.
        FatImage image(FatGeometry::Small(FatKind::Fat32));
        image.Chain({2, 40});
        image.Directory({2}).Add(File("A       TXT", 20, 1)).Add(Folder("HALF       ", 3));
        image.Directory({40}).Add(File("LOST    TXT", 21, 1));
        image.Chain({3, 41});
        // Slot 16 is the first of cluster 41, so LOST2.TXT goes with the cut, while slots 0 to 15
        // lie in cluster 3 and stay.
        image.Directory({3, 41}).Dots(3, 0).Seek(16).Add(File("LOST2   TXT", 22, 1));
        image.Directory({3}).Seek(2).Add(File("KEPT    TXT", 23, 1));
        // Cuts exactly where cluster 40 begins, which takes 41 with it. The FAT still links to
        // both, so the walk follows links to data that no longer exists and must keep what it read
        // before them.
        image.Truncate(image.ClusterOffset(40));
        Scan scan(image);
        EXPECT_EQ(scan.Lines(), (Lines{"folder .", "file A.TXT", "folder HALF", "file HALF/KEPT.TXT"}));
    }
    {
        // FAT16 cut inside the root directory: what it still holds is listed.
        FatImage image(FatGeometry::Small(FatKind::Fat16));
        image.Root().Add(File("A       TXT", 20, 1)).Seek(8).Add(File("B       TXT", 21, 1));
        // 100 bytes hold three whole 32-byte slots. A.TXT is in slot 0; B.TXT in slot 8 starts at
        // byte 256 and is lost.
        image.Truncate(image.RootOffset() + 100);
        Scan scan(image);
        EXPECT_TRUE(scan.completed);
        EXPECT_EQ(scan.Lines(), (Lines{"folder .", "file A.TXT"}));
    }
}

// ---------------------------------------------------------------------------------------------
// Sector sizes and placement

TEST_P(EachKind, VolumeWith4096ByteSectors)
{
    FatGeometry geometry = FatGeometry::Small(GetParam());
    geometry.bytesPerSector = 4096;
    // 128 entries of 32 bytes fill one 4096-byte sector exactly. A FAT32 root is a cluster chain
    // and has no such count.
    if (GetParam() != FatKind::Fat32)
        geometry.rootEntries = 128;
    FatImage image(geometry);
    auto root = image.Root();
    root.AddLong(u"A long name for a big file.dat", File("ALONGN~1DAT", 3, 9000)).Add(Folder("SUB        ", 6));
    root.Seek(root.Capacity() - 1).Add(File("LAST    TXT", 8, 5, true));
    auto sub = MakeDirectory(image, 6, 0);
    sub.Seek(sub.Capacity() - 1).Add(File("DEEP    TXT", 9, 5));
    // 9000 bytes need three clusters of 4096 bytes. Cluster 8 stays free in the FAT, which is why
    // the deleted LAST.TXT is expected with cond=1.
    image.Chain({3, 4, 5});
    image.SetFATEntry(9, image.EndOfChain());
    Scan scan(image);
    EXPECT_EQ(scan.Lines(), (Lines{"folder .", "file A long name for a big file.dat", "file ?AST.TXT deleted cond=1",
                                   "folder SUB", "file SUB/DEEP.TXT"}));
}

TEST(FatSearch, VolumeAtAnOffsetInsideALargerSource)
{
    // A complete volume at offset 0 of the same source: a read that forgets the offset finds
    // DECOY.TXT instead of failing, and the listing shows it.
    FatImage decoy(FatGeometry::Small(FatKind::Fat16));
    decoy.Root().Add(File("DECOY   TXT", 3, 1));
    FatImage volume(FatGeometry::Small(FatKind::Fat16));
    volume.Root().Add(File("REAL    TXT", 3, 1)).Add(Folder("SUB        ", 4));
    MakeDirectory(volume, 4, 0).Add(File("INNER   TXT", 5, 1));
    // 1 MiB, a multiple of the sector size.
    constexpr std::uint64_t kOffset = 2048 * 512;
    std::vector<std::byte> disk(kOffset + volume.Bytes().size());
    std::copy(decoy.Bytes().begin(), decoy.Bytes().end(), disk.begin());
    std::copy(volume.Bytes().begin(), volume.Bytes().end(), disk.begin() + kOffset);
    Scan scan(std::make_shared<MemorySource>(disk), true, kOffset);
    EXPECT_EQ(scan.Lines(), (Lines{"folder .", "file REAL.TXT", "folder SUB", "file SUB/INNER.TXT"}));
}

// ---------------------------------------------------------------------------------------------
// Progress and stopping

namespace {

// Applies batches to a model, and records the progress value and the entries of each
// delivery that holds entries, apart from the folders a stopped walk did not read.
class RecordingSink final : public ScanSink {
public:
    RecordingSink(ResultsModel& model, WorkerControl& control, bool stopAtFirst)
        : feeder_(model), control_(control), stopAtFirst_(stopAtFirst)
    {
    }
    void Deliver(std::vector<ScanItem>& batch) override
    {
        // Counted before the batch is passed on, because the feeder receives it by non-const
        // reference and may change it.
        const auto marks = static_cast<std::size_t>(std::count_if(batch.begin(), batch.end(), [](const ScanItem& item) {
            return item.kind == ScanItem::Kind::FolderNotRead;
        }));
        notRead += marks;
        // A delivery made up of marks alone is left out, so sizes and progress describe only
        // deliveries with entries in them.
        if (marks != batch.size()) {
            progress.push_back(control_.Progress());
            sizes.push_back(batch.size() - marks);
        }
        feeder_.Deliver(batch);
        // The stop is asked for after the batch has gone to the model, so what was delivered is
        // not lost by it.
        if (stopAtFirst_)
            control_.RequestStop();
    }
    std::vector<int> progress;
    std::vector<std::size_t> sizes;
    std::size_t notRead = 0;

private:
    ModelFeeder feeder_;
    WorkerControl& control_;
    bool stopAtFirst_;
};

} // namespace

TEST(FatSearch, ProgressDividesEachDirectoryAmongItsFolders)
{
    // root { A { C, D (4100 files) }, B { E, F } }: the root has no dot entries, so A spans
    // 0..50 and B 50..100; inside each, the dot entries count too: four parts of 12.5, rounded
    // half to even.
    FatGeometry geometry = FatGeometry::Small(FatKind::Fat16);
    // Eight sectors make a cluster of 4096 bytes, or 128 slots. D needs 4102 slots with its dot
    // entries, which is 33 clusters; the chain below gives it 34.
    geometry.sectorsPerCluster = 8;
    geometry.totalSectors = 4 + 8 * 50;
    FatImage image(geometry);
    image.Root().Add(Folder("A          ", 2)).Add(Folder("B          ", 3));
    MakeDirectory(image, 2, 0).Add(Folder("C          ", 4)).Add(Folder("D          ", 5));
    MakeDirectory(image, 3, 0).Add(Folder("E          ", 6)).Add(Folder("F          ", 7));
    for (const std::uint32_t cluster : {4u, 6u, 7u})
        MakeDirectory(image, cluster, 0);
    std::vector<std::uint32_t> chainD;
    // The first link is cluster 5 itself; from then on the number is shifted by 3, so that 6
    // becomes 9 and the last, 38, becomes 41. Clusters 6 to 8 are left to E, F and a gap.
    for (std::uint32_t cluster = 5; cluster < 5 + 34; ++cluster)
        chainD.push_back(cluster == 5 ? 5 : cluster + 3); // 5, 9, 10, ... past E and F
    image.Chain(chainD);
    auto d = image.Directory(chainD);
    d.Dots(5, 2);
    for (int i = 0; i < 4100; ++i)
        d.Add(File("FILE    TXT", 0, 0));

    ResultsModel model;
    WorkerControl control;
    RecordingSink sink(model, control, false);
    std::string error;
    auto reader = TFAT32::Create(image.Source(), 0, error);
    ASSERT_NE(reader, nullptr);
    TFAT32Search search(*reader, sink, control);
    EXPECT_TRUE(search.Execute());

    // A full batch arrives while D is walked (12); the last delivery comes after F began (62).
    const std::set<int> starts = {0, 12, 50, 62};
    for (const int value : sink.progress)
        EXPECT_TRUE(starts.contains(value)) << value;
    EXPECT_TRUE(std::is_sorted(sink.progress.begin(), sink.progress.end()));
    // Seeing 12 shows that a delivery happened during the long walk of D, not just at the end.
    EXPECT_NE(std::find(sink.progress.begin(), sink.progress.end(), 12), sink.progress.end());
    ASSERT_FALSE(sink.progress.empty());
    // The search leaves the value where the last folder began and does not raise it to 100 itself.
    EXPECT_EQ(sink.progress.back(), 62);
    EXPECT_EQ(control.Progress(), 62);
    EXPECT_EQ(model.NodeCount(), 7u);
}

TEST(FatSearch, StopRequestedDuringADeliveryEndsTheWalk)
{
    struct Case {
        const char* what;
        bool folders; // 3000 folders of one file each, else 5000 files
    };
    for (const Case c : {Case{"files", false}, Case{"folders", true}}) {
        FatGeometry geometry = FatGeometry::Small(FatKind::Fat16);
        // 5008 entries of 32 bytes are 160,256 bytes, which is 313 sectors, the third term of the
        // total below.
        geometry.rootEntries = 5008;
        geometry.sectorsPerFAT = 12;
        // The boot sector, two FATs of 12 sectors, the root, and 3000 clusters of one sector.
        // These are numbered 2 to 3001, just enough for the 3000 folders; 12 FAT sectors hold 3072
        // entries of 16 bits.
        geometry.totalSectors = 1 + 24 + 313 + 3000;
        FatImage image(geometry);
        auto root = image.Root();
        if (c.folders) {
            for (std::uint32_t i = 0; i < 3000; ++i) {
                root.Add(Folder("DIR        ", 2 + i));
                MakeDirectory(image, 2 + i, 0).Add(File("INSIDE  TXT", 0, 0));
            }
        } else {
            for (int i = 0; i < 5000; ++i)
                root.Add(File("FILE    TXT", 0, 0));
        }

        ResultsModel model;
        WorkerControl control;
        RecordingSink sink(model, control, true);
        std::string error;
        auto reader = TFAT32::Create(image.Source(), 0, error);
        ASSERT_NE(reader, nullptr);
        TFAT32Search search(*reader, sink, control);
        EXPECT_FALSE(search.Execute()) << c.what;

        // No entry is handed over after the delivery that asked for the stop, only the
        // folders listed but not read, and everything handed over is in the model.
        ASSERT_FALSE(sink.sizes.empty()) << c.what;
        // One recorded delivery means that none with entries came after the stop. Later deliveries
        // may still arrive, but hold only FolderNotRead marks, which the sink counts separately.
        EXPECT_EQ(sink.sizes.size(), 1u) << c.what;
        std::size_t placed = 0;
        std::size_t marked = 0;
        model.ForEachNode([&](FolderHandle node) {
            // The 1 stands for the node itself, since folders, the root among them, are handed
            // over as entries just like files. The sum must therefore equal the size of the one
            // delivery.
            placed += 1 + model.FileCount(node);
            marked += model.NotRead(node) ? 1 : 0;
            // A folder of one file that shows none was not read; the others were.
            if (!model.IsRoot(node)) {
                EXPECT_EQ(model.NotRead(node), model.FileCount(node) == 0) << c.what;
            }
        });
        EXPECT_EQ(placed, sink.sizes[0]) << c.what;
        // A full walk would place 6001 entries (root, 3000 folders, 3000 files) or 5001 (root,
        // 5000 files). Staying below shows that the stop took effect before the end.
        EXPECT_LT(placed, c.folders ? 6001u : 5001u) << c.what;
        EXPECT_EQ(sink.notRead, marked) << c.what;
        // The root's listing was cut short among its 5000 files.
        if (!c.folders) {
            EXPECT_TRUE(model.NotRead(FolderHandle{0})) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Failing sectors: a bad sector costs what it holds and no more

TEST(FatSearch, UnreadableSectorOfTheFirstFATIsReadFromTheSecond)
{
    FatGeometry geometry = FatGeometry::Small(FatKind::Fat32);
    geometry.sectorsPerFAT = 2;
    geometry.totalSectors = 400;
    FatImage image(geometry);
    // A folder whose directory spans three clusters; the link from the second to the third
    // lies in the FAT's second sector.
    image.Root().Add(Folder("BIG        ", 100));
    // A FAT32 sector holds 128 links of 4 bytes. Those of clusters 100 and 101 are in the first
    // sector; that of 200 is at byte 800, in the second, so the damage hits just the step from 200
    // to 101.
    const std::uint32_t chain[] = {100, 200, 101};
    image.Chain(chain);
    auto big = image.Directory(chain);
    // Slots 16 and 32 open the second and third cluster of the chain, so each file tells whether
    // its cluster was reached.
    big.Dots(100, 0).Seek(16).Add(File("SECOND  TXT", 0, 0)).Seek(32).Add(File("THIRD   TXT", 0, 0));
    auto source = std::make_shared<test::FailingSource>(image.Source());
    source->FailBytes(image.FATOffset(0) + 512, 512);
    Scan scan(source);
    EXPECT_TRUE(scan.completed);
    EXPECT_EQ(scan.Lines(), (Lines{"folder .", "folder BIG", "file BIG/SECOND.TXT", "file BIG/THIRD.TXT"}));
    EXPECT_EQ(scan.stats.cutChains, 0u);
    // The range is reported even though the second copy supplied the link and nothing was lost
    // from the listing.
    EXPECT_EQ(scan.unreadable, (std::vector<ByteRange>{{image.FATOffset(0) + 512, 512}}));

    // Unreadable in both copies: the chain ends there, and the cut is counted.
    source->FailBytes(image.FATOffset(1) + 512, 512);
    Scan cut(source);
    EXPECT_TRUE(cut.completed);
    // Cluster 200 itself was still found through the intact first sector, so SECOND.TXT stays;
    // what follows it is out of reach.
    EXPECT_EQ(cut.Lines(), (Lines{"folder .", "folder BIG", "file BIG/SECOND.TXT"}));
    EXPECT_EQ(cut.stats.cutChains, 1u);
    // The source still fails on the first FAT's sector as well, so there is one range for each
    // copy.
    EXPECT_EQ(cut.unreadable.size(), 2u);
}

TEST(FatSearch, UnreadableDirectoryClusterIsAGapInThatDirectoryOnly)
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    image.Root().Add(Folder("SPLIT      ", 3)).Add(File("AFTER   TXT", 20, 1));
    image.Chain({3, 4, 5});
    image.Directory({3, 4, 5}).Dots(3, 0).Add(File("ONE     TXT", 21, 1)).Seek(16).Add(File("TWO     TXT", 22, 1)).Seek(32).Add(
        File("THREE   TXT", 23, 1));
    auto source = std::make_shared<test::FailingSource>(image.Source());
    // Only the data of cluster 4 fails; the FAT is readable, so the chain still leads on to
    // cluster 5 and THREE.TXT is found. TWO.TXT is the whole loss.
    source->FailBytes(image.ClusterOffset(4), 512);
    Scan scan(source);
    EXPECT_TRUE(scan.completed);
    EXPECT_EQ(scan.Lines(), (Lines{"folder .", "file AFTER.TXT", "folder SPLIT", "file SPLIT/ONE.TXT", "file SPLIT/THREE.TXT"}));
    EXPECT_EQ(scan.unreadable, (std::vector<ByteRange>{{image.ClusterOffset(4), 512}}));
}

TEST_P(EachKind, RootThatCannotBeReadAtAllEndsTheScanWithTheReason)
{
    FatImage image(FatGeometry::Small(GetParam()));
    image.Root().Add(File("A       TXT", 20, 1));
    auto source = std::make_shared<test::FailingSource>(image.Source());
    // On FAT32 the root is a cluster in the data area, on FAT12/16 a fixed area, of which 16 slots
    // of 32 bytes are made to fail.
    source->FailBytes(image.RootOffset(), GetParam() == FatKind::Fat32 ? image.ClusterSize() : 16 * 32);
    Scan scan(source);
    EXPECT_FALSE(scan.completed);
    // The text after the colon is what the C library gives for EIO.
    EXPECT_EQ(scan.stats.error, "The root folder cannot be read: Input/output error");
    // With no part of the root read there is no node at all, so a failed scan cannot be mistaken
    // for a volume with an empty root: completed and the error tell them apart.
    EXPECT_EQ(scan.model.NodeCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Crafted damage: bounded work, nothing listed twice

TEST(FatSearch, DirectoryChainThatLoopsIsListedOnce)
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    image.Root().Add(Folder("LOOP       ", 3));
    image.Chain({3, 4});
    // Has to come after Chain, which would otherwise write the end of the chain over this link.
    image.SetFATEntry(4, 3); // back to the first cluster
    image.Directory({3, 4}).Dots(3, 0).Add(File("A       TXT", 20, 1)).Seek(16).Add(File("B       TXT", 21, 1));
    Scan scan(image);
    EXPECT_TRUE(scan.completed);
    EXPECT_EQ(scan.Lines(), (Lines{"folder .", "folder LOOP", "file LOOP/A.TXT", "file LOOP/B.TXT"}));
    // The loop is counted, but it does not fail the scan: each cluster's files are listed once and
    // the walk goes on.
    EXPECT_EQ(scan.stats.loops, 1u);
}

TEST(FatSearch, OverlappingDirectoryChainsReadEachClusterABoundedNumberOfTimes)
{
    // Every cluster starts a directory whose chain runs to the volume's end, and names the
    // next cluster as a folder: walked naively, the work grows with the square of the volume.
    FatGeometry geometry = FatGeometry::Small(FatKind::Fat16);
    geometry.totalSectors = 2048;
    geometry.sectorsPerFAT = 8;
    FatImage image(geometry);
    // Clusters are numbered from 2, so the highest number is the count plus one.
    const std::uint32_t last = image.ClusterCount() + 1;
    std::vector<std::uint32_t> all;
    for (std::uint32_t c = 3; c <= last; ++c)
        all.push_back(c);
    // One chain through the whole volume. A directory that starts at cluster c owns all clusters
    // from c to the last, so these directories overlap almost entirely.
    image.Chain(all);
    for (std::uint32_t c = 3; c <= last; ++c) {
        auto directory = image.Directory({c});
        // Each "." names its own cluster, so every one of these directories passes as valid and
        // the check cannot end the walk.
        directory.Dots(c, c == 3 ? 0 : c - 1);
        if (c < last)
            directory.Add(Folder("NEXT       ", c + 1));
    }
    image.Root().Add(Folder("FIRST      ", 3));
    auto source = std::make_shared<test::FailingSource>(image.Source());
    Scan scan(source);
    EXPECT_TRUE(scan.completed);
    // Reads of directory data stay within a few passes over the volume's clusters.
    EXPECT_LT(source->reads, static_cast<int>(10 * image.ClusterCount()));
    EXPECT_GT(scan.stats.loops, 0u);
}

TEST(FatSearch, FoldersNestedDeeperThanAnyVolumeHoldsEndWithoutExhaustingTheStack)
{
    FatGeometry geometry = FatGeometry::Small(FatKind::Fat16);
    geometry.totalSectors = 6000;
    // 24 sectors of 256 links give 6144 entries, enough for a volume of 6000 sectors.
    geometry.sectorsPerFAT = 24;
    FatImage image(geometry);
    constexpr std::uint32_t kDepth = 5000;
    image.Root().Add(Folder("D          ", 3));
    for (std::uint32_t level = 0; level < kDepth; ++level) {
        const std::uint32_t cluster = 3 + level;
        // Each level is a proper directory with a cluster of its own, so no check for loops or for
        // dot entries applies and only the limit on depth can end the walk.
        auto directory = MakeDirectory(image, cluster, level == 0 ? 0 : cluster - 1);
        if (level + 1 < kDepth)
            directory.Add(Folder("D          ", cluster + 1));
    }
    Scan scan(image);
    EXPECT_TRUE(scan.completed);
    EXPECT_EQ(scan.model.NodeCount(), 4097u); // the root and 4,096 levels
    // Giving up on depth is counted with the loops; the scan still completes.
    EXPECT_EQ(scan.stats.loops, 1u);
}

TEST(FatSearch, DeletedFolderWhoseClusterIsNowALiveFolderElsewhereIsNotWalked)
{
    // MOVED was moved from the root into DEST: its old entry is deleted, and its cluster's
    // ".." names DEST now.
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    image.Root().Add(Folder("MOVED      ", 4, true)).Add(Folder("DEST       ", 3));
    MakeDirectory(image, 3, 0).Add(Folder("MOVED      ", 4));
    // The "." here still names cluster 4, so for the deleted entry in the root that check alone
    // would pass, and LIVE.TXT would be listed twice.
    MakeDirectory(image, 4, 3).Add(File("LIVE    TXT", 20, 1));
    Scan scan(image);
    EXPECT_EQ(scan.Lines(), (Lines{"folder .", "folder ?OVED deleted", "folder DEST", "folder DEST/MOVED",
                                   "file DEST/MOVED/LIVE.TXT"}));
}

TEST(FatSearch, VolumeLabelsNamelessSlotsAndLongNameSlotsWithoutTheirAttributeAreNotEntries)
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    test::EntryBytes nameless{};
    nameless[0] = std::byte{0xE5};
    nameless[11] = std::byte{0x20};
    // A deleted long-name slot whose attribute byte is 0 (DFTT #2 has one): its text would
    // make a file "?f" of 4 GiB - 1 bytes.
    test::EntryBytes lostSlot = test::EncodeLongNameSlots(u"file5.dat", 0x6E, true).front();
    lostSlot[11] = std::byte{0};
    image.Root()
        .Add({.name = "ACCEPTANCE1", .attributes = 0x08})
        .Add({.name = "OLDLABEL   ", .attributes = 0x28, .deleted = true})
        .AddRaw(nameless)
        .AddRaw(lostSlot)
        .Add(File("A          ", 20, 1, true)) // a deleted one-letter name: listed
        .Add(File("KEEP    TXT", 21, 1));
    Scan scan(image);
    EXPECT_EQ(scan.Lines(), (Lines{"folder .", "file ? deleted cond=1", "file KEEP.TXT"}));
}
