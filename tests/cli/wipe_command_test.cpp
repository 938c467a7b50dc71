// quendel-cli wipe-free: the question before the disk is filled, its answer, and the summary.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "cli/support.h"
#include "cli/wipe_command.h"

using namespace quendel;
using namespace quendel::cli;

namespace {

class WipeCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("quendel-wipe-cli-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        if (mounted_)
            std::system(("umount " + dir_.string() + " >/dev/null 2>&1").c_str());
        std::filesystem::remove_all(dir_);
    }

    int Wipe(const std::string& answer, std::string& messages, bool yes = false)
    {
        WipeOptions options;
        options.mountPoint = dir_.string();
        options.passes = 1;
        options.yes = yes;
        std::string input = answer;
        std::FILE* answers = fmemopen(input.data(), input.size() + 1, "r");
        test::Capture err;
        const int code = RunWipeFree(options, err.File(), answers);
        std::fclose(answers);
        messages = err.Text();
        return code;
    }

    std::filesystem::path dir_;
    bool mounted_ = false;
};

} // namespace

TEST_F(WipeCommand, AnythingButYesWipesNothing)
{
    for (const std::string answer : {"n\n", "", "\n", "no\n"}) {
        std::string messages;
        EXPECT_EQ(Wipe(answer, messages), 1) << answer;
        EXPECT_NE(messages.find(WipeWarning(dir_.string()) + " Continue? [y/N] "), std::string::npos) << messages;
        EXPECT_NE(messages.find("Nothing was wiped."), std::string::npos) << messages;
        EXPECT_TRUE(std::filesystem::is_empty(dir_));
    }
}

TEST_F(WipeCommand, YesWipesAndReports)
{
    if (::geteuid() != 0 ||
        std::system(("mount -t tmpfs -o size=512k quendel-test " + dir_.string() + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    mounted_ = true;
    for (const bool yes : {false, true}) {
        std::string messages;
        EXPECT_EQ(Wipe(yes ? "" : "y\n", messages, yes), 0) << messages;
        EXPECT_NE(messages.find("Free space cleaned on " + dir_.string() + ": 1 pass, "), std::string::npos)
            << messages;
        EXPECT_EQ(messages.find("Continue?") == std::string::npos, yes) << messages;
        EXPECT_TRUE(std::filesystem::is_empty(dir_));
    }
}

TEST_F(WipeCommand, RefusesWhatIsNoFolder)
{
    std::ofstream(dir_ / "file") << "x";
    WipeOptions options;
    options.mountPoint = (dir_ / "file").string();
    options.yes = true;
    test::Capture err;
    EXPECT_EQ(RunWipeFree(options, err.File()), 1);
    EXPECT_EQ(std::filesystem::file_size(dir_ / "file"), 1u);
}
