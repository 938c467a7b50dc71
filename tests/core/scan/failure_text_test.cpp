// What a user reads when a source cannot be scanned: every text names the source, and says
// what to do where there is a way forward.

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scan/failure_text.h"
#include "scan/scan_job.h"

using namespace quendel;
namespace fs = std::filesystem;

namespace {

class FailureText : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("quendel-failure-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, std::vector<unsigned char> bytes)
    {
        const fs::path path = dir_ / name;
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    fs::path dir_;
};

// 64 KiB of zeros with bytes put at offsets.
std::vector<unsigned char> Zeros(std::initializer_list<std::pair<std::size_t, std::string>> puts = {})
{
    std::vector<unsigned char> bytes(64 * 1024);
    for (const auto& [offset, text] : puts)
        std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

const std::string kSignature = "\x55\xAA";

ScanJob::Failure OpenFailure(const std::string& path, std::uint64_t offset = 0)
{
    ScanJob::Target target;
    target.path = path;
    target.offset = offset;
    ScanJob::Failure failure;
    EXPECT_FALSE(ScanJob::Open(target, failure)) << path;
    return failure;
}

} // namespace

TEST_F(FailureText, EveryFailedOpenNamesItsSource)
{
    using Step = ScanJob::Failure::Step;
    const std::string missing = (dir_ / "missing.img").string();
    const std::string folder = dir_.string();
    const std::string pipe = (dir_ / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string zeros = Write("zeros.img", Zeros());
    const std::string empty = Write("empty.img", {});
    const std::string shorter = Write("short.img", std::vector<unsigned char>(100));
    const std::string mbr = Write("mbr.img", Zeros({{446, "\x80"}, {450, "\x0C"}, {510, kSignature}}));
    const std::string gpt = Write("gpt disk.img", Zeros({{450, "\xEE"}, {510, kSignature}, {512, "EFI PART"}}));
    // A 4096-byte-sector disk's GPT header lies past the second 512 bytes: its protective MBR tells it.
    const std::string protective = Write("protective.img", Zeros({{450, "\xEE"}, {510, kSignature}}));
    const std::string bootCode = Write("boot-code.img", Zeros({{446, "\xFA\x33\xC0\x8E"}, {510, kSignature}}));
    // Written by hand, a GPT header checks nowhere: libblkid lists no partition of it.
    const std::string sector4k = Write("4k.img", Zeros({{450, "\xEE"}, {510, kSignature}, {4096, "EFI PART"}}));
    const std::string ntfs = Write("ntfs.img", Zeros({{3, "NTFS    "}}));
    const std::string disk = "the image of a whole disk: choose one of its partitions instead.";
    const std::string unread = "the image of a whole disk whose partitions cannot be listed: search it for lost "
                               "partitions instead.";
    const struct {
        std::string path;
        Step step;
        std::string message;
        std::uint64_t offset = 0;
    } cases[] = {
        {missing, Step::Source, "Cannot open the image \"" + missing + "\": No such file or directory."},
        {folder, Step::Source,
         "Cannot scan the folder \"" + folder +
             "\": Is a directory. Quendel reads a volume from an image file or a device, not from a folder; to "
             "scan a mounted volume, choose its device (findmnt shows which one it is)."},
        // Opened, a pipe would wait for a writer: the open is refused instead.
        {pipe, Step::Source, "Cannot scan \"" + pipe + "\": it is neither an image file nor a block device."},
        {zeros, Step::FileSystem,
         "No FAT, NTFS or exFAT file system was recognised at the start of the image \"" + zeros + "\"."},
        {bootCode, Step::FileSystem,
         "No FAT, NTFS or exFAT file system was recognised at the start of the image \"" + bootCode + "\"."},
        {empty, Step::FileSystem,
         "No FAT, NTFS or exFAT file system was recognised in the image \"" + empty + "\": it is empty."},
        {shorter, Step::FileSystem,
         "No FAT, NTFS or exFAT file system was recognised in the image \"" + shorter +
             "\": it holds 100 bytes, fewer than the 512 bytes of a boot sector."},
        {mbr, Step::FileSystem,
         "No FAT, NTFS or exFAT file system was recognised at the start of the image \"" + mbr +
             "\". It begins with a partition table (MBR), so it is " + disk},
        {gpt, Step::FileSystem,
         "No FAT, NTFS or exFAT file system was recognised at the start of the image \"" + gpt +
             "\". It begins with a GPT partition table that cannot be read: neither its header nor the backup copy "
             "at the disk's end checks. So it is " + unread},
        {protective, Step::FileSystem,
         "No FAT, NTFS or exFAT file system was recognised at the start of the image \"" + protective +
             "\". It begins with a GPT partition table that cannot be read: its protective MBR is followed by no "
             "GPT header. So it is " + unread},
        {sector4k, Step::FileSystem,
         "No FAT, NTFS or exFAT file system was recognised at the start of the image \"" + sector4k +
             "\". It begins with a GPT partition table that cannot be read: its GPT header lies at byte 4096, where a "
             "disk of 4096-byte sectors keeps it, and an image file is read in sectors of 512 bytes. So it is " + unread},
        {zeros, Step::FileSystem,
         "There is no volume at byte 1048576 of the image \"" + zeros +
             "\": the image ends at byte 65536, before it (an image cut short, or a partition entry that points past "
             "the disk's end).",
         1048576},
        {zeros, Step::FileSystem,
         "No FAT, NTFS or exFAT file system was recognised in the volume at byte 65500 of the image \"" + zeros +
             "\": it holds 36 bytes, fewer than the 512 bytes of a boot sector.",
         65500},
        {ntfs, Step::Volume,
         "The boot sector of the image \"" + ntfs +
             "\" names NTFS, but its values describe no usable NTFS volume: the boot sector may be damaged."},
    };
    for (const auto& c : cases) {
        const ScanJob::Failure failure = OpenFailure(c.path, c.offset);
        EXPECT_EQ(failure.step, c.step) << c.path;
        EXPECT_EQ(failure.message, c.message);
    }
}

TEST_F(FailureText, AnImageTheUserMayNotReadSaysSo)
{
    const std::string locked = Write("locked.img", Zeros());
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    const std::string expected =
        "Cannot open the image \"" + locked +
        "\": Permission denied. Your user may not read it: ask its owner to let you read the file and enter the folders "
        "that lead to it, or start Quendel as a user who may read it.";
    if (::geteuid() != 0) {
        EXPECT_EQ(OpenFailure(locked).message, expected);
        return;
    }
    // Root reads everything: the open is tried by a child that has given up root.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    std::array<int, 2> pipe{};
    ASSERT_EQ(::pipe(pipe.data()), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ScanJob::Target target;
        target.path = locked;
        ScanJob::Failure failure;
        const bool opened = ScanJob::Open(target, failure) != nullptr;
        const ssize_t written = ::write(pipe[1], failure.message.data(), failure.message.size());
        ::_exit(opened || written < 0 ? 1 : 0);
    }
    ::close(pipe[1]);
    std::string message;
    char chunk[512];
    for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof chunk)) > 0;)
        message.append(chunk, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(message, expected);
}

TEST(FailureTextOfDevices, SayWhatToDo)
{
    SourceFacts device;
    device.kind = SourceKind::Device;
    SourceFacts withGroup = device;
    withGroup.readingGroup = "disk";
    SourceFacts listed = withGroup;
    listed.listedInGroup = true;
    const std::string denied = "Cannot read the device \"/dev/sdb1\": Permission denied. ";
    const struct {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"no group that may read", OpenFailureText("/dev/sdb1", device, EACCES),
         denied + "To read it, start Quendel with administrator rights (for instance with sudo)."},
        {"a group that may read", OpenFailureText("/dev/sdb1", withGroup, EACCES),
         denied + "To read it, add yourself to the group \"disk\", which may read the device (sudo usermod -aG disk "
                  "$USER, then log out and in again), or start Quendel with administrator rights (for instance with "
                  "sudo)."},
        {"a membership newer than the session", OpenFailureText("/dev/sdb1", listed, EPERM),
         "Cannot read the device \"/dev/sdb1\": Operation not permitted. You are a member of the group \"disk\", "
         "which may read the device, but this session began before you became one: log out and in again, or start "
         "Quendel with administrator rights (for instance with sudo)."},
        {"a device that went away", OpenFailureText("/dev/sdc", device, ENOENT),
         "Cannot open the device \"/dev/sdc\": No such file or directory. The device may have been removed: connect "
         "it again and choose it anew."},
        {"no medium", OpenFailureText("/dev/sr0", device, ENOMEDIUM),
         "Cannot open the device \"/dev/sr0\": No medium found. Insert a medium and try again."},
        {"a first sector that cannot be read", FirstReadFailureText("/dev/sdb1", device, 0, EIO),
         "Cannot read the start of the device \"/dev/sdb1\": Input/output error. The medium may be damaged where the "
         "volume begins."},
        {"a whole disk", NoFileSystemText("/dev/sdb", device, {0, 1 << 20, 1 << 20, PartitionTable::Mbr, ""}),
         "No FAT, NTFS or exFAT file system was recognised at the start of the device \"/dev/sdb\". It begins with a "
         "partition table (MBR), so it is a whole disk: choose one of its partitions instead, such as \"/dev/sdb1\"."},
        {"a whole disk whose name ends in a digit",
         NoFileSystemText("/dev/nvme0n1", device, {0, 1 << 20, 1 << 20, PartitionTable::Gpt, ""}),
         "No FAT, NTFS or exFAT file system was recognised at the start of the device \"/dev/nvme0n1\". It begins with a "
         "partition table (GPT), so it is a whole disk: choose one of its partitions instead, such as "
         "\"/dev/nvme0n1p1\"."},
        {"a whole disk by a link", NoFileSystemText("/dev/disk/by-id/usb-x", device, {0, 1 << 20, 1 << 20, PartitionTable::Mbr, ""}),
         "No FAT, NTFS or exFAT file system was recognised at the start of the device \"/dev/disk/by-id/usb-x\". It begins "
         "with a partition table (MBR), so it is a whole disk: choose one of its partitions instead."},
        {"a found partition", UnusableVolumeText("/dev/sdb", device, 1048576, FileSystemType::NTFS,
                                                  "The master file table cannot be read"),
         "Cannot scan the NTFS volume at byte 1048576 of the device \"/dev/sdb\": The master file table cannot be "
         "read."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected) << c.what;
}

TEST(FailureTextOfDevices, APathUnderDevThatIsNotThereIsADevice)
{
    EXPECT_EQ(InspectSource("/dev/quendel-no-such-device").kind, SourceKind::Device);
    EXPECT_EQ(InspectSource("/nonexistent/quendel.img").kind, SourceKind::Image);
    EXPECT_EQ(InspectSource("/dev/null").kind, SourceKind::Other);
}
