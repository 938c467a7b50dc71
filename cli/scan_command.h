#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/listing.h"

namespace quendel::cli {

struct ScanOptions {
    std::string source;
    std::uint64_t offset = 0; // where the volume begins in the source, in bytes
    int partition = 0;        // or: the number of the partition it is (its offset is read from the table); 0 none
    ListOptions list;
    bool judge = true;
    bool checkContent = false; // reads the first block of each deleted file for the content check
};

// Runs a scan of the source and writes its listing to out, its report's summary to
// messages. Returns the exit code: 0, 3 when the scan completed with parts of the source
// unreadable, 1 when the source cannot be scanned, 130 or 143 when SIGINT or SIGTERM stopped
// it (what it found until then is listed).
int RunScan(const ScanOptions& options, std::FILE* out = stdout, std::FILE* messages = stderr);

} // namespace quendel::cli
