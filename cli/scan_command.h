#pragma once

#include <string>

#include "cli/listing.h"

namespace quendel::cli {

struct ScanOptions {
    std::string source;
    ListOptions list;
    bool judge = true;
};

// Runs a scan of the source and writes its listing to stdout. Returns the exit code.
int RunScan(const ScanOptions& options);

} // namespace quendel::cli
