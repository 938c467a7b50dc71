/*
 * Collects what is known about one file or folder and formats it as text. ReadEntryProperties
 * fills an EntryProperties from the results model first and then lets the volume's reader add to
 * the same object. PropertyLines, RunsTable and FormatPropertyTime work on the filled object and
 * touch neither model nor volume. A value that is empty mostly means that its line is left out.
 */
#include "scan/properties.h"

#include <cstdio>
#include <ctime>

namespace quendel {

namespace {

// One tick is 100 ns, which is why the fraction of an NTFS time is printed with seven digits.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;

// Climbs from the folder to the top and joins the names in reverse. The root's own name is left
// out, so the root itself has no names and becomes ".". The views point into the model's text and
// are used up before the return.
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

// "." stands for the root, and a file there is shown by its bare name rather than as "./name".
std::string JoinPath(const std::string& folder, std::string_view name)
{
    return folder == "." ? std::string(name) : folder + "/" + std::string(name);
}

// "+01:00" for a difference to UTC in seconds.
std::string OffsetText(long seconds)
{
    // The sign is split off first so that the divisions work on a positive number: 19800 gives
    // "+05:30", -12600 gives "-03:30".
    const char sign = seconds < 0 ? '-' : '+';
    const long magnitude = seconds < 0 ? -seconds : seconds;
    char text[48];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, magnitude / 3600, magnitude / 60 % 60);
    return text;
}

} // namespace

std::string FormatPropertyTime(const PropertyTime& time)
{
    if (time.stamp.Empty())
        return "";
    // Both branches dereference this value, so it has to be present for every stamp that is not
    // empty.
    const std::optional<std::int64_t> unix = time.stamp.UnixSeconds();
    char text[128];
    if (time.stamp.IsFat()) {
        // The fields as stored, read as local time: the offset is the one that time had.
        const CivilTime fields = *time.stamp.Local();
        // Without a stored time of day, a clock time or an offset would claim more than is known.
        if (time.dateOnly) {
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", fields.year, fields.month, fields.day);
            return text;
        }
        // UnixSeconds reads the fields as local time; the 10 ms part can carry into the next second.
        const std::time_t when =
            *unix == -1 ? static_cast<std::time_t>(-1) : static_cast<std::time_t>(*unix + time.hundredths / 100);
        std::tm local{};
        // -1 is taken as a time that could not be converted. The fields are then shown as stored
        // and without an offset, since none is known for them.
        if (when == static_cast<std::time_t>(-1) || localtime_r(&when, &local) == nullptr)
            return FormatIsoDateTime(fields);
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        std::string result = text;
        // hundredths can exceed 99: 150 has already added one second above and leaves ".50" here.
        if (time.hundredths != 0) {
            std::snprintf(text, sizeof text, ".%02u", time.hundredths % 100);
            result += text;
        }
        // The offset is the one in force at that moment, so a summer date gets the summer offset
        // whatever the season is now.
        return result + OffsetText(local.tm_gmtoff);
    }
    const auto seconds = static_cast<std::time_t>(*unix);
    std::tm local{};
    // Fails when the year does not fit the tm fields; the time is then left empty.
    if (localtime_r(&seconds, &local) == nullptr)
        return "";
    // The remainder of the ticks is the part below one second: 15000001 ticks end in ".5000001".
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

// The order of the blocks is the order of the lines shown. Labels differ by file system where the
// terms do, such as "runs" and "clusters".
std::vector<std::pair<std::string, std::string>> PropertyLines(const EntryProperties& p)
{
    const bool ntfs = p.fileSystem == FileSystemType::NTFS;
    std::vector<std::pair<std::string, std::string>> lines;
    if (!p.parentPath.empty())
        lines.emplace_back("parent", p.parentPath + " (id " + std::to_string(p.parentId) + ")");
    // An allocated size of 0 is still shown when there are runs; with neither, the line would say
    // nothing.
    if (p.allocated != 0 || !p.runs.empty())
        lines.emplace_back("allocated", std::to_string(p.allocated));
    const std::pair<const char*, const PropertyTime*> times[] = {
        {"created", &p.created}, {"modified", &p.modified}, {"record changed", &p.changed}, {"accessed", &p.accessed}};
    for (const auto& [name, time] : times)
        if (!time->Empty())
            lines.emplace_back(name, FormatPropertyTime(*time));
    // Attributes are shown only for an entry that was found; otherwise "none" would look like a
    // value read from the volume.
    if (p.found) {
        char flags[16];
        // NTFS keeps the attributes in 32 bits and FAT in one byte, so the same flag appears as
        // 0x00000020 or 0x20.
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
        // Resident data has no runs either, so it is tested first; "none" remains for data that is
        // neither resident nor mapped.
        std::string data = p.resident ? "resident" : p.runs.empty() ? "none" : "non-resident";
        if (p.attributeList)
            data += ", attribute list";
        lines.emplace_back("data", data);
    }
    // Assumed runs are described by how they were laid out: one run means the clusters were taken
    // in a row, several mean that older files were stepped over.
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
        // A sparse run has no place on the volume, so the word replaces the number. The temporary
        // string behind c_str lives until the end of this statement, which is long enough for
        // snprintf. The widths must match those of the heading above.
        std::snprintf(row, sizeof row, "  %-12llu %-12s %llu\n", static_cast<unsigned long long>(run.vcn),
                      run.sparse ? "sparse" : std::to_string(run.lcn).c_str(), static_cast<unsigned long long>(run.length));
        table += row;
    }
    return table;
}

// The file handle decides: unless it is kNoFile, the folder argument is ignored and the folder is
// taken from the file itself.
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
    // The root has no parent and gets an empty path, which makes PropertyLines drop the "parent"
    // line. An entry directly in the root has "." here and keeps it.
    out.parentPath = model.Parent(folder) != kNoFolder ? FolderPath(model, model.Parent(folder)) : "";
    out.id = node.Id;
    out.parentId = node.ParentId;
    out.deleted = node.Deleted;
    out.scanModified = node.Modified;
    // The error also keeps ReadVolumeProperties from reading, as there is no record of this folder
    // to read.
    if (node.Placeholder)
        out.error = "The folder was not found on the volume; only entries inside it were.";
    return out;
}

void ReadVolumeProperties(const RecoverySource& source, EntryProperties& out, WorkerControl& control)
{
    // Set before the early return, because the formatting functions choose labels and widths by it
    // even for an entry that is not read.
    out.fileSystem = source.volume->FileSystem();
    if (!out.error.empty())
        return;
    source.volume->Reader()->ReadProperties(out, control);
    control.SetProgress(100);
}

EntryProperties ReadEntryProperties(const RecoverySource& source, const ResultsModel& model, FolderHandle folder,
                                    FileHandle file, WorkerControl& control)
{
    // The model comes first: the reader is given an object that already has the entry's id, and an
    // error set here prevents the read.
    EntryProperties out = EntryFromModel(model, folder, file);
    ReadVolumeProperties(source, out, control);
    return out;
}

} // namespace quendel
