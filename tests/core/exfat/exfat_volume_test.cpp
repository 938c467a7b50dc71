// The exFAT reader and walk on crafted volumes: which boot region is used, how deleted files'
// clusters are placed and judged, and what a walk lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/support/exfat_image_builder.h"
#include "exfat/exfat_search.h"
#include "exfat/exfat_volume.h"

using namespace quendel;
using test::ExfatFile;
using test::ExfatImage;

namespace {

struct Listed {
    std::string path;
    TFileInfo entry;
};

// Runs the walk and gives every entry by its path ("DIR/file").
class Collector final : public ScanSink {
public:
    // A FolderNotRead item carries the unread folder's own number in parentHandle and no new
    // entry, so it is looked up and set aside first. Other items build a path: children of the
    // root (number 1) keep their bare name, deeper ones get the parent's path before it, so
    // "inner" under "gone" becomes "gone/inner".
    void Deliver(std::vector<ScanItem>& batch) override
    {
        for (const ScanItem& item : batch) {
            if (item.kind == ScanItem::Kind::FolderNotRead) {
                notRead.push_back(paths_.at(item.parentHandle));
                continue;
            }
            const std::string parent = item.parentHandle == 0 ? "" : paths_.at(item.parentHandle);
            const std::string path = item.parentHandle <= 1 ? item.entry.Name : parent + "/" + item.entry.Name;
            if (item.kind == ScanItem::Kind::FolderUnder)
                paths_[++folders_] = path;
            // The root, with parentHandle 0, is numbered but not listed, so the entry counts in
            // the tests below leave it out.
            if (item.parentHandle != 0)
                entries[path] = item.entry;
        }
    }
    std::map<std::string, TFileInfo> entries;
    std::vector<std::string> notRead;

private:
    // Numbers are given from 1 in order of arrival and must match the handles the walk uses for
    // parentHandle; a FolderUnder item that was skipped here would shift the later paths.
    std::map<std::uint32_t, std::string> paths_;
    std::uint32_t folders_ = 0;
};

// Gives null after a failed expectation, so callers check the pointer before they use it.
std::unique_ptr<exfat::ExfatVolume> Open(const ExfatImage& image)
{
    Result<std::unique_ptr<exfat::ExfatVolume>> volume = exfat::ExfatVolume::Open(image.Source());
    EXPECT_TRUE(volume) << (volume ? "" : volume.error().text);
    return volume ? std::move(*volume) : nullptr;
}

Collector Walk(const ExfatImage& image, bool stopAtOnce = false)
{
    Collector collector;
    const auto volume = Open(image);
    if (!volume)
        return collector;
    WorkerControl control;
    // The stop is requested before Execute starts, which makes the result independent of timing.
    if (stopAtOnce)
        control.RequestStop();
    // The search works on the volume, the collector and the control above, which all outlive it;
    // it fills the collector that is then returned.
    exfat::ExfatSearch(*volume, collector, control).Execute();
    return collector;
}

} // namespace

TEST(ExfatVolume, TakesTheBackupBootRegionWhenTheMainOneIsDamaged)
{
    ExfatImage image;
    image.Root().Add(ExfatFile{.name = u"kept.txt"});
    // A byte of the boot code changed after the checksum was made: the main region fails its check.
    image.PutU8(200, 0x42);
    auto volume = Open(image);
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->UsedBackupBootRegion());
    // The size is asserted first because the next line reads element 0.
    ASSERT_EQ(volume->Damage().size(), 1u);
    EXPECT_NE(volume->Damage()[0].find("checksum"), std::string::npos) << volume->Damage()[0];
    EXPECT_EQ(volume->Label(), "CARD");

    // A main boot sector wiped whole: the backup gives the volume back.
    for (std::size_t i = 0; i < 512; ++i)
        image.PutU8(i, 0);
    volume = Open(image);
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->UsedBackupBootRegion());
    EXPECT_TRUE(Walk(image).entries.contains("kept.txt"));

    // Without a backup there is nothing to open.
    for (std::size_t i = 12 * 512; i < 13 * 512; ++i)
        image.PutU8(i, 0);
    // The main boot sector is still zero from the step before. Sector 12 is the first of the
    // backup region, so now neither region has a boot sector to read.
    EXPECT_FALSE(exfat::ExfatVolume::Open(image.Source()));
}

TEST(ExfatVolume, JudgesDeletedFilesByTheBitmapAndSaysWhenTheChainWasAssumed)
{
    ExfatImage image; // 4 KiB clusters
    const std::uint32_t live = image.Take(2);
    const std::uint32_t freed = image.Take(3, false);
    struct Case {
        const char* name;
        ExfatFile file;
        std::uint8_t condition, reason;
    };
    // Sizes are rounded up to clusters: 9,000 bytes need three, the same three that were freed.
    // "chained" is good but has its own reason, as its FAT chain is gone and a contiguous run had
    // to be assumed. "over" needs a fourth cluster, which is live. "nocluster" starts at 1, while
    // clusters count from 2. "past" would cover 60 to 69, and 66 already lies beyond the heap of a
    // default image.
    const Case cases[] = {
        {"empty", {.name = u"empty", .deleted = true}, kConditionGood, kReasonEmpty},
        {"free, no chain", {.name = u"free", .firstCluster = freed, .dataLength = 3 * 4096, .deleted = true},
         kConditionGood, kReasonClustersFree},
        {"free, chain gone",
         {.name = u"chained", .firstCluster = freed, .dataLength = 9000, .noFatChain = false, .deleted = true},
         kConditionGood, kReasonChainAssumed},
        {"one cluster too many runs into a live one",
         {.name = u"over", .firstCluster = freed, .dataLength = 4 * 4096, .deleted = true}, kConditionBad,
         kReasonClustersReused},
        {"reused", {.name = u"reused", .firstCluster = live, .dataLength = 100, .deleted = true}, kConditionBad,
         kReasonClustersReused},
        {"no first cluster", {.name = u"nocluster", .firstCluster = 1, .dataLength = 100, .deleted = true},
         kConditionBad, kReasonNoFirstCluster},
        {"past the end", {.name = u"past", .firstCluster = 60, .dataLength = 10 * 4096, .deleted = true},
         kConditionBad, kReasonPastVolumeEnd},
    };
    // The "over" case needs a live cluster right after the freed ones.
    image.Take(1);
    auto volume = Open(image);
    ASSERT_TRUE(volume);
    for (const Case& c : cases) {
        // The sets are encoded and decoded in memory and never written to a folder; the volume
        // only supplies the bitmap and the FAT they are judged against.
        std::vector<std::byte> bytes;
        for (const auto& entry : test::EncodeExfatEntrySet(c.file))
            bytes.insert(bytes.end(), entry.begin(), entry.end());
        const auto set = exfat::DecodeEntrySet(ByteView(bytes), 0);
        ASSERT_TRUE(set) << c.name;
        const Judgement judgement = volume->Judge(*set);
        EXPECT_EQ(judgement.condition, c.condition) << c.name;
        EXPECT_EQ(judgement.reason, c.reason) << c.name << ": " << ReasonText(judgement.reason);
    }
}

TEST(ExfatVolume, FollowsAWholeChainOfADeletedFileAndALiveFilesChainAlways)
{
    ExfatImage image;
    image.Take(10, false);
    // The clusters are out of order, so a followed chain gives three runs of one cluster and
    // cannot be confused with a contiguous guess, which gives a single run from 8.
    image.Chain({8, 12, 9});
    auto volume = Open(image);
    ASSERT_TRUE(volume);
    const auto place = [&](bool deleted, std::uint64_t length) {
        std::vector<std::byte> bytes;
        for (const auto& entry : test::EncodeExfatEntrySet(
                 {.name = u"f", .firstCluster = 8, .dataLength = length, .noFatChain = false, .deleted = deleted}))
            bytes.insert(bytes.end(), entry.begin(), entry.end());
        return volume->Place(*exfat::DecodeEntrySet(ByteView(bytes), 0));
    };
    using Runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // The chain left whole after the delete is the file's.
    auto placement = place(true, 3 * 4096);
    EXPECT_FALSE(placement.chainAssumed);
    EXPECT_EQ(placement.runs, (Runs{{8, 1}, {12, 1}, {9, 1}}));
    // A chain shorter than the size is not this file's any more.
    placement = place(true, 4 * 4096);
    // Four clusters are needed and the chain has three, so it is dropped whole and four clusters
    // in a row from 8 are assumed. The live file below has the same shortfall but keeps its three,
    // since its chain is still valid.
    EXPECT_TRUE(placement.chainAssumed);
    EXPECT_EQ(placement.runs, (Runs{{8, 4}}));
    // A live file keeps what its chain gives and says it is short.
    placement = place(false, 4 * 4096);
    EXPECT_TRUE(placement.chainShort);
    EXPECT_EQ(placement.runs, (Runs{{8, 1}, {12, 1}, {9, 1}}));
}

TEST(ExfatSearch, ListsDeletedFoldersWithEverythingInThemDeleted)
{
    ExfatImage image;
    const std::uint32_t photos = image.Take(1);
    const std::uint32_t gone = image.Take(1, false);
    const std::uint32_t inner = image.Take(1, false);
    // Two clusters shared by two deleted files: IMG_0001.JPG takes both for its 5,000 bytes and
    // note.txt lies in the second. Both are still judged good, because the bitmap shows the
    // clusters free and another deleted file's claim does not count.
    const std::uint32_t data = image.Take(2, false);
    image.Root()
        .Add({.name = u"Photos", .attributes = 0x10, .firstCluster = photos, .dataLength = 4096})
        .Add({.name = u"gone", .attributes = 0x10, .firstCluster = gone, .dataLength = 4096, .deleted = true});
    image.Folder({photos}).Add({.name = u"IMG_0001.JPG", .firstCluster = data, .dataLength = 5000, .deleted = true});
    // The folders inside a deleted folder were never marked deleted themselves.
    image.Folder({gone}).Add({.name = u"inner", .attributes = 0x10, .firstCluster = inner, .dataLength = 4096});
    image.Folder({inner}).Add({.name = u"note.txt", .firstCluster = data + 1, .dataLength = 10});

    const Collector walk = Walk(image);
    ASSERT_TRUE(walk.entries.contains("gone/inner/note.txt"));
    EXPECT_TRUE(walk.entries.at("gone/inner").Deleted);
    const TFileInfo& note = walk.entries.at("gone/inner/note.txt");
    EXPECT_TRUE(note.Deleted);
    EXPECT_EQ(note.Condition, kConditionGood);
    EXPECT_FALSE(walk.entries.at("Photos").Deleted);
    EXPECT_EQ(walk.entries.at("Photos/IMG_0001.JPG").Size, 5000);
    EXPECT_EQ(walk.entries.at("Photos/IMG_0001.JPG").Condition, kConditionGood);
    // Neither the label nor the bitmap and up-case entries are files.
    EXPECT_EQ(walk.entries.size(), 5u);
}

TEST(ExfatSearch, SaysWhenADeletedSetIsDamagedAndFindsALiveSetWrittenInsideIt)
{
    ExfatImage image;
    const std::uint32_t first = image.Take(1, false);
    auto root = image.Root();
    // Taken before Add, so this is the index of the deleted set's file entry. The stream extension
    // follows at + 1 and the names at + 2 to at + 4.
    const std::size_t at = root.NextEntry();
    // 40 units: three name entries.
    root.Add({.name = u"a-long-deleted-name-of-three-parts.jpeg", .firstCluster = first, .dataLength = 100,
              .deleted = true});
    // A live set over the deleted set's last name entry.
    const auto live = test::EncodeExfatEntrySet({.name = u"new.txt"});
    // The live set's file entry lands on at + 4, and its stream extension and name run on behind
    // the deleted set. A walk that skipped all five entries of the deleted set would resume at at
    // + 5, in the middle of the live set, and miss new.txt.
    for (std::size_t i = 0; i < live.size(); ++i)
        image.PutBytes(root.EntryOffset(at + 4 + i), live[i]);

    const Collector walk = Walk(image);
    ASSERT_TRUE(walk.entries.contains("new.txt"));
    EXPECT_FALSE(walk.entries.at("new.txt").Deleted);
    ASSERT_EQ(walk.entries.size(), 2u);
    // Found by its flag, since its name is cut short: two name entries of 15 units are left, which
    // give 30 characters.
    const auto deleted = std::find_if(walk.entries.begin(), walk.entries.end(),
                                      [](const auto& e) { return e.second.Deleted; });
    ASSERT_NE(deleted, walk.entries.end());
    EXPECT_EQ(deleted->first, "a-long-deleted-name-of-three-p");
    EXPECT_EQ(deleted->second.Condition, kConditionBad);
    // The cluster itself is free; the file is bad because the set lost an entry and what is left
    // cannot vouch for its fields.
    EXPECT_EQ(deleted->second.Reason, kReasonEntryDamaged);
}

TEST(ExfatSearch, AStopHandsOverTheFoldersNotRead)
{
    ExfatImage image;
    const std::uint32_t a = image.Take(1);
    image.Root().Add({.name = u"A", .attributes = 0x10, .firstCluster = a, .dataLength = 4096});
    image.Folder({a}).Add({.name = u"x"});
    const Collector walk = Walk(image, true);
    EXPECT_FALSE(walk.entries.contains("A/x"));
    // Which folder is handed over is left open, the root or "A"; what counts is that a stopped
    // walk does not pass for a complete one.
    EXPECT_FALSE(walk.notRead.empty());
}
