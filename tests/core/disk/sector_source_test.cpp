/*
 * Pins down which open descriptors FileSource::FromDescriptor turns into a source and which it
 * refuses with a null result and an errno value. The refusals that need no device come first; the
 * second test attaches two loop devices over images of known bytes and skips itself without root.
 * Locals die in reverse order, so the descriptors close before the LoopDevice objects go, and the
 * directory holding the images is removed last.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "disk/sector_source.h"
#include "core/support/shell_tools.h"

using namespace quendel;
namespace fs = std::filesystem;

namespace {

using quendel::test::LoopDevice;

class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the generated name over the X's, so it needs a writable string. If it
        // fails, path_ stays empty.
        std::string pattern = (fs::temp_directory_path() / "quendel-source-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// An image of the given length whose byte i is i & 0xFF.
fs::path CountingImage(const fs::path& image, std::size_t bytes)
{
    std::vector<char> content(bytes);
    // The pattern repeats after 256 bytes, so the byte at 0x1234 is 0x34.
    for (std::size_t i = 0; i < bytes; ++i)
        content[i] = static_cast<char>(i & 0xFF);
    std::ofstream(image, std::ios::binary).write(content.data(), static_cast<std::streamsize>(bytes));
    return image;
}

class Descriptor {
public:
    Descriptor(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    void Close()
    {
        ::close(fd_);
        // Without this the destructor would close the number a second time, when it may already
        // belong to another open file.
        fd_ = -1;
    }

private:
    int fd_;
};

} // namespace

// Descriptors that must not be read as the device asked for; none of them needs a device.
TEST(FileSourceFromDescriptor, RefusesWhatIsNoReadOnlyBlockDevice)
{
    TempDir dir;
    const fs::path image = dir.path() / "volume.img";
    std::ofstream(image) << "not a device";
    const Descriptor file(image.string(), O_RDONLY);
    ASSERT_GE(file.Get(), 0);
    Descriptor closed(image.string(), O_RDONLY);
    // Taken before Close(), which resets the stored number to -1. Nothing may open a file between
    // there and the loop below, or the kernel could hand out the same number again.
    const int closedNumber = closed.Get();
    closed.Close();

    struct Case {
        const char* what;
        int fd;
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"an image file's descriptor for its own path", file.Get(), image.string(), ENODEV},
        {"an image file's descriptor for a device path", file.Get(), "/dev/null", ENODEV},
        {"no descriptor", -1, image.string(), EBADF},
        {"a descriptor that was closed", closedNumber, image.string(), EBADF},
    };
    for (const Case& c : cases) {
        // Reset for each case, so that an error left by the case before cannot satisfy the check.
        int error = 0;
        EXPECT_EQ(FileSource::FromDescriptor(c.fd, c.path, error), nullptr) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

// Two loop devices: each one's read-only descriptor reads its own image, through a copy of
// the descriptor that outlives the caller's; the other device's descriptor, or one that
// could write, is refused.
TEST(FileSourceFromDescriptor, TakesOnlyTheDeviceAskedForReadOnly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "attaching a loop device needs root";
    TempDir dir;
    const LoopDevice first(CountingImage(dir.path() / "first.img", 1 << 20));
    const LoopDevice second(CountingImage(dir.path() / "second.img", 2 << 20));
    if (first.Device().empty() || second.Device().empty())
        GTEST_SKIP() << "losetup failed";

    Descriptor readOnly(first.Device(), O_RDONLY);
    const Descriptor other(second.Device(), O_RDONLY);
    const Descriptor writable(first.Device(), O_RDWR);
    ASSERT_GE(readOnly.Get(), 0);
    ASSERT_GE(other.Get(), 0);
    ASSERT_GE(writable.Get(), 0);

    int error = 0;
    EXPECT_EQ(FileSource::FromDescriptor(other.Get(), first.Device(), error), nullptr);
    EXPECT_EQ(error, ENODEV);
    EXPECT_EQ(FileSource::FromDescriptor(writable.Get(), first.Device(), error), nullptr);
    EXPECT_EQ(error, ENODEV);
    // The descriptor is the right one here, but the path names the backing image instead of the
    // device.
    EXPECT_EQ(FileSource::FromDescriptor(readOnly.Get(), dir.path() / "first.img", error), nullptr);
    EXPECT_EQ(error, ENODEV);

    std::unique_ptr<FileSource> source = FileSource::FromDescriptor(readOnly.Get(), first.Device(), error);
    ASSERT_NE(source, nullptr) << error;
    readOnly.Close();
    EXPECT_TRUE(source->IsBlockDevice());
    // The images differ in size, 1 MiB against 2 MiB, so a source on the wrong device would show
    // here.
    EXPECT_EQ(source->Size(), 1u << 20);
    EXPECT_EQ(source->Path(), first.Device());
    std::array<std::byte, 4> bytes{};
    // 0x1234 is 4660, 52 bytes past a 512-byte boundary, so this also covers a read that starts
    // inside a sector.
    ASSERT_TRUE(source->ReadExact(0x1234, bytes));
    EXPECT_EQ(bytes, (std::array{std::byte{0x34}, std::byte{0x35}, std::byte{0x36}, std::byte{0x37}}));
}
