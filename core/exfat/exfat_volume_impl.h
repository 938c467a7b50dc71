#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "exfat/exfat_volume.h"
#include "util/result.h"
#include "volume/volume.h"

namespace quendel {

// An exFAT volume behind the Volume interface: the scan is ExfatSearch's walk of the folder
// tree; an entry's data lie where ExfatVolume::Place puts them (consecutive clusters without a
// chain, a live file's chain, a deleted file's chain while it is whole); what the scan does not
// keep (the stream's flags and lengths, the accessed time, the attributes) is read from its entry
// set, found again in its parent folder by its first cluster and name.
class ExfatVolumeImpl final : public Volume {
public:
    static Result<std::unique_ptr<Volume>> Open(std::shared_ptr<SectorSource> bytes);
    ~ExfatVolumeImpl() override;

    // The reader underneath, for what only exFAT has (tests and fuzzing look at it).
    exfat::ExfatVolume& Exfat() { return *exfat_; }

    FileSystemType FileSystem() const override { return FileSystemType::exFAT; }
    std::uint32_t IdSpace() const override { return 0; }
    std::unique_ptr<Volume> Reader() const override;
    const UnreadableRanges& Errors() const override { return exfat_->Errors(); }
    void SetStopToken(std::stop_token stop) override { exfat_->SetStopToken(std::move(stop)); }

    WalkReport Scan(ScanSink& sink, WorkerControl& control) override;
    LocatedData Locate(const TFileInfo& entry, WorkerControl& control) override;
    FileTime FolderAccessed(const TDirNode& folder) override;
    Explanation Explain(const TFileInfo& entry, WorkerControl& control, bool findOwner) override;
    Explanation FindOwner(std::uint64_t cluster, WorkerControl& control) override;
    void ReadProperties(EntryProperties& entry, WorkerControl& control) override;

    // The entry set of a scanned entry, found again in its parent folder (the folder whose
    // first cluster is parent) by its first cluster and name; nothing when the folder no longer
    // holds it. The folder last read is kept, so the entries of one folder in turn read it once.
    std::optional<exfat::EntrySet> FindSet(std::uint32_t parent, std::uint32_t first, std::string_view name,
                                           bool deleted);

private:
    ExfatVolumeImpl(std::shared_ptr<SectorSource> bytes, std::unique_ptr<exfat::ExfatVolume> exfat);
    // The bytes of the folder whose first cluster is given: along its chain where it has one
    // (the root always), else its clusters from the first on up to the one that ends it.
    std::vector<std::byte> ReadFolder(std::uint32_t first);
    Explanation Owner(std::uint32_t cluster, WorkerControl& control);

    std::unique_ptr<exfat::ExfatVolume> exfat_;
    std::uint32_t folderRead_ = 0; // the folder whose bytes folder_ holds; 0 for none
    std::vector<std::byte> folder_;
};

} // namespace quendel
