#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>
#include <malloc.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define QUENDEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENDEL_ASAN 1
#endif
#endif
#if defined(QUENDEL_ASAN)
// From the sanitizer's allocator (its header does not come with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "recover/output_folder.h"
#include "core/support/shell_tools.h"

using namespace quendel;
namespace fs = std::filesystem;

namespace {

using quendel::test::LoopDevice;
using quendel::test::Mounted;
using quendel::test::Quoted;
using quendel::test::RunCommand;

// Removes a folder and everything beneath it, one descriptor at a time: the tree may be
// deeper than any path can name.
void RemoveTree(const fs::path& top)
{
    std::vector<std::string> entered;
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd >= 0) {
        DIR* dir = ::fdopendir(::dup(fd));
        if (dir == nullptr)
            break;
        ::rewinddir(dir);
        std::string subfolder;
        bool removed = false;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (::unlinkat(fd, name.c_str(), 0) == 0) {
                removed = true;
            } else if (errno == EISDIR) {
                subfolder = name;
                break;
            }
        }
        ::closedir(dir);
        if (!subfolder.empty()) {
            const int child = ::openat(fd, subfolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                break;
            ::close(fd);
            fd = child;
            entered.push_back(subfolder);
        } else if (!removed) {
            if (entered.empty())
                break;
            const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = parent;
            ::unlinkat(fd, entered.back().c_str(), AT_REMOVEDIR);
            entered.pop_back();
        }
    }
    if (fd >= 0)
        ::close(fd);
    ::rmdir(top.c_str());
}

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/quendel-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() { RemoveTree(path_); }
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

TEST(OutputFolder, AsRootALinkAsTheFolderIsFollowedOnlyWhenTheInvokingUserOwnsItAndWhereItLeads)
{
    // Another user may plant a link where root is told to write (in /tmp, with
    // fs.protected_symlinks off); the folders below it are never entered through links.
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of other users are made as root";
    constexpr uid_t kInvoking = 54001;
    constexpr uid_t kOther = 54002;
    TempDir dir;
    const auto folder = [&](const char* name, uid_t owner) {
        fs::create_directory(dir.path() / name);
        EXPECT_EQ(::chown((dir.path() / name).c_str(), owner, owner), 0);
        return dir.path() / name;
    };
    const auto link = [&](const char* name, const fs::path& to, uid_t owner) {
        fs::create_directory_symlink(to, dir.path() / name);
        EXPECT_EQ(::lchown((dir.path() / name).c_str(), owner, owner), 0);
        return dir.path() / name;
    };
    const fs::path mine = folder("mine", kInvoking);
    const fs::path theirs = folder("theirs", kOther);
    const OutputOwner invoking{true, kInvoking, kInvoking};
    const struct {
        const char* what;
        fs::path path;
        OutputOwner owner;
        const char* refusal; // empty: opened
    } cases[] = {
        {"a folder", mine, invoking, ""},
        {"the invoking user's link to their folder", link("own", mine, kInvoking), invoking, ""},
        {"another user's link", link("planted", mine, kOther), invoking, "a symbolic link that belongs to another user (uid 54002)"},
        {"the same with a slash at its end", dir.path() / "planted/", invoking, "belongs to another user (uid 54002)"},
        {"the same with /. at its end", dir.path() / "planted/.", invoking, "belongs to another user (uid 54002)"},
        {"the invoking user's link to another's folder", link("to-theirs", theirs, kInvoking), invoking,
         "a symbolic link to a folder that belongs to another user (uid 54002)"},
        {"run as root itself, root's link", link("root's", mine, 0), OutputOwner{true, 0, 0},
         "a symbolic link to a folder that belongs to another user (uid 54001)"},
        {"not run as root", dir.path() / "planted", OutputOwner{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        auto opened = OutputFolder::Open(c.path, c.owner, error);
        if (*c.refusal == '\0') {
            ASSERT_TRUE(opened) << error;
            std::string used;
            bool renamed = false;
            const int fd = opened->CreateFile(std::string(c.what), used, renamed, error);
            EXPECT_GE(fd, 0) << error;
            ::close(fd);
        } else {
            EXPECT_FALSE(opened);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        }
    }
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(mine))
        written.insert(entry.path().filename().string());
    EXPECT_EQ(written, (std::set<std::string>{"a folder", "the invoking user's link to their folder", "not run as root"}));
    EXPECT_TRUE(fs::is_empty(theirs));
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

namespace {

std::string Repeat(const std::string& piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Every lead byte followed by as many continuation bytes as it announces.
bool ValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const std::string kEuro = "\xE2\x82\xAC"; // one UTF-16 unit, three bytes of UTF-8

} // namespace

TEST(OutputFolder, ShortensNamesLongerThanLinuxTakes)
{
    struct Case {
        const char* what;
        std::string name;
        std::string extension; // kept at the end of the shortened name
    };
    const Case cases[] = {
        {"300 bytes of ASCII", std::string(300, 'a'), ""},
        {"300 bytes of ASCII and an extension", std::string(300, 'b') + ".txt", ".txt"},
        {"255 UTF-16 units of 3 bytes", Repeat(kEuro, 255), ""},
        {"255 UTF-16 units of 3 bytes and an extension", Repeat(kEuro, 251) + ".pdf", ".pdf"},
        {"an extension too long to keep", std::string(250, 'c') + "." + std::string(40, 'e'), ""},
    };
    TempDir dir;
    fs::create_directory(dir.path() / "files");
    fs::create_directory(dir.path() / "folders");
    std::string error;
    auto files = OutputFolder::Open(dir.path() / "files", OutputOwner{}, error);
    auto folders = OutputFolder::Open(dir.path() / "folders", OutputOwner{}, error);
    ASSERT_TRUE(files && folders) << error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string used;
        bool renamed = false;
        const int fd = files->CreateFile(c.name, used, renamed, error);
        ASSERT_GE(fd, 0) << error;
        ::close(fd);
        auto folder = folders->Subfolder(c.name, error);
        ASSERT_TRUE(folder) << error;
        const std::string folderName = folder->Path().filename().string();
        for (const std::string& name : {used, folderName}) {
            EXPECT_LE(name.size(), 255u);
            EXPECT_GT(name.size(), 250u); // cut no further than to a character boundary
            EXPECT_TRUE(ValidUtf8(name));
            EXPECT_TRUE(StartsWith(name, c.name.substr(0, 200)));
            EXPECT_TRUE(EndsWith(name, c.extension));
            EXPECT_NE(name.find('~'), std::string::npos);
            EXPECT_EQ(name, SafeComponent(c.name));
        }
        EXPECT_TRUE(renamed);
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "files" / used));
        EXPECT_TRUE(fs::is_directory(dir.path() / "folders" / folderName));
    }
}

TEST(OutputFolder, ShortenedNamesThatClashStayApart)
{
    TempDir dir;
    std::string error;
    auto folder = OutputFolder::Open(dir.path(), OutputOwner{}, error);
    ASSERT_TRUE(folder) << error;
    const std::string prefix(300, 'x');
    std::vector<std::string> used;
    // Two names that differ only past the cut, the first one again, a long name of 3-byte
    // characters twice, and a name that fits alone but not with a number.
    for (const std::string& name : {prefix + "1.txt", prefix + "2.txt", prefix + "1.txt", Repeat(kEuro, 255),
                                    Repeat(kEuro, 255), std::string(253, 'y'), std::string(253, 'y')}) {
        std::string usedName;
        bool renamed = false;
        const int fd = folder->CreateFile(name, usedName, renamed, error);
        ASSERT_GE(fd, 0) << error;
        ::close(fd);
        EXPECT_LE(usedName.size(), 255u);
        EXPECT_TRUE(ValidUtf8(usedName));
        used.push_back(usedName);
    }
    EXPECT_NE(used[0], used[1]);
    EXPECT_TRUE(EndsWith(used[0], ".txt") && EndsWith(used[1], ".txt") && EndsWith(used[2], " (2).txt"));
    EXPECT_TRUE(EndsWith(used[4], " (2)"));
    EXPECT_EQ(used[5], std::string(253, 'y'));
    EXPECT_TRUE(StartsWith(used[6], std::string(200, 'y')) && EndsWith(used[6], " (2)"));
    EXPECT_EQ(std::set<std::string>(used.begin(), used.end()).size(), used.size());

    // A folder whose shortened name a file holds is numbered within the limit too.
    std::string usedName;
    bool renamed = false;
    auto sub = folder->Subfolder(prefix + "1.txt", usedName, renamed, error);
    ASSERT_TRUE(sub) << error;
    EXPECT_TRUE(renamed);
    EXPECT_LE(usedName.size(), 255u);
    EXPECT_TRUE(EndsWith(usedName, ".txt (2)"));
    EXPECT_EQ(sub->Path(), dir.path() / usedName);
}

namespace {

// Lowers the soft limit of open descriptors while it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_{};
};

std::size_t HeapInUse()
{
#if defined(QUENDEL_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    return ::mallinfo2().uordblks;
#endif
}

// The levels of a nested tree as the recovery holds them: the output folder, then one open
// subfolder per level beneath it.
std::vector<std::unique_ptr<OutputFolder>> MakeLevels(const fs::path& top, const std::vector<std::string>& names,
                                                      std::string& error)
{
    std::vector<std::unique_ptr<OutputFolder>> stack;
    stack.push_back(OutputFolder::Open(top, OutputOwner{}, error));
    for (const std::string& name : names) {
        if (!stack.back())
            break;
        stack.push_back(stack.back()->Subfolder(name, error));
    }
    return stack;
}

bool HasFile(int folder, const char* name)
{
    struct stat st {};
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool WriteFile(OutputFolder& folder, const std::string& name, const std::string& text, std::string& error)
{
    std::string used;
    bool renamed = false;
    const int fd = folder.CreateFile(name, used, renamed, error);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written && used == name;
}

} // namespace

TEST(OutputFolder, TreesDeeperThanPathsAndTheDescriptorLimit)
{
    TempDir dir;
    std::vector<std::string> names;
    std::string expected = dir.path().string();
    for (int level = 1; level <= 300; ++level) {
        names.push_back("level " + std::to_string(level) + " of a deep tree");
        expected += "/" + names.back();
    }
    ASSERT_GT(expected.size(), static_cast<std::size_t>(PATH_MAX));

    std::string error;
    {
        const DescriptorLimit limit(64);
        auto stack = MakeLevels(dir.path(), names, error);
        ASSERT_EQ(stack.size(), names.size() + 1);
        ASSERT_TRUE(stack.back()) << stack.size() << " levels: " << error;
        EXPECT_EQ(stack.back()->Path().string(), expected);
        ASSERT_TRUE(WriteFile(*stack.back(), "bottom.txt", "deep", error)) << error;
        // A shallow level whose descriptor has long been closed is used again.
        ASSERT_TRUE(WriteFile(*stack[3], "shallow.txt", "3", error)) << error;
        auto side = stack[3]->Subfolder("side", error);
        ASSERT_TRUE(side) << error;
        // Back up the tree, each level takes another file, as after its last subfolder.
        while (stack.size() > 1) {
            stack.pop_back();
            ASSERT_TRUE(WriteFile(*stack.back(), "after.txt", "up", error)) << stack.size() << ": " << error;
        }
    }

    // Everything is where it belongs: walk down by name, one descriptor at a time.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_TRUE(HasFile(fd, "after.txt"));
    for (std::size_t level = 1; level <= names.size(); ++level) {
        const int child = ::openat(fd, names[level - 1].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(child, 0) << "level " << level;
        fd = child;
        EXPECT_EQ(HasFile(fd, "after.txt"), level < names.size()) << "level " << level;
        EXPECT_EQ(HasFile(fd, "shallow.txt"), level == 3) << "level " << level;
        struct stat st {};
        EXPECT_EQ(::fstatat(fd, "side", &st, 0) == 0, level == 3) << "level " << level;
    }
    char text[8] = {};
    const int bottom = ::openat(fd, "bottom.txt", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::read(bottom, text, sizeof text), 4);
    EXPECT_STREQ(text, "deep");
    ::close(bottom);
    ::close(fd);
}

TEST(OutputFolder, RefusesAFolderReplacedWhileItsDescriptorWasClosed)
{
    TempDir dir;
    std::vector<std::string> names;
    for (int level = 1; level <= 40; ++level)
        names.push_back("f" + std::to_string(level));
    const DescriptorLimit limit(64);
    std::string error;
    auto stack = MakeLevels(dir.path(), names, error);
    ASSERT_TRUE(stack.back()) << error;

    // Something moves the first level away and puts an empty folder of that name in its place.
    fs::rename(dir.path() / "f1", dir.path() / "moved");
    fs::create_directory(dir.path() / "f1");
    error.clear();
    EXPECT_FALSE(WriteFile(*stack[1], "x", "", error));
    EXPECT_NE(error.find("moved"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(stack[2]->Subfolder("y", error));
    EXPECT_NE(error.find("moved"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(dir.path() / "f1"));
    // The levels still open work on where the tree now is.
    EXPECT_TRUE(WriteFile(*stack.back(), "z", "", error)) << error;
    EXPECT_TRUE(fs::exists(dir.path() / "moved" / "f2" / "f3"));
}

TEST(OutputFolder, DeepTreesCostMemoryInProportionToTheirDepth)
{
    TempDir dir;
    std::vector<std::string> names;
    for (int level = 1; level <= 600; ++level)
        names.push_back(std::to_string(level) + std::string(240, 'n'));
    std::string error;
    const std::size_t before = HeapInUse();
    auto stack = MakeLevels(dir.path(), names, error);
    const std::size_t after = HeapInUse();
    ASSERT_TRUE(stack.back()) << error;
    // Whole paths at every level would take about 45 MB; a name and a few pointers each, 0.3 MB.
    EXPECT_LT(after - before, 10u << 20);
}

namespace {

struct DeviceCase {
    const char* what;
    fs::path folder;
    std::string source;
    bool expected;
};

void CheckCases(const std::vector<DeviceCase>& cases)
{
    for (const DeviceCase& c : cases)
        EXPECT_EQ(IsOnDevice(c.folder, c.source), c.expected) << c.what << ": " << c.folder << " from " << c.source;
}

} // namespace

TEST(IsOnDevice, AnImageBehindALoopDeviceCountsAsThatDevice)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "attaching a loop device needs root";
    TempDir dir;
    const fs::path image = dir.path() / "volume.img";
    std::ofstream(image).close();
    fs::resize_file(image, 16 << 20);
    if (!RunCommand("mkfs.ext4 -q -F " + Quoted(image)))
        GTEST_SKIP() << "mkfs.ext4 failed";
    const LoopDevice loop(image);
    if (loop.Device().empty())
        GTEST_SKIP() << "losetup failed";
    const fs::path mount = dir.path() / "mount";
    const Mounted mounted("mount -t ext4 " + loop.Device(), mount);
    if (!mounted.Ok())
        GTEST_SKIP() << "mounting " << loop.Device() << " failed";
    fs::create_directory(mount / "out");
    fs::create_directory(dir.path() / "elsewhere");
    fs::create_hard_link(image, dir.path() / "other name.img");
    fs::copy_file(image, dir.path() / "copy.img");

    CheckCases({
        {"a folder inside the mounted image", mount / "out", image.string(), true},
        {"the mount point", mount, image.string(), true},
        {"a folder not made yet beneath the mount", mount / "not" / "yet", image.string(), true},
        {"the image by another name", mount / "out", (dir.path() / "other name.img").string(), true},
        {"the image by a relative path", mount / "out", fs::relative(image).string(), true},
        {"the loop device itself", mount / "out", loop.Device(), true},
        {"a folder not made yet, from the loop device", mount / "not" / "yet", loop.Device(), true},
        {"a folder elsewhere", dir.path() / "elsewhere", image.string(), false},
        {"a folder not made yet elsewhere", dir.path() / "not" / "yet", image.string(), false},
        {"a copy of the image", mount / "out", (dir.path() / "copy.img").string(), false},
    });
}

TEST(IsOnDevice, AnImageMountedWithoutALoopDeviceCountsToo)
{
    // ntfs-3g opens an image file itself: the mount has no block device, only a source file.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    TempDir dir;
    const fs::path image = dir.path() / "the volume.img"; // mountinfo writes the space as "\040"
    std::ofstream(image).close();
    fs::resize_file(image, 16 << 20);
    if (!RunCommand("mkntfs -q -F -Q " + Quoted(image)))
        GTEST_SKIP() << "mkntfs failed";
    const fs::path mount = dir.path() / "mount";
    const Mounted mounted("ntfs-3g " + Quoted(image), mount);
    if (!mounted.Ok())
        GTEST_SKIP() << "ntfs-3g could not mount the image";
    fs::create_directory(mount / "out");
    fs::copy_file(image, dir.path() / "copy.img");

    CheckCases({
        {"a folder inside the mounted image", mount / "out", image.string(), true},
        {"a folder not made yet beneath the mount", mount / "not" / "yet", image.string(), true},
        {"a folder elsewhere", dir.path(), image.string(), false},
        {"a copy of the image", mount / "out", (dir.path() / "copy.img").string(), false},
    });
}

TEST(IsOnDevice, AFuseMountCountsWhatItsDaemonReads)
{
    // fusefat's mount table line names neither the device nor the image ("fusefat"), and its
    // file system has a device number of its own.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    TempDir dir;
    const fs::path image = dir.path() / "disk.img";
    const fs::path loose = dir.path() / "loose image.img";
    for (const fs::path& file : {image, loose})
        if (!RunCommand("truncate -s 8M " + Quoted(file)) || !RunCommand("mkfs.fat " + Quoted(file)))
            GTEST_SKIP() << "mkfs.fat failed";
    const LoopDevice loop(image);
    const LoopDevice looseLoop(loose);
    if (loop.Device().empty() || looseLoop.Device().empty())
        GTEST_SKIP() << "losetup failed";
    // One through its loop device, one straight from the image file.
    const Mounted device("fusefat -o rw+ " + loop.Device(), dir.path() / "device");
    const Mounted file("fusefat -o rw+ " + Quoted(loose), dir.path() / "file");
    ASSERT_TRUE(device.Ok() && file.Ok()) << "fusefat could not mount";
    fs::create_directory(dir.path() / "elsewhere");
    fs::copy_file(image, dir.path() / "copy.img");

    CheckCases({
        {"the device the daemon reads", device.At() / "rescued", loop.Device(), true},
        {"the image behind that device", device.At() / "rescued", image.string(), true},
        {"the image the daemon reads", file.At() / "rescued", loose.string(), true},
        {"a loop device over the image the daemon reads", file.At() / "rescued", looseLoop.Device(), true},
        {"another daemon's mount", file.At(), loop.Device(), false},
        {"a copy of the image", device.At(), (dir.path() / "copy.img").string(), false},
        {"a folder elsewhere", dir.path() / "elsewhere", loop.Device(), false},
    });
}

TEST(IsOnDevice, APartitionCountsTheFileSystemOnItsWholeDisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "attaching a loop device needs root";
    // An ext2 file system on the whole disk and, in its first sector (which ext2 leaves
    // alone), a partition table whose one partition lies inside it.
    TempDir dir;
    const fs::path image = dir.path() / "disk.img";
    std::ofstream(image).close();
    fs::resize_file(image, 16 << 20);
    if (!RunCommand("mkfs.ext2 -q -F " + Quoted(image)))
        GTEST_SKIP() << "mkfs.ext2 failed";
    {
        unsigned char mbr[512] = {};
        mbr[0x1BE + 4] = 0x83;                        // type
        mbr[0x1BE + 9] = 0x08;                        // first sector 2048
        mbr[0x1BE + 13] = 0x20;                       // 8192 sectors
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        file.write(reinterpret_cast<const char*>(mbr), sizeof mbr);
    }
    const LoopDevice loop(image, true);
    if (loop.Device().empty() || !fs::exists(loop.Device() + "p1"))
        GTEST_SKIP() << "losetup --partscan failed";
    const fs::path mount = dir.path() / "mount";
    const Mounted mounted("mount -t ext2 " + loop.Device(), mount);
    if (!mounted.Ok())
        GTEST_SKIP() << "mounting " << loop.Device() << " failed";

    CheckCases({
        {"the whole disk's file system, from its partition", mount, loop.Device() + "p1", true},
        {"the whole disk's file system, from the disk", mount, loop.Device(), true},
        {"a folder elsewhere, from the partition", dir.path(), loop.Device() + "p1", false},
    });
}
