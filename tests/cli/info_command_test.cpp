// quendel-cli info on image files: the properties in the text and JSON forms, and the exit
// code when the scan could not read all of the source.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "cli/info_command.h"
#include "cli/support.h"
#include "core/support/fat_image_builder.h"
#include "core/support/time_zone.h"

using namespace quendel;
using namespace quendel::cli;
using namespace quendel::test;

namespace {

class InfoCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = std::filesystem::temp_directory_path() /
                ("quendel-info-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".img");
    }
    void TearDown() override { std::filesystem::remove(path_); }

    int Info(const FatImage& image, const std::string& path, InfoFormat format, std::string& text)
    {
        {
            std::ofstream file(path_, std::ios::binary);
            file.write(reinterpret_cast<const char*>(image.Bytes().data()),
                       static_cast<std::streamsize>(image.Bytes().size()));
        }
        Capture out;
        InfoOptions options;
        options.source = path_.string();
        options.path = path;
        options.format = format;
        const int code = RunInfo(options, out.File());
        text = out.Text();
        return code;
    }

    std::filesystem::path path_;
};

// A live file in two pieces (clusters 20-21, then 30) with known times and attributes.
FatImage DataBinVolume()
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    test::EntryBytes entry = EncodeShortEntry({.name = "DATA    BIN", .attributes = 0x27, .cluster = 20, .size = 1100,
                                         .writeDate = FatDate(2022, 5, 6), .writeTime = FatTime(7, 8, 10),
                                         .creationDate = FatDate(2022, 1, 2), .creationTime = FatTime(3, 4, 6),
                                         .accessDate = FatDate(2022, 5, 7)});
    entry[13] = std::byte{42};
    image.Root().AddRaw(entry);
    image.Chain({20, 21, 30});
    return image;
}

} // namespace

TEST_F(InfoCommand, TextGivesEachPropertyOnItsLineAndTheClustersAsATable)
{
    const TimeZone zone("UTC");
    std::string text;
    ASSERT_EQ(Info(DataBinVolume(), "DATA.BIN", InfoFormat::Text, text), 0);
    EXPECT_EQ(text, "path: DATA.BIN\n"
                    "id: 20\n"
                    "type: file\n"
                    "deleted: no\n"
                    "size: 1100\n"
                    "parent: . (id 3)\n"
                    "allocated: 1536\n"
                    "created: 2022-01-02T03:04:06.42+00:00\n"
                    "modified: 2022-05-06T07:08:10+00:00\n"
                    "accessed: 2022-05-07\n"
                    "attributes: read-only, hidden, system, archive (0x27)\n"
                    "short name: DATA.BIN\n"
                    "clusters: 2 runs\n"
                    "  index        cluster      length\n"
                    "  0            20           2\n"
                    "  2            30           1\n");
}

TEST_F(InfoCommand, JsonNamesEveryPropertyAndAnUnreadableScanExitsThree)
{
    const TimeZone zone("UTC");
    const struct {
        const char* what;
        bool truncate;
        int code;
    } cases[] = {{"whole image", false, 0}, {"image cut after the file's clusters", true, 3}};
    for (const auto& c : cases) {
        FatImage image = DataBinVolume();
        if (c.truncate)
            image.Truncate(image.ClusterOffset(40));
        std::string text;
        EXPECT_EQ(Info(image, "DATA.BIN", InfoFormat::Json, text), c.code) << c.what;
        EXPECT_EQ(text, "{\"path\":\"DATA.BIN\",\"id\":20,\"folder\":false,\"deleted\":false,\"size\":1100,"
                        "\"file_system\":\"FAT\",\"parent\":\".\",\"parent_id\":3,\"allocated\":1536,"
                        "\"created\":\"2022-01-02T03:04:06.42+00:00\",\"modified\":\"2022-05-06T07:08:10+00:00\","
                        "\"accessed\":\"2022-05-07\",\"attribute_flags\":39,"
                        "\"attributes\":[\"read-only\",\"hidden\",\"system\",\"archive\"],\"names\":[],"
                        "\"short_name\":\"DATA.BIN\",\"runs\":[{\"vcn\":0,\"lcn\":20,\"length\":2},"
                        "{\"vcn\":2,\"lcn\":30,\"length\":1}],\"runs_assumed\":false,\"condition\":\"\","
                        "\"reason\":\"\",\"reason_details\":\"\",\"owner\":null,\"owner_note\":\"\"}\n")
            << c.what;
    }
}

TEST_F(InfoCommand, ADeletedFileWhoseClustersCannotBeReadIsNotJustGood)
{
    // GONE.BIN's clusters 50 and 51 are free, so it is Good; cut where cluster 51 begins, the
    // image lacks the 488 bytes of it there.
    const struct {
        const char* what;
        bool truncate;
        const char* condition;
        const char* json;
    } cases[] = {
        {"every cluster there", false, "condition: Good\n", "\"unreadable_bytes\":0}"},
        {"the second cluster past the image's end", true,
         "condition: Good; 488 of its bytes cannot be read (a recovery writes zeros there)\n",
         "\"unreadable_bytes\":488}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FatImage image = DataBinVolume();
        image.WriteCluster(50, std::vector<std::byte>(512, std::byte{'g'}));
        image.WriteCluster(51, std::vector<std::byte>(512, std::byte{'h'}));
        image.Root().Add({.name = "GONE    BIN", .attributes = kAttrArchive, .cluster = 50, .size = 1000, .deleted = true});
        if (c.truncate)
            image.Truncate(image.ClusterOffset(51));
        std::string text;
        Info(image, "?ONE.BIN", InfoFormat::Text, text);
        EXPECT_NE(text.find(c.condition), std::string::npos) << text;
        Info(image, "?ONE.BIN", InfoFormat::Json, text);
        EXPECT_NE(text.find(c.json), std::string::npos) << text;
    }
}
