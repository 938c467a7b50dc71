#include <CLI/CLI.hpp>
#include <clocale>
#include <map>

#include "cli/scan_command.h"

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    CLI::App app{"quendel-cli: finds deleted files on FAT12, FAT16, FAT32 and NTFS volumes by reading raw sectors.\n"
                 "It only ever reads the source; nothing is written to it."};
    app.require_subcommand(1);

    quendel::cli::ScanOptions scan;
    std::string format = "text";
    bool noCondition = false;
    CLI::App* scanCommand = app.add_subcommand(
        "scan", "List every live and deleted file and folder of a volume, with the recovery chance\n"
                "(\"Good\" or \"Bad\") of each deleted file.");
    scanCommand->add_option("SOURCE", scan.source, "An image file or a block device holding one volume")->required();
    scanCommand->add_flag("--deleted-only", scan.list.deletedOnly,
                          "List only deleted entries and the folders on their paths");
    scanCommand->add_flag("--no-condition", noCondition, "Do not judge the recovery chance of deleted files");
    scanCommand->add_option("--format", format, "Output format: text, jsonl, csv or body (The Sleuth Kit's body file)")
        ->check(CLI::IsMember({"text", "jsonl", "csv", "body"}));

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
    return 2;
}
