#include <CLI/CLI.hpp>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <map>

#include "cli/find_partitions_command.h"
#include "cli/partitions_command.h"
#include "cli/image_command.h"
#include "cli/info_command.h"
#include "cli/recover_command.h"
#include "cli/scan_command.h"
#include "cli/shred_command.h"
#include "cli/source_info_command.h"
#include "cli/wipe_command.h"

namespace {

// The value must be a number (whole, when asked) of at least min; otherwise the message says
// what the option wants in its own words: "--partition: 0 is not a partition number; ...".
// In place of CLI11's range checks, whose message names the range of a double ("Value 0 not
// in range 0.000000 to 17976931348623157...").
CLI::Validator NumberFrom(long double min, bool whole, const std::string& expected)
{
    return CLI::Validator(
        [min, whole, expected](std::string& value) -> std::string {
            char* end = nullptr;
            const long double number = std::strtold(value.c_str(), &end);
            const bool isNumber = end != value.c_str() && *end == '\0' && std::isfinite(number);
            const bool isWhole = !value.empty() && value.find_first_not_of("+-0123456789") == std::string::npos;
            if (isNumber && number >= min && (!whole || isWhole))
                return {};
            return value + " is not " + expected;
        },
        "", "");
}

const CLI::Validator kPartitionNumber =
    NumberFrom(1, true, "a partition number; partitions are numbered from 1, as 'partitions' lists them");
const CLI::Validator kByteOffset = NumberFrom(0, true, "a byte offset; give 0 or more");

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    CLI::App app{"quendel-cli: finds deleted files on FAT12, FAT16, FAT32, NTFS and exFAT volumes by reading raw sectors.\n"
                 "It only ever reads the volume it scans; nothing is written to it. Only 'shred' and 'wipe-free'\n"
                 "write, and only to the files or the mounted file system they are given."};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("quendel-cli ") + QUENDEL_VERSION);

    quendel::cli::ScanOptions scan;
    std::string format = "text";
    bool noCondition = false;
    CLI::App* scanCommand = app.add_subcommand(
        "scan", "List every live and deleted file and folder of a volume, with the recovery chance\n"
                "(\"Good\" or \"Bad\") of each deleted file. A one-line report follows on stderr.\n"
                "An NTFS file's named data streams are entries of their own, NAME:STREAM beside it.\n"
                "Ctrl-C or SIGTERM stops the scan: what it found is listed, the folders it did not read marked.\n"
                "Exit codes: 0 complete, 3 complete but parts of the source could not be read,\n"
                "1 the source cannot be scanned, 130 Ctrl-C, 143 SIGTERM, 2 bad usage.");
    scanCommand->add_option("SOURCE", scan.source, "An image file or a block device holding one volume, or a whole disk\n"
                                                   "with --partition or --offset")->required();
    CLI::Option* scanOffset =
        scanCommand->add_option("--offset", scan.offset,
                                "Where the volume begins in SOURCE, in bytes: a partition that find-partitions found\n"
                                "(its start sector times 512)")
            ->check(kByteOffset);
    scanCommand
        ->add_option("--partition", scan.partition,
                     "Scan partition N of a whole-disk SOURCE's partition table (MBR or GPT), numbered as\n"
                     "'partitions' lists them")
        ->check(kPartitionNumber)
        ->excludes(scanOffset);
    scanCommand->add_flag("--deleted-only", scan.list.deletedOnly,
                          "List only deleted entries and the folders on their paths");
    scanCommand->add_flag("--no-condition", noCondition, "Do not judge the recovery chance of deleted files");
    scanCommand->add_flag("--check-content", scan.checkContent,
                          "Read the first block of each deleted file and tell whether it is what the name's\n"
                          "extension promises (libmagic): jsonl and csv get a content field (matches, differs,\n"
                          "unknown), the reason says \"content does not match .jpg\" or \"content is zeros\",\n"
                          "text lists that reason after the path");
    scanCommand->add_option("--format", format, "Output format: text, jsonl, csv or body (The Sleuth Kit's body file)")
        ->check(CLI::IsMember({"text", "jsonl", "csv", "body"}));

    quendel::cli::RecoverOptions recover;
    CLI::App* recoverCommand = app.add_subcommand(
        "recover", "Copy deleted files (and, if asked, live ones) out of a volume into a folder.\n"
                   "Without --select, everything deleted that the scan found is recovered.\n"
                   "A file cut short (Ctrl-C, SIGTERM, a write error, a full disk) is kept as NAME.partial.\n"
                   "A named stream is written as NAME:STREAM, or NAME_STREAM where the output takes no ':'.\n"
                   "The summary says how many of the files written the scan judged Bad (parts of them may be\n"
                   "other files' data); each is named on stderr with its reason.\n"
                   "Exit codes: 0 every file written whole and none judged Bad, 3 some damaged, skipped,\n"
                   "failed or judged Bad, 1 the source or the output folder cannot be used or the output\n"
                   "filled up, 130 Ctrl-C, 143 SIGTERM, 2 bad usage.");
    recoverCommand->add_option("SOURCE", recover.source, "An image file or a block device holding one volume, or a whole\n"
                                                         "disk with --partition or --offset")
        ->required();
    CLI::Option* recoverOffset =
        recoverCommand->add_option("--offset", recover.offset,
                                   "Where the volume begins in SOURCE, in bytes (a partition that find-partitions found)")
            ->check(kByteOffset);
    recoverCommand
        ->add_option("--partition", recover.partition,
                     "Recover from partition N of a whole-disk SOURCE's partition table, as 'partitions' lists them")
        ->check(kPartitionNumber)
        ->excludes(recoverOffset);
    recoverCommand->add_option("--output,-o", recover.output, "The folder to write to (made when missing, after the scan)")
        ->required();
    recoverCommand->add_option("--select", recover.select,
                               "A folder or file by its path as 'scan' prints it; may be given several times")
        ->take_all();
    recoverCommand->add_flag("--all", recover.all, "Inside folders, recover live files and folders too");
    recoverCommand->add_flag("--structure", recover.structure,
                             "Recreate the path of the selected entry's folders beneath the output folder");
    recoverCommand->add_option("--broken", recover.broken,
                               "Names that lost their first letter (\"?EPORT.DOC\"): ask, skip, or a letter or "
                               "digit of any script to put in its place (default: ask on a terminal, else _)");
    recoverCommand->add_flag("--allow-same-volume", recover.allowSameVolume,
                             "Write even when the output folder lies on the volume being recovered from");
    recoverCommand->add_flag("--no-manifest", recover.noManifest,
                             "Do not write recovery-manifest.csv (each written file's volume path, output path,\n"
                             "size, condition, damage and SHA-256) into the output folder");
    recoverCommand->add_option("--manifest-format", recover.manifestFormat, "The manifest's format: csv or jsonl")
        ->check(CLI::IsMember({"csv", "jsonl"}));

    quendel::cli::InfoOptions info;
    std::string infoFormat = "text";
    CLI::App* infoCommand = app.add_subcommand(
        "info", "Show one entry of a volume by its path: its record number (NTFS) or first cluster (FAT), parent,\n"
                "size, allocated size, every time the volume keeps (NTFS: created, modified, record changed,\n"
                "accessed; FAT: created, modified, accessed date), attributes, names, and its runs (NTFS) or\n"
                "clusters (FAT; a deleted file's are those recovery reads: consecutive, or around older files).\n"
                "Times are ISO 8601 with the offset: NTFS instants in the local time zone, FAT's stored local\n"
                "times as they are.\n"
                "A deleted file also gets its recovery chance with the reason: which of its clusters are in use\n"
                "again (how many, the first range) and which live file holds the first of them, or what else\n"
                "makes it \"Bad\" (a size its clusters cannot hold, damaged data runs, an extension record that\n"
                "belongs to another file...). Looking for the owner reads the whole MFT or FAT tree once.\n"
                "Its data are read as a recovery reads them: bytes that cannot be read are said with the\n"
                "condition (\"Good\" means no other file holds its clusters, not that they can be read).\n"
                "Exit codes: 0 shown, 3 shown but parts of the source (or of the file's data) could not be\n"
                "read, 1 the source cannot be scanned, 2 no such entry or bad usage, 130 Ctrl-C, 143 SIGTERM.");
    infoCommand->add_option("SOURCE", info.source, "An image file or a block device holding one volume, or a whole disk\n"
                                                   "with --partition or --offset")->required();
    infoCommand->add_option("PATH", info.path, "The entry's path as 'scan' prints it")->required();
    CLI::Option* infoOffset =
        infoCommand->add_option("--offset", info.offset, "Where the volume begins in SOURCE, in bytes")->check(kByteOffset);
    infoCommand
        ->add_option("--partition", info.partition,
                     "Use partition N of a whole-disk SOURCE's partition table, as 'partitions' lists them")
        ->check(kPartitionNumber)
        ->excludes(infoOffset);
    infoCommand->add_option("--format", infoFormat, "Output format: text or json")
        ->check(CLI::IsMember({"text", "json"}));

    quendel::cli::FindPartitionsOptions find;
    std::string findFormat = "text";
    double from = 0;
    double to = 0;
    CLI::App* findCommand = app.add_subcommand(
        "find-partitions", "Search a disk sector by sector for the boot sectors of lost FAT12, FAT16, FAT32, NTFS and\nexFAT "
                           "partitions, whose partition table entries are gone. Each find is printed as it comes:\n"
                           "its start sector, its length in 512-byte sectors, its type and its line (the sizes of its\n"
                           "start, its end and its length). The backup boot sector of a FAT32, NTFS or exFAT partition is a\n"
                           "find of its own. Scan a find with 'scan DISK --offset START*512'. A summary follows on\n"
                           "stderr. Exit codes: 0 complete, 3 complete but parts of the disk could not be read (they\n"
                           "were skipped), 1 the disk cannot be opened, 130 Ctrl-C, 143 SIGTERM, 2 bad usage.");
    findCommand->add_option("DISK", find.disk, "A whole-disk image file or block device (/dev/sdb)")->required();
    CLI::Option* fromOption =
        findCommand->add_option("--from", from, "Start of the range in GB (2^30 bytes; default: the disk's start)")
            ->check(NumberFrom(0, false, "a place on the disk; give 0 or more GB"));
    CLI::Option* toOption =
        findCommand->add_option("--to", to, "End of the range in GB, its sector examined too (default: the disk's end)")
            ->check(NumberFrom(0, false, "a place on the disk; give 0 or more GB"));
    findCommand->add_option("--format", findFormat, "Output format: text or jsonl")
        ->check(CLI::IsMember({"text", "jsonl"}));

    quendel::cli::PartitionsOptions partitions;
    std::string partitionsFormat = "text";
    CLI::App* partitionsCommand = app.add_subcommand(
        "partitions", "List the partition table (MBR with its logical partitions, or GPT) of a whole-disk image or\n"
                      "device: each partition's number, start and length in bytes, its size, the FAT, NTFS or exFAT file\n"
                      "system found at its start (\"-\" for none) and its type. Scan one with\n"
                      "'scan SOURCE --partition N'. A partition past the end of SOURCE is noted on stderr.\n"
                      "Exit codes: 0 listed (nothing, with a note on stderr, when SOURCE holds no table),\n"
                      "3 SOURCE begins with a GPT that cannot be read (why is said on stderr), 1 SOURCE cannot\n"
                      "be read, 2 bad usage.");
    partitionsCommand->add_option("SOURCE", partitions.source, "A whole-disk image file or block device (/dev/sdb)")
        ->required();
    partitionsCommand->add_option("--format", partitionsFormat, "Output format: text or jsonl")
        ->check(CLI::IsMember({"text", "jsonl"}));
    quendel::cli::SourceInfoOptions sourceInfo;
    std::string sourceInfoFormat = "text";
    CLI::App* sourceInfoCommand = app.add_subcommand(
        "source-info", "Tell what a source is and what it says of itself: its format (raw, block device, E01, VHD,\n"
                       "VHDX, VMDK, qcow2) and variant, the size of the disk it holds, its sector size, the files\n"
                       "it is read from (segments, extents) and its parent or backing images; for an E01 also the\n"
                       "case number, evidence number, examiner, description, notes, acquisition date and the MD5\n"
                       "and SHA1 stored at the acquisition. Every command reads these formats as it reads a raw\n"
                       "image, told by their content, not by their names.\n"
                       "Exit codes: 0 shown, 1 SOURCE cannot be opened, 2 bad usage.");
    sourceInfoCommand->add_option("SOURCE", sourceInfo.source, "An image file (of any format) or a block device")
        ->required();
    sourceInfoCommand->add_option("--format", sourceInfoFormat, "Output format: text or json")
        ->check(CLI::IsMember({"text", "json"}));

    quendel::cli::ImageOptions image;
    std::uint64_t imageOffset = 0;
    std::uint64_t imageLength = 0;
    CLI::App* imageCommand = app.add_subcommand(
        "image", "Save the bytes of a device or an image file (or a range of them) as a raw image file, in large\n"
                 "blocks, written under a hidden temporary name and given TARGET's name only when complete.\n"
                 "Sectors that cannot be read are written as zeros and listed beside the image in\n"
                 "TARGET.unreadable.txt (ddrescue's mapfile format). TARGET may not lie on the volume or disk\n"
                 "being copied. Ctrl-C or SIGTERM stops the copy and removes it.\n"
                 "Exit codes: 0 complete, 3 complete but unreadable sectors were written as zeros,\n"
                 "1 refused or failed (nothing is left under TARGET), 130 Ctrl-C, 143 SIGTERM, 2 bad usage.");
    imageCommand->add_option("SOURCE", image.source, "A block device (/dev/sdb, /dev/sdb1) or an image file")
        ->required();
    imageCommand->add_option("TARGET", image.target, "The image file to write, exactly this name")->required();
    CLI::Option* imageOffsetOption = imageCommand->add_option(
        "--offset", imageOffset,
        "Where the range to copy begins in SOURCE, in bytes (a found partition: its start sector times 512)")
        ->check(kByteOffset);
    CLI::Option* imageLengthOption = imageCommand->add_option(
        "--length", imageLength, "How many bytes to copy (default: to the end of SOURCE)")
        ->check(NumberFrom(0, true, "a number of bytes; give 0 or more"));
    imageCommand->add_flag("--force", image.force,
                           "Replace an existing TARGET, and write even when its disk seems to have too little room");

    quendel::cli::ShredOptions shred;
    CLI::App* shredCommand = app.add_subcommand(
        "shred", "Destroy files so that no recovery tool can bring them back: each file is renamed to \"$temp.tmp\"\n"
                 "in its folder, overwritten five times over its whole length (0x00, 0xFF, 0x00, 0xF0, 0x0F),\n"
                 "each pass synced to the disk, renamed to \"$000000.tmp\" and deleted. Names already there are\n"
                 "never replaced. Folders and symbolic links are passed over; a file with another hard link is\n"
                 "refused. Asks first unless --yes. On copy-on-write file systems (btrfs, ZFS, bcachefs) and\n"
                 "flash storage old copies of the data may survive; a warning says so. The first failure ends\n"
                 "the run, leaving that file as \"$temp.tmp\"; the files after it are not touched. Ctrl-C or\n"
                 "SIGTERM stops after the block being written.\n"
                 "A file that has become a folder or a link by its turn is passed over and named.\n"
                 "Exit codes: 0 every file shredded, 1 refused, declined, failed or passed over, 130 Ctrl-C,\n"
                 "143 SIGTERM, 2 bad usage.");
    shredCommand->add_option("FILE", shred.files, "The files to shred, in this order")->required();
    shredCommand->add_flag("--yes", shred.yes, "Shred without asking (needed when stdin is not a terminal)");
    quendel::cli::WipeOptions wipe;
    CLI::App* wipeCommand = app.add_subcommand(
        "wipe-free", "Overwrite the free space of a mounted file system, so that the deleted files whose\n"
                     "clusters are free can no longer be recovered. Each pass fills the free space with files of\n"
                     "one byte value (0x00, 0xFF, 0x00, 0xF0, 0x0F, then again) in a hidden folder, then small\n"
                     "files for the free file records, flushes them and removes them. The file system is full\n"
                     "while it runs. As an ordinary user the blocks kept for the superuser stay unwiped; the\n"
                     "summary says how many bytes. Ctrl-C or SIGTERM stops it and removes the fill files.\n"
                     "Exit codes: 0 complete, 1 declined or failed, 130 Ctrl-C, 143 SIGTERM, 2 bad usage.");
    wipeCommand->add_option("MOUNTPOINT", wipe.mountPoint, "A folder on the mounted file system (its root or any\n"
                                                           "folder in it, writable)")->required();
    wipeCommand->add_option("--passes", wipe.passes, "The number of passes (default 5)")->check(NumberFrom(1, true, "a number of passes; give 1 or more"));
    wipeCommand->add_flag("--yes", wipe.yes, "Do not ask before filling the disk");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return e.get_exit_code() == 0 ? 0 : (code == 0 ? 0 : 2);
    }

    if (scanCommand->parsed()) {
        static const std::map<std::string, quendel::cli::ListFormat> formats = {
            {"text", quendel::cli::ListFormat::Text},
            {"jsonl", quendel::cli::ListFormat::Jsonl},
            {"csv", quendel::cli::ListFormat::Csv},
            {"body", quendel::cli::ListFormat::Body},
        };
        scan.list.format = formats.at(format);
        scan.judge = !noCondition;
        return quendel::cli::RunScan(scan);
    }
    if (recoverCommand->parsed())
        return quendel::cli::RunRecover(recover);
    if (infoCommand->parsed()) {
        info.format = infoFormat == "json" ? quendel::cli::InfoFormat::Json : quendel::cli::InfoFormat::Text;
        return quendel::cli::RunInfo(info);
    }
    if (findCommand->parsed()) {
        if (fromOption->count() != 0)
            find.from = from;
        if (toOption->count() != 0)
            find.to = to;
        find.format =
            findFormat == "jsonl" ? quendel::cli::PartitionFormat::Jsonl : quendel::cli::PartitionFormat::Text;
        return quendel::cli::RunFindPartitions(find);
    }
    if (partitionsCommand->parsed()) {
        partitions.format =
            partitionsFormat == "jsonl" ? quendel::cli::PartitionFormat::Jsonl : quendel::cli::PartitionFormat::Text;
        return quendel::cli::RunPartitions(partitions);
    }
    if (sourceInfoCommand->parsed()) {
        sourceInfo.format =
            sourceInfoFormat == "json" ? quendel::cli::SourceInfoFormat::Json : quendel::cli::SourceInfoFormat::Text;
        return quendel::cli::RunSourceInfo(sourceInfo);
    }
    if (imageCommand->parsed()) {
        if (imageOffsetOption->count() != 0)
            image.offset = imageOffset;
        if (imageLengthOption->count() != 0)
            image.length = imageLength;
        return quendel::cli::RunImage(image);
    }
    if (shredCommand->parsed())
        return quendel::cli::RunShred(shred);
    if (wipeCommand->parsed())
        return quendel::cli::RunWipeFree(wipe);
    return 2;
}
