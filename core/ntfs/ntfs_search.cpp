#include "ntfs/ntfs_search.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "ntfs/ntfs_layout.h"
#include "util/datetime.h"
#include "util/text.h"

namespace quendel {

using namespace ntfs;

namespace {

constexpr std::size_t kStreamBytes = 256 << 10; // MFT bytes read at once

} // namespace

TNTFSSearch::TNTFSSearch(NTFSVolume& volume, ScanSink& sink, WorkerControl& control)
    : volume_(volume), control_(control), batcher_(sink)
{
}

bool TNTFSSearch::Execute()
{
    if (control_.Judging()) {
        // A stop during the read for the claims ends the scan there: it asks for nothing
        // more, and unfinished claims would judge by half the files.
        claims_ = std::make_unique<ClusterClaims>(volume_.TotalClusters());
        if (!ClaimDeletedClusters(volume_, *claims_, control_)) {
            claims_.reset();
            return false;
        }
    }
    const std::uint64_t count = volume_.RecordCount();
    const std::size_t recordSize = volume_.RecordSize();
    const std::size_t perChunk = std::max<std::size_t>(1, kStreamBytes / recordSize);
    std::vector<std::byte> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(perChunk, count)) * recordSize);

    std::vector<ByteRange> unreadable;
    for (std::uint64_t first = 0; first < count;) {
        // Records past the end of the source (a truncated image, or a run list that maps the
        // MFT far past it) cannot be read: they are skipped a run at a time, not read as
        // zeros a piece at a time, which for billions of records would never end.
        const std::uint64_t past = volume_.BytesPastSource(volume_.MFTRuns(), first * recordSize) / recordSize;
        if (past != 0) {
            const std::uint64_t skipped = std::min(past, count - first);
            stats_.skippedRecords += skipped;
            first += skipped;
            continue;
        }
        const std::size_t records = static_cast<std::size_t>(std::min<std::uint64_t>(perChunk, count - first));
        const std::span<std::byte> bytes(chunk.data(), records * recordSize);
        unreadable.clear();
        volume_.ReadRunBytes(volume_.MFTRuns(), first * recordSize, bytes, &unreadable);
        // A stop met while a failing piece was read leaves records untried: they are neither
        // entries nor damage.
        if (!unreadable.empty() && control_.StopRequested()) {
            HandOverNotRead(first == 0 ? 0 : first - 1);
            batcher_.Flush();
            return false;
        }
        auto bad = unreadable.begin();
        for (std::size_t k = 0; k < records; ++k) {
            // A record that lies partly in an unreadable sector is not trusted at all.
            while (bad != unreadable.end() && bad->End() <= k * recordSize)
                ++bad;
            if (bad != unreadable.end() && bad->Overlaps(k * recordSize, (k + 1) * recordSize)) {
                ++stats_.skippedRecords;
                continue;
            }
            const std::uint64_t number = first + k;
            const int percent = count > 1 ? static_cast<int>(std::lround(static_cast<double>(number) * 100.0 / static_cast<double>(count - 1)))
                                          : 100;
            control_.SetProgress(percent);
            ScanRecord(static_cast<std::uint32_t>(number), bytes.subspan(k * recordSize, recordSize));
            control_.PassPauseGate();
            if (control_.StopRequested()) {
                HandOverNotRead(number);
                batcher_.Flush();
                return false;
            }
        }
        first += records;
    }
    batcher_.Flush();
    return true;
}

void TNTFSSearch::ScanRecord(std::uint32_t number, std::span<std::byte> record)
{
    const ByteView view(record);
    bool torn = false;
    if (!HasFileSignature(view) || !ApplyFixups(record, &torn))
        return;
    // An extension record holds more attributes of the file its base reference names (more
    // names of a hard-linked file, say): the file is listed once, from its base record.
    if (view.U64(record::kBaseRecord) != 0)
        return;
    // A record the MFT bitmap marks free is read as it stands (a deleted entry unless its
    // own in-use flag is still set); one it marks in use is a live entry.
    const bool free = !volume_.IsMFTRecordUsed(number);
    AttributeFinder finder(&volume_, number);
    if (!DecodeRecordInfo(view, finder, info_))
        return;
    if (free && info_.name.empty())
        return;

    TFileInfo entry;
    entry.Id = number;
    entry.Modified = FileTime::FromNtfs(info_.modified);
    entry.Created = FileTime::FromNtfs(info_.created);
    entry.Deleted = free && (info_.flags & record::kFlagInUse) == 0;
    entry.Sequence = view.U16(record::kSequenceNumber);
    const bool folder = (info_.flags & record::kFlagDirectory) != 0;
    if (!folder) {
        entry.Size = static_cast<std::int64_t>(std::min<std::uint64_t>(info_.dataSize, INT64_MAX));
        if (entry.Deleted && control_.Judging()) {
            const Judgement judgement = JudgeRecord(volume_, number, view, {}, &finder, torn, claims_.get());
            // A stop may have cut its reads short: then it is left unjudged.
            if (!control_.StopRequested()) {
                entry.Condition = judgement.condition;
                entry.Reason = judgement.reason;
            }
        }
    }
    // A folder is one node, under its first name; a file is listed under every name it has.
    const auto add = [&](TFileInfo& item, const RecordName& name, ScanItem::Kind kind, std::string text) {
        item.ParentId = static_cast<std::uint32_t>(name.parentReference);
        item.ParentSequence = static_cast<std::uint16_t>(name.parentReference >> 48);
        item.Name = std::move(text);
        // A parent past this record (and inside the table) is a placeholder until its record
        // comes; one past the table never comes.
        if (item.ParentId > number && item.ParentId < volume_.RecordCount() &&
            (namedAhead_.empty() || namedAhead_.back() != item.ParentId)) {
            namedAhead_.push_back(item.ParentId);
            // Kept to about twice the parents still ahead.
            if (namedAhead_.size() >= 2 * keptAhead_ + 4096)
                ForgetReached(number);
        }
        batcher_.Add(kind, 0, item);
    };
    const std::span<const RecordName> names =
        folder ? std::span<const RecordName>(info_.names).first(1) : std::span<const RecordName>(info_.names);
    for (const RecordName& name : names)
        add(entry, name, folder ? ScanItem::Kind::FolderByParentId : ScanItem::Kind::FileByParentId, Utf16ToUtf8(name.name));

    // Each named stream is an entry of its own beside the file (a folder's beside the folder),
    // "NAME:STREAM" under each of the names, deleted with the file and judged by its own
    // clusters.
    for (const RecordStream& stream : info_.streams) {
        const std::string streamName = Utf16ToUtf8(stream.name);
        TFileInfo item = entry;
        item.Size = static_cast<std::int64_t>(std::min<std::uint64_t>(stream.dataSize, INT64_MAX));
        item.StreamLength = static_cast<std::uint16_t>(streamName.size()); // at most 255 units of 3 bytes
        item.Condition = kConditionNotJudged;
        item.Reason = kReasonNone;
        if (item.Deleted && control_.Judging()) {
            const Judgement judgement = JudgeRecord(volume_, number, view, stream.name, &finder, torn, claims_.get());
            item.Condition = judgement.condition;
            item.Reason = judgement.reason;
        }
        for (const RecordName& name : names)
            add(item, name, ScanItem::Kind::FileByParentId, Utf16ToUtf8(name.name) + ":" + streamName);
    }
}

void TNTFSSearch::ForgetReached(std::uint64_t lastRead)
{
    std::sort(namedAhead_.begin(), namedAhead_.end());
    namedAhead_.erase(std::unique(namedAhead_.begin(), namedAhead_.end()), namedAhead_.end());
    namedAhead_.erase(namedAhead_.begin(), std::upper_bound(namedAhead_.begin(), namedAhead_.end(), lastRead));
    keptAhead_ = namedAhead_.size();
}

void TNTFSSearch::HandOverNotRead(std::uint64_t lastRead)
{
    ForgetReached(lastRead);
    TFileInfo folder;
    for (const std::uint32_t id : namedAhead_) {
        folder.Id = id;
        batcher_.Add(ScanItem::Kind::FolderNotReadById, 0, folder);
    }
}

Judgement TNTFSSearch::JudgeRecord(NTFSVolume& volume, std::uint32_t number, ByteView record,
                                   std::span<const std::uint16_t> stream, AttributeFinder* shared, bool torn,
                                   const ClusterClaims* claims)
{
    AttributeFinder own(&volume, number);
    return Judge(volume, number, record, stream, shared != nullptr ? *shared : own, torn, claims, nullptr);
}

Judgement TNTFSSearch::Judge(NTFSVolume& volume, std::uint32_t number, ByteView record,
                             std::span<const std::uint16_t> stream, AttributeFinder& finder, bool torn,
                             const ClusterClaims* claims, std::vector<ClusterRange>* held)
{
    const auto bad = [](std::uint8_t reason) { return Judgement{kConditionBad, reason}; };
    if (torn)
        return bad(kReasonRecordTorn);
    const DataRuns data = CollectDataRuns(record, number, finder, &volume, stream);
    if (data.torn)
        return bad(kReasonRecordTorn);
    // An extent that is missing because its record went to another file says more than
    // "incomplete"; the records are looked at again only on this bad path.
    if (!data.first.Valid())
        return bad(ExtensionRecordReused(volume, number, record) ? kReasonExtensionReused : kReasonNoData);
    if (!data.first.NonResident())
        return Judgement{kConditionGood, data.first.DataSize() == 0 ? kReasonEmpty : kReasonResident};
    // Every cluster from VCN 0 to the last VCN of the last extent must be mapped and free;
    // sparse runs hold no clusters. Runs that do not reach that VCN, or an extent that could
    // not be read, cannot vouch for the data.
    const RunList& list = data.list;
    if (!data.complete)
        return bad(ExtensionRecordReused(volume, number, record) ? kReasonExtensionReused : kReasonRunsIncomplete);
    if (list.damaged)
        return bad(kReasonRunsDamaged);
    const std::uint64_t lastVCN = data.lastVCN;
    // A data size that the runs cannot hold (a terabyte claimed, one cluster mapped) is no
    // file that can come back whole.
    if (lastVCN >= UINT64_MAX / volume.ClusterSize() || data.first.DataSize() > (lastVCN + 1) * volume.ClusterSize())
        return bad(kReasonSizeBeyondRuns);
    if (data.first.FirstVCN() != 0)
        return bad(kReasonRunsGap);
    std::uint64_t expected = 0;
    for (const Run& run : list.runs) {
        if (run.vcn > lastVCN)
            break;
        if (run.vcn != expected)
            return bad(kReasonRunsGap);
        const std::uint64_t length = std::min(run.length, lastVCN - run.vcn + 1);
        if (!run.sparse) {
            if (run.lcn >= volume.TotalClusters() || length > volume.TotalClusters() - run.lcn)
                return bad(kReasonPastVolumeEnd);
            if (volume.AnyClusterUsed(run.lcn, length))
                return bad(kReasonClustersReused);
        }
        expected = run.vcn + length;
    }
    if (expected != lastVCN + 1)
        return bad(kReasonRunsIncomplete);
    bool repeated = false;
    std::vector<ClusterRange> ranges = HeldClusters(volume, data, repeated);
    if (repeated)
        return bad(kReasonClustersShared);
    if (claims != nullptr) {
        for (const ClusterRange& range : ranges)
            if (claims->AnyShared(range.first, range.count))
                return bad(kReasonClustersShared);
    }
    if (held != nullptr)
        *held = std::move(ranges);
    return Judgement{kConditionGood, kReasonClustersFree};
}

std::vector<TNTFSSearch::ClusterRange> TNTFSSearch::HeldClusters(const NTFSVolume& volume, const DataRuns& data,
                                                                 bool& repeated)
{
    repeated = false;
    std::vector<ClusterRange> ranges;
    const std::uint64_t total = volume.TotalClusters();
    for (const Run& run : data.list.runs) {
        if (run.vcn > data.lastVCN)
            break;
        if (run.sparse || run.lcn >= total)
            continue;
        const std::uint64_t length = std::min({run.length, data.lastVCN - run.vcn + 1, total - run.lcn});
        ranges.push_back(ClusterRange{run.lcn, length});
    }
    std::sort(ranges.begin(), ranges.end(), [](const ClusterRange& a, const ClusterRange& b) { return a.first < b.first; });
    // Joined where they meet; one that begins inside the one before maps its clusters again.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        if (kept != 0 && ranges[k].first <= ranges[kept - 1].first + ranges[kept - 1].count) {
            ClusterRange& last = ranges[kept - 1];
            const std::uint64_t lastEnd = last.first + last.count;
            repeated = repeated || ranges[k].first < lastEnd;
            last.count = std::max(lastEnd, ranges[k].first + ranges[k].count) - last.first;
        } else {
            ranges[kept++] = ranges[k];
        }
    }
    ranges.resize(kept);
    return ranges;
}

bool TNTFSSearch::ClaimDeletedClusters(NTFSVolume& volume, ClusterClaims& claims, WorkerControl& control)
{
    const std::uint64_t count = volume.RecordCount();
    const std::size_t recordSize = volume.RecordSize();
    const std::size_t perChunk = std::max<std::size_t>(1, kStreamBytes / recordSize);
    std::vector<std::byte> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(perChunk, count)) * recordSize);
    std::vector<ByteRange> unreadable;
    std::vector<ClusterRange> held;
    for (std::uint64_t first = 0; first < count;) {
        const std::uint64_t past = volume.BytesPastSource(volume.MFTRuns(), first * recordSize) / recordSize;
        if (past != 0) {
            first += std::min(past, count - first);
            continue;
        }
        const std::size_t records = static_cast<std::size_t>(std::min<std::uint64_t>(perChunk, count - first));
        // A piece whose records are all in use holds no deleted file.
        bool anyFree = false;
        for (std::size_t k = 0; k < records && !anyFree; ++k)
            anyFree = !volume.IsMFTRecordUsed(first + k);
        if (anyFree) {
            const std::span<std::byte> bytes(chunk.data(), records * recordSize);
            unreadable.clear();
            volume.ReadRunBytes(volume.MFTRuns(), first * recordSize, bytes, &unreadable);
            auto bad = unreadable.begin();
            for (std::size_t k = 0; k < records; ++k) {
                while (bad != unreadable.end() && bad->End() <= k * recordSize)
                    ++bad;
                const auto number = static_cast<std::uint32_t>(first + k);
                if (volume.IsMFTRecordUsed(number) ||
                    (bad != unreadable.end() && bad->Overlaps(k * recordSize, (k + 1) * recordSize)))
                    continue;
                const std::span<std::byte> record = bytes.subspan(k * recordSize, recordSize);
                const ByteView view(record);
                bool torn = false;
                if (!HasFileSignature(view) || !ApplyFixups(record, &torn) || view.U64(record::kBaseRecord) != 0 ||
                    (view.U16(record::kFlags) & record::kFlagInUse) != 0)
                    continue;
                // The file's own data (a folder has none to list) and each of its named
                // streams, as the scan lists and judges them.
                AttributeFinder finder(&volume, number);
                const auto claim = [&](std::span<const std::uint16_t> stream) {
                    held.clear();
                    if (Judge(volume, number, view, stream, finder, torn, nullptr, &held).reason == kReasonClustersFree)
                        for (const ClusterRange& range : held)
                            claims.Claim(range.first, range.count);
                };
                if ((view.U16(record::kFlags) & record::kFlagDirectory) == 0)
                    claim({});
                for (const std::vector<std::uint16_t>& stream : finder.NamesOf(view, attribute::kData))
                    claim(stream);
            }
        }
        first += records;
        control.PassPauseGate();
        if (control.StopRequested())
            return false;
    }
    return true;
}

bool TNTFSSearch::ExtensionRecordReused(NTFSVolume& volume, std::uint32_t number, ByteView record)
{
    Attribute list;
    AttributeWalker walker(record);
    for (Attribute attr = walker.Next(); attr.Valid(); attr = walker.Next())
        if (attr.Type() == attribute::kAttributeList)
            list = attr;
    if (!list.Valid())
        return false;
    std::vector<std::byte> storage;
    const ByteView entries = AttributeListEntries(list, &volume, storage);
    const std::uint64_t owner = OwnReference(record, number);
    std::vector<std::byte> other;
    std::vector<std::uint32_t> seen;
    for (std::size_t at = 0; entries.Fits(at, attribute_list::kMinimumLength);) {
        const std::uint16_t length = entries.U16(at + attribute_list::kLength);
        const std::uint32_t extension = entries.U32(at + attribute_list::kReference);
        if (extension != number && std::find(seen.begin(), seen.end(), extension) == seen.end()) {
            seen.push_back(extension);
            // Readable, a record, and yet not an extension of this file: someone else's.
            if (volume.ReadMFTRecord(extension, other) && HasFileSignature(ByteView(other)) &&
                !volume.ExtensionRecord(extension, owner, other))
                return true;
        }
        if (length == 0 || seen.size() > 4096)
            break;
        at += length;
    }
    return false;
}

} // namespace quendel
