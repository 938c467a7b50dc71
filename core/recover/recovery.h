#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recover/broken_names.h"
#include "recover/manifest.h"
#include "recover/output_folder.h"
#include "results/results_model.h"
#include "util/sha256.h"
#include "util/worker_control.h"
#include "volume/volume.h"

namespace quendel {

class EntryData;

struct RecoverySummary {
    // How the run ended: it went through every chosen file, a stop (the Stop button, a
    // signal) came, or the output's file system filled up (ENOSPC, EDQUOT).
    enum class End : std::uint8_t { Complete, Stopped, OutputFull };

    std::size_t recovered = 0;  // files written whole
    std::size_t damaged = 0;    // files written with unreadable parts (zeros there) or cut at what the volume holds
    std::size_t renamed = 0;    // files and folders written under another name than their own
    std::size_t skipped = 0;    // broken names skipped, records that no longer match the scan
    std::size_t failed = 0;     // files not written whole: not created, cut by a write error or a stop
    std::size_t notReached = 0; // chosen files left alone because the run ended early
    // Of the files written (recovered or damaged), those the scan judged Bad: some of their
    // clusters are in use again, or their runs cannot vouch for them, so parts of what was
    // written may be other files' data.
    std::size_t bad = 0;
    std::uint64_t bytes = 0;    // data that reached the output (holes left in it not counted)
    End end = End::Complete;
    std::string endReason;             // why an OutputFull run ended: the file and the system's message
    std::vector<std::string> problems; // one line per failed, damaged or skipped file
    struct BadFile {
        std::filesystem::path path; // where it was written
        std::string reason;         // the judgement's reason ("clusters in use again")
    };
    std::vector<BadFile> badFiles;     // the files counted in bad, in the order written
    std::size_t timesNotSet = 0;       // written files and folders whose times from the volume could not be set
    std::string timesError;            // the first of them and the system's message
    std::filesystem::path manifest;    // the recovery manifest written, empty when none

    // Adds another run's counts and problems; the first run that ended early decides the end.
    void Add(const RecoverySummary& other);
    // Every chosen file written whole under its own name or a safe one.
    bool Whole() const { return end == End::Complete && damaged == 0 && skipped == 0 && failed == 0; }
    // Whole, and none of the files written was judged Bad.
    bool AllGood() const { return Whole() && bad == 0; }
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
    RecoveryManifest* Manifest = nullptr; // each file written gets its line there

    // Runs the recovery on the calling thread, through a reader of its own of the source's
    // volume. False with a message when the output folder cannot be opened; otherwise true,
    // also when stopped.
    bool Execute(std::string& error);

    const RecoverySummary& Summary() const { return summary_; }

private:
    void RecoverFile(const TFileInfo& file, FolderHandle where, OutputFolder& folder);
    // Without a parent (the run has ended) the folder's files are only counted.
    void RecoverFolder(OutputFolder* parent, FolderHandle top, bool all);
    // Makes the output folder of a scanned folder beneath parent; null when it is skipped
    // or cannot be made (counted). The root "." lands in parent itself.
    std::unique_ptr<OutputFolder> FolderFor(OutputFolder& parent, FolderHandle folder, bool& same);
    // Asks about a name that begins with "?"; false when it is to be skipped.
    bool ResolveName(const std::string& scanName, std::string& name);
    struct Target;
    // Closes the target, gives a cut file its ".partial" name or removes it, and counts it.
    void Finish(Target& target, bool renamed);
    // The times the volume keeps for a file or folder, as futimens takes them (UTIME_OMIT
    // for what it does not keep). data: the file's data as located.
    struct Times;
    Times FileTimes(const TFileInfo& file, EntryData& data);
    Times FolderTimes(FolderHandle folder);
    void TimesNotSet(const std::filesystem::path& path, const std::string& error);
    // "DOCS/report.txt": the path of a name inside a scanned folder, as listings print it.
    std::string VolumePath(FolderHandle folder, std::string_view name);
    // After the run has ended early: the chosen files left counted, nothing written.
    bool Ended() const { return summary_.end != RecoverySummary::End::Complete; }
    void CheckStop();
    void Status(const std::string& text);

    const ResultsModel& model_;
    RecoverySource source_;
    WorkerControl& control_;
    BrokenNameQuestion& question_;
    RecoveryObserver* observer_;
    OutputOwner owner_;
    BrokenNameState broken_;
    std::unique_ptr<Volume> volume_; // the run's own reader
    std::vector<std::byte> buffer_;
    RecoverySummary summary_;
    std::unique_ptr<BackgroundSha256> hash_; // with a manifest: the bytes of the file being written
    FolderHandle pathFolder_ = kNoFolder; // the folder whose volume path is kept
    std::string folderPath_;
};

} // namespace quendel
