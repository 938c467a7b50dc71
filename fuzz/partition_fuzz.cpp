// libFuzzer target: the partition table of a disk that is no file, and the recognition of
// image formats.
//
// The input is the start of a whole disk. RecognizeImageFormat looks at its first and last
// bytes. TableSectors names the sectors its tables can lie in, each inside the disk; and
// ListPartitions reads the table from a copy of just those sectors (how an E01 or a qcow2
// is listed) and must list exactly what libblkid lists when it reads the whole disk from a
// file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "disk/image_format.h"
#include "disk/partition_table.h"
#include "fuzz_support.h"

using namespace quendel;
using namespace quendel::fuzz;

namespace {

bool SameList(const DiskPartitions& a, const DiskPartitions& b)
{
    if (a.table != b.table || a.damage != b.damage || a.partitions.size() != b.partitions.size())
        return false;
    for (std::size_t i = 0; i < a.partitions.size(); ++i) {
        const DiskPartition& x = a.partitions[i];
        const DiskPartition& y = b.partitions[i];
        if (x.number != y.number || x.start != y.start || x.length != y.length || x.type != y.type ||
            x.logical != y.logical || x.fileSystem != y.fileSystem)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    const std::size_t probe = std::min(size, kImageProbeBytes);
    (void)RecognizeImageFormat(bytes.first(probe), bytes.last(probe));

    // A disk of whole sectors, at least as long as an MBR and a GPT header.
    std::vector<std::byte> disk(bytes.begin(), bytes.end());
    disk.resize(std::max<std::size_t>(1024, (disk.size() + 511) / 512 * 512));
    MemorySource memory(disk);
    for (const auto& [first, count] : TableSectors(memory))
        Require(count != 0 && first < disk.size() / 512 && count <= disk.size() / 512 - first,
                "a table sector lies outside the disk");

    const int fd = ::memfd_create("partition-fuzz", MFD_CLOEXEC);
    Require(fd >= 0 && ::write(fd, disk.data(), disk.size()) == static_cast<ssize_t>(disk.size()), "memfd");
    int error = 0;
    std::unique_ptr<FileSource> file = FileSource::Open("/proc/self/fd/" + std::to_string(fd), error);
    ::close(fd);
    Require(file != nullptr, "the disk's file opens");
    DiskPartitions whole;
    DiskPartitions copied;
    std::string ignored;
    Require(ListPartitions(*file, whole, ignored), "the file's table is read");
    Require(ListPartitions(memory, copied, ignored), "the copy's table is read");
    Require(SameList(whole, copied), "the table read from the copy of its sectors differs from the whole disk's");
    return 0;
}
