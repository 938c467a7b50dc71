#include "cli/find_partitions_command.h"

#include <algorithm>
#include <cinttypes>
#include <mutex>

#include "cli/session.h"
#include "partitions/lost_partitions.h"
#include "util/text.h"

namespace quendel::cli {

namespace {

// Writes each find as it comes: the line the window would list, and what a scan of it needs.
class PrintFinds final : public PartitionSink {
public:
    PrintFinds(std::FILE* out, PartitionFormat format) : out_(out), format_(format) {}

    void Found(const FoundPartition& partition) override
    {
        const std::string caption = PartitionCaption(partition);
        const std::string_view type = FileSystemName(partition.fileSystem);
        std::lock_guard lock(ProgressLock());
        ClearProgressLine();
        if (format_ == PartitionFormat::Text) {
            std::fprintf(out_, "%14" PRIu64 " %14" PRIu64 " %-5.*s  %s", partition.startSector, partition.sectorCount,
                         static_cast<int>(type.size()), type.data(), caption.c_str());
            if (partition.backupOf)
                std::fprintf(out_, "  [backup of %" PRIu64 "]", *partition.backupOf);
            std::fputc('\n', out_);
        } else {
            std::fprintf(out_,
                         "{\"start_sector\":%" PRIu64 ",\"sectors\":%" PRIu64 ",\"offset\":%" PRIu64
                         ",\"bytes\":%" PRIu64 ",\"file_system\":\"%.*s\",\"caption\":\"%s\",\"backup_of\":",
                         partition.startSector, partition.sectorCount, partition.Offset(), partition.Bytes(),
                         static_cast<int>(type.size()), type.data(), caption.c_str());
            if (partition.backupOf)
                std::fprintf(out_, "%" PRIu64 "}\n", *partition.backupOf);
            else
                std::fputs("null}\n", out_);
        }
        // Each find reaches a pipe at once: a long search shows what it found so far.
        if (std::fflush(out_) != 0)
            failed = true;
    }

    bool failed = false;

private:
    std::FILE* out_;
    PartitionFormat format_;
};

} // namespace

int RunFindPartitions(const FindPartitionsOptions& options, std::FILE* out, std::FILE* messages)
{
    const std::unique_ptr<SectorSource> disk = OpenSourceOrFail(options.disk);
    if (!disk)
        return 1;

    const std::uint64_t diskSectors = disk->Size() / kSearchSectorSize;
    SectorRange range = SectorRangeFromGigabytes(options.from.value_or(0), options.to.value_or(0));
    // Without --to, to the disk's last sector; a range past the disk's end is searched up to
    // it, and the summary says where the disk ended.
    if (!options.to)
        range.last = std::max(range.first, diskSectors == 0 ? 0 : diskSectors - 1);

    WorkerControl control;
    StopOnSignals signals(control);
    PrintFinds printer(out, options.format);
    PartitionSearchReport report;
    RunWithProgress(control, "Searching...",
                    [&] { report = SearchLostPartitions(*disk, range.first, range.last, printer, control); });
    if (printer.failed || std::ferror(out))
        return Fail("stdout", "write error");
    std::fprintf(messages, "%s\n", EscapeControls(SearchSummary(report)).c_str());
    if (signals.Received() != 0)
        return signals.ExitCode();
    return report.HasUnreadable() ? 3 : 0;
}

} // namespace quendel::cli
