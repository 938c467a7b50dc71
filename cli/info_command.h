#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "volume/entry_reader.h"
#include "volume/explanation.h"
#include "scan/properties.h"

namespace quendel::cli {

enum class InfoFormat { Text, Json };

struct InfoOptions {
    std::string source;
    std::uint64_t offset = 0; // where the volume begins in the source, in bytes
    int partition = 0;        // or: the number of the partition it is; 0 none
    std::string path;         // as 'scan' prints it
    InfoFormat format = InfoFormat::Text;
};

// What 'info' tells about one entry of a scan.
struct EntryInfo {
    std::string path;
    std::uint32_t id = 0;
    bool folder = false;
    bool deleted = false;
    std::int64_t size = 0;
    std::uint8_t condition = kConditionNotJudged;
    std::optional<Explanation> explanation; // a deleted file's, looked at again
    std::optional<EntryReadCheck> data;      // a deleted file's data, read as recovery reads them
    std::optional<EntryProperties> properties; // what the volume keeps of it, read again
};

// Prints the fields of one entry, one "field: value" line each in text, one JSON object in
// json. Every field the command shows goes through here.
void WriteEntryInfo(const EntryInfo& info, InfoFormat format, std::FILE* out);

// Scans the source, finds the entries at the path and prints each with its properties (the
// times, attributes, names, allocated size and runs its record or directory entry holds); a
// deleted file is explained in full: its condition, the reason with details and the live file
// that holds its first reused cluster, and its data are read to tell how many of its bytes
// cannot be read. Returns 0; 3 when parts of the source could not be read (by the scan, or in
// a deleted file's data); 1 when the source cannot be scanned; 2 when no entry has the path;
// 130 or 143 when a signal stopped it.
int RunInfo(const InfoOptions& options, std::FILE* out = stdout);

} // namespace quendel::cli
