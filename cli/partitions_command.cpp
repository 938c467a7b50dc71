#include "cli/partitions_command.h"

#include <cinttypes>

#include "cli/session.h"
#include "disk/partition_table.h"
#include "results/size_text.h"
#include "util/text.h"

namespace quendel::cli {

namespace {

std::string TableName(const DiskPartitions& list) { return list.table == "dos" ? "MBR" : list.table == "gpt" ? "GPT" : list.table; }

// Every character that JSON must escape, escaped; the rest as it is.
std::string JsonText(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

int RunPartitions(const PartitionsOptions& options, std::FILE* out, std::FILE* messages)
{
    const std::unique_ptr<SectorSource> source = OpenSourceOrFail(options.source);
    if (!source)
        return 1;
    DiskPartitions list;
    std::string error;
    if (!ListPartitions(*source, list, error))
        return Fail(options.source, error);
    if (!list.damage.empty()) {
        std::fprintf(messages,
                     "quendel-cli: %s begins with a GPT partition table that cannot be read: %s; no partition can "
                     "be listed (find-partitions searches the disk for lost ones)\n",
                     EscapeControls(options.source).c_str(), EscapeControls(list.damage).c_str());
        return 3;
    }
    if (list.table.empty()) {
        std::fprintf(messages, "quendel-cli: %s holds no partition table\n", EscapeControls(options.source).c_str());
        return 0;
    }
    if (options.format == PartitionFormat::Text)
        std::fprintf(out, "%3s %14s %14s  %-10s  %-5s  %s\n", "#", "start", "bytes", "size", "fs", "type");
    for (const DiskPartition& partition : list.partitions) {
        const std::string fileSystem = partition.fileSystem ? std::string(FileSystemName(*partition.fileSystem)) : "";
        if (options.format == PartitionFormat::Text) {
            std::fprintf(out, "%3d %14" PRIu64 " %14" PRIu64 "  %-10s  %-5s  %s\n", partition.number, partition.start,
                         partition.length, FormatSize(static_cast<std::int64_t>(partition.length)).c_str(),
                         fileSystem.empty() ? "-" : fileSystem.c_str(), EscapeControls(partition.type).c_str());
        } else {
            std::fprintf(out,
                         "{\"number\":%d,\"start\":%" PRIu64 ",\"start_sector\":%" PRIu64 ",\"bytes\":%" PRIu64
                         ",\"sectors\":%" PRIu64 ",\"table\":\"%s\",\"type\":\"%s\",\"logical\":%s,\"file_system\":",
                         partition.number, partition.start, partition.StartSector(), partition.length,
                         partition.SectorCount(), TableName(list).c_str(), JsonText(partition.type).c_str(),
                         partition.logical ? "true" : "false");
            if (fileSystem.empty())
                std::fputs("null}\n", out);
            else
                std::fprintf(out, "\"%s\"}\n", fileSystem.c_str());
        }
    }
    // A partition the source does not hold in full: the image is cut short, or its entry is wrong.
    for (const DiskPartition& partition : list.partitions) {
        if (partition.start >= list.sourceSize)
            std::fprintf(messages, "quendel-cli: partition %d begins past the end of %s (%" PRIu64 " bytes)\n",
                         partition.number, EscapeControls(options.source).c_str(), list.sourceSize);
        else if (partition.length > list.sourceSize - partition.start)
            std::fprintf(messages, "quendel-cli: partition %d ends past the end of %s (%" PRIu64 " bytes)\n",
                         partition.number, EscapeControls(options.source).c_str(), list.sourceSize);
    }
    if (std::fflush(out) != 0 || std::ferror(out))
        return Fail("stdout", "write error");
    return 0;
}

int PartitionOffset(const std::string& source, int number, std::uint64_t& offset)
{
    const std::unique_ptr<SectorSource> disk = OpenSourceOrFail(source);
    if (!disk)
        return 1;
    DiskPartitions list;
    std::string error;
    if (!ListPartitions(*disk, list, error))
        return Fail(source, error);
    if (const DiskPartition* partition = FindPartition(list, number)) {
        offset = partition->start;
        return 0;
    }
    const std::string why = !list.damage.empty() ? ": its GPT partition table cannot be read: " + list.damage
                            : list.table.empty()  ? ": it holds no partition table"
                                                  : std::string();
    Fail(source, "no partition " + std::to_string(number) + why);
    PrintPartitionChoice(list);
    return 2;
}

bool PrintPartitionChoice(const DiskPartitions& list, std::FILE* messages)
{
    if (list.partitions.empty())
        return false;
    std::fprintf(messages, "quendel-cli: its partitions (%s); choose one with --partition NUMBER:\n",
                 TableName(list).c_str());
    for (const DiskPartition& partition : list.partitions)
        std::fprintf(messages, "%s\n", EscapeControls(PartitionLine(partition)).c_str());
    return true;
}

} // namespace quendel::cli
