#include "exfat/exfat_volume_impl.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "exfat/exfat_layout.h"
#include "exfat/exfat_search.h"
#include "volume/entry_properties.h"
#include "volume/explanation.h"

namespace quendel {

using exfat::EntrySet;
using exfat::ExfatVolume;

namespace {

// A folder holds at most 256 MiB of entries.
constexpr std::uint64_t kMaxFolderBytes = 256ull << 20;
// No real volume nests folders this deep; the owner look-up holds the way down.
constexpr std::size_t kMaxDepth = 4096;

std::uint64_t Clusters(const ExfatVolume::Placement& placement)
{
    std::uint64_t n = 0;
    for (const auto& [first, count] : placement.runs)
        n += count;
    return n;
}

// A file's bytes where ExfatVolume::Place puts them; past the valid data length they are zeros,
// as the file system reads them.
class ExfatData final : public EntryData {
public:
    ExfatData(ExfatVolume& volume, EntrySet set) : volume_(volume), set_(std::move(set)) {}

    void Copy(DataSink& sink, std::span<std::byte> buffer, WorkerControl& control) override
    {
        const ExfatVolume::Placement placement = volume_.Place(set_);
        const std::uint64_t clusterBytes = volume_.Layout().ClusterBytes();
        const std::uint64_t held = Clusters(placement) * clusterBytes;
        sink.claimed = set_.dataLength;
        sink.length = std::min(set_.dataLength, held);
        if (sink.length < sink.claimed) {
            const std::string kept = " (" + ByteCountText(sink.length) + " " + std::string(sink.keptText) + ")";
            sink.Damaged(placement.pastEnd ? "parts of it lie past the volume's end" + kept
                                           : "its chain of clusters ends before its size does" + kept);
        }
        if (sink.length == 0 && sink.claimed != 0) {
            sink.cut = DataSink::Cut::NoData;
            return;
        }
        const std::uint64_t valid = std::min(set_.validDataLength, sink.length);
        std::uint64_t runStart = 0;
        for (const auto& [first, count] : placement.runs) {
            const std::uint64_t runEnd = runStart + std::uint64_t{count} * clusterBytes;
            while (sink.end < std::min(runEnd, sink.Wanted())) {
                control.PassPauseGate();
                if (control.StopRequested()) {
                    sink.cut = DataSink::Cut::Stopped;
                    return;
                }
                const std::uint64_t at = sink.end;
                if (at >= valid) {
                    // Written past its valid length only as room: zeros, as the volume reads them.
                    sink.Skip(std::min(sink.length, sink.Wanted()) - at);
                    ShowCopyProgress(sink, control);
                    return;
                }
                const auto n = static_cast<std::size_t>(
                    std::min<std::uint64_t>({buffer.size(), runEnd - at, valid - at, sink.Wanted() - at}));
                const std::span<std::byte> piece = buffer.first(n);
                const std::uint64_t offset = volume_.Layout().ClusterOffset(first) + (at - runStart);
                if (const std::uint64_t lost = volume_.ReadVolume(offset, piece); lost != 0) {
                    if (StoppedDuringRead(sink, control))
                        return;
                    sink.Damaged("parts could not be read and were " + std::string(sink.zerosText));
                    sink.unreadable += lost;
                }
                if (!sink.Put(piece))
                    return;
                ShowCopyProgress(sink, control);
            }
            runStart = runEnd;
        }
    }

    FileTime Accessed() override { return set_.accessed; }

private:
    ExfatVolume& volume_;
    EntrySet set_;
};

std::vector<std::string> AttributeNames(std::uint16_t attributes)
{
    using namespace exfat::entry;
    static constexpr std::pair<std::uint16_t, const char*> kNames[] = {
        {kAttrReadOnly, "read-only"}, {kAttrHidden, "hidden"},       {kAttrSystem, "system"},
        {kAttrDirectory, "directory"}, {kAttrArchive, "archive"},
    };
    std::vector<std::string> names;
    for (const auto& [bit, name] : kNames)
        if ((attributes & bit) != 0)
            names.emplace_back(name);
    return names;
}

std::string_view LastName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

ExfatVolumeImpl::ExfatVolumeImpl(std::shared_ptr<SectorSource> bytes, std::unique_ptr<ExfatVolume> exfat)
    : Volume(std::move(bytes)), exfat_(std::move(exfat))
{
}

ExfatVolumeImpl::~ExfatVolumeImpl() = default;

Result<std::unique_ptr<Volume>> ExfatVolumeImpl::Open(std::shared_ptr<SectorSource> bytes)
{
    Result<std::unique_ptr<ExfatVolume>> exfat = ExfatVolume::Open(bytes);
    if (!exfat)
        return exfat.error();
    return std::unique_ptr<Volume>(new ExfatVolumeImpl(std::move(bytes), std::move(*exfat)));
}

std::unique_ptr<Volume> ExfatVolumeImpl::Reader() const
{
    return std::unique_ptr<Volume>(new ExfatVolumeImpl(Bytes(), exfat_->Reader()));
}

WalkReport ExfatVolumeImpl::Scan(ScanSink& sink, WorkerControl& control)
{
    exfat_->SetStopToken(control.StopToken());
    exfat::ExfatSearch search(*exfat_, sink, control);
    WalkReport report;
    report.finished = search.Execute();
    report.error = search.Stats().error;
    report.loops = search.Stats().loops;
    std::vector<std::string> damage = exfat_->Damage();
    if (const std::uint64_t sets = search.Stats().damagedSets; sets != 0)
        damage.push_back(std::to_string(sets) + (sets == 1 ? " entry set fails" : " entry sets fail") +
                         " its checksum");
    for (const std::string& part : damage)
        report.volumeDamage += (report.volumeDamage.empty() ? "" : "; ") + part;
    return report;
}

std::vector<std::byte> ExfatVolumeImpl::ReadFolder(std::uint32_t first)
{
    const exfat::Geometry& g = exfat_->Layout();
    if (!g.IsCluster(first))
        return {};
    const auto limit = static_cast<std::size_t>(std::max<std::uint64_t>(kMaxFolderBytes / g.ClusterBytes(), 1));
    const ExfatVolume::Chain chain = exfat_->FollowChain(first, limit);
    if (chain.end == ExfatVolume::ChainEnd::Mark || first == g.rootCluster)
        return exfat_->ReadClusters(chain.clusters);
    // Without a chain (or with one freed) a folder lies in consecutive clusters, and ends in
    // the cluster that holds its end-of-folder entry.
    std::vector<std::byte> folder;
    for (std::uint64_t cluster = first; g.IsCluster(cluster) && folder.size() < kMaxFolderBytes; ++cluster) {
        const std::uint32_t one = static_cast<std::uint32_t>(cluster);
        const std::vector<std::byte> bytes = exfat_->ReadClusters(std::span(&one, 1));
        folder.insert(folder.end(), bytes.begin(), bytes.end());
        bool ended = false;
        for (std::size_t at = 0; at < bytes.size() && !ended; at += exfat::entry::kSize)
            ended = bytes[at] == std::byte{exfat::entry::kEndOfDirectory};
        if (ended)
            break;
    }
    return folder;
}

std::optional<EntrySet> ExfatVolumeImpl::FindSet(std::uint32_t parent, std::uint32_t first, std::string_view name,
                                                 bool deleted)
{
    if (folderRead_ != parent || parent == 0) {
        folder_ = ReadFolder(parent);
        folderRead_ = parent;
    }
    const ByteView folder(folder_);
    std::optional<EntrySet> found;
    for (std::size_t at = 0; folder.Fits(at, exfat::entry::kSize); at += exfat::entry::kSize) {
        if (folder.U8(at) == exfat::entry::kEndOfDirectory)
            break;
        std::optional<EntrySet> set = exfat::DecodeEntrySet(folder, at);
        if (!set || set->firstCluster != first || set->name != name)
            continue;
        // Inside a deleted folder a set may still be marked live.
        if (set->deleted == deleted)
            return set;
        if (!found)
            found = std::move(set);
    }
    return found;
}

LocatedData ExfatVolumeImpl::Locate(const TFileInfo& entry, WorkerControl& /*control*/)
{
    LocatedData located;
    std::optional<EntrySet> set = FindSet(entry.ParentId, entry.Id, entry.Name, entry.Deleted);
    if (!set) {
        located.why = "its folder no longer holds its entry set";
        return located;
    }
    if (set->dataLength != 0 && !exfat_->Layout().IsCluster(set->firstCluster)) {
        located.outcome = LocatedData::Outcome::Unplaced;
        located.why = "its entry names no first cluster";
        return located;
    }
    located.outcome = LocatedData::Outcome::Found;
    located.data = std::make_unique<ExfatData>(*exfat_, std::move(*set));
    return located;
}

FileTime ExfatVolumeImpl::FolderAccessed(const TDirNode& folder)
{
    if (folder.Id == exfat_->Layout().rootCluster)
        return {};
    const std::optional<EntrySet> set = FindSet(folder.ParentId, folder.Id, folder.Name, folder.Deleted);
    return set ? set->accessed : FileTime();
}

Explanation ExfatVolumeImpl::Explain(const TFileInfo& entry, WorkerControl& control, bool findOwner)
{
    Explanation out;
    const std::optional<EntrySet> set = FindSet(entry.ParentId, entry.Id, entry.Name, entry.Deleted);
    if (!set) {
        out.error = "Its entry set is no longer in its folder.";
        return out;
    }
    out.judgement = set->checksumMatches ? exfat_->Judge(*set) : Judgement{kConditionBad, kReasonEntryDamaged};
    const ExfatVolume::Placement placement = exfat_->Place(*set);
    out.clusters = Clusters(placement);
    for (const auto& [first, count] : placement.runs)
        CountReused(first, count, [&](std::uint64_t c) { return exfat_->Allocated(static_cast<std::uint32_t>(c)); },
                    out);
    if (findOwner && out.reused != 0) {
        const Explanation owner = Owner(static_cast<std::uint32_t>(out.firstReused), control);
        out.owner = owner.owner;
        out.ownerPath = owner.ownerPath;
    }
    return out;
}

Explanation ExfatVolumeImpl::FindOwner(std::uint64_t cluster, WorkerControl& control)
{
    return Owner(static_cast<std::uint32_t>(std::min<std::uint64_t>(cluster, UINT32_MAX)), control);
}

Explanation ExfatVolumeImpl::Owner(std::uint32_t cluster, WorkerControl& control)
{
    // The live tree from the root, every live set's clusters looked at as a recovery places them;
    // the root's own chain and the bitmap and up-case table it names count too.
    Explanation out;
    const exfat::Geometry& g = exfat_->Layout();
    const auto holds = [&](const EntrySet& set) {
        for (const auto& [first, count] : exfat_->Place(set).runs)
            if (cluster >= first && cluster - first < count)
                return true;
        return false;
    };
    const ExfatVolume::Chain root = exfat_->FollowChain(g.rootCluster, static_cast<std::size_t>(kMaxFolderBytes / g.ClusterBytes()));
    if (std::find(root.clusters.begin(), root.clusters.end(), cluster) != root.clusters.end()) {
        out.owner = Explanation::Owner::Found;
        out.ownerPath = "/";
        return out;
    }
    struct Folder {
        std::uint32_t first;
        std::string path;
    };
    std::vector<Folder> stack{{g.rootCluster, ""}};
    std::unordered_set<std::uint32_t> visited{g.rootCluster};
    while (!stack.empty()) {
        control.PassPauseGate();
        if (control.StopRequested()) {
            out.owner = Explanation::Owner::Stopped;
            return out;
        }
        const Folder folder = std::move(stack.back());
        stack.pop_back();
        const std::vector<std::byte> bytes = ReadFolder(folder.first);
        const ByteView entries(bytes);
        for (std::size_t at = 0; entries.Fits(at, exfat::entry::kSize); at += exfat::entry::kSize) {
            const std::uint8_t type = entries.U8(at);
            if (type == exfat::entry::kEndOfDirectory)
                break;
            if (folder.first == g.rootCluster &&
                (type == exfat::entry::kAllocationBitmap || type == exfat::entry::kUpcaseTable)) {
                const std::uint64_t length = entries.U64(at + exfat::entry::kLengthOfData);
                const std::uint32_t first = entries.U32(at + exfat::entry::kClusterOfData);
                const ExfatVolume::Chain chain =
                    exfat_->FollowChain(first, static_cast<std::size_t>(length / g.ClusterBytes() + 1));
                if (std::find(chain.clusters.begin(), chain.clusters.end(), cluster) != chain.clusters.end()) {
                    out.owner = Explanation::Owner::Found;
                    out.ownerPath = type == exfat::entry::kAllocationBitmap ? "/$ALLOC_BITMAP" : "/$UPCASE_TABLE";
                    return out;
                }
                continue;
            }
            const std::optional<EntrySet> set = exfat::DecodeEntrySet(entries, at);
            if (!set || set->deleted || set->name.empty())
                continue;
            const std::string path = folder.path + "/" + set->name;
            if (holds(*set)) {
                out.owner = Explanation::Owner::Found;
                out.ownerPath = path;
                return out;
            }
            if (set->IsFolder() && stack.size() < kMaxDepth && visited.insert(set->firstCluster).second)
                stack.push_back({set->firstCluster, path});
            at += (set->entries - 1) * exfat::entry::kSize;
        }
    }
    out.owner = Explanation::Owner::NotFound;
    return out;
}

void ExfatVolumeImpl::ReadProperties(EntryProperties& out, WorkerControl& /*control*/)
{
    if (out.root) {
        out.error = "The root folder has no entry set.";
        return;
    }
    const std::optional<EntrySet> set = FindSet(out.parentId, out.id, LastName(out.path), out.deleted);
    if (!set) {
        out.error = "The entry set cannot be found in its folder.";
        return;
    }
    out.found = true;
    out.created.stamp = set->created;
    out.created.hundredths = set->created.IsFat() ? std::min<unsigned>(set->created10ms, 199) : 0;
    out.modified.stamp = set->modified;
    out.modified.hundredths = set->modified.IsFat() ? std::min<unsigned>(set->modified10ms, 199) : 0;
    out.accessed.stamp = set->accessed;
    out.attributes = set->attributes;
    out.attributeNames = AttributeNames(set->attributes);
    out.names = {set->name};

    const ExfatVolume::Placement placement = exfat_->Place(*set);
    std::uint64_t clusters = 0;
    for (const auto& [first, count] : placement.runs) {
        out.runs.push_back({clusters, first, count, false});
        clusters += count;
    }
    out.runsAssumed = placement.chainAssumed;
    out.allocated = clusters * exfat_->Layout().ClusterBytes();
}

} // namespace quendel
