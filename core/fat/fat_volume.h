#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "fat/fat32.h"
#include "util/result.h"
#include "volume/volume.h"

namespace quendel {

class FatEntryLookup;

// A FAT12, FAT16 or FAT32 volume behind the Volume interface: the scan is TFAT32Search's walk
// of the directory tree, an entry's data lie along its chain (live) or where
// TFAT32::PlaceDeletedFile puts them (deleted), and what the scan does not keep (the accessed
// date, the attribute byte, the 8.3 name) is read from its directory entry in its parent folder.
class FatVolume final : public Volume {
public:
    // The volume whose boot sector is byte 0 of bytes, opened as type (the one the boot sector
    // or the partition named; the reader takes the FAT's width from the boot sector itself).
    static Result<std::unique_ptr<Volume>> Open(std::shared_ptr<SectorSource> bytes, FileSystemType type);
    ~FatVolume() override;

    // The reader underneath, for what only FAT has (tests and fuzzing look at it).
    TFAT32& Fat() { return *fat_; }

    FileSystemType FileSystem() const override { return type_; }
    std::uint32_t IdSpace() const override { return 0; }
    std::unique_ptr<Volume> Reader() const override;
    const UnreadableRanges& Errors() const override { return fat_->Errors(); }
    void SetStopToken(std::stop_token stop) override { fat_->SetStopToken(std::move(stop)); }

    WalkReport Scan(ScanSink& sink, WorkerControl& control) override;
    LocatedData Locate(const TFileInfo& entry, WorkerControl& control) override;
    FileTime FolderAccessed(const TDirNode& folder) override;
    Explanation Explain(const TFileInfo& entry, WorkerControl& control, bool findOwner) override;
    Explanation FindOwner(std::uint64_t cluster, WorkerControl& control) override;
    void ReadProperties(EntryProperties& entry, WorkerControl& control) override;

    // The accessed date of a scanned file or folder, from its directory entry found again in
    // its parent folder by first cluster, modified time and, for a file, size (nothing as
    // size: a folder); empty when the entry is not found or keeps no date. The folder last
    // looked in is kept, so the entries of one folder in turn read it once.
    FileTime AccessDate(std::uint32_t parent, std::uint32_t first, FileTime modified, std::optional<std::uint32_t> size,
                        bool deleted);

private:
    FatVolume(std::shared_ptr<SectorSource> bytes, FileSystemType type, std::unique_ptr<TFAT32> fat);

    FileSystemType type_;
    std::unique_ptr<TFAT32> fat_;
    std::unique_ptr<FatEntryLookup> entries_; // made when first asked
};

} // namespace quendel
