#include "ntfs/ntfs_volume_impl.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ntfs/cluster_claims.h"
#include "ntfs/ntfs_file_data.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_search.h"
#include "util/text.h"
#include "volume/entry_properties.h"
#include "volume/explanation.h"

namespace quendel {

namespace {

using namespace ntfs;

constexpr std::size_t kStreamBytes = 256 << 10; // MFT bytes read at once by the owner walk
constexpr unsigned kMaxPathDepth = 16384;       // folders above a record, as the results allow

int Percent(std::uint64_t done, std::uint64_t total)
{
    return total > 1 ? static_cast<int>(std::lround(static_cast<double>(done) * 100.0 / static_cast<double>(total - 1)))
                     : 100;
}

// The accessed time of the record the scan saw: its modified time still agrees. Empty when
// the record has no $STANDARD_INFORMATION or another modified time.
FileTime RecordAccessed(NTFSVolume& volume, std::uint32_t number, ByteView record, FileTime modified)
{
    const Attribute standard = AttributeFinder(&volume, number).Find(record, attribute::kStandardInformation, 1, false);
    const ByteView value = standard.Valid() ? standard.Value() : ByteView();
    if (value.Fits(standard_information::kAccessTime, 8) &&
        FileTime::FromNtfs(value.U64(standard_information::kModificationTime)) == modified)
        return FileTime::FromNtfs(value.U64(standard_information::kAccessTime));
    return {};
}

// A file's $DATA (or named stream) in its record, with the record and what its attribute
// list led to, for the copy and the times.
class NtfsData final : public EntryData {
public:
    NtfsData(NTFSVolume& volume, const TFileInfo& file)
        : volume_(volume), finder_(&volume, file.Id), number_(file.Id), modified_(file.Modified)
    {
    }

    // Reads the record and finds the data the scan saw in it; false with why when it is not there.
    bool Find(const TFileInfo& file, std::string& why)
    {
        return ScannedNTFSData(volume_, file, record_, finder_, stream_, why).Valid();
    }

    void Copy(DataSink& sink, std::span<std::byte> buffer, WorkerControl& control) override
    {
        CopyNTFSData(volume_, CollectDataRuns(ByteView(record_), number_, finder_, &volume_, stream_), sink, buffer,
                     control);
    }
    FileTime Accessed() override { return RecordAccessed(volume_, number_, ByteView(record_), modified_); }

private:
    NTFSVolume& volume_;
    std::vector<std::byte> record_;
    AttributeFinder finder_;
    std::vector<std::uint16_t> stream_;
    std::uint32_t number_;
    FileTime modified_;
};

// ---- Why Bad? ------------------------------------------------------------------------------

// Whether the mapping pairs of a non-resident attribute map the cluster. Walks the pairs
// in place, without building a run list: the owner walk looks at every attribute of the
// volume. A malformed pair ends the walk (what it mapped before still counts).
bool RunsHold(ByteView runs, std::uint64_t cluster)
{
    std::int64_t lcn = 0;
    for (std::size_t at = 0; runs.Fits(at, 1);) {
        const std::uint8_t header = runs.U8(at);
        const unsigned lengthSize = header & 0x0F;
        const unsigned offsetSize = header >> 4;
        if (header == 0 || lengthSize == 0 || lengthSize > 8 || offsetSize > 8 ||
            !runs.Fits(at + 1, lengthSize + offsetSize))
            return false;
        std::uint64_t length = 0;
        for (unsigned k = lengthSize; k-- > 0;)
            length = (length << 8) | runs.U8(at + 1 + k);
        if (offsetSize != 0) {
            std::uint64_t rawDelta = 0;
            for (unsigned k = offsetSize; k-- > 0;)
                rawDelta = (rawDelta << 8) | runs.U8(at + 1 + lengthSize + k);
            if (offsetSize < 8 && (runs.U8(at + lengthSize + offsetSize) & 0x80) != 0)
                rawDelta |= ~std::uint64_t{0} << (8 * offsetSize);
            const auto delta = static_cast<std::int64_t>(rawDelta);
            if ((delta > 0 && lcn > INT64_MAX - delta) || (delta < 0 && lcn + delta < 0))
                return false;
            lcn += delta;
            const auto first = static_cast<std::uint64_t>(lcn);
            if (cluster >= first && cluster - first < length)
                return true;
        }
        at += 1 + lengthSize + offsetSize;
    }
    return false;
}

// The record (the base record, for an extension) one of whose non-resident attributes maps
// a cluster, and the name of that attribute when it is a named stream.
struct ClusterOwner {
    std::uint32_t record = 0;
    std::vector<std::uint16_t> stream;
};

// The owner of the cluster among the records the MFT bitmap marks in use; nothing when none
// holds it or the walk was stopped (stopped is set then).
std::optional<ClusterOwner> NtfsClusterOwner(NTFSVolume& volume, std::uint64_t cluster, WorkerControl& control,
                                             bool& stopped)
{
    const std::uint64_t count = volume.RecordCount();
    const std::size_t recordSize = volume.RecordSize();
    const std::size_t perChunk = std::max<std::size_t>(1, kStreamBytes / recordSize);
    std::vector<std::byte> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(perChunk, count)) * recordSize);
    for (std::uint64_t first = 0; first < count;) {
        const std::uint64_t past = volume.BytesPastSource(volume.MFTRuns(), first * recordSize) / recordSize;
        if (past != 0) {
            first += std::min(past, count - first);
            continue;
        }
        const std::size_t records = static_cast<std::size_t>(std::min<std::uint64_t>(perChunk, count - first));
        // A piece without a record in use is not read at all.
        bool anyUsed = false;
        for (std::size_t k = 0; k < records && !anyUsed; ++k)
            anyUsed = volume.IsMFTRecordUsed(first + k);
        if (anyUsed) {
            const std::span<std::byte> bytes(chunk.data(), records * recordSize);
            volume.ReadRunBytes(volume.MFTRuns(), first * recordSize, bytes);
            for (std::size_t k = 0; k < records; ++k) {
                if (!volume.IsMFTRecordUsed(first + k))
                    continue;
                const std::span<std::byte> record = bytes.subspan(k * recordSize, recordSize);
                if (!HasFileSignature(ByteView(record)) || !ApplyFixups(record))
                    continue;
                const ByteView view(record);
                AttributeWalker walker(view);
                for (Attribute attr = walker.Next(); attr.Valid(); attr = walker.Next()) {
                    if (!attr.NonResident() || !RunsHold(attr.Runs(), cluster))
                        continue;
                    const std::uint64_t base = view.U64(record::kBaseRecord) & record::kReferenceNumberMask;
                    return ClusterOwner{static_cast<std::uint32_t>(base != 0 ? base : first + k),
                                        attr.Type() == attribute::kData ? attr.Name() : std::vector<std::uint16_t>()};
                }
            }
        }
        first += records;
        control.SetProgress(Percent(first - 1, count));
        if (control.StopRequested()) {
            stopped = true;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// "/folder/file" of a record, from its first name's parent chain up to the root. A parent
// that cannot be read starts the path with "?".
std::string NtfsRecordPath(NTFSVolume& volume, std::uint32_t number)
{
    std::vector<std::string> parts;
    std::vector<std::uint32_t> visited;
    std::vector<std::byte> record;
    RecordInfo info;
    std::uint32_t current = number;
    bool lost = true;
    while (parts.size() < kMaxPathDepth) {
        if (current == kRootRecord) {
            lost = false;
            break;
        }
        if (std::find(visited.begin(), visited.end(), current) != visited.end() ||
            !volume.ReadMFTRecord(current, record) || !HasFileSignature(ByteView(record)))
            break;
        visited.push_back(current);
        AttributeFinder finder(&volume, current);
        if (!DecodeRecordInfo(ByteView(record), finder, info))
            break;
        parts.push_back(Utf16ToUtf8(info.name));
        current = static_cast<std::uint32_t>(info.parentReference & record::kReferenceNumberMask);
    }
    std::string path = lost ? "?" : "";
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        path += "/" + *it;
    return path.empty() ? "/" : path;
}

void NtfsOwner(NTFSVolume& volume, std::uint64_t cluster, WorkerControl& control, Explanation& out)
{
    bool stopped = false;
    const std::optional<ClusterOwner> owner = NtfsClusterOwner(volume, cluster, control, stopped);
    if (owner) {
        out.owner = Explanation::Owner::Found;
        out.ownerPath = NtfsRecordPath(volume, owner->record);
        if (!owner->stream.empty())
            out.ownerPath += ":" + Utf16ToUtf8(owner->stream);
    } else {
        out.owner = stopped ? Explanation::Owner::Stopped : Explanation::Owner::NotFound;
    }
}

void ExplainNtfs(NTFSVolume& volume, const TFileInfo& entry, WorkerControl& control, bool findOwner, Explanation& out)
{
    std::vector<std::byte> record;
    bool torn = false;
    if (!volume.ReadMFTRecord(entry.Id, record, &torn) || !HasFileSignature(ByteView(record))) {
        out.error = "The file's record cannot be read.";
        return;
    }
    const ByteView view(record);
    AttributeFinder finder(&volume, entry.Id);
    std::vector<std::uint16_t> stream;
    if (entry.StreamLength != 0) {
        stream = StreamNamed(view, finder, StreamNamePart(entry.Name, entry.StreamLength));
        if (stream.empty()) {
            out.error = "The file's record no longer holds the stream.";
            return;
        }
    }
    out.judgement = TNTFSSearch::JudgeRecord(volume, entry.Id, view, stream, &finder, torn);
    // Free clusters that another deleted file's runs map too make it Bad, as in the scan; the
    // claims take a read of the MFT, which only a file that is Good so far needs.
    if (out.judgement.reason == kReasonClustersFree) {
        ClusterClaims claims(volume.TotalClusters());
        if (TNTFSSearch::ClaimDeletedClusters(volume, claims, control))
            out.judgement = TNTFSSearch::JudgeRecord(volume, entry.Id, view, stream, &finder, torn, &claims);
    }
    const DataRuns data = CollectDataRuns(view, entry.Id, finder, &volume, stream);
    if (!data.first.Valid() || !data.first.NonResident())
        return;
    const std::uint64_t total = volume.TotalClusters();
    for (const Run& run : data.list.runs) {
        if (run.vcn > data.lastVCN)
            break;
        const std::uint64_t length = std::min(run.length, data.lastVCN - run.vcn + 1);
        if (run.sparse || run.lcn >= total)
            continue;
        const std::uint64_t inside = std::min(length, total - run.lcn);
        out.clusters += inside;
        CountReused(run.lcn, inside, [&](std::uint64_t c) { return volume.IsClusterUsed(c); }, out);
    }
    if (findOwner && out.reused != 0)
        NtfsOwner(volume, out.firstReused, control, out);
}

// ---- Properties ----------------------------------------------------------------------------

std::vector<std::string> NtfsAttributeNames(std::uint32_t flags)
{
    static constexpr std::pair<std::uint32_t, const char*> kNames[] = {
        {0x0001, "read-only"},  {0x0002, "hidden"},      {0x0004, "system"},     {0x0020, "archive"},
        {0x0040, "device"},     {0x0080, "normal"},      {0x0100, "temporary"},  {0x0200, "sparse"},
        {0x0400, "reparse point"}, {0x0800, "compressed"}, {0x1000, "offline"}, {0x2000, "not content indexed"},
        {0x4000, "encrypted"},  {0x10000000, "directory"}, {0x20000000, "index view"},
    };
    std::vector<std::string> names;
    for (const auto& [bit, name] : kNames)
        if ((flags & bit) != 0)
            names.emplace_back(name);
    return names;
}


void ReadNtfs(NTFSVolume& volume, EntryProperties& out)
{
    std::vector<std::byte> record;
    if (!volume.ReadMFTRecord(out.id, record) || !HasFileSignature(ByteView(record))) {
        out.error = "The record cannot be read.";
        return;
    }
    const ByteView view(record);
    out.found = true;
    AttributeFinder finder(&volume, out.id);
    const Attribute standard = finder.Find(view, attribute::kStandardInformation, 1, false);
    const ByteView si = standard.Valid() ? standard.Value() : ByteView();
    if (si.Fits(standard_information::kFileAttributes, 4)) {
        out.created.stamp = FileTime::FromNtfs(si.U64(standard_information::kCreationTime));
        out.modified.stamp = FileTime::FromNtfs(si.U64(standard_information::kModificationTime));
        out.changed.stamp = FileTime::FromNtfs(si.U64(standard_information::kRecordChangeTime));
        out.accessed.stamp = FileTime::FromNtfs(si.U64(standard_information::kAccessTime));
        out.attributes = si.U32(standard_information::kFileAttributes);
        out.attributeNames = NtfsAttributeNames(out.attributes);
    }
    out.attributeList = finder.Find(view, attribute::kAttributeList, 1, false).Valid();
    for (const Attribute& name : finder.FindAll(view, attribute::kFileName)) {
        const ByteView value = name.Value();
        const std::size_t length = value.U8(filename::kNameLength);
        if (!value.Fits(filename::kName, length * 2))
            continue;
        std::vector<std::uint16_t> units(length);
        for (std::size_t k = 0; k < length; ++k)
            units[k] = value.U16(filename::kName + 2 * k);
        const std::string text = Utf16ToUtf8(units);
        if (value.U8(filename::kNamespace) == filename::kDosNamespace)
            out.shortName = text;
        else if (std::find(out.names.begin(), out.names.end(), text) == out.names.end())
            out.names.push_back(text);
    }
    std::vector<std::uint16_t> stream;
    if (!out.stream.empty()) {
        stream = StreamNamed(view, finder, out.stream);
        if (stream.empty()) {
            out.error = "The record no longer holds the stream.";
            return;
        }
    } else if (out.folder) {
        return;
    }
    const DataRuns data = CollectDataRuns(view, out.id, finder, &volume, stream);
    if (!data.first.Valid())
        return;
    if (!data.first.NonResident()) {
        out.resident = true;
        return;
    }
    out.allocated = data.first.AllocSize();
    for (const Run& run : data.list.runs) {
        if (run.vcn > data.lastVCN)
            break;
        out.runs.push_back({run.vcn, run.sparse ? 0 : run.lcn, std::min(run.length, data.lastVCN - run.vcn + 1),
                            run.sparse});
    }
}

} // namespace

NtfsVolumeImpl::NtfsVolumeImpl(std::shared_ptr<SectorSource> bytes, std::unique_ptr<NTFSVolume> ntfs)
    : Volume(std::move(bytes)), ntfs_(std::move(ntfs))
{
}

NtfsVolumeImpl::~NtfsVolumeImpl() = default;

Result<std::unique_ptr<Volume>> NtfsVolumeImpl::Open(std::shared_ptr<SectorSource> bytes)
{
    std::string error;
    std::unique_ptr<NTFSVolume> ntfs = NTFSVolume::Open(bytes, error);
    if (!ntfs)
        return Error{0, error};
    return std::unique_ptr<Volume>(new NtfsVolumeImpl(std::move(bytes), std::move(ntfs)));
}

std::uint32_t NtfsVolumeImpl::IdSpace() const
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ntfs_->RecordCount(), UINT32_MAX));
}

std::unique_ptr<Volume> NtfsVolumeImpl::Reader() const
{
    const NTFSVolume& ntfs = *ntfs_;
    return std::unique_ptr<Volume>(new NtfsVolumeImpl(Bytes(), ntfs.Reader()));
}

WalkReport NtfsVolumeImpl::Scan(ScanSink& sink, WorkerControl& control)
{
    ntfs_->SetStopToken(control.StopToken());
    TNTFSSearch search(*ntfs_, sink, control);
    WalkReport report;
    report.finished = search.Execute();
    report.skippedRecords = search.Stats().skippedRecords;
    report.volumeDamage = ntfs_->Damage();
    return report;
}

LocatedData NtfsVolumeImpl::Locate(const TFileInfo& entry, WorkerControl&)
{
    // The record must still describe the file the scan saw, or nothing of it is read.
    LocatedData located;
    auto data = std::make_unique<NtfsData>(*ntfs_, entry);
    if (data->Find(entry, located.why)) {
        located.outcome = LocatedData::Outcome::Found;
        located.data = std::move(data);
    } else if (located.why == kNoDataAttribute && !entry.Deleted && entry.Size == 0) {
        // A live file without a $DATA attribute holds no bytes. A deleted one has lost what it held.
        located.outcome = LocatedData::Outcome::Empty;
        located.data = std::move(data);
    } else {
        located.outcome = LocatedData::Outcome::Gone;
    }
    return located;
}

FileTime NtfsVolumeImpl::FolderAccessed(const TDirNode& folder)
{
    std::vector<std::byte> record;
    if (!ntfs_->ReadMFTRecord(folder.Id, record) || !HasFileSignature(ByteView(record)))
        record.clear();
    return RecordAccessed(*ntfs_, folder.Id, ByteView(record), folder.Modified);
}

Explanation NtfsVolumeImpl::Explain(const TFileInfo& entry, WorkerControl& control, bool findOwner)
{
    Explanation out;
    ExplainNtfs(*ntfs_, entry, control, findOwner, out);
    return out;
}

Explanation NtfsVolumeImpl::FindOwner(std::uint64_t cluster, WorkerControl& control)
{
    Explanation out;
    NtfsOwner(*ntfs_, cluster, control, out);
    return out;
}

void NtfsVolumeImpl::ReadProperties(EntryProperties& entry, WorkerControl&) { ReadNtfs(*ntfs_, entry); }

} // namespace quendel
