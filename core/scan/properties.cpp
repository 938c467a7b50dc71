#include "scan/properties.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "fat/fat32.h"
#include "fat/fat_dirent.h"
#include "fat/fat_entry_lookup.h"
#include "fat/fat_layout.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_volume.h"
#include "util/text.h"

namespace quendel {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;

std::string FolderPath(const ResultsModel& model, FolderHandle folder)
{
    std::vector<std::string_view> names;
    for (FolderHandle at = folder; at != kNoFolder; at = model.Parent(at))
        if (!model.IsRoot(at))
            names.push_back(model.Text(at));
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.empty())
            path += '/';
        path += *it;
    }
    return path.empty() ? "." : path;
}

std::string JoinPath(const std::string& folder, std::string_view name)
{
    return folder == "." ? std::string(name) : folder + "/" + std::string(name);
}

// "+01:00" for a difference to UTC in seconds.
std::string OffsetText(long seconds)
{
    const char sign = seconds < 0 ? '-' : '+';
    const long magnitude = seconds < 0 ? -seconds : seconds;
    char text[48];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, magnitude / 3600, magnitude / 60 % 60);
    return text;
}

// ---- NTFS ---------------------------------------------------------------------------------

void ReadNtfs(ntfs::NTFSVolume& volume, EntryProperties& out)
{
    using namespace ntfs;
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

// ---- FAT ----------------------------------------------------------------------------------

void FatRuns(TFAT32& fat, EntryProperties& out, WorkerControl& control)
{
    if (!fat.IsValidCluster(out.id))
        return;
    const std::uint64_t clusterSize = fat.ClusterSize();
    const auto claimed = static_cast<std::uint64_t>(std::max<std::int64_t>(out.size, 0));
    std::uint64_t clusters = 0;
    if (out.deleted) {
        // The chain went with the file: its clusters are where recovery reads them from,
        // around older files or else consecutive from the first, as far as the volume goes; a
        // folder's first cluster alone.
        out.runsAssumed = true;
        if (!out.folder) {
            const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(claimed, UINT32_MAX));
            const TFAT32::DeletedPlacement placed = fat.PlaceDeletedFile(out.id, size, out.scanCreated, &control);
            for (const auto& [first, count] : placed.around) {
                out.runs.push_back({clusters, first, count, false});
                clusters += count;
            }
        }
        if (out.runs.empty()) {
            const std::uint64_t needed = out.folder ? 1 : (claimed + clusterSize - 1) / clusterSize;
            clusters = std::min<std::uint64_t>(needed, std::uint64_t{fat.MaxCluster()} - out.id + 1);
            if (clusters != 0)
                out.runs.push_back({0, out.id, clusters, false});
        }
    } else {
        const std::size_t limit =
            out.folder ? fat.ClusterCount()
                       : static_cast<std::size_t>(std::min<std::uint64_t>((claimed + clusterSize - 1) / clusterSize,
                                                                          fat.ClusterCount()));
        const TFAT32::Chain chain = fat.FollowChain(out.id, limit);
        for (const std::uint32_t cluster : chain.clusters) {
            if (!out.runs.empty() && out.runs.back().lcn + out.runs.back().length == cluster)
                ++out.runs.back().length;
            else
                out.runs.push_back({clusters, cluster, 1, false});
            ++clusters;
        }
    }
    out.allocated = clusters * clusterSize;
}

void ReadFat(TFAT32& fat, EntryProperties& out, WorkerControl& control)
{
    using namespace fat::dirent;
    FatRuns(fat, out, control);
    FatEntryLookup lookup(fat);
    const std::optional<std::uint32_t> size =
        out.folder ? std::nullopt
                   : std::optional<std::uint32_t>(static_cast<std::uint32_t>(std::clamp<std::int64_t>(out.size, 0, UINT32_MAX)));
    const std::optional<std::size_t> at = lookup.Find(out.parentId, out.id, out.scanModified, size, out.deleted);
    if (!at) {
        out.error = "The directory entry cannot be found in its folder.";
        return;
    }
    out.found = true;
    const ByteView slot = lookup.Directory().Sub(*at, kSize);
    out.created.stamp = FileTime::FromFat(slot.U16(kCreationDate), slot.U16(kCreationTime));
    out.created.hundredths = out.created.stamp.Empty() ? 0 : std::min<unsigned>(slot.U8(kCreationHundredths), 199);
    out.modified.stamp = FileTime::FromFat(slot.U16(kWriteDate), slot.U16(kWriteTime));
    out.accessed.stamp = FileTime::FromFat(slot.U16(kAccessDate), 0);
    out.accessed.dateOnly = true;
    out.attributes = slot.U8(kAttributes);
    out.attributeNames = FatAttributeNames(slot.U8(kAttributes));
    out.shortName = ShortName(slot, slot.U8(kName) == kDeletedMark);
    if (const std::string longName = lookup.LongNameBefore(*at); !longName.empty())
        out.names.push_back(longName);
}

} // namespace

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

std::vector<std::string> FatAttributeNames(std::uint8_t attributes)
{
    static constexpr std::pair<std::uint8_t, const char*> kNames[] = {
        {0x01, "read-only"}, {0x02, "hidden"},    {0x04, "system"},
        {0x08, "volume"},    {0x10, "directory"}, {0x20, "archive"},
    };
    std::vector<std::string> names;
    for (const auto& [bit, name] : kNames)
        if ((attributes & bit) != 0)
            names.emplace_back(name);
    return names;
}

std::string FormatPropertyTime(const PropertyTime& time)
{
    if (time.stamp.Empty())
        return "";
    const std::optional<std::int64_t> unix = time.stamp.UnixSeconds();
    char text[128];
    if (time.stamp.IsFat()) {
        // The fields as stored, read as local time: the offset is the one that time had.
        const CivilTime fields = *time.stamp.Local();
        if (time.dateOnly) {
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", fields.year, fields.month, fields.day);
            return text;
        }
        // UnixSeconds reads the fields as local time; the 10 ms part can carry into the next second.
        const std::time_t when =
            *unix == -1 ? static_cast<std::time_t>(-1) : static_cast<std::time_t>(*unix + time.hundredths / 100);
        std::tm local{};
        if (when == static_cast<std::time_t>(-1) || localtime_r(&when, &local) == nullptr)
            return FormatIsoDateTime(fields);
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        std::string result = text;
        if (time.hundredths != 0) {
            std::snprintf(text, sizeof text, ".%02u", time.hundredths % 100);
            result += text;
        }
        return result + OffsetText(local.tm_gmtoff);
    }
    const auto seconds = static_cast<std::time_t>(*unix);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return "";
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%07u", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<unsigned>(time.stamp.Raw() % kTicksPerSecond));
    return text + OffsetText(local.tm_gmtoff);
}

namespace {

std::string Join(const std::vector<std::string>& values)
{
    std::string text;
    for (const std::string& value : values)
        text += (text.empty() ? "" : ", ") + value;
    return text;
}

} // namespace

std::vector<std::pair<std::string, std::string>> PropertyLines(const EntryProperties& p)
{
    const bool ntfs = p.fileSystem == FileSystemType::NTFS;
    std::vector<std::pair<std::string, std::string>> lines;
    if (!p.parentPath.empty())
        lines.emplace_back("parent", p.parentPath + " (id " + std::to_string(p.parentId) + ")");
    if (p.allocated != 0 || !p.runs.empty())
        lines.emplace_back("allocated", std::to_string(p.allocated));
    const std::pair<const char*, const PropertyTime*> times[] = {
        {"created", &p.created}, {"modified", &p.modified}, {"record changed", &p.changed}, {"accessed", &p.accessed}};
    for (const auto& [name, time] : times)
        if (!time->Empty())
            lines.emplace_back(name, FormatPropertyTime(*time));
    if (p.found) {
        char flags[16];
        std::snprintf(flags, sizeof flags, ntfs ? "0x%08X" : "0x%02X", p.attributes);
        lines.emplace_back("attributes", (p.attributeNames.empty() ? std::string("none") : Join(p.attributeNames)) +
                                             " (" + flags + ")");
    }
    if (!p.names.empty())
        lines.emplace_back(p.names.size() == 1 ? "name" : "names", Join(p.names));
    if (!p.shortName.empty())
        lines.emplace_back("short name", p.shortName);
    if (!p.stream.empty())
        lines.emplace_back("stream", p.stream);
    if (ntfs && p.found && !p.folder) {
        std::string data = p.resident ? "resident" : p.runs.empty() ? "none" : "non-resident";
        if (p.attributeList)
            data += ", attribute list";
        lines.emplace_back("data", data);
    }
    if (!p.runs.empty())
        lines.emplace_back(ntfs ? "runs" : "clusters",
                           !p.runsAssumed         ? std::to_string(p.runs.size()) + (p.runs.size() == 1 ? " run" : " runs")
                           : p.runs.size() == 1 ? "assumed contiguous (the chain is gone)"
                                                : "assumed around older files (the chain is gone)");
    if (!p.error.empty())
        lines.emplace_back("read error", p.error);
    return lines;
}

std::string RunsTable(const EntryProperties& p)
{
    if (p.runs.empty())
        return "";
    char row[128];
    std::snprintf(row, sizeof row, "  %-12s %-12s %s\n", p.fileSystem == FileSystemType::NTFS ? "VCN" : "index",
                  "cluster", "length");
    std::string table = row;
    for (const ClusterRun& run : p.runs) {
        std::snprintf(row, sizeof row, "  %-12llu %-12s %llu\n", static_cast<unsigned long long>(run.vcn),
                      run.sparse ? "sparse" : std::to_string(run.lcn).c_str(), static_cast<unsigned long long>(run.length));
        table += row;
    }
    return table;
}

EntryProperties EntryFromModel(const ResultsModel& model, FolderHandle folder, FileHandle file)
{
    EntryProperties out;
    if (file != kNoFile) {
        const FileEntry data = model.FileData(file);
        out.parentPath = FolderPath(model, model.FolderOf(file));
        out.path = JoinPath(out.parentPath, data.Name);
        out.id = data.Id;
        out.parentId = data.ParentId;
        out.deleted = data.Deleted;
        out.size = data.Size;
        out.condition = data.Condition;
        out.reason = data.Reason;
        out.scanModified = data.Modified;
        out.scanCreated = data.Created;
        out.stream = StreamNamePart(data.Name, data.StreamLength);
        return out;
    }
    const TDirNode node = model.Data(folder);
    out.folder = true;
    out.root = model.IsRoot(folder);
    out.path = FolderPath(model, folder);
    out.parentPath = model.Parent(folder) != kNoFolder ? FolderPath(model, model.Parent(folder)) : "";
    out.id = node.Id;
    out.parentId = node.ParentId;
    out.deleted = node.Deleted;
    out.scanModified = node.Modified;
    if (node.Placeholder)
        out.error = "The folder was not found on the volume; only entries inside it were.";
    return out;
}

void ReadVolumeProperties(const RecoverySource& source, EntryProperties& out, WorkerControl& control)
{
    out.fileSystem = source.fileSystem;
    if (!out.error.empty())
        return;
    std::string error;
    if (source.fileSystem == FileSystemType::NTFS) {
        if (const std::unique_ptr<ntfs::NTFSVolume> volume = ntfs::NTFSVolume::Open(source.volume, error))
            ReadNtfs(*volume, out);
        else
            out.error = error;
    } else if (out.root) {
        out.error = "The root folder has no directory entry.";
    } else if (const std::unique_ptr<TFAT32> fat = TFAT32::Create(source.volume, 0, error)) {
        ReadFat(*fat, out, control);
    } else {
        out.error = error;
    }
    control.SetProgress(100);
}

EntryProperties ReadEntryProperties(const RecoverySource& source, const ResultsModel& model, FolderHandle folder,
                                    FileHandle file, WorkerControl& control)
{
    EntryProperties out = EntryFromModel(model, folder, file);
    ReadVolumeProperties(source, out, control);
    return out;
}

} // namespace quendel
