#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "recover/output_folder.h"

using namespace quendel;
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/quendel-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string Read(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(SafeComponent, KeepsNamesInsideTheirFolder)
{
    EXPECT_EQ(SafeComponent("report.doc"), "report.doc");
    EXPECT_EQ(SafeComponent("../etc/passwd"), ".._etc_passwd");
    EXPECT_EQ(SafeComponent(".."), "_..");
    EXPECT_EQ(SafeComponent("."), "_.");
    EXPECT_EQ(SafeComponent(""), "_");
    EXPECT_EQ(SafeComponent(std::string("a\0b", 3)), "a_b");
}

TEST(OutputFolder, NeverReplacesAnExistingFile)
{
    TempDir dir;
    std::ofstream(dir.path() / "report.doc") << "mine";
    std::string error;
    auto folder = OutputFolder::Open(dir.path(), OutputOwner{}, error);
    ASSERT_TRUE(folder) << error;
    std::string used;
    bool renamed = false;
    for (const char* expected : {"report (2).doc", "report (3).doc"}) {
        const int fd = folder->CreateFile("report.doc", used, renamed, error);
        ASSERT_GE(fd, 0) << error;
        ::close(fd);
        EXPECT_EQ(used, expected);
        EXPECT_TRUE(renamed);
    }
    EXPECT_EQ(Read(dir.path() / "report.doc"), "mine");
    const int fd = folder->CreateFile("noext", used, renamed, error);
    ::close(fd);
    EXPECT_EQ(used, "noext");
    EXPECT_FALSE(renamed);
}

TEST(OutputFolder, DoesNotFollowPlantedSymbolicLinks)
{
    TempDir dir;
    TempDir elsewhere;
    fs::create_directory(dir.path() / "out");
    std::ofstream(elsewhere.path() / "victim") << "keep";
    fs::create_symlink(elsewhere.path() / "victim", dir.path() / "out" / "file.txt");
    fs::create_directory_symlink(elsewhere.path(), dir.path() / "out" / "sub");

    std::string error;
    auto folder = OutputFolder::Open(dir.path() / "out", OutputOwner{}, error);
    ASSERT_TRUE(folder) << error;
    std::string used;
    bool renamed = false;
    const int fd = folder->CreateFile("file.txt", used, renamed, error);
    ASSERT_GE(fd, 0) << error;
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(used, "file (2).txt");
    EXPECT_EQ(Read(elsewhere.path() / "victim"), "keep");

    // A link planted at a folder's name is refused, not entered.
    EXPECT_EQ(folder->Subfolder("sub", error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(fs::directory_iterator(elsewhere.path())->path().filename(), "victim");
}

TEST(OutputFolder, HostileNamesStayInside)
{
    TempDir dir;
    fs::create_directory(dir.path() / "out");
    std::string error;
    auto folder = OutputFolder::Open(dir.path() / "out", OutputOwner{}, error);
    ASSERT_TRUE(folder);
    auto sub = folder->Subfolder("..", error);
    ASSERT_TRUE(sub) << error;
    std::string used;
    bool renamed = false;
    const int fd = sub->CreateFile("../../escape", used, renamed, error);
    ASSERT_GE(fd, 0) << error;
    ::close(fd);
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "_.." / ".._.._escape"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}
