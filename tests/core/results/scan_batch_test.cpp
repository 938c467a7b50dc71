/*
 * Checks how scan results travel in batches into a results model. One group hands hand-built
 * batches straight to ModelFeeder, and another sends entries through ScanBatcher, which passes
 * them on to a sink. Folders added under a handle are numbered from 1, and later items name their
 * parent by that number, so batcher and feeder must count alike. Model contents are compared as
 * outline text, where the number after a folder's colon changes with deleted entries in or below
 * it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/support/results_outline.h"
#include "results/results_model.h"
#include "results/scan_batch.h"

using namespace quendel;

namespace {

// The ids stay 0 for items placed by handle; only the ParentId kinds in these tests set them.
TFileInfo Entry(std::string name, bool deleted = false, std::uint32_t id = 0, std::uint32_t parentId = 0)
{
    TFileInfo entry;
    entry.Name = std::move(name);
    entry.Deleted = deleted;
    entry.Id = id;
    entry.ParentId = parentId;
    return entry;
}

ScanItem Item(ScanItem::Kind kind, std::uint32_t parentHandle, TFileInfo entry)
{
    return ScanItem{kind, parentHandle, std::move(entry)};
}

std::string Outline(const ResultsModel& model) { return test::Outline(model, true); }

class CollectingSink : public ScanSink {
public:
    void Deliver(std::vector<ScanItem>& batch) override
    {
        sizes.push_back(batch.size());
        for (const ScanItem& item : batch)
            names.push_back(item.entry.Name);
    }
    std::vector<std::size_t> sizes;
    std::vector<std::string> names;
};

} // namespace

TEST(ModelFeeder, FolderHandlesCountFromOneInOrderAcrossBatches)
{
    using K = ScanItem::Kind;
    ResultsModel model;
    ModelFeeder feeder(model);
    // Files take no handle, so "a" gets 3 even though in-b.txt comes before it. The outline lists
    // "a" before "b", so its order is not handle order.
    std::vector<ScanItem> first = {
        Item(K::FolderUnder, 0, Entry(".")),         // handle 1
        Item(K::FolderUnder, 1, Entry("b")),         // handle 2
        Item(K::FileUnder, 2, Entry("in-b.txt")),
        Item(K::FolderUnder, 1, Entry("a", true)),   // handle 3
        Item(K::FileUnder, 1, Entry("top.txt")),
        Item(K::FileUnder, 3, Entry("in-a.txt", true)),
    };
    feeder.Deliver(first);
    EXPECT_EQ(Outline(model), ".:4 [top.txt](a:2 [in-a.txt],b:0 [in-b.txt])");

    std::vector<ScanItem> second = {
        Item(K::FolderUnder, 2, Entry("deep")),      // handle 4
        Item(K::FileUnder, 4, Entry("d.txt", true)),
        Item(K::FileUnder, 2, Entry("b2.txt")),      // a handle from the first batch
        Item(K::FolderUnder, 0, Entry("second top")), // handle 5
        Item(K::FileUnder, 5, Entry("s.txt")),
    };
    feeder.Deliver(second);
    // Folder b moves from 0 to 4 because the deleted d.txt arrived below it, inside deep.
    EXPECT_EQ(Outline(model),
              ".:4 [top.txt](a:2 [in-a.txt],b:4 [in-b.txt] [b2.txt](deep:4 [d.txt])) second top:0 [s.txt]");
}

TEST(ModelFeeder, ParentIdItemsGoToTheIdAdders)
{
    using K = ScanItem::Kind;
    ResultsModel model;
    ModelFeeder feeder(model);
    // early.txt names parent 20 before docs, which has that id, arrives, yet must end up inside
    // docs. The top folder names itself as parent (5 and 5).
    std::vector<ScanItem> batch = {
        Item(K::FileByParentId, 0, Entry("early.txt", true, 100, 20)),
        Item(K::FolderByParentId, 0, Entry(".", false, 5, 5)),
        Item(K::FolderByParentId, 0, Entry("docs", false, 20, 5)),
        Item(K::FileByParentId, 0, Entry("root.txt", false, 101, 5)),
    };
    feeder.Deliver(batch);
    EXPECT_EQ(Outline(model), ".:4 [root.txt](docs:4 [early.txt])");
}

TEST(ScanBatcher, HandlesMatchTheFeederAndEverythingIsDeliveredInOrder)
{
    using K = ScanItem::Kind;
    ResultsModel model;
    ModelFeeder feeder(model);
    {
        // The inner scope matters: destroying the batcher delivers what is still pending, so the
        // model is complete only after the brace.
        ScanBatcher batcher(feeder);
        const std::uint32_t root = batcher.Add(K::FolderUnder, 0, Entry("."));
        EXPECT_EQ(root, 1u);
        EXPECT_EQ(batcher.Add(K::FileUnder, root, Entry("f.txt")), 0u);
        const std::uint32_t docs = batcher.Add(K::FolderUnder, root, Entry("docs"));
        EXPECT_EQ(docs, 2u);
        batcher.Flush();
        EXPECT_EQ(Outline(model), ".:0 [f.txt](docs:0)");
        // A folder placed by parent id returns 0 and uses up no handle, so sub below still gets 3.
        EXPECT_EQ(batcher.Add(K::FolderByParentId, 0, Entry("x", false, 30, 31)), 0u);
        const std::uint32_t sub = batcher.Add(K::FolderUnder, docs, Entry("sub", true));
        EXPECT_EQ(sub, 3u);
        batcher.Add(K::FileUnder, sub, Entry("g.txt"));
        // The rest goes to the model when the batcher ends.
    }
    // No folder with id 31 arrives, so x sits under a placeholder named after that id.
    EXPECT_EQ(Outline(model), ".:4 [f.txt](docs:4(sub:2 [g.txt])) $$folder_31:2(x:0)");
}

TEST(ScanBatcher, FullBatchesAreDeliveredWhileEntriesArrive)
{
    CollectingSink sink;
    std::vector<std::string> sent;
    {
        ScanBatcher batcher(sink);
        for (int i = 0; i < 5000; ++i) {
            sent.push_back(std::to_string(i));
            batcher.Add(ScanItem::Kind::FileByParentId, 0, Entry(sent.back()));
            // Index 4095 is the 4096th entry, which reaches the size limit checked below.
            if (i == 4095) {
                // Full by now, or delivered earlier because time passed.
                EXPECT_FALSE(sink.sizes.empty());
            }
        }
    }
    EXPECT_EQ(sink.names, sent);
    // With at most 4096 per batch, 5000 entries need at least two deliveries, and an empty one is
    // not allowed.
    for (const std::size_t size : sink.sizes) {
        EXPECT_GT(size, 0u);
        EXPECT_LE(size, 4096u);
    }
}
