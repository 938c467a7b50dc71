// Writes a seed corpus for fat_fuzz: small crafted FAT12/16/32 volumes made with the test
// image builder, each with live and deleted files, long names, folders and chains.
//
//   fat_fuzz_seeds OUT_DIR

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/support/fat_image_builder.h"

using namespace quendel::test;

namespace {

ShortEntry File(const char* name, std::uint32_t cluster, std::uint32_t size, bool deleted = false)
{
    return {.name = name,
            .attributes = kAttrArchive,
            .cluster = cluster,
            .size = size,
            .writeDate = FatDate(2024, 2, 29),
            .writeTime = FatTime(23, 59, 58),
            .creationDate = FatDate(1980, 1, 1),
            .creationTime = 0,
            .caseFlags = 0,
            .deleted = deleted};
}

ShortEntry Folder(const char* name, std::uint32_t cluster, bool deleted = false)
{
    return {.name = name, .attributes = kAttrDirectory, .cluster = cluster, .deleted = deleted};
}

// A volume with a bit of everything the scan meets.
FatImage Populated(const FatGeometry& geometry)
{
    FatImage image(geometry);
    image.Chain({3, 4});
    image.SetFATEntry(9, image.EndOfChain());
    auto root = image.Root();
    root.Add(File("README  TXT", 3, 600))
        .Add(File("REPORT  DOC", 5, 100, true))
        .AddLong(u"Quarterly report \u00FC\U0001F600.docx", File("QUARTE~1DOC", 8, 1500, true))
        .Add(Folder("LIVE       ", 6))
        .AddLong(u"Deleted folder", Folder("DELETE~1   ", 7, true))
        .Add({.name = "\x05" "SCAPED TXT", .caseFlags = 0x18});
    image.Chain({6});
    image.Directory({6})
        .Dots(6, 0)
        .Add(File("INNER   TXT", 10, 10))
        .AddLong(u"gone.txt", File("GONE    TXT", 11, 1, true))
        .Add(Folder("BACK       ", 6));
    image.Directory({7}).Dots(7, 0).Add(File("ORPHAN  TXT", 12, 700)).Add(Folder("SUB        ", 13));
    image.Chain({13, 15});
    auto sub = image.Directory({13, 15});
    sub.Dots(13, 7);
    for (int i = 0; i < 20; ++i)
        sub.Add(File("MANY    TXT", 0, 0, i % 3 == 0));
    return image;
}

bool Write(const std::filesystem::path& path, const FatImage& image)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.Bytes().data()), static_cast<std::streamsize>(image.Bytes().size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    bool ok = true;
    for (const FatKind kind : {FatKind::Fat12, FatKind::Fat16, FatKind::Fat32}) {
        const std::string name = kind == FatKind::Fat12 ? "fat12" : kind == FatKind::Fat16 ? "fat16" : "fat32";
        ok &= Write(out / (name + "-empty.img"), FatImage(FatGeometry::Small(kind)));
        ok &= Write(out / (name + "-populated.img"), Populated(FatGeometry::Small(kind)));

        FatGeometry big = FatGeometry::Small(kind);
        big.sectorsPerCluster = 4;
        big.totalSectors = 256;
        ok &= Write(out / (name + "-2k-clusters.img"), Populated(big));
    }
    // 4096-byte sectors (FAT16), at the size limit of the corpus.
    FatGeometry large = FatGeometry::Small(FatKind::Fat16);
    large.bytesPerSector = 4096;
    large.rootEntries = 128;
    ok &= Write(out / "fat16-4k-sectors.img", Populated(large));
    return ok ? 0 : 1;
}
