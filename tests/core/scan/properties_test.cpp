// The properties of one entry read again from the volume: the times, attributes, names,
// allocated size and runs of crafted NTFS records and FAT directory entries, and how the
// times are written.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/support/fat_image_builder.h"
#include "core/support/ntfs_image_builder.h"
#include "core/support/opened_volume.h"
#include "core/support/time_zone.h"
#include "fat/fat32.h"
#include "fat/fat32_search.h"
#include "ntfs/ntfs_search.h"
#include "ntfs/ntfs_volume.h"
#include "results/scan_batch.h"
#include "scan/properties.h"

using namespace quendel;
using namespace quendel::test;

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kFileTimeToUnix = 11'644'473'600;

// The FILETIME of a Unix second with a tick part.
std::uint64_t Ticks(std::int64_t unixSeconds, std::uint64_t ticks = 0)
{
    return static_cast<std::uint64_t>(unixSeconds + kFileTimeToUnix) * kTicksPerSecond + ticks;
}

void PutLE(Bytes& out, std::size_t offset, std::uint64_t value, std::size_t width)
{
    for (std::size_t k = 0; k < width; ++k)
        out.at(offset + k) = static_cast<std::byte>(value >> (8 * k));
}

// A $STANDARD_INFORMATION value with four distinct times and the flags.
Bytes StandardInformation(std::uint64_t created, std::uint64_t modified, std::uint64_t changed, std::uint64_t accessed,
                          std::uint32_t flags)
{
    Bytes value(72);
    PutLE(value, 0x00, created, 8);
    PutLE(value, 0x08, modified, 8);
    PutLE(value, 0x10, changed, 8);
    PutLE(value, 0x18, accessed, 8);
    PutLE(value, 0x20, flags, 4);
    return value;
}

template <typename Search, typename Reader>
void ScanInto(Reader& reader, ResultsModel& model)
{
    WorkerControl control;
    ModelFeeder feeder(model);
    Search search(reader, feeder, control);
    ASSERT_TRUE(search.Execute());
}

FolderHandle RootOf(const ResultsModel& model)
{
    for (std::size_t row = 0; row < model.ChildCount(kNoFolder); ++row)
        if (model.IsRoot(model.Child(kNoFolder, row)))
            return model.Child(kNoFolder, row);
    return kNoFolder;
}

FolderHandle ChildNamed(const ResultsModel& model, FolderHandle folder, std::string_view name)
{
    for (std::size_t row = 0; row < model.ChildCount(folder); ++row)
        if (model.Text(model.Child(folder, row)) == name)
            return model.Child(folder, row);
    return kNoFolder;
}

FileHandle FileNamed(const ResultsModel& model, FolderHandle folder, std::string_view name)
{
    for (FileHandle file = model.FirstFile(folder); file != kNoFile; file = model.NextFile(file))
        if (model.FileName(file) == name)
            return file;
    return kNoFile;
}

std::string Times(const EntryProperties& p)
{
    return FormatPropertyTime(p.created) + " | " + FormatPropertyTime(p.modified) + " | " +
           FormatPropertyTime(p.changed) + " | " + FormatPropertyTime(p.accessed);
}

} // namespace

TEST(Properties, TimesAreWrittenWithTheirOffsetAndWhatTheVolumeKeepsBelowTheSecond)
{
    const std::int64_t summer = 1622550896; // 2021-06-01T12:34:56Z
    const struct {
        const char* zone;
        PropertyTime time;
        const char* text;
    } cases[] = {
        {"UTC", {FileTime::FromNtfs(Ticks(summer, 1234567))}, "2021-06-01T12:34:56.1234567+00:00"},
        {"Europe/Berlin", {FileTime::FromNtfs(Ticks(summer, 1234567))}, "2021-06-01T14:34:56.1234567+02:00"},
        {"America/New_York", {FileTime::FromNtfs(Ticks(summer))}, "2021-06-01T08:34:56.0000000-04:00"},
        // FAT: the stored fields stay as they are; the offset is the one the zone had then.
        {"UTC", {FileTime::FromFat(FatDate(2021, 1, 15), FatTime(10, 20, 30))}, "2021-01-15T10:20:30+00:00"},
        {"Europe/Berlin", {FileTime::FromFat(FatDate(2021, 1, 15), FatTime(10, 20, 30))}, "2021-01-15T10:20:30+01:00"},
        {"Europe/Berlin", {FileTime::FromFat(FatDate(2021, 7, 15), FatTime(10, 20, 30))}, "2021-07-15T10:20:30+02:00"},
        // The creation time's 10 ms part, past a second of its own.
        {"Europe/Berlin", {FileTime::FromFat(FatDate(2021, 1, 15), FatTime(10, 20, 30)), 157},
         "2021-01-15T10:20:31.57+01:00"},
        {"UTC", {FileTime::FromFat(FatDate(2021, 1, 15), FatTime(10, 20, 58)), 199}, "2021-01-15T10:20:59.99+00:00"},
        {"UTC", {FileTime::FromFat(FatDate(2021, 1, 15), 0), 0, true}, "2021-01-15"},
        {"UTC", {}, ""},
    };
    for (const auto& c : cases) {
        const TimeZone zone(c.zone);
        EXPECT_EQ(FormatPropertyTime(c.time), c.text) << c.zone << " " << c.text;
    }
}

TEST(Properties, NtfsRecordGivesItsTimesFlagsNamesAndRuns)
{
    NtfsGeometry geometry;
    geometry.recordCount = 32;
    NtfsImage image(geometry);
    const std::uint32_t cluster = image.ClusterSize();
    image.PutRecord(16, image.NewRecord().Flags(kRecordInUse | kRecordDirectory).StandardInformation(1, 2).FileName(u"docs"),
                    true);
    // A deleted file in docs: its runs with a hole, its long name and its 8.3 twin.
    const std::vector<Extent> extents = {{4, 20}, Hole(2), {3, 30}};
    NonResidentSpec data;
    data.runs = EncodeRuns(extents);
    data.lastVCN = 8;
    data.allocatedSize = 9 * cluster;
    data.dataSize = 9 * cluster - 100;
    RecordBuilder lost = image.NewRecord();
    lost.Flags(0)
        .Add(ResidentAttribute(ntfs_type::kStandardInformation,
                               StandardInformation(Ticks(1600000000, 1), Ticks(1600000100, 2), Ticks(1600000200, 3),
                                                   Ticks(1600000300, 4), 0x2027)))
        .Add(ResidentAttribute(ntfs_type::kFileName, FileNameValue(u"Lost report.bin", NameSpace::Win32, 16)))
        .Add(ResidentAttribute(ntfs_type::kFileName, FileNameValue(u"LOSTRE~1.BIN", NameSpace::Dos, 16)))
        .Add(NonResidentAttribute(data));
    image.PutRecord(17, lost, false);
    // A live file in the root whose data stays in its record, and its stream's does not.
    const Bytes hello = HexBytes("68 65 6C 6C 6F");
    const Extent streamRun{2, 40};
    image.PutRecord(18,
                    image.NewRecord()
                        .Add(ResidentAttribute(ntfs_type::kStandardInformation,
                                               StandardInformation(Ticks(1500000000), Ticks(1500000001),
                                                                   Ticks(1500000002), Ticks(1500000003), 0x0800)))
                        .FileName(u"small.txt")
                        .ResidentData(hello)
                        .NonResidentData(std::span(&streamRun, 1), 5000, cluster, u"ADS"),
                    true);

    ResultsModel model;
    std::string error;
    const auto volume = ntfs::NTFSVolume::Open(image.Source(), error);
    ASSERT_TRUE(volume) << error;
    ScanInto<TNTFSSearch>(*volume, model);
    const FolderHandle root = RootOf(model);
    const FolderHandle docs = ChildNamed(model, root, "docs");
    ASSERT_NE(docs, kNoFolder);
    const RecoverySource source = test::Opened(image.Source(), FileSystemType::NTFS);
    const TimeZone zone("UTC");
    WorkerControl control;

    const EntryProperties p = ReadEntryProperties(source, model, docs, FileNamed(model, docs, "Lost report.bin"), control);
    EXPECT_TRUE(p.found) << p.error;
    EXPECT_EQ(p.path, "docs/Lost report.bin");
    EXPECT_EQ(p.parentPath, "docs");
    EXPECT_EQ(p.id, 17u);
    EXPECT_EQ(p.parentId, 16u);
    EXPECT_TRUE(p.deleted);
    EXPECT_EQ(Times(p), "2020-09-13T12:26:40.0000001+00:00 | 2020-09-13T12:28:20.0000002+00:00 | "
                        "2020-09-13T12:30:00.0000003+00:00 | 2020-09-13T12:31:40.0000004+00:00");
    EXPECT_EQ(p.attributes, 0x2027u);
    EXPECT_EQ(p.attributeNames, (std::vector<std::string>{"read-only", "hidden", "system", "archive", "not content indexed"}));
    EXPECT_EQ(p.names, std::vector<std::string>{"Lost report.bin"});
    EXPECT_EQ(p.shortName, "LOSTRE~1.BIN");
    EXPECT_FALSE(p.resident);
    EXPECT_FALSE(p.attributeList);
    EXPECT_EQ(p.allocated, 9u * cluster);
    EXPECT_EQ(p.runs, (std::vector<ClusterRun>{{0, 20, 4, false}, {4, 0, 2, true}, {6, 30, 3, false}}));
    EXPECT_FALSE(p.runsAssumed);

    const EntryProperties small = ReadEntryProperties(source, model, root, FileNamed(model, root, "small.txt"), control);
    EXPECT_TRUE(small.found) << small.error;
    EXPECT_EQ(small.path, "small.txt");
    EXPECT_EQ(small.parentPath, ".");
    EXPECT_EQ(small.size, 5);
    EXPECT_EQ(FormatPropertyTime(small.changed), "2017-07-14T02:40:02.0000000+00:00");
    EXPECT_EQ(small.attributeNames, std::vector<std::string>{"compressed"});
    EXPECT_TRUE(small.resident);
    EXPECT_TRUE(small.runs.empty());
    EXPECT_EQ(small.allocated, 0u);
    EXPECT_EQ(small.stream, "");

    // The stream: the file's times and names, the stream's own data.
    const EntryProperties stream = ReadEntryProperties(source, model, root, FileNamed(model, root, "small.txt:ADS"), control);
    EXPECT_TRUE(stream.found) << stream.error;
    EXPECT_EQ(stream.path, "small.txt:ADS");
    EXPECT_EQ(stream.stream, "ADS");
    EXPECT_EQ(stream.size, 5000);
    EXPECT_EQ(FormatPropertyTime(stream.changed), "2017-07-14T02:40:02.0000000+00:00");
    EXPECT_EQ(stream.names, std::vector<std::string>{"small.txt"});
    EXPECT_FALSE(stream.resident);
    EXPECT_EQ(stream.allocated, 2u * cluster);
    EXPECT_EQ(stream.runs, (std::vector<ClusterRun>{{0, 40, 2, false}}));
    const auto lines = PropertyLines(stream);
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::pair<std::string, std::string>{"stream", "ADS"}), lines.end());

    const EntryProperties folder = ReadEntryProperties(source, model, docs, kNoFile, control);
    EXPECT_TRUE(folder.found) << folder.error;
    EXPECT_TRUE(folder.folder);
    EXPECT_EQ(folder.path, "docs");
    EXPECT_EQ(folder.parentPath, ".");
    EXPECT_EQ(folder.names, std::vector<std::string>{"docs"});
}

TEST(Properties, FatEntryGivesItsTimesAttributesNamesAndClusters)
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    // A deleted file with a long name and a creation time with its 10 ms part; its chain is gone.
    ShortEntry lost{.name = "REPORT~1TXT", .attributes = 0x23, .cluster = 5, .size = 1500,
                    .writeDate = FatDate(2021, 2, 3), .writeTime = FatTime(4, 5, 6),
                    .creationDate = FatDate(2020, 12, 24), .creationTime = FatTime(18, 30, 10),
                    .accessDate = FatDate(2021, 3, 9), .deleted = true};
    EntryBytes lostBytes = EncodeShortEntry(lost);
    lostBytes[13] = std::byte{125};
    DirectoryWriter root = image.Root();
    for (const EntryBytes& slot : EncodeLongNameSlots(u"Report for May.txt", ShortNameChecksum("REPORT~1TXT"), true))
        root.AddRaw(slot);
    root.AddRaw(lostBytes);
    // A live file whose chain leaves its first run; and a folder.
    root.Add({.name = "DATA    BIN", .attributes = 0x20, .cluster = 10, .size = 1536,
              .writeDate = FatDate(2022, 5, 6), .writeTime = FatTime(7, 8, 10), .accessDate = FatDate(2022, 5, 7)});
    image.Chain({10, 11, 20});
    root.Add({.name = "SUB        ", .attributes = 0x12, .cluster = 30, .writeDate = FatDate(2019, 1, 1),
              .writeTime = FatTime(0, 0, 0)});
    image.Chain({30});
    image.Directory({30}).Dots(30, 0);
    // A deleted file written around an older live file: its clusters are 40 and 43-45.
    root.Add({.name = "OLDER   BIN", .attributes = 0x20, .cluster = 41, .size = 1024, .writeDate = FatDate(2019, 1, 1),
              .writeTime = FatTime(0, 0, 0), .creationDate = FatDate(2019, 1, 1), .creationTime = FatTime(0, 0, 0)});
    image.Chain({41, 42});
    root.Add({.name = "AROUND  BIN", .attributes = 0x20, .cluster = 40, .size = 2000, .writeDate = FatDate(2020, 1, 1),
              .writeTime = FatTime(0, 0, 0), .creationDate = FatDate(2020, 1, 1), .creationTime = FatTime(0, 0, 0),
              .deleted = true});

    std::string error;
    const auto fat = TFAT32::Create(image.Source(), 0, error);
    ASSERT_TRUE(fat) << error;
    ResultsModel model;
    ScanInto<TFAT32Search>(*fat, model);
    const FolderHandle top = RootOf(model);
    const RecoverySource source = test::Opened(image.Source(), FileSystemType::FAT16);
    const TimeZone zone("Europe/Berlin");
    WorkerControl control;

    const EntryProperties p = ReadEntryProperties(source, model, top, FileNamed(model, top, "Report for May.txt"), control);
    EXPECT_TRUE(p.found) << p.error;
    EXPECT_TRUE(p.deleted);
    EXPECT_EQ(p.id, 5u);
    EXPECT_EQ(Times(p), "2020-12-24T18:30:11.25+01:00 | 2021-02-03T04:05:06+01:00 |  | 2021-03-09");
    EXPECT_EQ(p.attributes, 0x23u);
    EXPECT_EQ(p.attributeNames, (std::vector<std::string>{"read-only", "hidden", "archive"}));
    EXPECT_EQ(p.names, std::vector<std::string>{"Report for May.txt"});
    EXPECT_EQ(p.shortName, "?EPORT~1.TXT");
    EXPECT_EQ(p.runs, (std::vector<ClusterRun>{{0, 5, 3, false}}));
    EXPECT_TRUE(p.runsAssumed);
    EXPECT_EQ(p.allocated, 3u * 512);

    const EntryProperties around = ReadEntryProperties(source, model, top, FileNamed(model, top, "?ROUND.BIN"), control);
    EXPECT_EQ(around.runs, (std::vector<ClusterRun>{{0, 40, 1, false}, {1, 43, 3, false}}));
    EXPECT_TRUE(around.runsAssumed);
    EXPECT_EQ(around.allocated, 4u * 512);
    const auto lines = PropertyLines(around);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::pair<std::string, std::string>("clusters", "assumed around older files (the chain is gone)")),
              lines.end());

    const EntryProperties live = ReadEntryProperties(source, model, top, FileNamed(model, top, "DATA.BIN"), control);
    EXPECT_TRUE(live.found) << live.error;
    EXPECT_EQ(Times(live), " | 2022-05-06T07:08:10+02:00 |  | 2022-05-07");
    EXPECT_EQ(live.attributeNames, std::vector<std::string>{"archive"});
    EXPECT_TRUE(live.names.empty());
    EXPECT_EQ(live.shortName, "DATA.BIN");
    EXPECT_EQ(live.runs, (std::vector<ClusterRun>{{0, 10, 2, false}, {2, 20, 1, false}}));
    EXPECT_FALSE(live.runsAssumed);
    EXPECT_EQ(live.allocated, 3u * 512);

    const FolderHandle sub = ChildNamed(model, top, "SUB");
    ASSERT_NE(sub, kNoFolder);
    const EntryProperties folder = ReadEntryProperties(source, model, sub, kNoFile, control);
    EXPECT_TRUE(folder.found) << folder.error;
    EXPECT_EQ(folder.path, "SUB");
    EXPECT_EQ(folder.attributeNames, (std::vector<std::string>{"hidden", "directory"}));
    EXPECT_EQ(folder.runs, (std::vector<ClusterRun>{{0, 30, 1, false}}));
}
