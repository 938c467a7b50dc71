// quendel-cli scan end to end on image files: the listing, the report's line, the exit code.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "cli/scan_command.h"
#include "cli/support.h"
#include "core/support/fat_image_builder.h"

using namespace quendel;
using namespace quendel::cli;
using test::FatGeometry;
using test::FatImage;
using test::FatKind;

namespace {

class ScanCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = std::filesystem::temp_directory_path() /
                ("quendel-scan-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".img");
    }
    void TearDown() override { std::filesystem::remove(path_); }

    int Scan(const FatImage& image, std::string& listing, std::string& messages)
    {
        {
            std::ofstream file(path_, std::ios::binary);
            file.write(reinterpret_cast<const char*>(image.Bytes().data()),
                       static_cast<std::streamsize>(image.Bytes().size()));
        }
        test::Capture out;
        test::Capture err;
        ScanOptions options;
        options.source = path_.string();
        const int code = RunScan(options, out.File(), err.File());
        listing = out.Text();
        messages = err.Text();
        return code;
    }

    std::filesystem::path path_;
};

test::ShortEntry File(const char* name, std::uint32_t cluster, std::uint32_t size, bool deleted = false)
{
    return {.name = name, .attributes = test::kAttrArchive, .cluster = cluster, .size = size, .deleted = deleted};
}

} // namespace

TEST_F(ScanCommand, ASoundVolumeExitsZeroWithItsReport)
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    image.Root().Add(File("KEEP    TXT", 20, 10)).Add(File("GONE    TXT", 21, 10, true));
    std::string listing, messages;
    EXPECT_EQ(Scan(image, listing, messages), 0);
    EXPECT_NE(listing.find("KEEP.TXT"), std::string::npos);
    EXPECT_EQ(messages, "Scan complete: 0 folders, 2 files, 1 deleted (1 Good, 0 Bad)\n");
}

TEST_F(ScanCommand, ATruncatedImageListsWhatItHoldsAndExitsThree)
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    image.Root().Add(File("KEEP    TXT", 20, 10));
    image.Truncate(image.ClusterOffset(20));
    std::string listing, messages;
    EXPECT_EQ(Scan(image, listing, messages), 3);
    EXPECT_NE(listing.find("KEEP.TXT"), std::string::npos);
    const std::string missing = std::to_string(64 * 512 - image.ClusterOffset(20));
    EXPECT_EQ(messages, "Scan complete: 0 folders, 1 file, 0 deleted; 1 unreadable range (" + missing +
                            " bytes, first at byte " + std::to_string(image.ClusterOffset(20)) +
                            ": beyond the end of the source)\n");
}

TEST_F(ScanCommand, ARootThatCannotBeReadExitsOneWithTheReason)
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    image.Root().Add(File("KEEP    TXT", 20, 10));
    image.Truncate(image.RootOffset());
    std::string listing, messages;
    EXPECT_EQ(Scan(image, listing, messages), 1);
    EXPECT_EQ(listing, "");
}
