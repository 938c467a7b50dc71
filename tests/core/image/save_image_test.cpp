// Saving a raw image: the bytes copied, the targets refused before anything is made, the
// unreadable sectors written as zeros and listed, and nothing left behind by a stop or a
// full disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <unistd.h>

#include "core/support/failing_source.h"
#include "core/support/shell_tools.h"
#include "image/save_image.h"

using namespace quendel;

namespace {

std::vector<std::byte> RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::byte> bytes(size);
    for (std::byte& b : bytes)
        b = static_cast<std::byte>(random() & 0xFF);
    return bytes;
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::byte>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::byte> ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    std::transform(chars.begin(), chars.end(), bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
    return bytes;
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The names in a folder, hidden ones included.
std::set<std::string> Names(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

ImageRequest MakeRequest(const std::string& source, const std::filesystem::path& target, bool replace = false)
{
    ImageRequest request;
    request.source = source;
    request.target = target;
    request.replace = replace;
    return request;
}

class SaveImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("quendel-image-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "out");
    }
    void TearDown() override
    {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            Shell("umount " + it->string());
        std::filesystem::remove_all(dir_);
    }

    // A folder with a file system of its own mounted on it (root only).
    bool Mount(const std::string& options, const std::string& what, const std::filesystem::path& where)
    {
        std::filesystem::create_directories(where);
        if (!Shell("mount " + options + " " + what + " " + where.string()))
            return false;
        mounts_.push_back(where);
        return true;
    }

    std::filesystem::path dir_;
    std::vector<std::filesystem::path> mounts_;
};

// A source that asks for a stop when it is read the given time.
class StoppingSource final : public SectorSource {
public:
    StoppingSource(std::shared_ptr<SectorSource> base, WorkerControl& control, int stopAt)
        : base_(std::move(base)), control_(control), stopAt_(stopAt)
    {
    }
    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override
    {
        if (++reads_ == stopAt_)
            control_.RequestStop();
        return base_->ReadAt(offset, buffer);
    }
    std::uint64_t Size() const override { return base_->Size(); }

private:
    std::shared_ptr<SectorSource> base_;
    WorkerControl& control_;
    int stopAt_;
    int reads_ = 0;
};

// A source that runs a step of the test when it is first read: something another program
// does while the copy is under way.
class MeddlingSource final : public SectorSource {
public:
    MeddlingSource(std::shared_ptr<SectorSource> base, std::function<void()> meddle)
        : base_(std::move(base)), meddle_(std::move(meddle))
    {
    }
    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override
    {
        if (meddle_)
            std::exchange(meddle_, nullptr)();
        return base_->ReadAt(offset, buffer);
    }
    std::uint64_t Size() const override { return base_->Size(); }

private:
    std::shared_ptr<SectorSource> base_;
    std::function<void()> meddle_;
};

} // namespace

TEST_F(SaveImage, CopiesExactlyTheBytesAsked)
{
    const std::size_t block = ImageSaver::kBlockSize;
    const struct {
        const char* label;
        std::size_t size;
        std::uint64_t offset;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {"a 1.44 MB diskette", 1474560, 0, std::nullopt},
        {"two blocks and a short one", 2 * block + 1000, 0, std::nullopt},
        {"an empty source", 0, 0, std::nullopt},
        {"a partition's range", 2 * block, 63 * 512, block + 20 * 512},
        {"from an odd offset to the end", block + 3000, 1001, std::nullopt},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<std::byte> bytes = RandomBytes(c.size, seed++);
        WriteFile(dir_ / "source.img", bytes);
        const std::filesystem::path target = dir_ / "out" / "copy.dsk";
        std::filesystem::remove(target);

        ImageRequest request = MakeRequest((dir_ / "source.img").string(), target);
        request.offset = c.offset;
        request.length = c.length;
        ImageFailure failure;
        auto saver = ImageSaver::Open(request, failure);
        ASSERT_TRUE(saver) << failure.message;
        WorkerControl control;
        const ImageReport report = saver->Run(control);

        const std::uint64_t length = c.length.value_or(c.size - c.offset);
        EXPECT_EQ(report.outcome, ImageReport::Outcome::Complete) << report.error;
        EXPECT_EQ(report.bytes, length);
        EXPECT_EQ(report.zeroFilled, 0u);
        const std::vector<std::byte> expected(bytes.begin() + static_cast<std::ptrdiff_t>(c.offset),
                                              bytes.begin() + static_cast<std::ptrdiff_t>(c.offset + length));
        EXPECT_TRUE(ReadFile(target) == expected);
        EXPECT_EQ(Names(dir_ / "out"), std::set<std::string>{"copy.dsk"}); // no temporary file, no map
        EXPECT_EQ(control.Progress(), 100);
    }
}

TEST_F(SaveImage, RefusesTargetsBeforeCreatingAnything)
{
    const std::filesystem::path source = dir_ / "source.img";
    WriteFile(source, RandomBytes(64 * 1024, 7));
    const std::vector<std::byte> earlier = RandomBytes(1000, 8);
    WriteFile(dir_ / "out" / "earlier.dsk", earlier);
    std::filesystem::create_hard_link(source, dir_ / "out" / "hard-link.img");
    std::filesystem::create_symlink(source, dir_ / "out" / "symbolic-link.img");
    std::filesystem::create_directory(dir_ / "out" / "folder.dsk");
    std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "out" / "dangling.dsk");

    const struct {
        const char* label;
        std::filesystem::path target;
        std::optional<std::uint64_t> length;
        const char* message;
        bool exists;
    } cases[] = {
        {"the source itself", source, std::nullopt, "cannot be written over its own source", false},
        {"a hard link to it", dir_ / "out" / "hard-link.img", std::nullopt, "cannot be written over its own source",
         false},
        {"a symbolic link to it", dir_ / "out" / "symbolic-link.img", std::nullopt,
         "cannot be written over its own source", false},
        {"an existing file", dir_ / "out" / "earlier.dsk", std::nullopt, "exists; it is not replaced", true},
        {"a symbolic link that leads nowhere", dir_ / "out" / "dangling.dsk", std::nullopt,
         "exists; it is not replaced", true},
        {"a folder", dir_ / "out" / "folder.dsk", std::nullopt, "Is a directory", false},
        {"a missing folder", dir_ / "out" / "missing" / "copy.dsk", std::nullopt, "No such file or directory", false},
        {"a range past the source's end", dir_ / "out" / "copy.dsk", 64 * 1024 + 1, "ends past the end", false},
    };
    const std::set<std::string> before = Names(dir_ / "out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ImageFailure failure;
        ImageRequest request = MakeRequest(source.string(), c.target);
        request.length = c.length;
        EXPECT_FALSE(ImageSaver::Open(request, failure));
        EXPECT_NE(failure.message.find(c.message), std::string::npos) << failure.message;
        EXPECT_EQ(failure.exists, c.exists);
        EXPECT_EQ(Names(dir_ / "out"), before);
    }
    EXPECT_TRUE(ReadFile(dir_ / "out" / "earlier.dsk") == earlier);

    // An existing file the user agreed to replace is replaced, and only once the copy is whole.
    ImageFailure failure;
    auto saver = ImageSaver::Open(MakeRequest(source.string(), dir_ / "out" / "earlier.dsk", true),
                                  failure);
    ASSERT_TRUE(saver) << failure.message;
    WorkerControl control;
    EXPECT_EQ(saver->Run(control).outcome, ImageReport::Outcome::Complete);
    EXPECT_TRUE(ReadFile(dir_ / "out" / "earlier.dsk") == ReadFile(source));
    EXPECT_EQ(Names(dir_ / "out"), before);
}

TEST_F(SaveImage, AsRootAFolderThatIsAnotherUsersLinkIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of other users are made as root";
    std::filesystem::create_directory_symlink(dir_ / "out", dir_ / "planted");
    ASSERT_EQ(::lchown((dir_ / "planted").c_str(), 54002, 54002), 0);
    ImageFailure failure;
    EXPECT_FALSE(ImageSaver::Open(MakeRequest("disk", dir_ / "planted" / "copy.dsk"),
                                  std::make_shared<MemorySource>(RandomBytes(4096, 11)), failure));
    EXPECT_NE(failure.message.find("a symbolic link that belongs to another user (uid 54002)"), std::string::npos)
        << failure.message;
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out"));
}

TEST_F(SaveImage, UnreadableSectorsAreZerosAndListedInAMap)
{
    const std::vector<std::byte> bytes = RandomBytes(ImageSaver::kBlockSize + 8 * 512, 3);
    auto failing = std::make_shared<test::FailingSource>(std::make_shared<MemorySource>(bytes));
    // Two sectors together, one in the second block, and the last one.
    const std::uint64_t last = bytes.size() / 512 - 1;
    failing->Fail(3, 2).Fail(ImageSaver::kBlockSize / 512 + 1).Fail(last);

    const std::filesystem::path target = dir_ / "out" / "disk1.dsk";
    ImageFailure failure;
    auto saver = ImageSaver::Open(MakeRequest("disk", target), failing, failure);
    ASSERT_TRUE(saver) << failure.message;
    WorkerControl control;
    const ImageReport report = saver->Run(control);

    EXPECT_EQ(report.outcome, ImageReport::Outcome::Complete);
    EXPECT_EQ(report.zeroFilled, 4u * 512);
    std::vector<std::byte> expected = bytes;
    for (const std::uint64_t sector : {std::uint64_t{3}, std::uint64_t{4}, ImageSaver::kBlockSize / 512 + 1, last})
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(sector * 512), 512, std::byte{0});
    EXPECT_TRUE(ReadFile(target) == expected);

    EXPECT_EQ(report.map, dir_ / "out" / "disk1.dsk.unreadable.txt");
    const std::string map = ReadText(report.map);
    const std::string lines = map.substr(map.find("#      pos"));
    EXPECT_EQ(lines, "#      pos        size  status\n"
                     "0x00000000  0x00000600  +\n"
                     "0x00000600  0x00000400  -\n"
                     "0x00000A00  0x003FF800  +\n"
                     "0x00400200  0x00000200  -\n"
                     "0x00400400  0x00000A00  +\n"
                     "0x00400E00  0x00000200  -\n");
    EXPECT_NE(map.find("# current_pos  current_status"), std::string::npos);
    EXPECT_EQ(Names(dir_ / "out"), (std::set<std::string>{"disk1.dsk", "disk1.dsk.unreadable.txt"}));
    EXPECT_NE(ImageSummary(report).find("2048 bytes could not be read and were written as zeros"), std::string::npos);
}

TEST_F(SaveImage, StopLeavesNothingAndKeepsTheFileItWouldReplace)
{
    const std::vector<std::byte> earlier = RandomBytes(5000, 4);
    const std::filesystem::path target = dir_ / "out" / "disk.dsk";
    WriteFile(target, earlier);
    WorkerControl control;
    auto source = std::make_shared<StoppingSource>(
        std::make_shared<MemorySource>(RandomBytes(3 * ImageSaver::kBlockSize, 5)), control, 2);
    ImageFailure failure;
    auto saver = ImageSaver::Open(MakeRequest("disk", target, true), source, failure);
    ASSERT_TRUE(saver) << failure.message;
    const ImageReport report = saver->Run(control);

    EXPECT_EQ(report.outcome, ImageReport::Outcome::Stopped);
    EXPECT_EQ(Names(dir_ / "out"), std::set<std::string>{"disk.dsk"});
    EXPECT_TRUE(ReadFile(target) == earlier);
}

TEST(ImageTexts, InsufficientSpaceQuestion)
{
    EXPECT_EQ(InsufficientSpaceText(1474560, 300 * 1024),
              " Insufficient disk space (Image size - 1.41 Mb, free space\non the disk - 300.00 kb). Do you want to "
              "continue?");
}

TEST_F(SaveImage, TargetOnTheMountedSourceIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const std::filesystem::path source = dir_ / "volume.img";
    if (!Shell("mke2fs -q -F -t ext2 " + source.string() + " 4096") || !Mount("-o loop", source.string(), dir_ / "mnt"))
        GTEST_SKIP() << "mke2fs or a loop mount is not available here";
    for (const std::filesystem::path& target : {dir_ / "mnt" / "copy.dsk", dir_ / "mnt" / "lost+found" / "copy.dsk"}) {
        ImageFailure failure;
        EXPECT_FALSE(ImageSaver::Open(MakeRequest(source.string(), target), failure)) << target;
        EXPECT_NE(failure.message.find("lies on"), std::string::npos) << failure.message;
    }
    EXPECT_EQ(Names(dir_ / "mnt"), std::set<std::string>{"lost+found"});
    // Beside it, outside the mount, is fine.
    ImageFailure failure;
    EXPECT_TRUE(ImageSaver::Open(MakeRequest(source.string(), dir_ / "out" / "copy.dsk"), failure))
        << failure.message;
}

TEST_F(SaveImage, AFullTargetLeavesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (!Mount("-t tmpfs -o size=256k", "quendel-test", dir_ / "small"))
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    const std::filesystem::path target = dir_ / "small" / "disk.dsk";
    ImageFailure failure;
    auto saver = ImageSaver::Open(MakeRequest("disk", target),
                                  std::make_shared<MemorySource>(RandomBytes(1 << 20, 6)), failure);
    ASSERT_TRUE(saver) << failure.message;
    EXPECT_TRUE(saver->SpaceShort());
    EXPECT_LE(saver->FreeSpace(), 256u * 1024);
    WorkerControl control;
    const ImageReport report = saver->Run(control);

    EXPECT_EQ(report.outcome, ImageReport::Outcome::Failed);
    EXPECT_NE(report.error.find("failed at byte "), std::string::npos) << report.error;
    EXPECT_NE(report.error.find(": No space left on device"), std::string::npos) << report.error;
    EXPECT_TRUE(Names(dir_ / "small").empty());
}

TEST_F(SaveImage, FuseFileSystemsGetTheImageUnderItsNameAndKeepWhatHoldsItMeanwhile)
{
    // ntfs-3g and fusefat answer renameat2's no-replace flag with EINVAL.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const std::vector<std::byte> bytes = RandomBytes(ImageSaver::kBlockSize + 5000, 9);
    for (const test::FuseWriter& writer : test::kFuseWriters) {
        SCOPED_TRACE(writer.name);
        const test::FuseVolume volume(writer, dir_, 16 << 20);
        ASSERT_TRUE(volume.Ok()) << "cannot make and mount a volume with " << writer.name;
        const std::filesystem::path target = volume.Mount() / "copy.dsk";
        ImageFailure failure;
        auto saver = ImageSaver::Open(MakeRequest("disk", target), std::make_shared<MemorySource>(bytes), failure);
        ASSERT_TRUE(saver) << failure.message;
        WorkerControl control;
        const ImageReport report = saver->Run(control);
        EXPECT_EQ(report.outcome, ImageReport::Outcome::Complete) << report.error;
        EXPECT_TRUE(ReadFile(target) == bytes);
        EXPECT_EQ(Names(volume.Mount()), std::set<std::string>{"copy.dsk"});

        // A file that takes the name while the copy runs stays as it is.
        const std::filesystem::path taken = volume.Mount() / "taken.dsk";
        const auto meddling = std::make_shared<MeddlingSource>(std::make_shared<MemorySource>(bytes), [&] {
            WriteFile(taken, RandomBytes(100, 10));
        });
        saver = ImageSaver::Open(MakeRequest("disk", taken), meddling, failure);
        ASSERT_TRUE(saver) << failure.message;
        const ImageReport refused = saver->Run(control);
        EXPECT_EQ(refused.outcome, ImageReport::Outcome::Failed);
        EXPECT_NE(refused.error.find(std::strerror(EEXIST)), std::string::npos) << refused.error;
        EXPECT_TRUE(ReadFile(taken) == RandomBytes(100, 10));
        EXPECT_EQ(Names(volume.Mount()), (std::set<std::string>{"copy.dsk", "taken.dsk"}));
    }
}
