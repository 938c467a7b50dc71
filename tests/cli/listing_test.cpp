// What the listing formats write: names from a volume reach a terminal escaped and a
// script exact, and times leave as the volume stored them.

#include <gtest/gtest.h>

#include <algorithm>

#include "cli/listing.h"
#include "cli/support.h"
#include "core/support/time_zone.h"
#include "results/results_model.h"
#include "results/scan_batch.h"

using namespace quendel;
using namespace quendel::cli;

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000ull;

// An NTFS-like tree: the root and one file in it.
void AddRootAndFile(ResultsModel& model, const std::string& name, FileTime modified)
{
    std::vector<ScanItem> batch(2);
    batch[0].kind = ScanItem::Kind::FolderByParentId;
    batch[0].entry.Id = batch[0].entry.ParentId = 5;
    batch[0].entry.Name = ".";
    batch[1].kind = ScanItem::Kind::FileByParentId;
    batch[1].entry.Id = 40;
    batch[1].entry.ParentId = 5;
    batch[1].entry.Name = name;
    batch[1].entry.Size = 12;
    batch[1].entry.Deleted = true;
    batch[1].entry.Modified = modified;
    ModelFeeder(model).Deliver(batch);
}

std::string List(const ResultsModel& model, ListFormat format)
{
    test::Capture out;
    WriteListing(model, ListOptions{format, false}, out.File());
    return out.Text();
}

} // namespace

TEST(Listing, ControlCharactersInNamesAreEscapedForTerminalsAndKeptForScripts)
{
    ResultsModel model;
    // An escape sequence that retitles a terminal, a newline that forges a line, a C1 control.
    const std::string name = "a\x1b]0;owned\x07" "b\nfolder        fake.txt\xc2\x9b" "2J\\";
    AddRootAndFile(model, name, {});

    const std::string text = List(model, ListFormat::Text);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
    EXPECT_NE(text.find("a\\e]0;owned\\x07b\\nfolder        fake.txt\\u009b2J\\\\"), std::string::npos) << text;

    const std::string json = List(model, ListFormat::Jsonl);
    EXPECT_NE(json.find("\"name\":\"a\\u001b]0;owned\\u0007b\\nfolder        fake.txt\xc2\x9b" "2J\\\\\""),
              std::string::npos)
        << json;
    const std::string csv = List(model, ListFormat::Csv);
    EXPECT_NE(csv.find("\"" + name + "\""), std::string::npos) << csv;
}

TEST(Listing, BodyTimesAreTheSecondsTheVolumeStoredAcrossADaylightSavingChange)
{
    test::TimeZone berlin("Europe/Berlin");
    // 00:30 UTC on 2023-10-29 is 02:30 CEST, an hour that Berlin has twice.
    const std::int64_t unix = 1698539400;
    ResultsModel model;
    AddRootAndFile(model, "late.txt", FileTime::FromNtfs(kUnixEpochTicks + unix * kTicksPerSecond));
    const std::string body = List(model, ListFormat::Body);
    EXPECT_EQ(body, "0|/late.txt (deleted)|40|r/rrwxrwxrwx|0|0|12|0|1698539400|0|0\n");
    const std::string json = List(model, ListFormat::Jsonl);
    EXPECT_NE(json.find("\"modified\":\"2023-10-29T02:30:00\""), std::string::npos) << json;
}

TEST(Listing, FoldersAStoppedScanDidNotReadAreMarkedAndOnlyThose)
{
    // A FAT-like tree: the root, READ and UNREAD in it; the scan stopped before UNREAD.
    ResultsModel model;
    std::vector<ScanItem> batch(4);
    batch[0].kind = ScanItem::Kind::FolderUnder;
    batch[0].entry.Name = ".";
    for (const int k : {1, 2}) {
        batch[k].kind = ScanItem::Kind::FolderUnder;
        batch[k].parentHandle = 1;
        batch[k].entry.Id = static_cast<std::uint32_t>(10 + k);
        batch[k].entry.Name = k == 1 ? "READ" : "UNREAD";
    }
    batch[3].kind = ScanItem::Kind::FolderNotRead;
    batch[3].parentHandle = 3;
    ModelFeeder(model).Deliver(batch);

    const std::string json = List(model, ListFormat::Jsonl);
    EXPECT_EQ(json,
              "{\"path\":\"READ\",\"name\":\"READ\",\"id\":11,\"parent_id\":0,\"folder\":true,\"deleted\":false,"
              "\"size\":null,\"condition\":\"\",\"reason\":\"\",\"modified\":null,\"created\":null}\n"
              "{\"path\":\"UNREAD\",\"name\":\"UNREAD\",\"id\":12,\"parent_id\":0,\"folder\":true,\"deleted\":false,"
              "\"size\":null,\"condition\":\"\",\"reason\":\"\",\"modified\":null,\"created\":null,\"not_read\":true}\n");
    const std::string text = List(model, ListFormat::Text);
    const std::size_t lineBreak = text.find('\n');
    ASSERT_NE(lineBreak, std::string::npos) << text;
    EXPECT_TRUE(text.substr(0, lineBreak).ends_with("  READ")) << text;
    EXPECT_TRUE(text.ends_with("  UNREAD (not read)\n")) << text;
}

TEST(Listing, ScriptsGetTheReasonBesideTheConditionAndTheTextListingStaysAsItWas)
{
    ResultsModel model;
    AddRootAndFile(model, "kept.txt", {});
    std::vector<ScanItem> batch(1);
    batch[0].kind = ScanItem::Kind::FileByParentId;
    batch[0].entry.Id = 41;
    batch[0].entry.ParentId = 5;
    batch[0].entry.Name = "lost.txt";
    batch[0].entry.Deleted = true;
    batch[0].entry.Condition = kConditionGood;
    batch[0].entry.Reason = kReasonChainAssumed; // a text with a comma
    ModelFeeder(model).Deliver(batch);

    const std::string csv = List(model, ListFormat::Csv);
    EXPECT_TRUE(csv.starts_with("path,name,id,parent_id,folder,deleted,size,condition,reason,modified,created\n")) << csv;
    EXPECT_NE(csv.find("lost.txt,41,5,false,true,0,Good,\"clusters free, chain assumed contiguous\",,\n"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("kept.txt,40,5,false,true,12,,,,\n"), std::string::npos) << csv;
    const std::string json = List(model, ListFormat::Jsonl);
    EXPECT_NE(json.find("\"condition\":\"Good\",\"reason\":\"clusters free, chain assumed contiguous\""),
              std::string::npos)
        << json;
    const std::string text = List(model, ListFormat::Text);
    EXPECT_EQ(text.find("chain"), std::string::npos) << text;
}

TEST(Listing, ANamedStreamIsListedBesideItsFileAndScriptsGetItsNameApart)
{
    ResultsModel model;
    AddRootAndFile(model, "notes:a.txt", {}); // a POSIX name may hold a ':' of its own
    std::vector<ScanItem> batch(1);
    batch[0].kind = ScanItem::Kind::FileByParentId;
    batch[0].entry.Id = 40;
    batch[0].entry.ParentId = 5;
    batch[0].entry.Name = "notes:a.txt:Zone.Identifier";
    batch[0].entry.StreamLength = 15;
    batch[0].entry.Size = 26;
    batch[0].entry.Deleted = true;
    ModelFeeder(model).Deliver(batch);

    const std::string json = List(model, ListFormat::Jsonl);
    EXPECT_EQ(json,
              "{\"path\":\"notes:a.txt\",\"name\":\"notes:a.txt\",\"id\":40,\"parent_id\":5,\"folder\":false,"
              "\"deleted\":true,\"size\":12,\"condition\":\"\",\"reason\":\"\",\"modified\":null,\"created\":null}\n"
              "{\"path\":\"notes:a.txt:Zone.Identifier\",\"name\":\"notes:a.txt:Zone.Identifier\","
              "\"stream\":\"Zone.Identifier\",\"id\":40,\"parent_id\":5,\"folder\":false,\"deleted\":true,\"size\":26,"
              "\"condition\":\"\",\"reason\":\"\",\"modified\":null,\"created\":null}\n");
    const std::string text = List(model, ListFormat::Text);
    EXPECT_TRUE(text.ends_with("  notes:a.txt:Zone.Identifier\n")) << text;
}
