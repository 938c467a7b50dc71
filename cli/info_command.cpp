#include "cli/info_command.h"

#include "cli/listing.h"
#include "cli/partitions_command.h"
#include "cli/session.h"
#include "recover/recovery_job.h"
#include "results/folder_paths.h"
#include "util/text.h"

namespace quendel::cli {

namespace {

const char* ConditionWord(std::uint8_t condition)
{
    switch (condition) {
    case kConditionGood: return "Good";
    case kConditionBad: return "Bad";
    default: return "";
    }
}

void AppendJsonStrings(std::string& text, const std::vector<std::string>& values)
{
    text += '[';
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k != 0)
            text += ',';
        AppendJsonString(text, values[k]);
    }
    text += ']';
}

// The times a volume keeps, by field name; FAT keeps no record-changed time.
std::vector<std::pair<const char*, const PropertyTime*>> Times(const EntryProperties& p)
{
    std::vector<std::pair<const char*, const PropertyTime*>> times = {{"created", &p.created},
                                                                      {"modified", &p.modified}};
    if (p.fileSystem == FileSystemType::NTFS)
        times.emplace_back("changed", &p.changed);
    times.emplace_back("accessed", &p.accessed);
    return times;
}

void AppendPropertiesJson(std::string& text, const EntryProperties& p)
{
    text += ",\"file_system\":";
    AppendJsonString(text, p.fileSystem == FileSystemType::NTFS    ? "NTFS"
                           : p.fileSystem == FileSystemType::exFAT ? "exFAT"
                                                                    : "FAT");
    text += ",\"parent\":";
    AppendJsonString(text, p.parentPath);
    text += ",\"parent_id\":" + std::to_string(p.parentId);
    text += ",\"allocated\":" + std::to_string(p.allocated);
    for (const auto& [name, time] : Times(p)) {
        text += ",\"";
        text += name;
        text += "\":";
        if (time->Empty())
            text += "null";
        else
            AppendJsonString(text, FormatPropertyTime(*time));
    }
    text += ",\"attribute_flags\":" + std::to_string(p.attributes);
    text += ",\"attributes\":";
    AppendJsonStrings(text, p.attributeNames);
    text += ",\"names\":";
    AppendJsonStrings(text, p.names);
    text += ",\"short_name\":";
    AppendJsonString(text, p.shortName);
    if (p.fileSystem == FileSystemType::NTFS) {
        text += ",\"stream\":";
        AppendJsonString(text, p.stream);
        text += p.resident ? ",\"resident\":true" : ",\"resident\":false";
        text += p.attributeList ? ",\"attribute_list\":true" : ",\"attribute_list\":false";
    }
    text += ",\"runs\":[";
    for (std::size_t k = 0; k < p.runs.size(); ++k) {
        const ClusterRun& run = p.runs[k];
        text += k != 0 ? ",{" : "{";
        text += "\"vcn\":" + std::to_string(run.vcn);
        text += ",\"lcn\":" + (run.sparse ? std::string("null") : std::to_string(run.lcn));
        text += ",\"length\":" + std::to_string(run.length) + "}";
    }
    text += "]";
    text += p.runsAssumed ? ",\"runs_assumed\":true" : ",\"runs_assumed\":false";
    if (!p.error.empty()) {
        text += ",\"read_error\":";
        AppendJsonString(text, p.error);
    }
}

} // namespace

void WriteEntryInfo(const EntryInfo& info, InfoFormat format, std::FILE* out)
{
    const Explanation* why = info.explanation ? &*info.explanation : nullptr;
    const std::uint8_t condition = why ? why->judgement.condition : info.condition;
    const std::string reason = why ? why->ReasonDetails() : "";
    const std::string owner = why ? why->OwnerText() : "";
    const std::string error = why ? why->error : "";
    std::string text;
    if (format == InfoFormat::Json) {
        text += "{\"path\":";
        AppendJsonString(text, info.path);
        text += ",\"id\":" + std::to_string(info.id);
        text += info.folder ? ",\"folder\":true" : ",\"folder\":false";
        text += info.deleted ? ",\"deleted\":true" : ",\"deleted\":false";
        text += ",\"size\":" + (info.folder ? std::string("null") : std::to_string(info.size));
        if (info.properties)
            AppendPropertiesJson(text, *info.properties);
        text += ",\"condition\":";
        AppendJsonString(text, ConditionWord(condition));
        text += ",\"reason\":";
        AppendJsonString(text, why ? ReasonText(why->judgement.reason) : "");
        text += ",\"reason_details\":";
        AppendJsonString(text, reason);
        if (why != nullptr && why->reused != 0) {
            text += ",\"clusters\":" + std::to_string(why->clusters);
            text += ",\"reused_clusters\":" + std::to_string(why->reused);
            text += ",\"first_reused\":[" + std::to_string(why->firstReused) + "," +
                    std::to_string(why->firstReusedEnd) + "]";
        }
        text += ",\"owner\":";
        if (why != nullptr && why->owner == Explanation::Owner::Found)
            AppendJsonString(text, why->ownerPath);
        else
            text += "null";
        text += ",\"owner_note\":";
        AppendJsonString(text, why != nullptr && why->owner != Explanation::Owner::Found ? owner : "");
        if (info.data && info.data->read)
            text += ",\"unreadable_bytes\":" + std::to_string(info.data->unreadable);
        if (!error.empty()) {
            text += ",\"error\":";
            AppendJsonString(text, error);
        }
        text += "}\n";
    } else {
        const auto line = [&](const char* field, const std::string& value) {
            text += field;
            text += ": ";
            text += EscapeControls(value);
            text += '\n';
        };
        line("path", info.path);
        line("id", std::to_string(info.id));
        line("type", info.folder ? "folder" : "file");
        line("deleted", info.deleted ? "yes" : "no");
        if (!info.folder)
            line("size", std::to_string(info.size));
        if (info.properties) {
            for (const auto& [field, value] : PropertyLines(*info.properties))
                line(field.c_str(), value);
            text += RunsTable(*info.properties); // digits and fixed words only
        }
        // A condition is about who holds the clusters now; what of them cannot be read is
        // said with it, so that "Good" is not taken for "whole".
        if (condition != kConditionNotJudged)
            line("condition", std::string(ConditionWord(condition)) + (info.data ? UnreadableClause(*info.data) : ""));
        if (!reason.empty())
            line("reason", reason);
        if (!owner.empty())
            line("owner", owner);
        if (!error.empty())
            line("error", error);
    }
    std::fputs(text.c_str(), out);
}

int RunInfo(const InfoOptions& options, std::FILE* out)
{
    std::uint64_t offset = options.offset;
    if (options.partition != 0)
        if (const int code = PartitionOffset(options.source, options.partition, offset); code != 0)
            return code;
    WorkerControl control;
    StopOnSignals signals(control);
    ScanSession session;
    // The path may name a live file: those are kept. The deleted ones are judged again below.
    if (const int code = ScanSource(options.source, false, true, session, &control, offset); code != 0)
        return code;
    if (signals.Received() != 0)
        return signals.ExitCode();
    session.model.BuildIndexes();
    // The owner's path is printed from the root ("/folder/file"): it is taken back as given.
    std::string wanted = options.path;
    while (wanted.size() > 1 && wanted.front() == '/')
        wanted.erase(0, 1);
    const std::vector<PathEntry> found = FindEntriesByPath(session.model, wanted);
    if (found.empty()) {
        std::fprintf(stderr, "quendel-cli: %s: no such entry in the scan of %s\n", EscapeControls(options.path).c_str(),
                     EscapeControls(options.source).c_str());
        return 2;
    }
    const RecoverySource source = session.job->ForRecovery();
    bool unreadable = session.report.HasUnreadable();
    for (const PathEntry& entry : found) {
        EntryInfo info;
        info.path = options.path;
        info.properties = ReadEntryProperties(source, session.model, entry.folder,
                                              entry.fileIndex == SIZE_MAX
                                                  ? kNoFile
                                                  : session.model.FileAt(entry.folder, entry.fileIndex),
                                              control);
        if (entry.fileIndex == SIZE_MAX) {
            const TDirNode node = session.model.Data(entry.folder);
            info.id = node.Id;
            info.folder = true;
            info.deleted = node.Deleted;
        } else {
            const FileEntry file = session.model.FileData(session.model.FileAt(entry.folder, entry.fileIndex));
            info.id = file.Id;
            info.deleted = file.Deleted;
            info.size = file.Size;
            if (file.Deleted) {
                const TFileInfo asScanned = file.ToFileInfo();
                control.SetProgress(0);
                RunWithProgress(control, "Looking for the owner...", [&] {
                    info.explanation = ExplainEntry(source, asScanned, control);
                });
                if (signals.Received() != 0)
                    return signals.ExitCode();
                control.SetProgress(0);
                RunWithProgress(control, "Reading its clusters...", [&] {
                    info.data = EntryReader(source).CheckData(asScanned, control);
                });
                if (signals.Received() != 0)
                    return signals.ExitCode();
                unreadable = unreadable || (info.data->read && info.data->unreadable != 0);
            }
        }
        WriteEntryInfo(info, options.format, out);
    }
    if (std::fflush(out) != 0 || std::ferror(out))
        return Fail("stdout", "write error");
    return unreadable ? 3 : 0;
}

} // namespace quendel::cli
