#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "disk/recognize.h"
#include "disk/sector_source.h"
#include "fat/fat32.h"
#include "results/results_model.h"

namespace quendel::cli {

// A scanned source: what was read, how, and what was found.
struct ScanSession {
    std::string path;
    std::shared_ptr<SectorSource> source;
    FileSystemType fileSystem = FileSystemType::FAT32;
    std::unique_ptr<TFAT32> fat; // kept for recovery
    ResultsModel model;
};

// Opens the source, recognises its file system and scans it into the session. Without
// liveFiles, files that are not deleted are not kept (folders always are). Returns 0, or the
// exit code after printing the reason.
int ScanSource(const std::string& path, bool judge, bool liveFiles, ScanSession& session);

// Prints "quendel-cli: WHAT: MESSAGE" to stderr and returns 1.
int Fail(const std::string& what, std::string_view message);

} // namespace quendel::cli
