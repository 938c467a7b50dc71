#include "scan/scan_job.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "disk/image_source.h"
#include "scan/failure_text.h"
#include "volume/open_volume.h"

namespace quendel {

namespace {

// Counts what passes on its way to the caller's sink.
class CountingSink final : public ScanSink {
public:
    CountingSink(ScanSink& next, ScanReport& report) : next_(next), report_(report) {}

    void Deliver(std::vector<ScanItem>& batch) override
    {
        for (const ScanItem& item : batch) {
            if (item.kind == ScanItem::Kind::FolderNotRead || item.kind == ScanItem::Kind::FolderNotReadById) {
                ++report_.foldersNotRead;
                continue;
            }
            const TFileInfo& entry = item.entry;
            const bool folder =
                item.kind == ScanItem::Kind::FolderUnder || item.kind == ScanItem::Kind::FolderByParentId;
            if (folder) {
                const bool root = entry.Name == "." && entry.Id == entry.ParentId;
                if (root)
                    continue;
                ++report_.folders;
            } else {
                ++report_.files;
                report_.good += entry.Condition == kConditionGood ? 1 : 0;
                report_.bad += entry.Condition == kConditionBad ? 1 : 0;
            }
            report_.deleted += entry.Deleted ? 1 : 0;
        }
        next_.Deliver(batch);
    }

private:
    ScanSink& next_;
    ScanReport& report_;
};

// A volume read with a copy of its boot sector in place of its own first 512 bytes: a FAT32
// volume keeps one six sectors in, an NTFS volume one in its last sector, word for word the
// same as the first while the first is sound.
class BootSectorCopy final : public SectorSource {
public:
    BootSectorCopy(std::shared_ptr<SectorSource> volume, const std::array<std::byte, kBootSectorSize>& copy)
        : volume_(std::move(volume)), copy_(copy)
    {
    }
    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override
    {
        if (offset >= kBootSectorSize)
            return volume_->ReadAt(offset, buffer);
        // The copy's bytes, then what the volume holds after them: an unreadable first sector
        // does not stop the read.
        const std::size_t head = std::min<std::size_t>(buffer.size(), kBootSectorSize - offset);
        std::copy_n(copy_.begin() + static_cast<std::ptrdiff_t>(offset), head, buffer.begin());
        if (head == buffer.size() || offset + head >= volume_->Size())
            return {head, 0};
        const ReadResult rest = volume_->ReadAt(offset + head, buffer.subspan(head));
        return {head + rest.bytes, rest.error};
    }
    std::uint64_t Size() const override { return volume_->Size(); }
    std::uint32_t SectorSize() const override { return volume_->SectorSize(); }

private:
    std::shared_ptr<SectorSource> volume_;
    std::array<std::byte, kBootSectorSize> copy_;
};

} // namespace

ScanJob::~ScanJob() = default;

std::unique_ptr<ScanJob> ScanJob::Open(const Target& target, Failure& failure)
{
    failure = Failure{};
    // A raw image or a device, or an image of the evidence or virtual-machine formats through
    // its library, whose failure names the image itself.
    Result<std::unique_ptr<SectorSource>> source = OpenSource(target.path);
    if (!source) {
        failure.error = source.error().code;
        failure.message = source.error().code != 0
                              ? OpenFailureText(target.path, InspectSource(target.path), source.error().code)
                              : source.error().text;
        return nullptr;
    }
    return Open(std::shared_ptr<SectorSource>(std::move(*source)), target, failure);
}

std::unique_ptr<ScanJob> ScanJob::Open(std::shared_ptr<SectorSource> source, const Target& target, Failure& failure)
{
    std::shared_ptr<SectorSource> volume =
        target.offset == 0 ? source : std::make_shared<OffsetSource>(source, target.offset);
    std::unique_ptr<ScanJob> job = OpenAt(source, volume, target, failure);
    if (job || !target.bootCopy)
        return job;
    // The volume's own boot sector cannot be used: its copy may be. What the first try met is
    // what the user is told when the copy does not help either.
    std::array<std::byte, kBootSectorSize> copy{};
    if (!source->ReadExact(*target.bootCopy, copy))
        return nullptr;
    Failure again;
    job = OpenAt(source, std::make_shared<BootSectorCopy>(std::move(volume), copy), target, again);
    if (job)
        job->readsBootCopy_ = true;
    return job;
}

std::unique_ptr<ScanJob> ScanJob::OpenAt(const std::shared_ptr<SectorSource>& whole, std::shared_ptr<SectorSource> bytes,
                                         const Target& target, Failure& failure)
{
    failure = Failure{};
    std::string& error = failure.message;
    try {
        std::unique_ptr<ScanJob> job(new ScanJob());
        job->target_ = target;

        std::optional<FileSystemType> type = target.fileSystem;
        if (!type) {
            // The first two sectors: the boot sector, and where no file system is recognised,
            // what tells a partition table.
            std::array<std::byte, 2 * kBootSectorSize> start{};
            const auto boot = std::span(start).first<kBootSectorSize>();
            const ReadResult read = bytes->ReadAt(0, boot);
            if (read.bytes < boot.size() && read.error != 0) {
                error = FirstReadFailureText(target.path, InspectSource(target.path), target.offset, read.error);
                return nullptr;
            }
            if (read.bytes == boot.size())
                type = RecognizeFileSystem(boot);
            if (!type)
                type = RecognizeByBackup(*bytes);
            if (!type)
                type = target.unrecognizedAs;
            if (!type) {
                failure.step = Failure::Step::FileSystem;
                const std::size_t more =
                    bytes->ReadAt(kBootSectorSize, std::span(start).last<kBootSectorSize>()).bytes;
                const std::size_t held = read.bytes == boot.size() ? read.bytes + more : read.bytes;
                // A source that ended inside the boot sector is as long as what arrived.
                const std::uint64_t size = read.bytes < boot.size()
                                               ? read.bytes
                                               : std::max<std::uint64_t>(bytes->Size(), boot.size());
                StartFacts facts;
                facts.offset = target.offset;
                facts.size = size;
                facts.sourceSize = whole->Size();
                facts.table = FindPartitionTable(std::span(start).first(held));
                // A whole disk: whether its table can be read is libblkid's to tell, as it
                // reads the partitions a scan can then be given.
                if (facts.table != PartitionTable::None && target.offset == 0) {
                    DiskPartitions partitions;
                    std::string ignored;
                    if (ListPartitions(*whole, partitions, ignored))
                        facts.tableDamage = partitions.damage;
                }
                error = NoFileSystemText(target.path, InspectSource(target.path), facts);
                return nullptr;
            }
        }
        failure.step = Failure::Step::Volume;
        Result<std::unique_ptr<Volume>> volume = OpenVolume(std::move(bytes), *type);
        if (!volume) {
            error = UnusableVolumeText(target.path, InspectSource(target.path), target.offset, *type, volume.error().text);
            return nullptr;
        }
        job->volume_ = std::move(*volume);
        return job;
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

ScanReport ScanJob::Run(ScanSink& sink, WorkerControl& control)
{
    ScanReport report;
    report.fileSystem = volume_->FileSystem();
    CountingSink counter(sink, report);
    try {
        const WalkReport walk = volume_->Scan(counter, control);
        report.skippedRecords = walk.skippedRecords;
        report.volumeDamage = walk.volumeDamage;
        report.loops = walk.loops;
        report.cutChains = walk.cutChains;
        if (!walk.error.empty()) {
            report.outcome = ScanReport::Outcome::Failed;
            report.error = walk.error;
        } else if (!walk.finished) {
            report.outcome = ScanReport::Outcome::Stopped;
        }
    } catch (const std::exception& e) {
        report.outcome = ScanReport::Outcome::Failed;
        report.error = e.what();
    }
    const UnreadableRanges& errors = volume_->Errors();
    report.unreadable = errors.Ranges();
    for (ByteRange& range : report.unreadable)
        range.offset += target_.offset;
    report.unreadableBytes = errors.Bytes();
    report.firstReadError = errors.FirstError();
    return report;
}

} // namespace quendel
