// Wiping free space: deleted bytes on a real file system are overwritten, the fill is gone
// afterwards, and a stop or a failure leaves nothing behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/statvfs.h>
#include <unistd.h>

#include "shred/free_space_wiper.h"

using namespace quendel;

namespace {

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string RandomText(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool AnyWipeFolder(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".quendel-wipe"))
            return true;
    return false;
}

std::uint64_t FreeBlocks(const std::filesystem::path& folder)
{
    struct statvfs info {};
    ::statvfs(folder.c_str(), &info);
    return info.f_bfree;
}

// An ext2 volume in an image file, loop-mounted (root only).
class FreeSpaceWiperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("quendel-wipe-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_ / "mnt");
        image_ = dir_ / "volume.img";
        mnt_ = dir_ / "mnt";
    }
    void TearDown() override
    {
        if (mounted_)
            Shell("umount " + mnt_.string());
        std::filesystem::remove_all(dir_);
    }

    bool MakeVolume(const std::string& mountOptions = "loop")
    {
        if (::geteuid() != 0)
            return false;
        if (!Shell("mke2fs -q -F -t ext2 -b 1024 " + image_.string() + " 3072"))
            return false;
        mounted_ = Shell("mount -o " + mountOptions + " " + image_.string() + " " + mnt_.string());
        return mounted_;
    }
    void Unmount()
    {
        Shell("umount " + mnt_.string());
        mounted_ = false;
    }

    std::filesystem::path dir_;
    std::filesystem::path image_;
    std::filesystem::path mnt_;
    bool mounted_ = false;
};

} // namespace

TEST(WipePassBytes, FivePassesThenTheTableAgain)
{
    const std::uint8_t expected[] = {0x00, 0xFF, 0x00, 0xF0, 0x0F, 0x00, 0xFF};
    for (int pass = 0; pass < 7; ++pass)
        EXPECT_EQ(WipePassByte(pass), expected[pass]) << "pass " << pass;
}

TEST_F(FreeSpaceWiperTest, DeletedBytesAreOverwrittenAndTheFillRemoved)
{
    if (!MakeVolume())
        GTEST_SKIP() << "needs root, mke2fs and a loop mount";
    const std::string deleted = RandomText(300000, 1);
    const std::string kept = RandomText(20000, 2);
    std::ofstream(mnt_ / "gone.bin", std::ios::binary) << deleted;
    std::ofstream(mnt_ / "kept.bin", std::ios::binary) << kept;
    ::sync(); // on the disk before it is deleted
    ASSERT_EQ(ReadFile(mnt_ / "gone.bin"), deleted);
    ASSERT_NE(ReadFile(image_).find(deleted.substr(100000, 4096)), std::string::npos) << "not even before removal";
    std::filesystem::remove(mnt_ / "gone.bin");
    Unmount();
    // The deleted bytes are still in the image before the wipe; a 4 KiB piece stands for them.
    const std::string piece = deleted.substr(100000, 4096);
    ASSERT_NE(ReadFile(image_).find(piece), std::string::npos);
    ASSERT_TRUE(Shell("mount -o loop " + image_.string() + " " + mnt_.string()));
    mounted_ = true;
    const std::uint64_t freeBefore = FreeBlocks(mnt_);

    WorkerControl control;
    FreeSpaceWiper wiper(mnt_, 2);
    wiper.SetBlockSize(64 << 10);
    std::vector<int> passesSeen;
    const WipeReport report = wiper.Run(control, [&](const WipeProgress& progress) {
        if (passesSeen.empty() || passesSeen.back() != progress.pass)
            passesSeen.push_back(progress.pass);
        EXPECT_EQ(progress.passes, 2);
    });

    EXPECT_EQ(report.outcome, WipeReport::Outcome::Complete) << report.error;
    EXPECT_EQ(report.passesDone, 2);
    EXPECT_EQ(passesSeen, (std::vector<int>{1, 2}));
    EXPECT_EQ(control.Progress(), 100);
    // As root even the reserved blocks are written: each pass writes at least the free space
    // the user saw less what the file system's own records of the fill take.
    EXPECT_GE(report.lastPassBytes, (freeBefore - 200) * 1024);
    EXPECT_FALSE(AnyWipeFolder(mnt_));
    EXPECT_EQ(FreeBlocks(mnt_), freeBefore);
    EXPECT_EQ(ReadFile(mnt_ / "kept.bin"), kept);
    Unmount();
    EXPECT_EQ(ReadFile(image_).find(piece), std::string::npos) << "the deleted bytes survived the wipe";
}

TEST_F(FreeSpaceWiperTest, ProgressNeverClaimsMoreThanTheWhole)
{
    if (!MakeVolume())
        GTEST_SKIP() << "needs root, mke2fs and a loop mount";
    // As root the fill takes the blocks held back for the superuser too, and a file removed
    // while the pass runs frees more room: the whole of the pass follows both.
    {
        std::ofstream extra(mnt_ / "extra.bin", std::ios::binary);
        extra << RandomText(200 << 10, 3);
    }
    ::sync();
    WorkerControl control;
    FreeSpaceWiper wiper(mnt_, 1);
    wiper.SetBlockSize(16 << 10);
    std::vector<WipeProgress> seen;
    const WipeReport report = wiper.Run(control, [&](const WipeProgress& progress) {
        if (seen.empty())
            std::filesystem::remove(mnt_ / "extra.bin");
        seen.push_back(progress);
    });
    ASSERT_EQ(report.outcome, WipeReport::Outcome::Complete) << report.error;
    ASSERT_FALSE(seen.empty());
    for (const WipeProgress& progress : seen)
        ASSERT_LE(progress.written, progress.total) << "at " << progress.written << " bytes";
    EXPECT_EQ(WipePercent(seen.back()), 100);
    EXPECT_EQ(seen.back().written, report.lastPassBytes);
    EXPECT_GE(seen.back().total, seen.front().total + (150 << 10)); // less the fill's own block lists
}

TEST_F(FreeSpaceWiperTest, AStopRemovesTheFillAtOnce)
{
    if (!MakeVolume())
        GTEST_SKIP() << "needs root, mke2fs and a loop mount";
    const std::uint64_t freeBefore = FreeBlocks(mnt_);
    WorkerControl control;
    FreeSpaceWiper wiper(mnt_ / "", 5);
    wiper.SetBlockSize(16 << 10);
    int calls = 0;
    const WipeReport report = wiper.Run(control, [&](const WipeProgress& progress) {
        ++calls;
        if (progress.written >= (256 << 10))
            control.RequestStop();
    });
    EXPECT_EQ(report.outcome, WipeReport::Outcome::Stopped);
    EXPECT_EQ(report.passesDone, 0);
    EXPECT_LT(report.bytesWiped, 1u << 20);
    EXPECT_FALSE(AnyWipeFolder(mnt_));
    EXPECT_EQ(FreeBlocks(mnt_), freeBefore);
}

TEST_F(FreeSpaceWiperTest, FailsOnWhatCannotBeWipedAndMakesNothing)
{
    WorkerControl control;
    std::ofstream(dir_ / "plain.txt") << "not a folder";
    const WipeReport notFolder = FreeSpaceWiper(dir_ / "plain.txt", 1).Run(control);
    EXPECT_EQ(notFolder.outcome, WipeReport::Outcome::Failed);
    EXPECT_NE(notFolder.error.find("not a folder"), std::string::npos) << notFolder.error;
    const WipeReport missing = FreeSpaceWiper(dir_ / "missing", 1).Run(control);
    EXPECT_EQ(missing.outcome, WipeReport::Outcome::Failed);
    EXPECT_FALSE(missing.error.empty());
    const WipeReport noPasses = FreeSpaceWiper(dir_, 0).Run(control);
    EXPECT_EQ(noPasses.outcome, WipeReport::Outcome::Failed);
    EXPECT_FALSE(AnyWipeFolder(dir_));

    if (!MakeVolume("loop,ro"))
        GTEST_SKIP() << "needs root, mke2fs and a loop mount";
    const WipeReport readOnly = FreeSpaceWiper(mnt_, 1).Run(control);
    EXPECT_EQ(readOnly.outcome, WipeReport::Outcome::Failed);
    EXPECT_NE(readOnly.error.find("Cannot make a folder"), std::string::npos) << readOnly.error;
}
