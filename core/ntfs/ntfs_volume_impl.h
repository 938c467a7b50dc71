#pragma once

#include <cstdint>
#include <memory>

#include "ntfs/ntfs_volume.h"
#include "util/result.h"
#include "volume/volume.h"

namespace quendel {

// An NTFS volume behind the Volume interface (ntfs::NTFSVolume is the reader underneath): the
// scan is TNTFSSearch's walk of the MFT, an entry's data is the $DATA (or named stream) of its
// record as long as the record still carries the scanned name, and its times and properties
// come from the record.
class NtfsVolumeImpl final : public Volume {
public:
    // The volume whose boot sector is byte 0 of bytes.
    static Result<std::unique_ptr<Volume>> Open(std::shared_ptr<SectorSource> bytes);
    ~NtfsVolumeImpl() override;

    // The reader underneath, for what only NTFS has (tests, fuzzing and benchmarks look at it).
    ntfs::NTFSVolume& Ntfs() { return *ntfs_; }

    FileSystemType FileSystem() const override { return FileSystemType::NTFS; }
    std::uint32_t IdSpace() const override;
    std::unique_ptr<Volume> Reader() const override;
    const UnreadableRanges& Errors() const override { return ntfs_->Errors(); }
    void SetStopToken(std::stop_token stop) override { ntfs_->SetStopToken(std::move(stop)); }

    WalkReport Scan(ScanSink& sink, WorkerControl& control) override;
    LocatedData Locate(const TFileInfo& entry, WorkerControl& control) override;
    FileTime FolderAccessed(const TDirNode& folder) override;
    Explanation Explain(const TFileInfo& entry, WorkerControl& control, bool findOwner) override;
    Explanation FindOwner(std::uint64_t cluster, WorkerControl& control) override;
    void ReadProperties(EntryProperties& entry, WorkerControl& control) override;

private:
    NtfsVolumeImpl(std::shared_ptr<SectorSource> bytes, std::unique_ptr<ntfs::NTFSVolume> ntfs);

    std::unique_ptr<ntfs::NTFSVolume> ntfs_;
};

} // namespace quendel
