// quendel-cli find-partitions on a disk image: the lines and records it prints, the range it
// searches, its exit codes; and scan --offset reading what it found.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "cli/find_partitions_command.h"
#include "cli/scan_command.h"
#include "cli/support.h"
#include "core/support/fat_image_builder.h"

using namespace quendel;
using namespace quendel::cli;
using test::FatGeometry;
using test::FatImage;
using test::FatKind;

namespace {

class FindPartitionsCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = std::filesystem::temp_directory_path() /
                ("quendel-find-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".img");
        // A sparse 64 MiB disk: a FAT16 volume at sector 63 holding one file, a FAT12 one at 40,000.
        FatImage fat16(FatGeometry::Small(FatKind::Fat16));
        fat16.Root().Add({.name = "FOUND   TXT", .attributes = test::kAttrArchive, .cluster = 20, .size = 10});
        FatImage fat12(FatGeometry::Small(FatKind::Fat12));
        std::ofstream file(path_, std::ios::binary);
        Place(file, fat16, 63);
        Place(file, fat12, 40000);
        std::filesystem::resize_file(path_, 64 << 20);
    }
    void TearDown() override { std::filesystem::remove(path_); }

    static void Place(std::ofstream& file, const FatImage& image, std::uint64_t sector)
    {
        file.seekp(static_cast<std::streamoff>(sector * 512));
        file.write(reinterpret_cast<const char*>(image.Bytes().data()),
                   static_cast<std::streamsize>(image.Bytes().size()));
    }

    int Find(FindPartitionsOptions options, std::string& listing, std::string& messages)
    {
        if (options.disk.empty())
            options.disk = path_.string();
        test::Capture out;
        test::Capture err;
        const int code = RunFindPartitions(options, out.File(), err.File());
        listing = out.Text();
        messages = err.Text();
        return code;
    }

    std::filesystem::path path_;
};

} // namespace

TEST_F(FindPartitionsCommand, PrintsEachFindInTextAndJsonLines)
{
    std::string listing, messages;
    EXPECT_EQ(Find({}, listing, messages), 0);
    EXPECT_EQ(listing, "            63             64 FAT16  FAT16 (31.50 kb - 63.50 kb) Size: 32.00 kb\n"
                       "         40000             64 FAT12  FAT12 (19.53 Mb - 19.56 Mb) Size: 32.00 kb\n");
    EXPECT_EQ(messages, "Search complete: 2 partitions found in sectors 0-131071 (131072 sectors examined)\n");

    FindPartitionsOptions options;
    options.format = PartitionFormat::Jsonl;
    EXPECT_EQ(Find(options, listing, messages), 0);
    EXPECT_EQ(listing, "{\"start_sector\":63,\"sectors\":64,\"offset\":32256,\"bytes\":32768,\"file_system\":\"FAT16\","
                       "\"caption\":\"FAT16 (31.50 kb - 63.50 kb) Size: 32.00 kb\",\"backup_of\":null}\n"
                       "{\"start_sector\":40000,\"sectors\":64,\"offset\":20480000,\"bytes\":32768,\"file_system\":"
                       "\"FAT12\",\"caption\":\"FAT12 (19.53 Mb - 19.56 Mb) Size: 32.00 kb\",\"backup_of\":null}\n");
}

TEST_F(FindPartitionsCommand, SearchesTheRangeInGigabytes)
{
    const struct {
        std::optional<double> from, to;
        const char* listing;
        const char* messages;
    } cases[] = {
        {0.01, std::nullopt, "         40000             64 FAT12  FAT12 (19.53 Mb - 19.56 Mb) Size: 32.00 kb\n",
         "Search complete: 1 partition found in sectors 20972-131071 (110100 sectors examined)\n"},
        {std::nullopt, 63.0 / 2097152, "            63             64 FAT16  FAT16 (31.50 kb - 63.50 kb) Size: 32.00 kb\n",
         "Search complete: 1 partition found in sectors 0-63 (64 sectors examined)\n"},
        {0.01, 0.005, "", "Search complete: 0 partitions found (0 sectors examined)\n"},
        {0.015, 1, "         40000             64 FAT12  FAT12 (19.53 Mb - 19.56 Mb) Size: 32.00 kb\n",
         "Search complete: 1 partition found in sectors 31457-131071 (99615 sectors examined); the disk ends before "
         "sector 2097152\n"},
    };
    for (const auto& c : cases) {
        FindPartitionsOptions options;
        options.from = c.from;
        options.to = c.to;
        std::string listing, messages;
        EXPECT_EQ(Find(options, listing, messages), 0);
        EXPECT_EQ(listing, c.listing);
        EXPECT_EQ(messages, c.messages);
    }
}

TEST_F(FindPartitionsCommand, ADiskThatCannotBeOpenedExitsOne)
{
    FindPartitionsOptions options;
    options.disk = path_.string() + ".missing";
    std::string listing, messages;
    EXPECT_EQ(Find(options, listing, messages), 1);
    EXPECT_EQ(listing, "");
    EXPECT_EQ(messages, "");
}

TEST_F(FindPartitionsCommand, ScanReadsAFindAtItsOffset)
{
    const struct {
        std::uint64_t offset;
        int code;
        bool listed;
    } cases[] = {{63 * 512, 0, true}, {0, 1, false}, {62 * 512, 1, false}};
    for (const auto& c : cases) {
        test::Capture out;
        test::Capture err;
        ScanOptions options;
        options.source = path_.string();
        options.offset = c.offset;
        EXPECT_EQ(RunScan(options, out.File(), err.File()), c.code) << c.offset;
        EXPECT_EQ(out.Text().find("FOUND.TXT") != std::string::npos, c.listed) << c.offset;
    }
}
