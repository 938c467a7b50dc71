// Writes a seed corpus for ntfs_fuzz with the test image builder: MFT records back to back
// (first byte even) and tiny NTFS volumes (first byte odd), with live and deleted files,
// resident and non-resident data, holes, both name namespaces and attribute lists.
//
//   ntfs_fuzz_seeds OUT_DIR

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/support/ntfs_image_builder.h"

using namespace quendel::test;

namespace {

bool Write(const std::filesystem::path& path, std::uint8_t mode, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.put(static_cast<char>(mode));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A deleted base record whose data and second name live in records 1 and 2.
Bytes Records(std::uint32_t size)
{
    const ListEntry entries[] = {{ntfs_type::kData, 1}, {ntfs_type::kFileName, 2}};
    const Extent runs[] = {{16, 256}, Hole(4), {32, 224}};
    Bytes out = RecordBuilder(size)
                    .Flags(0)
                    .StandardInformation(1, 2)
                    .FileName(u"LONGNA~1.TXT", NameSpace::Dos)
                    .FileName(u"long name.txt", NameSpace::Win32)
                    .AttributeList(entries)
                    .Image();
    Append(out, RecordBuilder(size).BaseRecord(0).NonResidentData(runs, 52 * 4096, 4096).Image());
    Append(out, RecordBuilder(size).BaseRecord(0).AttributeList(std::span(entries, 1)).FileName(u"x", NameSpace::Posix).Image());
    return out;
}

// 512-byte clusters and 512-byte records: a 12-record MFT in clusters 4..15.
NtfsImage Volume(bool residentMFTBitmap)
{
    NtfsGeometry geometry;
    geometry.sectorsPerCluster = 1;
    geometry.totalSectors = 26;
    geometry.recordSizeCode = 0xF7;
    geometry.recordCount = 12;
    geometry.residentMFTBitmap = residentMFTBitmap;
    NtfsImage image(geometry);
    const std::uint64_t data = image.FirstDataCluster();
    const Extent two{2, data};
    const Extent holeAndOne[] = {Hole(1), {1, data + 3}};
    const ListEntry toEleven{ntfs_type::kData, 11};
    image.PutRecord(7,
                    image.NewRecord().Flags(0).StandardInformation(5, 6).FileName(u"deleted.bin").NonResidentData(
                        std::span(&two, 1), 1000, 512),
                    false);
    image.PutRecord(8, image.NewRecord().Flags(0).FileName(u"resident.txt").ResidentData(Bytes(40, std::byte{'a'})), false);
    image.PutRecord(9, image.NewRecord().Flags(0).FileName(u"sparse").NonResidentData(holeAndOne, 1024, 512), false);
    image.PutRecord(10, image.NewRecord().Flags(kRecordDirectory).FileName(u"old folder"), false);
    image.PutRecord(11,
                    image.NewRecord().FileName(u"listed", NameSpace::Win32, 10).AttributeList(std::span(&toEleven, 1)).ResidentData(
                        Bytes(3)),
                    true);
    image.SetClusterUsed(data + 1, true);
    return image;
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
    ok &= Write(out / "records-1024", 0, Records(1024));
    ok &= Write(out / "records-512", 2, Records(512));
    ok &= Write(out / "volume-resident-mft-bitmap", 1, Volume(true).Data());
    ok &= Write(out / "volume-mft-bitmap-in-a-cluster", 1, Volume(false).Data());
    return ok ? 0 : 1;
}
