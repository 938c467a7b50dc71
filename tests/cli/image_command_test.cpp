// quendel-cli image: the file it writes, the range it copies, the summary and exit codes, and
// an existing target left alone without --force.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#include "cli/image_command.h"
#include "cli/support.h"

using namespace quendel;
using namespace quendel::cli;

namespace {

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class ImageCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("quendel-image-cli-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        for (int i = 0; i < 3000; ++i)
            bytes_ += std::to_string(i * 7919 % 104729) + ",";
        std::ofstream(dir_ / "disk.img", std::ios::binary) << bytes_;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    int Image(const std::filesystem::path& target, std::string& messages, std::optional<std::uint64_t> offset = {},
              std::optional<std::uint64_t> length = {}, bool force = false)
    {
        ImageOptions options;
        options.target = target.string();
        options.offset = offset;
        options.length = length;
        options.force = force;
        options.source = (dir_ / "disk.img").string();
        test::Capture err;
        const int code = RunImage(options, err.File());
        messages = err.Text();
        return code;
    }

    std::filesystem::path dir_;
    std::string bytes_;
};

} // namespace

TEST_F(ImageCommand, WritesTheWholeSourceOrItsRange)
{
    const struct {
        std::optional<std::uint64_t> offset, length;
        std::size_t from, count;
    } cases[] = {
        {std::nullopt, std::nullopt, 0, std::string::npos},
        {512, 1024, 512, 1024},
        {1000, std::nullopt, 1000, std::string::npos},
        {std::nullopt, 700, 0, 700},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The name is written as given: no ".dsk" is added.
        const std::filesystem::path target = dir_ / ("copy" + std::to_string(n++) + ".img");
        std::string messages;
        EXPECT_EQ(Image(target, messages, c.offset, c.length), 0);
        const std::string expected = bytes_.substr(c.from, c.count);
        EXPECT_EQ(ReadFile(target), expected);
        EXPECT_NE(messages.find("(" + std::to_string(expected.size()) + " bytes) written to " + target.string() + "\n"),
                  std::string::npos)
            << messages;
    }
    std::string messages;
    EXPECT_EQ(Image(dir_ / "past-end.img", messages, 512, bytes_.size()), 1);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "past-end.img"));
}

TEST_F(ImageCommand, AnExistingTargetIsReplacedOnlyWithForce)
{
    const std::filesystem::path target = dir_ / "earlier.dsk";
    std::ofstream(target) << "earlier";
    std::string messages;
    EXPECT_EQ(Image(target, messages), 1);
    EXPECT_EQ(ReadFile(target), "earlier");
    EXPECT_EQ(Image(target, messages, {}, {}, true), 0);
    EXPECT_EQ(ReadFile(target), bytes_);
    // Nothing else in the folder: no temporary file, no map.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"disk.img", "earlier.dsk"}));
}
