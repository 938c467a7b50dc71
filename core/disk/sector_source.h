#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quendel {

struct ImageInfo;

// What one read brought: the bytes that arrived from the start of the buffer, and the
// system's error number when the read stopped on an error (0 when the source ended).
struct ReadResult {
    std::size_t bytes = 0;
    int error = 0;
};

// Raw bytes of a volume, a disk or an image, read by byte offset. Sources are read-only:
// no operation writes to what they read.
class SectorSource {
public:
    virtual ~SectorSource() = default;

    // Reads up to buffer.size() bytes at the offset and stops at the first error or at the
    // end of the source.
    virtual ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) = 0;

    // Size of the source in bytes.
    virtual std::uint64_t Size() const = 0;

    // The smallest piece a failed read is retried in.
    virtual std::uint32_t SectorSize() const { return 512; }

    // What a read that failed with this error number met, for the user: the system's message,
    // followed by the words of the image library that read the bytes where there is one.
    virtual std::string ErrorText(int error) const;

    // What an evidence or virtual-machine image says of itself; null for a raw image or a
    // device.
    virtual const ImageInfo* Image() const { return nullptr; }

    // Reads the whole range in one attempt; false when any byte did not arrive. Bytes that
    // did not arrive are zero. For reads whose failure is no more than a failure (a boot
    // sector); the readers of a volume read through ReadCarefully instead.
    bool ReadExact(std::uint64_t offset, std::span<std::byte> buffer);
};

// An image file or a block device, opened O_RDONLY and read with pread.
class FileSource final : public SectorSource {
public:
    // Opens the path read-only. On failure returns null and puts the system's message text
    // in error.
    static std::unique_ptr<FileSource> Open(const std::string& path, std::string& error);
    // The same with the system's error number: EISDIR for a folder, ENODEV for a path that
    // is neither a regular file nor a block device.
    static std::unique_ptr<FileSource> Open(const std::string& path, int& error);
    // A block device that another process opened on our behalf (udisks2 hands one over
    // where the user may not open the device). The descriptor is checked before it is used:
    // it must be open for reading only and be the block device the path names (the same
    // device number), else null with ENODEV (EBADF for a descriptor that is not open). The
    // source reads through a duplicate of its own (close-on-exec); the caller keeps fd.
    static std::unique_ptr<FileSource> FromDescriptor(int fd, const std::string& path, int& error);
    ~FileSource() override;

    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override;
    std::uint64_t Size() const override { return size_; }
    std::uint32_t SectorSize() const override { return sectorSize_; }
    bool IsBlockDevice() const { return blockDevice_; }
    std::uint32_t LogicalSectorSize() const { return sectorSize_; }
    const std::string& Path() const { return path_; }
    // The descriptor it reads through (read-only), for a library that probes it in place.
    int Descriptor() const { return fd_; }

private:
    FileSource() = default;
    // Takes the open descriptor and learns its size and sector size; EISDIR or ENODEV when it
    // is neither a regular file nor a block device.
    static std::unique_ptr<FileSource> Adopt(int fd, const std::string& path, int& error);

    int fd_ = -1;
    std::string path_;
    std::uint64_t size_ = 0;
    std::uint32_t sectorSize_ = 512;
    bool blockDevice_ = false;
};

// Bytes held in memory: crafted volumes in tests and fuzzers.
class MemorySource final : public SectorSource {
public:
    explicit MemorySource(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}
    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override;
    std::uint64_t Size() const override { return bytes_.size(); }

private:
    std::vector<std::byte> bytes_;
};

// A window of another source starting at a byte offset: a partition found on a disk.
class OffsetSource final : public SectorSource {
public:
    OffsetSource(std::shared_ptr<SectorSource> base, std::uint64_t start) : base_(std::move(base)), start_(start) {}
    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override;
    std::uint64_t Size() const override;
    std::uint32_t SectorSize() const override { return base_->SectorSize(); }
    std::string ErrorText(int error) const override { return base_->ErrorText(error); }
    const ImageInfo* Image() const override { return base_->Image(); }

private:
    std::shared_ptr<SectorSource> base_;
    std::uint64_t start_;
};

constexpr std::size_t kBootSectorSize = 512;

// Reads 512 bytes at sector (512-byte units) of a path (opened as OpenSource opens it). True
// only when all 512 bytes arrived; otherwise the buffer is zeroed and error holds the system's
// message (or a text that says the source is too short, or why an image cannot be read).
bool ReadBootSector(const std::string& path, std::span<std::byte, kBootSectorSize> buffer, std::uint64_t sector,
                    std::string& error);
bool ReadBootSector(SectorSource& source, std::span<std::byte, kBootSectorSize> buffer, std::uint64_t sector);

// Disk parameters as the lost-partition search and the image writer use them.
struct TDriveParams {
    std::uint16_t Size = 30;
    std::uint16_t Flags = 0; // bit 2 (value 4): removable medium
    std::uint32_t Cylinders = 0;
    std::uint32_t Heads = 0;
    std::uint32_t SectorsPerTrack = 0;
    std::uint64_t TotalSectors = 0;
    std::uint16_t BytesPerSector = 0;
    std::uint32_t ConfigurationAddress = 0;
};

constexpr std::uint16_t kRemovableMediumFlag = 4;

// Fills the parameters of a block device (size, logical sector size, the removable flag
// from sysfs) or of an image file of any format (a fixed disk of its size in 512-byte sectors).
bool GetDriveParams(const std::string& path, TDriveParams& params, std::string& error);

} // namespace quendel
