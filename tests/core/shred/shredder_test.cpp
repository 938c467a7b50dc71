// Shredding files: five passes over the whole length under the working name, the names that
// are never overwritten, what is passed over or refused, and how a failure leaves the file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shred/shredder.h"

using namespace quendel;
namespace fs = std::filesystem;
using Outcome = ShredFileResult::Outcome;

namespace {

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Looks at the working file at the end of every pass and notes what the shredder said.
class WatchingSink : public ShredSink {
public:
    explicit WatchingSink(fs::path folder) : folder_(std::move(folder)) {}
    void FileBegins(std::size_t n, std::size_t count, const std::string& path) override
    {
        begun.push_back(std::to_string(n) + "/" + std::to_string(count) + " " + fs::path(path).filename().string());
    }
    void PassBegins(int, std::uint8_t value, std::uint64_t) override { values.push_back(value); }
    void PassDone(int pass, std::uint64_t bytes) override
    {
        written.push_back(bytes);
        if (stopAfterPass == pass)
            control->RequestStop();
        if (!checkContent)
            return;
        const std::string content = ReadFile(folder_ / kShredWorkName);
        const std::uint8_t expected = kShredPasses[static_cast<std::size_t>(pass - 1)];
        passesMatched += content.size() == bytes &&
                                 std::all_of(content.begin(), content.end(),
                                             [&](char c) { return static_cast<std::uint8_t>(c) == expected; })
                             ? 1
                             : 0;
    }

    std::vector<std::string> begun;
    std::vector<std::uint8_t> values;
    std::vector<std::uint64_t> written;
    int passesMatched = 0;
    int stopAfterPass = 0;
    bool checkContent = true;
    WorkerControl* control = nullptr;

private:
    fs::path folder_;
};

class Shredder : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("quendel-shred-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            Shell("umount " + it->string());
        fs::remove_all(dir_);
    }
    bool Mount(const std::string& options, const std::string& what, const fs::path& where)
    {
        fs::create_directories(where);
        if (!Shell("mount " + options + " " + what + " " + where.string()))
            return false;
        mounts_.push_back(where);
        return true;
    }

    fs::path dir_;
    std::vector<fs::path> mounts_;
};

} // namespace

TEST_F(Shredder, EveryPassCoversTheWholeLengthAndTheFileGoes)
{
    for (const std::size_t size : {std::size_t{3000}, std::size_t{500}, std::size_t{0}}) {
        SCOPED_TRACE(size);
        const fs::path file = dir_ / "report.doc";
        WriteFile(file, Pattern(size));
        WatchingSink sink(dir_);
        WorkerControl control;
        const ShredReport report = ShredFiles({file.string()}, control, &sink);

        ASSERT_EQ(report.files.size(), 1u);
        EXPECT_EQ(report.files[0].outcome, Outcome::Shredded) << report.files[0].message;
        EXPECT_EQ(report.files[0].deletedAs, kShredLastName);
        EXPECT_EQ(sink.values, std::vector<std::uint8_t>(kShredPasses.begin(), kShredPasses.end()));
        EXPECT_EQ(sink.written, std::vector<std::uint64_t>(5, size));
        EXPECT_EQ(sink.passesMatched, 5); // the last pass leaves every byte 0x0F
        EXPECT_TRUE(Names(dir_).empty());
        EXPECT_FALSE(report.stopped);
    }
}

TEST_F(Shredder, FilesInTheOrderGivenFoldersAndLinksPassedOver)
{
    WriteFile(dir_ / "lower.txt", Pattern(100));
    WriteFile(dir_ / "upper.txt", Pattern(200));
    fs::create_directory(dir_ / "folder");
    WriteFile(dir_ / "folder" / "inside.txt", Pattern(50));
    const fs::path target = dir_ / "target.txt";
    WriteFile(target, Pattern(300));
    fs::create_symlink(target, dir_ / "link");

    WatchingSink sink(dir_);
    WorkerControl control;
    const ShredReport report = ShredFiles(
        {(dir_ / "lower.txt").string(), (dir_ / "folder").string(), (dir_ / "link").string(),
         (dir_ / "upper.txt").string()},
        control, &sink);

    EXPECT_EQ(sink.begun, (std::vector<std::string>{"1/2 lower.txt", "2/2 upper.txt"}));
    ASSERT_EQ(report.files.size(), 4u);
    EXPECT_EQ(report.files[1].outcome, Outcome::Passed);
    EXPECT_EQ(report.files[2].outcome, Outcome::Passed);
    EXPECT_EQ(report.Count(Outcome::Shredded), 2u);
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"folder", "link", "target.txt"}));
    EXPECT_EQ(ReadFile(dir_ / "folder" / "inside.txt"), Pattern(50));
    EXPECT_EQ(ReadFile(target), Pattern(300));
    EXPECT_EQ(ShreddableFiles({(dir_ / "folder").string(), (dir_ / "link").string(), target.string()}),
              std::vector<std::string>{target.string()});
}

TEST_F(Shredder, AFileThatBecomesALinkOrAFolderBeforeItsTurnIsNamedWhenPassedOver)
{
    // Each file is looked at again when its turn comes; by then a.txt is a link, b.txt a folder.
    struct Swapping final : ShredSink {
        void FileBegins(std::size_t, std::size_t, const std::string& path) override
        {
            if (path.ends_with("a.txt")) {
                fs::remove(path);
                fs::create_symlink("c.txt", path);
            } else if (path.ends_with("b.txt")) {
                fs::remove(path);
                fs::create_directory(path);
            }
        }
    } sink;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        WriteFile(dir_ / name, Pattern(10));
    const std::string a = (dir_ / "a.txt").string();
    const std::string b = (dir_ / "b.txt").string();
    WorkerControl control;
    const ShredReport report = ShredFiles({a, b, (dir_ / "c.txt").string()}, control, &sink);

    EXPECT_EQ(report.files[0].outcome, Outcome::Passed);
    EXPECT_EQ(report.files[1].outcome, Outcome::Passed);
    EXPECT_EQ(report.files[2].outcome, Outcome::Shredded);
    EXPECT_EQ(ShredSummary(report), "Shredded: 1 file.\nPassed over: " + a + ": it became a symbolic link after it was "
                                    "chosen\nPassed over: " + b + ": it became a folder after it was chosen");
}

TEST_F(Shredder, AnExistingWorkNameRefusesTheFileAndEndsTheRun)
{
    WriteFile(dir_ / kShredWorkName, "someone else's");
    WriteFile(dir_ / "a.txt", Pattern(10));
    WriteFile(dir_ / "b.txt", Pattern(20));
    WorkerControl control;
    const std::string a = (dir_ / "a.txt").string();
    const ShredReport report = ShredFiles({a, (dir_ / "b.txt").string()}, control);

    EXPECT_EQ(report.files[0].outcome, Outcome::Refused);
    EXPECT_EQ(report.files[0].message.rfind("Can't rename " + a, 0), 0u) << report.files[0].message;
    EXPECT_EQ(report.files[1].outcome, Outcome::NotReached);
    EXPECT_EQ(ReadFile(dir_ / kShredWorkName), "someone else's");
    EXPECT_EQ(ReadFile(dir_ / "a.txt"), Pattern(10));
    EXPECT_EQ(ReadFile(dir_ / "b.txt"), Pattern(20));
    const std::string summary = ShredSummary(report);
    EXPECT_NE(summary.find("Refused: Can't rename " + a), std::string::npos) << summary;
    EXPECT_NE(summary.find("Not touched: 1 file:\n  " + (dir_ / "b.txt").string()), std::string::npos) << summary;
}

TEST_F(Shredder, AnExistingLastNameIsKeptAndTheFileGoesUnderTheWorkName)
{
    WriteFile(dir_ / kShredLastName, "keep me");
    WriteFile(dir_ / "a.txt", Pattern(4000));
    WorkerControl control;
    const ShredReport report = ShredFiles({(dir_ / "a.txt").string()}, control);

    EXPECT_EQ(report.files[0].outcome, Outcome::Shredded) << report.files[0].message;
    EXPECT_EQ(report.files[0].deletedAs, kShredWorkName);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{kShredLastName});
    EXPECT_EQ(ReadFile(dir_ / kShredLastName), "keep me");
}

TEST_F(Shredder, AFileWithAnotherHardLinkIsRefused)
{
    WriteFile(dir_ / "a.txt", Pattern(10));
    fs::create_hard_link(dir_ / "a.txt", dir_ / "b.txt");
    WorkerControl control;
    const ShredReport report = ShredFiles({(dir_ / "a.txt").string()}, control);

    EXPECT_EQ(report.files[0].outcome, Outcome::Refused);
    EXPECT_NE(report.files[0].message.find("also the data of another name"), std::string::npos)
        << report.files[0].message;
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(ReadFile(dir_ / "b.txt"), Pattern(10));
}

// Past 4 GiB, on memory where the file system allows it: the first pass writes every byte of
// a sparse file (its holes are filled), then a stop leaves it under the working name.
TEST_F(Shredder, LengthsPast4GiBAreCoveredWholeAndAStopLeavesTheWorkFile)
{
    const fs::path folder = fs::exists("/dev/shm") ? fs::path("/dev/shm") / dir_.filename() : dir_ / "big";
    fs::create_directories(folder);
    struct Cleanup {
        fs::path folder;
        ~Cleanup() { fs::remove_all(folder); }
    } cleanup{folder};
    const std::uint64_t length = (std::uint64_t{4} << 30) + 1000;
    {
        const int fd = ::open((folder / "big.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
        ::close(fd);
    }
    WriteFile(folder / "next.txt", Pattern(10));

    WorkerControl control;
    WatchingSink sink(folder);
    sink.control = &control;
    sink.stopAfterPass = 1;
    sink.checkContent = false; // reading 4 GiB back is not what this checks
    const ShredReport report =
        ShredFiles({(folder / "big.bin").string(), (folder / "next.txt").string()}, control, &sink);

    ASSERT_EQ(sink.written.size(), 1u);
    EXPECT_EQ(sink.written[0], length);
    EXPECT_EQ(report.files[0].length, length);
    EXPECT_EQ(report.files[0].outcome, Outcome::LeftAsWork);
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.files[1].outcome, Outcome::NotReached);
    struct stat info {};
    ASSERT_EQ(::stat((folder / kShredWorkName).c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), length);
    EXPECT_GE(static_cast<std::uint64_t>(info.st_blocks) * 512, length);
    EXPECT_EQ(ReadFile(folder / "next.txt"), Pattern(10));
    EXPECT_NE(ShredSummary(report).find("Left as \"$temp.tmp\""), std::string::npos);
}

// A file without write permission is renamed, cannot be opened for writing, and stays as
// "$temp.tmp" with its content. Root may write anything, so as root the run goes to an
// unprivileged child.
TEST_F(Shredder, AReadOnlyFileIsLeftAsTheWorkFile)
{
    WriteFile(dir_ / "a.txt", Pattern(64));
    fs::permissions(dir_ / "a.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir_, fs::perms::all);
    auto run = [&] {
        WorkerControl control;
        const ShredReport report = ShredFiles({(dir_ / "a.txt").string()}, control);
        const ShredFileResult& file = report.files[0];
        return file.outcome == Outcome::LeftAsWork &&
               file.message.find((dir_ / "a.txt").string() + ": Permission denied") == 0;
    };
    bool ok = false;
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
            ::_exit(dropped && run() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
        ok = run();
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{kShredWorkName});
    EXPECT_EQ(ReadFile(dir_ / kShredWorkName), Pattern(64));
}

// A sparse file on a small ext2 volume: overwriting needs room it does not have.
TEST_F(Shredder, AFullFileSystemMidPassLeavesTheWorkFileAndNamesTheError)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const fs::path volume = dir_ / "small.ext2";
    if (!Shell("mke2fs -q -F -t ext2 " + volume.string() + " 1024") || !Mount("-o loop", volume.string(), dir_ / "mnt"))
        GTEST_SKIP() << "mke2fs or a loop mount is not available here";
    const fs::path mnt = dir_ / "mnt";
    {
        const int fd = ::open((mnt / "sparse.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 8 << 20), 0);
        ::close(fd);
    }
    WriteFile(mnt / "other.txt", Pattern(10));
    WorkerControl control;
    const std::string sparse = (mnt / "sparse.bin").string();
    const ShredReport report = ShredFiles({sparse, (mnt / "other.txt").string()}, control);

    EXPECT_EQ(report.files[0].outcome, Outcome::LeftAsWork);
    EXPECT_EQ(report.files[0].message.rfind(sparse + ": pass 1: No space left on device", 0), 0u)
        << report.files[0].message;
    EXPECT_EQ(report.files[1].outcome, Outcome::NotReached);
    EXPECT_TRUE(fs::exists(mnt / kShredWorkName));
    EXPECT_EQ(ReadFile(mnt / "other.txt"), Pattern(10));
}

// A file on a disk that says it is not rotational (flash) draws the warning; the same disk
// said to be rotational, or memory without a disk behind it, does not.
TEST_F(Shredder, FlashStorageDrawsTheSurvivingCopiesWarning)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const fs::path volume = dir_ / "disk.ext2";
    if (!Shell("mke2fs -q -F -t ext2 " + volume.string() + " 1024") || !Mount("-o loop", volume.string(), dir_ / "mnt"))
        GTEST_SKIP() << "mke2fs or a loop mount is not available here";
    const std::string file = (dir_ / "mnt" / "a.txt").string();
    WriteFile(file, "a");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    const fs::path rotational = "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                                std::to_string(minor(info.st_dev)) + "/queue/rotational";
    const std::string before = ReadFile(rotational);
    auto say = [&](const char* value) { return static_cast<bool>(std::ofstream(rotational) << value << std::flush); };
    if (!say("0"))
        GTEST_SKIP() << "the loop device's queue cannot be set here";
    const bool flash = ReadFile(rotational).rfind('0', 0) == 0;
    const std::string onFlash = SurvivingCopiesWarning({file});
    say("1");
    const bool spinning = ReadFile(rotational).rfind('1', 0) == 0;
    const std::string onDisk = SurvivingCopiesWarning({file});
    say(before.substr(0, 1).c_str());
    if (!flash || !spinning)
        GTEST_SKIP() << "the loop device keeps its own idea of rotation";

    EXPECT_EQ(onFlash.rfind("Warning: " + file + " lies on flash storage", 0), 0u) << onFlash;
    EXPECT_EQ(onDisk, "");
    if (fs::exists("/dev/shm")) {
        EXPECT_EQ(SurvivingCopiesWarning({"/dev/shm"}), "");
    }
}
