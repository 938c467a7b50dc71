// quendel-cli shred: asking first, the summary and exit codes, and a stop by a signal that
// leaves the file being overwritten as "$temp.tmp".

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "cli/shred_command.h"
#include "cli/support.h"

using namespace quendel;
using namespace quendel::cli;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class ShredCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("quendel-shred-cli-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder");
        std::ofstream(dir_ / "a.txt") << "alpha";
        std::ofstream(dir_ / "b.txt") << "bravo";
    }
    void TearDown() override { fs::remove_all(dir_); }

    int Shred(std::vector<std::string> files, bool yes, std::string& messages)
    {
        ShredOptions options;
        options.files = std::move(files);
        options.yes = yes;
        test::Capture err;
        std::FILE* answers = std::tmpfile(); // not a terminal
        const int code = RunShred(options, answers, err.File());
        std::fclose(answers);
        messages = err.Text();
        return code;
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

} // namespace

TEST_F(ShredCommand, WithoutATerminalItAsksForYes)
{
    std::string messages;
    EXPECT_EQ(Shred({Path("a.txt")}, false, messages), 1);
    EXPECT_NE(messages.find("give --yes"), std::string::npos) << messages;
    EXPECT_EQ(ReadFile(dir_ / "a.txt"), "alpha");
}

TEST_F(ShredCommand, ShredsTheFilesAndPassesOverFolders)
{
    std::string messages;
    EXPECT_EQ(Shred({Path("a.txt"), Path("folder"), Path("b.txt")}, true, messages), 0) << messages;
    EXPECT_NE(messages.find("Passing over " + Path("folder") + ": a folder"), std::string::npos) << messages;
    EXPECT_NE(messages.find("Shredded: 2 files."), std::string::npos) << messages;
    EXPECT_FALSE(fs::exists(dir_ / "a.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "b.txt"));
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

TEST_F(ShredCommand, ARefusalEndsTheRunWithCodeOne)
{
    std::ofstream(dir_ / "folder" / "$temp.tmp") << "kept";
    std::ofstream(dir_ / "folder" / "c.txt") << "charlie";
    std::string messages;
    EXPECT_EQ(Shred({Path("a.txt"), Path("folder/c.txt"), Path("b.txt")}, true, messages), 1);
    EXPECT_NE(messages.find("Refused: Can't rename " + Path("folder/c.txt")), std::string::npos) << messages;
    EXPECT_NE(messages.find("Not touched: 1 file:\n  " + Path("b.txt")), std::string::npos) << messages;
    EXPECT_FALSE(fs::exists(dir_ / "a.txt"));
    EXPECT_EQ(ReadFile(dir_ / "folder" / "c.txt"), "charlie");
    EXPECT_EQ(ReadFile(dir_ / "b.txt"), "bravo");

    EXPECT_EQ(Shred({Path("missing.txt")}, true, messages), 1);
    EXPECT_NE(messages.find("missing.txt: No such file or directory"), std::string::npos) << messages;
}

// The program itself, stopped by SIGTERM once it is overwriting a large sparse file.
TEST_F(ShredCommand, SigtermStopsAndLeavesTheWorkFile)
{
    const fs::path folder = fs::exists("/dev/shm") ? fs::path("/dev/shm") / dir_.filename() : dir_ / "big";
    fs::create_directories(folder);
    struct Cleanup {
        fs::path folder;
        ~Cleanup() { fs::remove_all(folder); }
    } cleanup{folder};
    {
        const int fd = ::open((folder / "big.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
        ::close(fd);
    }
    const fs::path log = dir_ / "messages.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = ::open(log.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ::dup2(out, STDERR_FILENO);
        ::execl(QUENDEL_CLI, QUENDEL_CLI, "shred", "--yes", (folder / "big.bin").c_str(), Path("a.txt").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Once the file has its working name, the overwrite is under way.
    while (!fs::exists(folder / "$temp.tmp") && ::waitpid(child, nullptr, WNOHANG) == 0)
        std::this_thread::yield();
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 143);
    EXPECT_TRUE(fs::exists(folder / "$temp.tmp"));
    EXPECT_EQ(ReadFile(dir_ / "a.txt"), "alpha");
    const std::string messages = ReadFile(log);
    EXPECT_NE(messages.find("Left as \"$temp.tmp\": " + (folder / "big.bin").string() + ": stopped"),
              std::string::npos)
        << messages;
}
