#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "disk/recognize.h"
#include "disk/sector_source.h"
#include "results/scan_batch.h"
#include "scan/scan_report.h"
#include "util/worker_control.h"
#include "volume/volume.h"

namespace quendel {

// One scan of one volume, for the desktop program and the command line alike: it opens the
// source read-only, finds the volume at a byte offset (0, or a partition found on a disk),
// has the recogniser open it as the file system its boot sector names, and runs the volume's
// walk into a sink.
class ScanJob {
public:
    struct Target {
        std::string path;
        std::uint64_t offset = 0;                     // where the volume's boot sector lies
        std::optional<FileSystemType> fileSystem;     // known already (a found partition)
        std::optional<FileSystemType> unrecognizedAs; // taken when the boot sector names none
        // Where a copy of the volume's boot sector lies in the source (a found backup boot
        // sector), in bytes: the volume is read with the copy in place of its first sector
        // when that one cannot be used (damaged, zeroed).
        std::optional<std::uint64_t> bootCopy;
    };

    // Why a job could not be opened, and at which step. The message is the whole text for
    // the user (see failure_text.h): it names the source, carries the system's message where
    // there is one, and says what to do where there is a way forward.
    struct Failure {
        enum class Step : std::uint8_t {
            Source,     // the source cannot be opened or its boot sector read
            FileSystem, // the boot sector names no supported file system
            Volume,     // it names one whose structures cannot be used
        };
        Step step = Step::Source;
        std::string message;
        int error = 0; // the system's error number when the source could not be opened
    };

    // Null when the job cannot be opened; failure says why.
    static std::unique_ptr<ScanJob> Open(const Target& target, Failure& failure);
    // The same over a source already open (tests, fuzzing).
    static std::unique_ptr<ScanJob> Open(std::shared_ptr<SectorSource> source, const Target& target, Failure& failure);
    ~ScanJob();

    const std::string& Path() const { return target_.path; }
    std::uint64_t Offset() const { return target_.offset; }
    FileSystemType FileSystem() const { return volume_->FileSystem(); }
    // The identities the entries' parent ids come from, for the results' index (Volume::IdSpace).
    std::uint32_t IdSpace() const { return volume_->IdSpace(); }

    // Runs the scan on the calling thread, handing entries to the sink; stops, pauses and
    // judges as the control says. Never throws: an error that ends the scan is in the report.
    ScanReport Run(ScanSink& sink, WorkerControl& control);

    // The opened volume, for what reads the scan's entries again (each takes a reader of its own).
    RecoverySource ForRecovery() const { return RecoverySource{volume_, target_.path}; }

    // Whether the volume is read with its boot sector's copy in place of its own.
    bool ReadsBootCopy() const { return readsBootCopy_; }

private:
    ScanJob() = default;
    // The job over the volume's bytes (byte 0 is its boot sector); whole is the source they lie
    // on, for what a failure says of it.
    static std::unique_ptr<ScanJob> OpenAt(const std::shared_ptr<SectorSource>& whole, std::shared_ptr<SectorSource> bytes,
                                           const Target& target, Failure& failure);

    Target target_;
    std::shared_ptr<Volume> volume_;
    bool readsBootCopy_ = false;
};

} // namespace quendel
