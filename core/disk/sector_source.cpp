#include "disk/sector_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "disk/image_source.h"

namespace quendel {

std::string SectorSource::ErrorText(int error) const { return std::strerror(error); }

bool SectorSource::ReadExact(std::uint64_t offset, std::span<std::byte> buffer)
{
    const std::size_t arrived = ReadAt(offset, buffer).bytes;
    if (arrived < buffer.size()) {
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(arrived), buffer.end(), std::byte{0});
        return false;
    }
    return true;
}

std::unique_ptr<FileSource> FileSource::Open(const std::string& path, std::string& error)
{
    int number = 0;
    auto source = Open(path, number);
    if (!source)
        error = std::strerror(number);
    return source;
}

std::unique_ptr<FileSource> FileSource::Open(const std::string& path, int& error)
{
    error = 0;
    // A pipe would hold the open until a writer came, and opening a character device can
    // act on it (a tape rewinds when it is closed): neither is opened at all.
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode) && !S_ISBLK(before.st_mode) &&
        !S_ISDIR(before.st_mode)) {
        error = ENODEV;
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    return Adopt(fd, path, error);
}

std::unique_ptr<FileSource> FileSource::FromDescriptor(int fd, const std::string& path, int& error)
{
    error = 0;
    struct stat given {};
    if (fd < 0 || ::fstat(fd, &given) != 0) {
        error = EBADF;
        return nullptr;
    }
    // Only the device that was asked for, and only for reading: a descriptor that could
    // write, or that leads to another device or to a file, is refused.
    struct stat named {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY || !S_ISBLK(given.st_mode) || ::stat(path.c_str(), &named) != 0 ||
        !S_ISBLK(named.st_mode) || named.st_rdev != given.st_rdev) {
        error = ENODEV;
        return nullptr;
    }
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        error = errno;
        return nullptr;
    }
    return Adopt(own, path, error);
}

std::unique_ptr<FileSource> FileSource::Adopt(int fd, const std::string& path, int& error)
{
    std::unique_ptr<FileSource> source(new FileSource());
    source->fd_ = fd;
    source->path_ = path;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = errno;
        return nullptr;
    }
    if (S_ISBLK(info.st_mode)) {
        source->blockDevice_ = true;
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0)
            source->size_ = bytes;
        int sectorSize = 0;
        if (::ioctl(fd, BLKSSZGET, &sectorSize) == 0 && sectorSize > 0)
            source->sectorSize_ = static_cast<std::uint32_t>(sectorSize);
    } else if (S_ISREG(info.st_mode)) {
        source->size_ = static_cast<std::uint64_t>(info.st_size);
    } else {
        error = S_ISDIR(info.st_mode) ? EISDIR : ENODEV;
        return nullptr;
    }
    return source;
}

FileSource::~FileSource()
{
    if (fd_ >= 0)
        ::close(fd_);
}

ReadResult FileSource::ReadAt(std::uint64_t offset, std::span<std::byte> buffer)
{
    ReadResult result;
    while (result.bytes < buffer.size()) {
        const std::uint64_t at = offset + result.bytes;
        if (at > static_cast<std::uint64_t>(INT64_MAX))
            break;
        const ssize_t got =
            ::pread(fd_, buffer.data() + result.bytes, buffer.size() - result.bytes, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.error = errno;
            break;
        }
        if (got == 0)
            break;
        result.bytes += static_cast<std::size_t>(got);
    }
    return result;
}

ReadResult MemorySource::ReadAt(std::uint64_t offset, std::span<std::byte> buffer)
{
    // An empty buffer may have no memory at all; memcpy must not see its null pointer.
    if (offset >= bytes_.size() || buffer.empty())
        return {};
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset));
    std::memcpy(buffer.data(), bytes_.data() + offset, count);
    return {count, 0};
}

ReadResult OffsetSource::ReadAt(std::uint64_t offset, std::span<std::byte> buffer)
{
    if (offset > UINT64_MAX - start_)
        return {};
    return base_->ReadAt(start_ + offset, buffer);
}

std::uint64_t OffsetSource::Size() const
{
    const std::uint64_t whole = base_->Size();
    return whole > start_ ? whole - start_ : 0;
}

bool ReadBootSector(SectorSource& source, std::span<std::byte, kBootSectorSize> buffer, std::uint64_t sector)
{
    if (sector > UINT64_MAX / kBootSectorSize) {
        std::fill(buffer.begin(), buffer.end(), std::byte{0});
        return false;
    }
    return source.ReadExact(sector * kBootSectorSize, buffer);
}

bool ReadBootSector(const std::string& path, std::span<std::byte, kBootSectorSize> buffer, std::uint64_t sector,
                    std::string& error)
{
    std::fill(buffer.begin(), buffer.end(), std::byte{0});
    Result<std::unique_ptr<SectorSource>> source = OpenSource(path);
    if (!source) {
        error = source.error().text;
        return false;
    }
    if (!ReadBootSector(**source, buffer, sector)) {
        error = "The source is too short to hold a boot sector.";
        return false;
    }
    return true;
}

namespace {

// /sys/dev/block/MAJOR:MINOR/removable; a partition's flag lives on its disk, one level up.
bool SysfsRemovable(dev_t device)
{
    const std::string base = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (const char* relative : {"/removable", "/../removable"}) {
        std::ifstream file(base + relative);
        int value = 0;
        if (file >> value)
            return value != 0;
    }
    return false;
}

} // namespace

bool GetDriveParams(const std::string& path, TDriveParams& params, std::string& error)
{
    Result<std::unique_ptr<SectorSource>> source = OpenSource(path);
    if (!source) {
        error = source.error().text;
        return false;
    }
    const auto* device = dynamic_cast<const FileSource*>(source->get());
    const bool blockDevice = device != nullptr && device->IsBlockDevice();
    TDriveParams result;
    result.BytesPerSector = static_cast<std::uint16_t>(blockDevice ? device->LogicalSectorSize() : 512);
    result.TotalSectors = (*source)->Size() / result.BytesPerSector;
    if (blockDevice) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && SysfsRemovable(info.st_rdev))
            result.Flags = kRemovableMediumFlag;
    }
    params = result;
    return true;
}

} // namespace quendel
