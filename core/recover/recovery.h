#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disk/recognize.h"
#include "disk/sector_source.h"
#include "recover/broken_names.h"
#include "recover/output_folder.h"
#include "results/results_model.h"
#include "scan/scan_job.h"
#include "util/worker_control.h"

namespace quendel {

class TFAT32;
namespace ntfs {
struct DataRuns;
class NTFSVolume;
} // namespace ntfs


struct RecoverySummary {
    std::size_t recovered = 0; // files written whole
    std::size_t damaged = 0;   // files written, with parts that could not be read (zeros there)
    std::size_t renamed = 0;   // names given a number because the name was taken, or made safe
    std::size_t skipped = 0;   // broken names skipped, records that no longer match the scan
    std::size_t failed = 0;    // targets that could not be created or written
    std::uint64_t bytes = 0;
    std::vector<std::string> problems; // one line per failed or damaged file
};

// What the worker tells its owner while it runs.
class RecoveryObserver {
public:
    virtual ~RecoveryObserver() = default;
    virtual void StatusText(const std::string& text) { (void)text; }
};

// Copies chosen entries of a scan out of the volume into an output folder: files in
// FilesToRecover into the output folder, folders in FoldersToRecover with everything beneath
// them. Both name entries of the model, which must not change while the worker runs.
class TThreadRecover {
public:
    TThreadRecover(const ResultsModel& model, RecoverySource source, WorkerControl& control,
                   BrokenNameQuestion& question, RecoveryObserver* observer = nullptr);
    ~TThreadRecover();

    std::vector<FileHandle> FilesToRecover;
    std::vector<FolderHandle> FoldersToRecover;
    std::filesystem::path RecoverPath;          // the chosen output folder (exists)
    std::vector<std::string> RecoverSubfolders; // folders made beneath it first ("Restore folder structure")
    bool RecoverAll = true;

    // Runs the recovery on the calling thread. False with a message when the volume or the
    // output folder cannot be opened; otherwise true, also when stopped.
    bool Execute(std::string& error);

    const RecoverySummary& Summary() const { return summary_; }

private:
    void RecoverFile(const TFileInfo& file, OutputFolder& folder);
    void RecoverFolder(OutputFolder& parent, FolderHandle top, bool all);
    // Makes the output folder of a scanned folder beneath parent; null when it is skipped
    // or cannot be made (counted). The root "." lands in parent itself.
    std::unique_ptr<OutputFolder> FolderFor(OutputFolder& parent, FolderHandle folder, bool& same);
    // Asks about a name that begins with "?"; false when it is to be skipped.
    bool ResolveName(const std::string& scanName, std::string& name);
    struct Target;
    void CopyFATFile(const TFileInfo& file, Target& target);
    void CopyNTFSData(const ntfs::DataRuns& extents, Target& target);
    void Finish(Target& target);
    void Status(const std::string& text);

    const ResultsModel& model_;
    RecoverySource source_;
    WorkerControl& control_;
    BrokenNameQuestion& question_;
    RecoveryObserver* observer_;
    OutputOwner owner_;
    BrokenNameState broken_;
    std::unique_ptr<TFAT32> fat_;
    std::unique_ptr<ntfs::NTFSVolume> ntfs_;
    std::vector<std::byte> buffer_;
    std::vector<bool> visited_; // clusters of the live FAT chain being copied
    RecoverySummary summary_;
};

} // namespace quendel
