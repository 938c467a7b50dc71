// libFuzzer target: boot-sector recognition and the opening of a volume.
//
// The input is the start of a volume: its boot sector and what follows it. It is recognised
// by its type texts, then opened as the scan job opens a volume: by its boot sector, as a
// diskette without type text, and as NTFS or FAT the way a found partition names it. Every
// job that opens scans a bounded number of entries into a sink that checks them.
//
// The same volume is opened again behind 512 and 32,256 bytes of other data (a partition
// on a disk): it must open and scan exactly as at byte 0, its unreadable ranges moved by
// the offset. Geometry that is read relative to the wrong start shows up as a difference.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/recognize.h"
#include "fuzz_support.h"
#include "scan/scan_job.h"

using namespace quendel;
using namespace quendel::fuzz;

namespace {

// Entries a scan may hand over before it is asked to stop.
constexpr std::uint64_t kMaxEntries = 20000;
// Where a partition table puts a volume: right after it, and at the old track boundary.
constexpr std::array<std::size_t, 2> kOffsets = {512, 63 * 512};

struct Choice {
    std::optional<FileSystemType> fileSystem;
    std::optional<FileSystemType> unrecognizedAs;
};

constexpr std::array<Choice, 5> kChoices = {{
    {std::nullopt, std::nullopt},              // by its boot sector
    {std::nullopt, FileSystemType::FAT12},     // a diskette's boot sector may name nothing
    {FileSystemType::NTFS, std::nullopt},      // a partition of type NTFS
    {FileSystemType::FAT16, std::nullopt},     // a partition of a FAT type
    {FileSystemType::exFAT, std::nullopt},     // a partition found as exFAT
}};

// What one opening and its scan gave, in terms that do not depend on where the volume lies.
struct Outcome {
    bool opened = false;
    ScanJob::Failure::Step step = ScanJob::Failure::Step::Source;
    std::string message;
    FileSystemType fileSystem = FileSystemType::FAT32;
    bool stopped = false; // asked to stop at the bound: how far it got may differ
    ScanReport report;    // unreadable ranges relative to the volume's start

    bool Same(const Outcome& other) const
    {
        if (opened != other.opened || message != other.message)
            return false;
        if (!opened)
            return step == other.step;
        if (fileSystem != other.fileSystem)
            return false;
        if (stopped || other.stopped)
            return true;
        const ScanReport& a = report;
        const ScanReport& b = other.report;
        return a.outcome == b.outcome && a.error == b.error && a.fileSystem == b.fileSystem &&
               a.folders == b.folders && a.files == b.files && a.deleted == b.deleted && a.good == b.good &&
               a.bad == b.bad && a.unreadable == b.unreadable && a.unreadableBytes == b.unreadableBytes &&
               a.firstReadError == b.firstReadError && a.skippedRecords == b.skippedRecords &&
               a.loops == b.loops && a.cutChains == b.cutChains;
    }
};

Outcome OpenAndScan(std::span<const std::byte> volume, std::size_t offset, const Choice& choice)
{
    ScanJob::Target target;
    target.path = "fuzz";
    target.offset = offset;
    target.fileSystem = choice.fileSystem;
    target.unrecognizedAs = choice.unrecognizedAs;

    Outcome outcome;
    ScanJob::Failure failure;
    const auto job = ScanJob::Open(DiskWith(volume, offset), target, failure);
    if (!job) {
        Require(!failure.message.empty(), "a job that did not open does not say why");
        outcome.step = failure.step;
        // The message names where the volume lies; the rest of it must not depend on that.
        outcome.message = failure.message;
        for (const std::string& place : {"the volume at byte " + std::to_string(offset) + " of ",
                                          " at byte " + std::to_string(offset)}) {
            if (offset == 0)
                break;
            for (std::size_t at = outcome.message.find(place); at != std::string::npos; at = outcome.message.find(place))
                outcome.message.erase(at, place.size());
        }
        return outcome;
    }
    outcome.opened = true;
    outcome.fileSystem = job->FileSystem();
    Require(job->Offset() == offset, "a job lies at another offset than asked");

    WorkerControl control;
    CheckingSink sink(control, kMaxEntries);
    outcome.report = job->Run(sink, control);
    outcome.stopped = control.StopRequested();
    Require(outcome.report.Entries() <= sink.Entries(), "a report counts more entries than were handed over");
    Require(outcome.report.deleted <= outcome.report.Entries(), "a report counts more deleted than entries");
    Require(outcome.report.good + outcome.report.bad <= outcome.report.deleted,
            "a report judges more files than were deleted");
    for (ByteRange& range : outcome.report.unreadable) {
        Require(range.offset >= offset, "an unreadable range lies before the volume");
        range.offset -= offset;
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::byte> volume = AsBytes(data, size);

    // Recognition sees the first 512 bytes; a shorter input is a boot sector cut short.
    std::array<std::byte, kBootSectorSize> boot{};
    std::copy_n(volume.begin(), std::min(volume.size(), boot.size()), boot.begin());
    const std::optional<FileSystemType> recognized = RecognizeFileSystem(boot);
    if (recognized)
        Require(!FileSystemName(*recognized).empty(), "a recognised file system has no name");

    // A choice that ends at a reader an earlier one opened already adds nothing: every FAT type
    // opens the same FAT reader.
    bool tried[3] = {false, false, false}; // NTFS, FAT, exFAT
    for (const Choice& choice : kChoices) {
        const std::optional<FileSystemType> chosen =
            choice.fileSystem ? choice.fileSystem
                              : (size >= kBootSectorSize && recognized ? recognized : choice.unrecognizedAs);
        if (chosen) {
            bool& done = tried[*chosen == FileSystemType::NTFS ? 0 : *chosen == FileSystemType::exFAT ? 2 : 1];
            if (done)
                continue;
            done = true;
        }
        const Outcome atStart = OpenAndScan(volume, 0, choice);
        if (atStart.opened && !choice.fileSystem) {
            const std::optional<FileSystemType> expected =
                size >= kBootSectorSize && recognized ? recognized : choice.unrecognizedAs;
            Require(expected && atStart.fileSystem == *expected, "the job chose another file system than its boot sector names");
        }
        // Behind other data an empty volume is a partition that begins where the disk ends,
        // which is said as such.
        if (volume.empty())
            continue;
        for (const std::size_t offset : kOffsets)
            Require(OpenAndScan(volume, offset, choice).Same(atStart), "the volume reads differently behind other data");
    }
    return 0;
}
