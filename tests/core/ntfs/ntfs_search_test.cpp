/*
 * Builds small NTFS volumes in memory, runs the search over them and checks which files and
 * folders it lists and how it judges the deleted ones. A test writes MFT records into an image,
 * optionally changes cluster bits or damages bytes, and then scans it. The shared scan helper
 * opens the volume, runs the search through a feeder into a results model, and copies the model
 * into a plain outcome that outlives it. Tests of stopping drive the search themselves, because
 * they need the control object or the sink while the scan runs. Bytes are patched after the record
 * is written, since writing the record again would replace them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include "core/support/failing_source.h"
#include "core/support/ntfs_image_builder.h"
#include "ntfs/ntfs_search.h"
#include "results/results_model.h"
#include "results/scan_batch.h"
#include "util/worker_control.h"

using namespace quendel;
using namespace quendel::test;

namespace {

// One listed file, copied out of the model together with its folder. The folder's text is kept
// beside its id because a placeholder folder can be told from the real one by text: both may stand
// for the same record number.
struct FoundFile {
    std::uint32_t folder; // Id of the folder node holding it
    TFileInfo info;
    std::string folderText; // and its text
};

// A folder node of the model, kept after the model is gone.
struct FoundFolder {
    std::uint32_t Id = 0;
    std::uint32_t ParentId = 0;
    std::string Name;
    bool Deleted = false;
    // Refers into the model the node came from. Once Scan has returned, that model is destroyed,
    // so the value must not be followed any more.
    FolderHandle handle = kNoFolder;
    std::uint16_t Sequence = 0;
};

// Everything a test may ask about one scan, held by value. The defaults describe a volume that did
// not open: opened and finished are false, progress is -1 and the lists are empty.
struct ScanOutcome {
    bool opened = false;
    bool finished = false;
    int progress = -1;
    NtfsScanStats stats;
    std::vector<ByteRange> unreadable;
    std::vector<FoundFile> files;
    std::vector<FoundFolder> folders;

    // Searches by the full listed name, so a named stream is found as "file:stream". A duplicate
    // name fails the running test but does not end the search, and the last match is returned. The
    // pointer leads into files and is valid as long as this outcome is alive and unchanged.
    const FoundFile* File(const std::string& name) const
    {
        const FoundFile* found = nullptr;
        for (const FoundFile& file : files) {
            if (file.info.Name == name) {
                EXPECT_EQ(found, nullptr) << name << " found twice";
                found = &file;
            }
        }
        return found;
    }
    // Returns the first match and, unlike File, does not report duplicates. A null result means no
    // such folder node, so tests check for it before reading through the pointer where absence is
    // a possible result.
    const FoundFolder* Folder(const std::string& name) const
    {
        for (const FoundFolder& folder : folders) {
            if (folder.Name == name)
                return &folder;
        }
        return nullptr;
    }
    // Counts folder nodes as well as files, and placeholder folders made for missing parents are
    // nodes too. A test that expects an exact number therefore also proves that no unexpected
    // placeholder appeared.
    std::size_t Entries() const { return files.size() + folders.size(); }
};

// Walks each folder node and, within it, the chain of its files. It is separate from Scan so that
// the tests which run the search themselves can read their model in the same way.
void Collect(const ResultsModel& model, ScanOutcome& outcome)
{
    model.ForEachNode([&](FolderHandle node) {
        const TDirNode data = model.Data(node);
        outcome.folders.push_back(
            FoundFolder{data.Id, data.ParentId, std::string(data.Name), data.Deleted, node, data.Sequence});
        // The chain ends at kNoFile, so a folder without files adds nothing here but is still
        // recorded above.
        for (FileHandle file = model.FirstFile(node); file != kNoFile; file = model.NextFile(file))
            outcome.files.push_back({data.Id, model.FileData(file).ToFileInfo(), std::string(model.Text(node))});
    });
}

// Runs one whole scan on the calling thread. The volume, model, feeder and control are locals that
// the search uses by reference, so they are declared before it and all results are copied out
// before they go. With judging on, the MFT is read once for the clusters deleted files claim and
// once for the listing.
ScanOutcome Scan(std::shared_ptr<SectorSource> source, bool judging = true)
{
    ScanOutcome outcome;
    std::string error;
    auto volume = ntfs::NTFSVolume::Open(std::move(source), error);
    // A failed open is reported with the volume's own error text, and the default outcome is
    // returned so that the caller can stop at its check of opened.
    EXPECT_TRUE(volume) << error;
    if (!volume)
        return outcome;
    outcome.opened = true;
    ResultsModel model;
    // Record numbers serve as ids in the model. The count is narrowed to 32 bits here: 0xFFFFFFFF
    // still fits, whereas 2^32 would turn into 0.
    model.DeclareIdSpace(static_cast<std::uint32_t>(volume->RecordCount()));
    ModelFeeder feeder(model);
    WorkerControl control;
    control.SetJudging(judging);
    // Starts from a value that is no percentage, so a final 100 can come only from the search
    // itself.
    control.SetProgress(-1);
    TNTFSSearch search(*volume, feeder, control);
    outcome.finished = search.Execute();
    outcome.progress = control.Progress();
    outcome.stats = search.Stats();
    // Read after Execute, since the volume gathers the ranges it could not read while the search
    // is running.
    outcome.unreadable = volume->Errors().Ranges();
    Collect(model, outcome);
    return outcome;
}

ScanOutcome Scan(const NtfsImage& image, bool judging = true) { return Scan(image.Source(), judging); }

// The layout most tests share. 32 records of 1024 bytes fill 8 clusters of 4096 bytes, which is
// small enough for tests to name free clusters such as 20 or 30 by hand.
NtfsGeometry ScanGeometry()
{
    NtfsGeometry geometry;
    geometry.recordCount = 32; // MFT in clusters 4..11
    return geometry;
}

// Two files and one folder, from records 0, 5 and 6. Tests add the entries they expect to this
// number, so it must change if the image builder ever writes another named system record.
constexpr std::size_t kSystemEntries = 3; // $MFT, ".", $Bitmap

} // namespace

TEST(NtfsScan, ASoundVolumeGivesItsSystemEntriesAndRunsToTheEnd)
{
    const NtfsImage image(ScanGeometry());
    const ScanOutcome outcome = Scan(image);
    ASSERT_TRUE(outcome.opened);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.progress, 100);
    EXPECT_EQ(outcome.Entries(), kSystemEntries);
    ASSERT_TRUE(outcome.Folder("."));
    ASSERT_TRUE(outcome.File("$MFT"));
    // Record 5 is the root folder. The $MFT is found in record 0, before the root has been read,
    // and must still end up under the root's own node: a separate placeholder would raise the
    // entry count above.
    EXPECT_EQ(outcome.File("$MFT")->folder, 5u);
    EXPECT_FALSE(outcome.File("$MFT")->info.Deleted);
}

TEST(NtfsScan, EntriesAreKeptOutOfAFolderThatReusedTheirParentsRecord)
{
    // Record 16 held a folder (sequence 5) whose deleted files remain; it now holds another
    // folder, "now", with sequence 7. Record 19 is a deleted folder: freeing it moved its
    // sequence number from 3 on to 4, and its deleted file still names 3.
    NtfsImage image(ScanGeometry());
    // An NTFS file reference holds the record number in its low 48 bits and the sequence number in
    // the top 16. The shift binds tighter than the or, so reference(16, 5) gives
    // 0x0005000000000010.
    const auto reference = [](std::uint64_t record, std::uint64_t sequence) { return record | sequence << 48; };
    // The sequence number 7 is what decides the next two files: "lost.txt" names 5 and must not
    // appear in "now", while "kept.txt" names 7 and must.
    image.PutRecord(16, image.NewRecord().Flags(kRecordInUse | kRecordDirectory).SequenceNumber(7).FileName(u"now"), true);
    image.PutRecord(17, image.NewRecord().Flags(0).FileName(u"lost.txt", NameSpace::Win32, reference(16, 5)), false);
    image.PutRecord(18, image.NewRecord().Flags(0).FileName(u"kept.txt", NameSpace::Win32, reference(16, 7)), false);
    // A deleted folder accepts children that name its sequence number less one. With 4 stored,
    // "inside.txt" naming 3 belongs to it, while "stale.txt" naming 2 comes from a still older
    // folder.
    image.PutRecord(19, image.NewRecord().Flags(kRecordDirectory).SequenceNumber(4).FileName(u"old"), false);
    image.PutRecord(20, image.NewRecord().Flags(0).FileName(u"inside.txt", NameSpace::Win32, reference(19, 3)), false);
    image.PutRecord(21, image.NewRecord().Flags(0).FileName(u"stale.txt", NameSpace::Win32, reference(19, 2)), false);

    const ScanOutcome outcome = Scan(image);
    ASSERT_TRUE(outcome.finished);
    ASSERT_TRUE(outcome.Folder("now"));
    EXPECT_EQ(outcome.Folder("now")->Sequence, 7u);
    // The number is reported as the record stores it, 4, and is not taken back to the 3 its
    // children name.
    EXPECT_EQ(outcome.Folder("old")->Sequence, 4u);
    struct Expected {
        const char* file;
        const char* folder;
    };
    // Files whose parent is gone are gathered under a placeholder named after the record number.
    // Records 16 and 19 thus each end up with two folder nodes, the real one and the placeholder,
    // which is why the text is compared and not the id.
    for (const Expected& e : {Expected{"kept.txt", "now"}, Expected{"lost.txt", "$$folder_16"},
                              Expected{"inside.txt", "old"}, Expected{"stale.txt", "$$folder_19"}}) {
        const FoundFile* file = outcome.File(e.file);
        ASSERT_TRUE(file) << e.file;
        EXPECT_EQ(file->folderText, e.folder) << e.file;
    }
}

TEST(NtfsScan, RecordsAreClassifiedByTheMFTBitmapAndTheirOwnFlag)
{
    // One way record 17 may look. The last argument of PutRecord sets the record's bit in the MFT
    // bitmap, and Flags sets the record's own in-use flag. An entry counts as deleted only if both
    // say free; if either says in use, it is live.
    struct Case {
        const char* what;
        std::function<void(NtfsImage&)> build;
        // Entries expected beyond the system ones. With 0 nothing may be listed at all, neither
        // the record nor a placeholder for its parent.
        std::size_t extraEntries;
        bool deleted; // of the entry named "target", when there is one
    };
    const Case cases[] = {
        {"free, flag clear: deleted",
         [](NtfsImage& image) { image.PutRecord(17, image.NewRecord().Flags(0).FileName(u"target"), false); }, 1, true},
        {"free, flag still set: live",
         [](NtfsImage& image) { image.PutRecord(17, image.NewRecord().Flags(kRecordInUse).FileName(u"target"), false); },
         1, false},
        {"in use, flag clear: live",
         [](NtfsImage& image) { image.PutRecord(17, image.NewRecord().Flags(0).FileName(u"target"), true); }, 1, false},
        {"free folder, flag clear: deleted folder",
         [](NtfsImage& image) {
             image.PutRecord(17, image.NewRecord().Flags(kRecordDirectory).FileName(u"target"), false);
         },
         1, true},
        {"free, no $FILE_NAME",
         [](NtfsImage& image) {
             // The record has times and data but nothing to be listed under, so it gives no entry.
             image.PutRecord(17, image.NewRecord().Flags(0).StandardInformation(1, 2).ResidentData(Bytes(9)), false);
         },
         0, false},
        {"free, empty name", [](NtfsImage& image) { image.PutRecord(17, image.NewRecord().Flags(0).FileName(u""), false); },
         0, false},
        {"free, all zeros", [](NtfsImage& image) { image.PutRecordBytes(17, Bytes(1024)); }, 0, false},
        {"extension record",
         [](NtfsImage& image) {
             // A base reference marks the record as a continuation of record 16. It holds
             // attributes of that file and must not be listed as a file of its own.
             image.PutRecord(17, image.NewRecord().BaseRecord(16).ResidentData(Bytes(9)), true);
         },
         0, false},
    };
    for (const Case& c : cases) {
        NtfsImage image(ScanGeometry());
        c.build(image);
        const ScanOutcome outcome = Scan(image);
        EXPECT_TRUE(outcome.finished) << c.what;
        EXPECT_EQ(outcome.Entries(), kSystemEntries + c.extraEntries) << c.what;
        // Nothing named "target" exists in these cases, so the checks below would have no entry to
        // look at.
        if (c.extraEntries == 0)
            continue;
        const FoundFile* file = outcome.File("target");
        const FoundFolder* folder = outcome.Folder("target");
        ASSERT_TRUE(file != nullptr || folder != nullptr) << c.what;
        // The target is a folder in one case and a file in the others, so the value is taken from
        // whichever was found.
        EXPECT_EQ(file ? file->info.Deleted : folder->Deleted, c.deleted) << c.what;
        EXPECT_EQ(file ? file->info.Id : folder->Id, 17u) << c.what;
    }
}

TEST(NtfsScan, DeletedFilesAreJudgedByTheirClusters)
{
    // One deleted file and the verdict expected for it. The build step receives the image as well
    // as the record, because a case may also need to mark clusters as used or write an extension
    // record.
    struct Case {
        const char* what;
        std::function<void(NtfsImage&, RecordBuilder&)> build;
        std::uint8_t condition;
        std::uint8_t reason;
    };
    // Maps the given extents and states a size that fills them exactly, so the verdict depends on
    // the clusters alone. The extents are captured by value because the returned function is
    // stored in the case table and called after this one has returned.
    const auto withExtents = [](std::vector<Extent> extents) {
        return [extents](NtfsImage& image, RecordBuilder& record) {
            record.NonResidentData(extents, ClusterCount(extents) * image.ClusterSize(), image.ClusterSize());
        };
    };
    // Takes a run list as raw bytes, for lists that EncodeRuns would not produce from proper
    // extents.
    const auto withRuns = [](std::string hex, std::uint64_t lastVCN) {
        return [hex, lastVCN](NtfsImage&, RecordBuilder& record) {
            NonResidentSpec spec;
            spec.runs = HexBytes(hex);
            spec.lastVCN = lastVCN;
            // The sizes follow from the last VCN and not from the runs. With lastVCN 5 the
            // attribute claims 6 clusters, 24576 bytes, so a list that maps fewer is caught as
            // incomplete.
            spec.allocatedSize = spec.dataSize = (lastVCN + 1) * 4096;
            record.Add(NonResidentAttribute(spec));
        };
    };
    // Clusters 20-21 in record 17 itself, 30-31 in its extension record 18, which was freed
    // with it (its base reference names record 17 with the sequence number it had before).
    // The list entry of record 18 may state another attribute id and start VCN than its
    // extent's own (a damaged list).
    const auto withExtension = [](std::uint64_t extensionBase, std::uint16_t entryId = 0, std::uint64_t entryVCN = 2) {
        // Writes record 18 into the image and completes record 17, which the loop below stores
        // afterwards. The parameters reach the base reference of record 18 and the list entry that
        // points to it, so each can be made wrong without touching the other.
        return [extensionBase, entryId, entryVCN](NtfsImage& image, RecordBuilder& record) {
            const ListEntry list[] = {{ntfs_type::kData, 17, 0, 0}, {ntfs_type::kData, 18, entryId, entryVCN}};
            const Extent head{2, 20};
            // The size covers all 4 clusters though this extent maps just 2: in NTFS the first
            // extent states the size of the whole attribute, and the rest follows in the extension
            // record.
            record.AttributeList(list).NonResidentData(std::span(&head, 1), 4 * image.ClusterSize(), image.ClusterSize());
            const Extent tail{2, 30};
            NonResidentSpec more;
            more.runs = EncodeRuns(std::span(&tail, 1));
            // VCN 2 continues where the head's VCN 0 and 1 end. The extent carries its own range,
            // which is what the judging must trust when the list entry states another.
            more.firstVCN = 2;
            more.lastVCN = 3;
            image.PutRecord(18, image.NewRecord().Flags(0).BaseRecord(extensionBase).Add(NonResidentAttribute(more)), false);
        };
    };
    // Data clusters of the scan geometry start at 13.
    const Case cases[] = {
        {"resident data", [](NtfsImage&, RecordBuilder& record) { record.ResidentData(Bytes(100, std::byte{7})); },
         kConditionGood, kReasonResident},
        {"free clusters", withExtents({{3, 20}}), kConditionGood, kReasonClustersFree},
        {"a hole and free clusters", withExtents({Hole(2), {2, 20}, Hole(1)}), kConditionGood, kReasonClustersFree},
        {"last cluster reused",
         [&](NtfsImage& image, RecordBuilder& record) {
             // The extent covers clusters 20 to 22 and only the last of them is marked, so a check
             // that stopped after the first cluster or one short of the end would call the file
             // good.
             withExtents({{3, 20}})(image, record);
             image.SetClusterUsed(22, true);
         },
         kConditionBad, kReasonClustersReused},
        {"a cluster of a later run reused",
         [&](NtfsImage& image, RecordBuilder& record) {
             // Cluster 31 is the second one of the second run. Finding it takes following the run
             // list past its first run.
             withExtents({{2, 20}, {2, 30}})(image, record);
             image.SetClusterUsed(31, true);
         },
         kConditionBad, kReasonClustersReused},
        {"later runs in a freed extension record, all free", withExtension(17), kConditionGood, kReasonClustersFree},
        {"later runs in a freed extension record, one reused",
         [&](NtfsImage& image, RecordBuilder& record) {
             // Cluster 31 belongs to the extent in record 18, so it can be found reused only by
             // following the attribute list into that record.
             withExtension(17)(image, record);
             image.SetClusterUsed(31, true);
         },
         kConditionBad, kReasonClustersReused},
        {"a list entry stating a later start VCN and another id", withExtension(17, 5, 3), kConditionGood,
         kReasonClustersFree},
        {"a list entry stating an earlier start VCN", withExtension(17, 0, 1), kConditionGood, kReasonClustersFree},
        {"a list entry stating another start VCN, a cluster of its extent reused",
         [&](NtfsImage& image, RecordBuilder& record) {
             // The entry states VCN 3 and id 5 where the extent starts at VCN 2. The expected
             // reason shows that the extent is really read despite the mismatch: if it were passed
             // over, the used cluster 31 would go unnoticed.
             withExtension(17, 5, 3)(image, record);
             image.SetClusterUsed(31, true);
         },
         kConditionBad, kReasonClustersReused},
        // Record 17 keeps no data of its own: all of it is in record 18, whose list entry is
        // damaged.
        {"the first extent in an extension record whose list entry states another start VCN",
         [](NtfsImage& image, RecordBuilder& record) {
             // The only entry claims a start at VCN 1, while the extent begins at VCN 0 and maps
             // clusters 20 to 23. Taken at its word, the entry would leave the file without a
             // first extent.
             const ListEntry list[] = {{ntfs_type::kData, 18, 3, 1}};
             record.AttributeList(list);
             const Extent all{4, 20};
             image.PutRecord(18,
                             image.NewRecord().Flags(0).BaseRecord(17).NonResidentData(std::span(&all, 1),
                                                                                       4 * image.ClusterSize(),
                                                                                       image.ClusterSize()),
                             false);
         },
         kConditionGood, kReasonClustersFree},
        {"an extension record that names another file", withExtension(16), kConditionBad, kReasonExtensionReused},
        {"an extension record left by an older file of that record", withExtension(17 | 0xFFFFull << 48),
         kConditionBad, kReasonExtensionReused},
        {"clusters past the volume", withExtents({{4, 62}}), kConditionBad, kReasonPastVolumeEnd},
        {"runs that map a cluster twice", withExtents({{2, 20}, {2, 21}}), kConditionBad, kReasonClustersShared},
        {"runs that map the same clusters over and over", withExtents({{3, 20}, {3, 20}, {3, 20}, {3, 20}}),
         kConditionBad, kReasonClustersShared},
        {"runs that meet without sharing", withExtents({{2, 22}, {2, 20}}), kConditionGood, kReasonClustersFree},
        {"runs end before the last VCN", withRuns("11 02 14 00", 5), kConditionBad, kReasonRunsIncomplete},
        {"damaged run list at its start", withRuns("10 05 00", 2), kConditionBad, kReasonRunsDamaged},
        {"damaged run list after runs that cover the data", withRuns("11 03 14 19 01 01 01 01 01 01 01 01 01 01 00", 2),
         kConditionBad, kReasonRunsDamaged},
        {"run list without an end mark", withRuns("11 02 14 11 01 10 01 04", 2), kConditionBad, kReasonRunsDamaged},
        {"no $DATA", [](NtfsImage&, RecordBuilder&) {}, kConditionBad, kReasonNoData},
        {"a terabyte claimed, one free cluster mapped",
         [](NtfsImage& image, RecordBuilder& record) {
             // At 4096 bytes a cluster, 2^40 bytes need 2^28 clusters, and one is mapped. That
             // this one is free must not make the file good.
             const Extent one{1, 20};
             record.NonResidentData(std::span(&one, 1), std::uint64_t{1} << 40, image.ClusterSize());
         },
         kConditionBad, kReasonSizeBeyondRuns},
        {"2^62 bytes claimed",
         [](NtfsImage& image, RecordBuilder& record) {
             // 2^62 still fits a signed 64-bit size, and would need 2^50 clusters. The claim has
             // to be refused by comparing it with the runs, without walking through the clusters
             // it implies.
             const Extent two{2, 20};
             record.NonResidentData(std::span(&two, 1), std::uint64_t{1} << 62, image.ClusterSize());
         },
         kConditionBad, kReasonSizeBeyondRuns},
    };
    for (const Case& c : cases) {
        NtfsImage image(ScanGeometry());
        // The cases name clusters from 20 on as free data clusters. If the layout grew over them,
        // they would be in use for another reason and the verdicts would no longer test what they
        // say.
        ASSERT_EQ(image.FirstDataCluster(), 13u);
        RecordBuilder record = image.NewRecord();
        record.Flags(0).StandardInformation(1, 2).FileName(u"target");
        // Runs before record 17 is stored, since it adds attributes to the builder and not to the
        // image.
        c.build(image, record);
        image.PutRecord(17, record, false);
        const ScanOutcome outcome = Scan(image);
        const FoundFile* file = outcome.File("target");
        ASSERT_TRUE(file) << c.what;
        EXPECT_TRUE(file->info.Deleted) << c.what;
        EXPECT_EQ(file->info.Condition, c.condition) << c.what;
        EXPECT_EQ(file->info.Reason, c.reason) << c.what;
    }
}

TEST(NtfsScan, DeletedFilesThatClaimTheSameFreeClustersAreBad)
{
    // Deleted "first" (record 17) and "second" (record 18) over free clusters; the volume
    // does not say which of them held shared clusters last.
    const struct {
        const char* what;
        // Extents are written as length, then start. {3, 20} covers 20 to 22 and {2, 22} covers 22
        // and 23, so they share cluster 22. {4, 40} covers 40 to 43 and so contains the 42 that
        // follows a hole in the other file.
        std::vector<Extent> first, second;
        std::uint64_t reusedCluster; // 0: none
        // Where clusters are shared, both files get the same verdict, whatever their record order.
        // In the last case cluster 20 makes the first file bad by itself, so its claim to 21 and
        // 22 is dropped and the second file stays good.
        std::uint8_t firstReason, secondReason;
    } cases[] = {
        {"apart", {{2, 20}}, {{2, 22}}, 0, kReasonClustersFree, kReasonClustersFree},
        {"one cluster in common", {{3, 20}}, {{2, 22}}, 0, kReasonClustersShared, kReasonClustersShared},
        {"the second inside a later run of the first", {{1, 30}, {4, 40}}, {Hole(1), {1, 42}}, 0, kReasonClustersShared,
         kReasonClustersShared},
        // A file Bad of its own says nothing about the clusters it shares.
        {"the first's other clusters in use again", {{3, 20}}, {{2, 21}}, 20, kReasonClustersReused,
         kReasonClustersFree},
    };
    for (const auto& c : cases) {
        NtfsImage image(ScanGeometry());
        // The size fills the extents exactly, holes included, so that no verdict comes from the
        // size.
        const auto put = [&](std::uint32_t n, std::u16string_view name, const std::vector<Extent>& extents) {
            image.PutRecord(n,
                            image.NewRecord().Flags(0).FileName(name).NonResidentData(
                                extents, ClusterCount(extents) * image.ClusterSize(), image.ClusterSize()),
                            false);
        };
        put(17, u"first", c.first);
        put(18, u"second", c.second);
        if (c.reusedCluster != 0)
            image.SetClusterUsed(c.reusedCluster, true);
        const ScanOutcome outcome = Scan(image);
        ASSERT_TRUE(outcome.File("first") && outcome.File("second")) << c.what;
        EXPECT_EQ(outcome.File("first")->info.Reason, c.firstReason) << c.what;
        EXPECT_EQ(outcome.File("second")->info.Reason, c.secondReason) << c.what;
    }
}

TEST(NtfsScan, ATornRecordIsBadWhateverItsClustersSay)
{
    // Deleted record 17 holds clusters 20-21 and names its freed extension record 18 for
    // 30-31, all free. A torn write leaves the end of a record's second block holding
    // another value than the update sequence number.
    const struct {
        const char* what;
        std::uint32_t tornRecord; // 0: none
        std::uint8_t condition, reason;
    } cases[] = {
        {"nothing torn", 0, kConditionGood, kReasonClustersFree},
        {"its own record torn", 17, kConditionBad, kReasonRecordTorn},
        {"the extension record holding its later runs torn", 18, kConditionBad, kReasonRecordTorn},
    };
    for (const auto& c : cases) {
        NtfsImage image(ScanGeometry());
        // The second entry matches the extent in record 18 exactly, so the untorn case is good and
        // any other verdict comes from the tear.
        const ListEntry list[] = {{ntfs_type::kData, 17, 0, 0}, {ntfs_type::kData, 18, 0, 2}};
        const Extent head{2, 20};
        image.PutRecord(17,
                        image.NewRecord().Flags(0).StandardInformation(1, 2).FileName(u"target").AttributeList(list).NonResidentData(
                            std::span(&head, 1), 4 * image.ClusterSize(), image.ClusterSize()),
                        false);
        const Extent tail{2, 30};
        NonResidentSpec more;
        more.runs = EncodeRuns(std::span(&tail, 1));
        more.firstVCN = 2;
        more.lastVCN = 3;
        image.PutRecord(18, image.NewRecord().Flags(0).BaseRecord(17).Add(NonResidentAttribute(more)), false);
        // NTFS ends each 512-byte block of a record with the update sequence number. In a record
        // of 1024 bytes the second such mark is at 1024 - 2 = 1022, and overwriting it makes the
        // two halves look like different writes. This must follow PutRecord, which writes the
        // whole record.
        if (c.tornRecord != 0)
            image.PutU16(image.RecordOffset(c.tornRecord) + 1022, 0x5A5A);
        const ScanOutcome outcome = Scan(image);
        const FoundFile* file = outcome.File("target");
        ASSERT_TRUE(file) << c.what; // listed all the same
        EXPECT_EQ(file->info.Condition, c.condition) << c.what;
        EXPECT_EQ(file->info.Reason, c.reason) << c.what;
    }
}

TEST(NtfsScan, NamedStreamsAreEntriesBesideTheirFileJudgedByTheirOwnClusters)
{
    NtfsImage image(ScanGeometry());
    const Extent data{2, 20};
    const Extent stream{1, 24};
    // Sets the two apart: the stream must come out as reused while the data in clusters 20 and 21
    // stays good, so neither verdict may be taken from the other.
    image.SetClusterUsed(24, true); // the stream's cluster went to another file, the data's did not
    // Deleted "doc.txt", hard-linked as "link.txt" in the deleted folder "dir" (record 19),
    // with a non-resident stream and a resident one.
    image.PutRecord(17,
                    image.NewRecord()
                        .Flags(0)
                        .StandardInformation(1, 2)
                        .FileName(u"doc.txt")
                        .FileName(u"link.txt", NameSpace::Win32, 19)
                        .NonResidentData(std::span(&data, 1), 8000, 4096)
                        .NonResidentData(std::span(&stream, 1), 3000, 4096, u"ADS")
                        .ResidentData(Bytes(40, std::byte{5}), u"Zone.Identifier"),
                    false);
    image.PutRecord(18, image.NewRecord().FileName(u"live.txt").ResidentData(Bytes(9)).ResidentData(Bytes(7), u"s"),
                    true);
    image.PutRecord(19, image.NewRecord().Flags(kRecordDirectory).FileName(u"dir").ResidentData(Bytes(12), u"meta"),
                    false);
    // The second pass shows that judging changes nothing but condition and reason: the names,
    // folders, sizes and ids must come out the same.
    for (const bool judging : {true, false}) {
        const ScanOutcome outcome = Scan(image, judging);
        struct Expected {
            const char* name;
            const char* folder;
            std::int64_t size;
            bool deleted;
            std::uint8_t condition;
            std::uint8_t reason;
            // Length of the stream's name without the colon, 3 for "ADS". It is 0 for the file's
            // unnamed data, which is how an entry tells whether it is a stream.
            std::size_t streamLength;
            std::uint32_t id;
        };
        const Expected expected[] = {
            {"doc.txt", ".", 8000, true, kConditionGood, kReasonClustersFree, 0, 17},
            {"doc.txt:ADS", ".", 3000, true, kConditionBad, kReasonClustersReused, 3, 17},
            {"doc.txt:Zone.Identifier", ".", 40, true, kConditionGood, kReasonResident, 15, 17},
            {"link.txt", "dir", 8000, true, kConditionGood, kReasonClustersFree, 0, 17},
            {"link.txt:ADS", "dir", 3000, true, kConditionBad, kReasonClustersReused, 3, 17},
            {"link.txt:Zone.Identifier", "dir", 40, true, kConditionGood, kReasonResident, 15, 17},
            {"live.txt", ".", 9, false, kConditionNotJudged, kReasonNone, 0, 18},
            {"live.txt:s", ".", 7, false, kConditionNotJudged, kReasonNone, 1, 18},
            {"dir:meta", ".", 12, true, kConditionGood, kReasonResident, 4, 19}, // a folder's stream beside the folder
        };
        // Record 17 has two names, each with its data and two streams, which makes 6 files. Record
        // 18 adds 2 and the folder's stream 1, so 9 in all, plus $MFT and $Bitmap.
        ASSERT_EQ(outcome.files.size(), std::size(expected) + kSystemEntries - 1) << judging; // "." is a folder
        for (const Expected& e : expected) {
            SCOPED_TRACE(std::string(e.name) + (judging ? " judged" : ""));
            const FoundFile* file = outcome.File(e.name);
            ASSERT_TRUE(file);
            EXPECT_EQ(file->folderText, e.folder);
            EXPECT_EQ(file->info.Size, e.size);
            EXPECT_EQ(file->info.Deleted, e.deleted);
            EXPECT_EQ(file->info.Condition, judging ? e.condition : std::uint8_t{kConditionNotJudged});
            EXPECT_EQ(file->info.Reason, judging ? e.reason : std::uint8_t{kReasonNone});
            EXPECT_EQ(file->info.StreamLength, e.streamLength);
            // Both names and all streams of a file share the id of its record, so an id alone does
            // not single out an entry.
            EXPECT_EQ(file->info.Id, e.id);
        }
    }
}

TEST(NtfsScan, ANamedStreamIsJudgedByItsOwnExtentsAsItsFileIs)
{
    // Deleted "target" (record 17): its data over clusters 20-21; its stream "ADS" over
    // clusters 24-25 in record 17 and, from VCN 2, 30-31 in extension record 18, freed with
    // it. Record 18 first holds an extent of another name from VCN 2, over clusters 40-41,
    // which are in use: it is no part of the stream.
    struct Case {
        const char* what;
        std::uint16_t entryId = 1; // what the stream's list entry for record 18 states
        std::uint64_t entryVCN = 2;
        Extent head{2, 24};
        Extent tail{2, 30};
        std::uint32_t tornRecord = 0; // 0: none
        std::function<void(NtfsImage&)> more = {};
        std::uint8_t dataReason = kReasonClustersFree, streamReason = kReasonClustersFree;
        const char* other = nullptr; // a deleted entry of the case, and its reason
        std::uint8_t otherReason = kReasonNone;
    };
    // Record 19, deleted: a file "other" over the extent, or a folder "folder" with a stream
    // "meta" over it.
    const auto deleted = [](bool folder, Extent extent) {
        // Returns a step that writes record 19 later, when the case is built. The flag and the
        // extent are captured by value, as the step outlives this call. For a folder, the extent
        // goes to a named stream, so the entry to look up is "folder:meta".
        return [folder, extent](NtfsImage& image) {
            RecordBuilder record = image.NewRecord().Flags(folder ? kRecordDirectory : 0);
            record.FileName(folder ? u"folder" : u"other")
                .NonResidentData(std::span(&extent, 1), extent.length * 4096, 4096, folder ? u"meta" : u"");
            image.PutRecord(19, record, false);
        };
    };
    // A tail of {2, 25} after a head of {2, 24} maps cluster 25 twice, which concerns the stream
    // alone. A head of {2, 21} covers 21 and 22 and meets the file's data at 21, so data and
    // stream are both bad.
    const Case cases[] = {
        {"sound"},
        {"its list entry stating another start VCN and id", 5, 3},
        {"its list entry stating another start VCN, a cluster of its extent reused", 5, 3, {2, 24}, {2, 30}, 0,
         [](NtfsImage& image) { image.SetClusterUsed(31, true); }, kReasonClustersFree, kReasonClustersReused},
        {"the file's record torn", 1, 2, {2, 24}, {2, 30}, 17, {}, kReasonRecordTorn, kReasonRecordTorn},
        // The file keeps no runs there.
        {"the extension record holding the stream's later runs torn", 1, 2, {2, 24}, {2, 30}, 18, {},
         kReasonClustersFree, kReasonRecordTorn},
        {"the stream's runs map a cluster twice", 1, 2, {2, 24}, {2, 25}, 0, {}, kReasonClustersFree,
         kReasonClustersShared},
        {"the stream over a cluster of its file's data", 1, 2, {2, 21}, {2, 30}, 0, {}, kReasonClustersShared,
         kReasonClustersShared},
        {"a deleted file over a cluster of the stream", 1, 2, {2, 24}, {2, 30}, 0, deleted(false, {1, 31}),
         kReasonClustersFree, kReasonClustersShared, "other", kReasonClustersShared},
        {"a deleted folder's stream over a cluster of the file", 1, 2, {2, 24}, {2, 30}, 0, deleted(true, {1, 20}),
         kReasonClustersShared, kReasonClustersFree, "folder:meta", kReasonClustersShared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NtfsImage image(ScanGeometry());
        // The unnamed data and the stream have entries of the same type, so the name is what
        // assigns an extent to one or the other. Tearing record 17 affects both, as both keep runs
        // there, while tearing record 18 affects the stream alone.
        const ListEntry list[] = {{ntfs_type::kData, 17, 0, 0},
                                  {ntfs_type::kData, 17, 2, 0, u"ADS"},
                                  {ntfs_type::kData, 18, c.entryId, c.entryVCN, u"ADS"}};
        const Extent data{2, 20};
        image.PutRecord(17,
                        image.NewRecord()
                            .Flags(0)
                            .StandardInformation(1, 2)
                            .FileName(u"target")
                            .AttributeList(list)
                            .NonResidentData(std::span(&data, 1), 2 * 4096, 4096)
                            .NonResidentData(std::span(&c.head, 1), 4 * 4096, 4096, u"ADS"),
                        false);
        // Both extents made here span VCN 2 and 3, so they differ in name and clusters but not in
        // range.
        const auto extent = [](std::u16string name, Extent runs) {
            NonResidentSpec later;
            later.name = std::move(name);
            later.runs = EncodeRuns(std::span(&runs, 1));
            later.firstVCN = 2;
            later.lastVCN = 3;
            return NonResidentAttribute(later);
        };
        // The extent of the other name comes first in the record. A lookup that went by type and
        // start VCN would stop at it.
        image.PutRecord(18,
                        image.NewRecord().Flags(0).BaseRecord(17).Add(extent(u"Else", {2, 40})).Add(extent(u"ADS", c.tail)),
                        false);
        // Clusters 40 and 41 act as a trap: if the extent named "Else" were taken for the
        // stream's, the sound case would turn out reused.
        image.SetClusterUsed(40, true);
        image.SetClusterUsed(41, true);
        // Most cases leave this step empty, and calling an empty std::function throws. It runs
        // after records 17 and 18 are in place.
        if (c.more)
            c.more(image);
        if (c.tornRecord != 0)
            image.PutU16(image.RecordOffset(c.tornRecord) + 1022, 0x5A5A);
        const ScanOutcome outcome = Scan(image);
        // ASSERT_TRUE leaves just this lambda when an entry is missing, so the entries after it
        // are still checked. The condition follows from the reason, because free clusters are the
        // only good outcome among these cases.
        const auto expect = [&](const char* name, std::uint8_t reason) {
            const FoundFile* file = outcome.File(name);
            ASSERT_TRUE(file) << name;
            const bool good = reason == kReasonClustersFree;
            EXPECT_EQ(file->info.Condition, good ? kConditionGood : kConditionBad) << name;
            EXPECT_EQ(file->info.Reason, reason) << name;
        };
        expect("target", c.dataReason);
        expect("target:ADS", c.streamReason);
        if (c.other != nullptr)
            expect(c.other, c.otherReason);
    }
}

TEST(NtfsScan, AListNamingThousandsOfStreamsGivesABoundedNumberOfEntries)
{
    // A deleted file whose non-resident attribute list (20 clusters from 20) names 2000
    // streams, each in record 18, which holds none of them.
    NtfsImage image(ScanGeometry());
    std::vector<ListEntry> entries;
    // Starting at 10000 keeps all names six characters long and distinct, so all list entries have
    // the same size.
    for (int k = 0; k < 2000; ++k) {
        const std::string name = "s" + std::to_string(10000 + k);
        entries.push_back({ntfs_type::kData, 18, 0, 0, std::u16string(name.begin(), name.end())});
    }
    Bytes list = AttributeListValue(entries);
    // Taken before the buffer is padded to whole clusters. The attribute must state the length of
    // the real list, or the zeros behind it would count as part of it. An entry has a 26-byte
    // header and 12 bytes of name, rounded up to 40, so 2000 entries take 80000 of the 81920 bytes
    // in 20 clusters.
    const std::uint64_t size = list.size();
    list.resize(20 * 4096);
    // The list lies in clusters 20 to 39, outside the record, because it is far larger than the
    // 1024 bytes a record has.
    for (std::uint64_t k = 0; k < 20; ++k)
        image.WriteCluster(20 + k, std::span(list).subspan(k * 4096, 4096));
    const Extent where{20, 20};
    image.PutRecord(17,
                    image.NewRecord().Flags(0).FileName(u"many").ResidentData(Bytes(3)).Add(
                        NonResidentAttribute(ntfs_type::kAttributeList, std::span(&where, 1), size, 4096)),
                    false);
    const ScanOutcome outcome = Scan(image);
    EXPECT_TRUE(outcome.finished);
    std::size_t streams = 0;
    for (const FoundFile& file : outcome.files) {
        // Leaves out the system files and the file's own unnamed data, which is resident and
        // sound.
        if (file.info.Id != 17 || file.info.StreamLength == 0)
            continue;
        ++streams;
        EXPECT_EQ(file.info.Condition, kConditionBad) << file.info.Name; // its data is nowhere
    }
    // Exact equality, so it fails both when the limit is not applied and when streams are dropped
    // before it is reached. It relies on the limit being below the 2000 names in the list.
    EXPECT_EQ(streams, ntfs::AttributeFinder::kMaxNames);
}

TEST(NtfsScan, ADeletedFileNamedOnlyInAFreedExtensionRecordIsListed)
{
    // Record 17 keeps its name in extension record 18; both were freed when it was deleted.
    const struct {
        const char* what;
        // The reference record 18 holds to its base. Its record number and its sequence number
        // must both fit record 17; otherwise the name belongs to some other file and must not be
        // lent to this one.
        std::uint64_t extensionBase;
        bool listed;
    } cases[] = {
        {"the extension names the file as it was", 17, true},
        {"the extension was left by an older file of that record", 17 | 0xFFFFull << 48, false},
        {"the extension belongs to another file", 16, false},
    };
    for (const auto& c : cases) {
        NtfsImage image(ScanGeometry());
        const ListEntry list[] = {{ntfs_type::kFileName, 18, 0, 0}};
        // The record has no name of its own, so the name can be found only by following the list
        // to record 18.
        image.PutRecord(17, image.NewRecord().Flags(0).StandardInformation(1, 2).AttributeList(list), false);
        image.PutRecord(18, image.NewRecord().Flags(0).BaseRecord(c.extensionBase).FileName(u"target"), false);
        const ScanOutcome outcome = Scan(image);
        const FoundFile* file = outcome.File("target");
        EXPECT_EQ(file != nullptr, c.listed) << c.what;
        if (file != nullptr) {
            EXPECT_TRUE(file->info.Deleted) << c.what;
            EXPECT_EQ(file->info.Id, 17u) << c.what;
        }
    }
}

TEST(NtfsScan, OnlyDeletedFilesAreJudgedAndOnlyWhenJudgingIsOn)
{
    NtfsImage image(ScanGeometry());
    const Extent extent{2, 20};
    image.PutRecord(17, image.NewRecord().Flags(0).FileName(u"deleted").NonResidentData(std::span(&extent, 1), 8000, 4096),
                    false);
    // Maps the same clusters 20 and 21 as the deleted file, whose verdict is still expected to be
    // good. Claims are compared between deleted files; for live ones the volume's cluster bitmap
    // speaks, and it shows these clusters free.
    image.PutRecord(18, image.NewRecord().FileName(u"live").NonResidentData(std::span(&extent, 1), 8000, 4096), true);
    for (const bool judging : {true, false}) {
        const ScanOutcome outcome = Scan(image, judging);
        ASSERT_TRUE(outcome.File("deleted") && outcome.File("live"));
        EXPECT_EQ(outcome.File("deleted")->info.Condition, judging ? kConditionGood : kConditionNotJudged);
        EXPECT_EQ(outcome.File("live")->info.Condition, kConditionNotJudged);
        // The size comes from the record and not from judging, so it must be there in both passes.
        EXPECT_EQ(outcome.File("deleted")->info.Size, 8000);
    }
}

TEST(NtfsScan, EntriesCarryTheirOwnRecordsFields)
{
    NtfsImage image(ScanGeometry());
    // 6442450949 bytes, which no 32-bit size can hold.
    const std::uint64_t big = 6ull * 1024 * 1024 * 1024 + 5; // more than 4 GiB
    // Rounds up to whole clusters: 6 GiB takes 1572864 and the 5 extra bytes one more. The start
    // lies far outside the small volume, which does not matter here, because a live file's
    // clusters are not judged.
    const Extent extent{(big + 4095) / 4096, 100000};
    // The two times differ so that a mix-up of created and modified is noticed.
    const std::uint64_t created = 133000000000000000ull;
    const std::uint64_t modified = 133100000000000000ull;
    image.PutRecord(17,
                    image.NewRecord()
                        .StandardInformation(created, modified)
                        .FileName(u"a much longer first name.dat", NameSpace::Win32, (std::uint64_t{9} << 48) | 5)
                        .NonResidentData(std::span(&extent, 1), big, 4096),
                    true);
    // No $STANDARD_INFORMATION and a shorter name: nothing may be left over from record 17.
    image.PutRecord(18, image.NewRecord().FileName(u"b"), true);
    const ScanOutcome outcome = Scan(image);

    const FoundFile* first = outcome.File("a much longer first name.dat");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->folder, 5u);
    // The parent reference holds 9 in its sequence part. The id must be the bare record number 5,
    // with nothing of the upper 16 bits left in it.
    EXPECT_EQ(first->info.ParentId, 5u);
    EXPECT_EQ(first->info.Size, static_cast<std::int64_t>(big));
    // Stamps are kept as the volume stores them.
    EXPECT_EQ(first->info.Created.Raw(), created);
    EXPECT_EQ(first->info.Modified.Raw(), modified);
    EXPECT_NE(first->info.Created, first->info.Modified);

    const FoundFile* second = outcome.File("b");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->info.Id, 18u);
    // A record without $DATA is listed with size 0. Any other value here would be the previous
    // record's size carried over.
    EXPECT_EQ(second->info.Size, 0);
    EXPECT_TRUE(second->info.Created.Empty());
    EXPECT_TRUE(second->info.Modified.Empty());
}

TEST(NtfsScan, DamagedRecordsAreSkippedAndTheScanGoesOn)
{
    // One header field to overwrite in an otherwise sound record. The width matters because the
    // update sequence offset at 0x04 and its count at 0x06 are neighbours: a 4-byte write to the
    // first would change the second as well.
    struct Case {
        const char* what;
        std::size_t field; // offset within the record
        std::uint32_t value;
        std::size_t width;
    };
    // Asked of the builder and not written as a number, because the update sequence array in front
    // of the first attribute depends on the record size.
    const std::size_t firstAttribute = RecordBuilder(1024).FirstAttributeOffset();
    // A length of 0 would keep a walk over the attributes on the same spot for ever. An update
    // sequence array at 0x3FE, 1022, with its 3 words would end at 1028, past the 1024-byte
    // record. A count of 5 stands for 4 blocks where the record has 2.
    const Case cases[] = {
        {"attribute length 0", firstAttribute + 4, 0, 4},
        {"attribute length beyond the record", firstAttribute + 4, 0x10000, 4},
        {"attribute length below a header", firstAttribute + 4, 0x10, 4},
        {"first attribute offset outside", 0x14, 0x7FF0, 2},
        {"no update sequence entries", 0x06, 0, 2},
        {"update sequence array outside", 0x04, 0x3FE, 2},
        {"more update sequence entries than blocks", 0x06, 5, 2},
    };
    for (const Case& c : cases) {
        // Both states are tried, because deleted records are also read for their clusters before
        // the listing, so damage is met on a path that live records do not take.
        for (const bool inUse : {true, false}) {
            NtfsImage image(ScanGeometry());
            image.PutRecord(17, image.NewRecord().Flags(inUse ? kRecordInUse : 0).StandardInformation(1, 2).FileName(u"damaged"),
                            inUse);
            // Lies right behind the damaged record, and being listed shows that the scan resumed
            // at the next record boundary.
            image.PutRecord(18, image.NewRecord().FileName(u"after"), true);
            if (c.width == 2)
                image.PutU16(image.RecordOffset(17) + c.field, static_cast<std::uint16_t>(c.value));
            else
                image.PutU32(image.RecordOffset(17) + c.field, c.value);
            const ScanOutcome outcome = Scan(image);
            EXPECT_TRUE(outcome.finished) << c.what;
            EXPECT_FALSE(outcome.File("damaged")) << c.what;
            EXPECT_TRUE(outcome.File("after")) << c.what;
        }
    }
}

TEST(NtfsScan, ATruncatedMFTEndsWithWhatIsIntact)
{
    NtfsImage image(ScanGeometry());
    // Records 16 to 23 become "fa" to "fh". Even numbers are live and odd ones deleted, so the cut
    // falls among records of both kinds.
    for (std::uint32_t n = 16; n < 24; ++n)
        image.PutRecord(n, image.NewRecord().Flags(n % 2 ? 0 : kRecordInUse).FileName(u"f" + std::u16string(1, char16_t(u'a' + n - 16))),
                        n % 2 == 0);
    // Cuts record 20 in half, leaving 16 to 19 whole. Its name, "fe", is in neither list below, so
    // the test makes no demand about the half record.
    image.Truncate(image.RecordOffset(20) + 512);
    const ScanOutcome outcome = Scan(image);
    ASSERT_TRUE(outcome.opened);
    EXPECT_TRUE(outcome.finished);
    for (const char* name : {"fa", "fb", "fc", "fd"})
        EXPECT_TRUE(outcome.File(name)) << name;
    for (const char* name : {"ff", "fg", "fh"})
        EXPECT_FALSE(outcome.File(name)) << name;
    EXPECT_EQ(outcome.File("fb")->info.Condition, kConditionBad); // no $DATA to vouch for
}

TEST(NtfsScan, RecordsPastTheSourceAreSkippedARunAtATime)
{
    // A truncated image of a huge volume whose MFT data claims 2^32 records: the first 32 lie
    // in the image, the rest in a run past its end. They are counted as skipped without being
    // read (as zeros, a piece at a time, they took millions of reads and billions of steps),
    // and the image's records are scanned as ever.
    NtfsGeometry geometry = ScanGeometry();
    // The second extent starts at cluster 64, right behind the image's own clusters, and is 2^36
    // clusters long.
    const std::uint64_t farClusters = std::uint64_t{1} << 36;
    geometry.mftExtents = {{8, 4}, {farClusters, 64}};
    NtfsImage image(geometry);
    image.PutRecord(16, image.NewRecord().FileName(u"kept"), true);
    const Bytes mftBitmap = HexBytes("61 00 01 00"); // records 0, 5, 6 and 16
    // Replaces the builder's record 0 whole, so it has to bring its own name, runs and bitmap. The
    // stated data size of 2^42 bytes makes 2^32 records of 1024 bytes.
    image.PutRecordBytes(0, image.NewRecord()
                                .Number(0)
                                .FileName(u"$MFT", NameSpace::Win32AndDos, 5)
                                .NonResidentData(geometry.mftExtents, std::uint64_t{1} << 42, image.ClusterSize())
                                .Add(ResidentAttribute(ntfs_type::kBitmap, mftBitmap))
                                .Image());
    const std::uint64_t totalClusters = 64 + farClusters;
    // The boot sector must claim the enlarged volume too. Otherwise the far run would lie outside
    // the volume, which is another case than lying inside it but past the end of the source.
    image.SetBootField(NtfsBootField::TotalSectors, totalClusters * geometry.sectorsPerCluster);

    // Wraps the image to count the reads that go past its end, which is how the test measures work
    // and not just results.
    auto source = std::make_shared<test::FailingSource>(image.Source());
    const ScanOutcome outcome = Scan(source);
    ASSERT_TRUE(outcome.opened);
    EXPECT_TRUE(outcome.finished);
    // The piece that reaches the end, once by each read of the MFT (the deleted files' claims,
    // then the listing), not one per piece past it.
    EXPECT_LE(source->readsPastEnd, 2);
    EXPECT_TRUE(outcome.File("kept"));
    // The total is taken as 2^32 - 1 records, the most a 32-bit count can hold, less the 32 that
    // lie in the image. Each is counted once although the MFT is read twice.
    EXPECT_EQ(outcome.stats.skippedRecords, 0xFFFFFFFFull - 32);
    const std::uint64_t imageBytes = image.Data().size();
    // A single range from the end of the image to the end of the far run, which is also the end of
    // the volume, and not one range for each piece.
    EXPECT_EQ(outcome.unreadable,
              (std::vector<ByteRange>{{imageBytes, totalClusters * image.ClusterSize() - imageBytes}}));
}

TEST(NtfsScan, AOneRecordMFTFinishesAtFullProgress)
{
    NtfsGeometry geometry;
    // Record 0 is the only one, so there is no root folder record and the usual count of system
    // entries does not apply.
    geometry.recordCount = 1;
    const NtfsImage image(geometry);
    const ScanOutcome outcome = Scan(image);
    ASSERT_TRUE(outcome.opened);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.progress, 100);
    EXPECT_EQ(outcome.Entries(), 2u); // $MFT and the placeholder of its parent
    EXPECT_TRUE(outcome.File("$MFT"));
}

TEST(NtfsScan, AStopWhilePausedDeliversWhatWasFound)
{
    const NtfsImage image(ScanGeometry());
    std::string error;
    auto volume = ntfs::NTFSVolume::Open(image.Source(), error);
    ASSERT_TRUE(volume) << error;
    ResultsModel model;
    ModelFeeder feeder(model);
    // Shared by this thread and the worker: this side pauses and stops, and the search reacts at
    // its gate between records.
    WorkerControl control;
    // Judging reads the MFT once for the deleted files' clusters before the listing, and a
    // stop there ends the scan with nothing listed: the pause must come while the listing reads.
    control.SetJudging(false);
    // Set before the thread starts, so the worker meets the pause at its first gate and cannot run
    // through the small MFT first.
    control.Pause(); // the worker halts at the gate after record 0
    // Starts as true so that the false expected below must come from Execute.
    bool finished = true;
    std::thread worker([&] {
        TNTFSSearch search(*volume, feeder, control);
        finished = search.Execute();
    });
    // Gives the worker time to reach the gate, so that the stop finds it paused and not still
    // starting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Must also release the paused worker. If a stop did not end the pause, the join below would
    // wait for ever.
    control.RequestStop();
    worker.join();
    EXPECT_FALSE(finished);
    ScanOutcome outcome;
    // The model is read after the join, when the worker can no longer write to it.
    Collect(model, outcome);
    EXPECT_TRUE(outcome.File("$MFT"));
    // The root is record 5 and the worker halted after record 0, so $MFT is there but its parent's
    // real name is not.
    EXPECT_FALSE(outcome.Folder("."));
}

// An MFT of 4216 records: more than one piece of the streamed reads. Records 16..4199 are files named after
// their number; the last 16 records lie in a run beyond the end of the volume.
namespace {

// Built on first use and then shared by the tests below, because writing over 4000 records each
// time would be slow. It is handed out as const; a test that needs read errors wraps its source
// and leaves the image alone.
const NtfsImage& LargeImage()
{
    static const NtfsImage image = [] {
        NtfsGeometry geometry;
        geometry.totalSectors = 1100 * 8;
        geometry.recordCount = 4216;
        // 4216 records take 1054 clusters. The first 1050 hold records 0 to 4199; the last 4 hold
        // 4200 to 4215 and are placed at cluster 5000 of a volume with 1100 clusters.
        geometry.mftExtents = {{1050, 4}, {4, 5000}};
        geometry.residentMFTBitmap = false;
        NtfsImage built(geometry);
        for (std::uint32_t n = 16; n < 4200; ++n) {
            const std::string name = std::to_string(n);
            built.PutRecord(n, built.NewRecord().FileName(std::u16string(name.begin(), name.end())), true);
        }
        return built;
    }();
    return image;
}

constexpr std::size_t kLargeNamedFiles = 4200 - 16;

// Passes batches on to a model and requests a stop after each, so the stop comes from inside the
// scan, on its own thread, at a known point.
class StoppingSink final : public ScanSink {
public:
    StoppingSink(ResultsModel& model, WorkerControl& control) : feeder_(model), control_(control) {}
    void Deliver(std::vector<ScanItem>& batch) override
    {
        // Counted before the batch is handed on, because the feeder receives it by non-const
        // reference and its size afterwards cannot be relied on.
        delivered += batch.size();
        feeder_.Deliver(batch);
        // Requested after the delivery, so the batch that triggers the stop is itself in the model
        // and the two counts can be compared.
        control_.RequestStop();
    }
    std::size_t delivered = 0;

private:
    ModelFeeder feeder_;
    WorkerControl& control_;
};

} // namespace

TEST(NtfsScan, RecordNumbersHoldAcrossPiecesAndUnreadableRecordsAreNotInvented)
{
    const ScanOutcome outcome = Scan(LargeImage());
    ASSERT_TRUE(outcome.opened);
    EXPECT_TRUE(outcome.finished);
    std::size_t named = 0;
    for (const FoundFile& file : outcome.files) {
        // Records from 4200 on lie outside the volume. An entry with such an id would have been
        // made up from data that was never read.
        EXPECT_LT(file.info.Id, 4200u) << file.info.Name;
        if (file.info.Name.front() != '$') {
            // Each file is named after its record number, so an offset lost between two pieces of
            // the MFT shows up as a name that does not match its id.
            EXPECT_EQ(file.info.Name, std::to_string(file.info.Id));
            ++named;
        }
    }
    EXPECT_EQ(named, kLargeNamedFiles);
    EXPECT_EQ(outcome.Entries(), kSystemEntries + kLargeNamedFiles);
}

TEST(NtfsScan, AStopFromTheSinkEndsTheScanWithWhatWasDelivered)
{
    std::string error;
    auto volume = ntfs::NTFSVolume::Open(LargeImage().Source(), error);
    ASSERT_TRUE(volume) << error;
    ResultsModel model;
    WorkerControl control;
    StoppingSink sink(model, control);
    TNTFSSearch search(*volume, sink, control);
    EXPECT_FALSE(search.Execute());

    ScanOutcome outcome;
    Collect(model, outcome);
    ASSERT_GT(sink.delivered, 0u);
    // Proves that the stop took effect before the MFT was through; without it, the checks below
    // would hold for a complete scan too.
    EXPECT_LT(sink.delivered, kSystemEntries + kLargeNamedFiles);
    // Nothing delivered may be lost, and no placeholder folder may be left over, since it would
    // count as an entry that no batch contained.
    EXPECT_EQ(outcome.Entries(), sink.delivered);
    // What arrived is a prefix of the MFT: records 0, 5, 6, then 16 onwards without a gap.
    std::uint32_t highest = 0;
    for (const FoundFile& file : outcome.files)
        highest = std::max(highest, file.info.Id);
    // Without a gap, the number of files gives the last record. If 259 items were delivered, 256
    // are named files, which are records 16 to 271.
    EXPECT_EQ(highest, 16 + (sink.delivered - kSystemEntries) - 1);
}

TEST(NtfsScan, AnUnreadableSectorOfTheMFTCostsTheRecordsItHolds)
{
    const NtfsImage& image = LargeImage();
    auto source = std::make_shared<test::FailingSource>(image.Source());
    // Half of record 2000 (1024 bytes), inside one of the pieces the MFT is read in, cannot be read.
    source->FailBytes(image.RecordOffset(2000) + 512, 512);
    const ScanOutcome outcome = Scan(source);
    ASSERT_TRUE(outcome.opened);
    EXPECT_TRUE(outcome.finished);
    // One, although the record is met both when the deleted files' claims are gathered and again
    // in the listing.
    EXPECT_EQ(outcome.stats.skippedRecords, 1u);
    // Just the failing 512 bytes, not the whole record and not the piece it was read in. The first
    // half of the record could be read and is not reported.
    EXPECT_EQ(outcome.unreadable, (std::vector<ByteRange>{{image.RecordOffset(2000) + 512, 512}}));
    EXPECT_FALSE(outcome.File("2000"));
    // The neighbours share the piece, and record 2001 even the cluster, with the failed sector.
    // Finding them shows that the failed piece was read again in smaller parts and not given up.
    EXPECT_TRUE(outcome.File("1999"));
    EXPECT_TRUE(outcome.File("2001"));
    EXPECT_TRUE(outcome.File("4199"));
    EXPECT_EQ(outcome.Entries(), kSystemEntries + kLargeNamedFiles - 1);
}
