// info and recover --select on a volume of deeply nested folders: the entry at a path is found
// by walking the path name by name, so what they take grows with the scan, not with the paths
// of every folder in the tree (20,000 nested folders of long names are a gigabyte of paths).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "cli/support.h"
#include "core/support/ntfs_image_builder.h"

using namespace quendel::test;
namespace fs = std::filesystem;

TEST(DeepTree, APathIsFoundWithoutEveryPathOfTheTree)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit in a bounded address space";
#else
    // A chain of 20,000 folders, each named by 100 three-byte UTF-8 letters; the model puts a
    // folder whose path would pass NTFS's 32,767 units back on the top level, so the chain is
    // about 60 runs of 324 levels, and every one of its paths is up to 97 KB long.
    constexpr std::uint32_t kFolders = 20000;
    NtfsGeometry geometry;
    geometry.recordCount = 16 + kFolders;
    geometry.residentMFTBitmap = false;
    const std::uint64_t mftClusters = (std::uint64_t{geometry.recordCount} * 1024 + 4095) / 4096;
    geometry.totalSectors = (mftClusters + 64) * 8;
    NtfsImage image(geometry);
    const std::u16string name(100, u'\u5B57');
    for (std::uint32_t i = 0; i < kFolders; ++i)
        image.PutRecord(16 + i,
                        image.NewRecord()
                            .Flags(kRecordInUse | kRecordDirectory)
                            .StandardInformation(1, 2)
                            .FileName(name, NameSpace::Win32, i == 0 ? 5 : 16 + i - 1),
                        true);
    const fs::path dir = fs::temp_directory_path() / ("quendel-deep-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{dir};
    const fs::path volume = dir / "deep.img";
    {
        std::ofstream file(volume, std::ios::binary);
        file.write(reinterpret_cast<const char*>(image.Data().data()), static_cast<std::streamsize>(image.Data().size()));
    }
    std::string letters;
    for (int i = 0; i < 100; ++i)
        letters += "\u5B57";
    const std::string path = letters + "/" + letters + "/" + letters; // the chain's third folder

    // The scan itself takes some 20 MB; building every path took a gigabyte.
    constexpr std::uint64_t kAddressSpace = 512ull << 20;
    const CliRun info = RunCli({"info", volume.string(), path}, kAddressSpace);
    EXPECT_EQ(info.code, 0) << info.messages;
    const CliRun recover = RunCli({"recover", volume.string(), "--output", (dir / "out").string(), "--select", path},
                                  kAddressSpace);
    EXPECT_EQ(recover.code, 0) << recover.messages;
#endif
}
