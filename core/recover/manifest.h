#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "recover/output_folder.h"
#include "results/file_info.h"

namespace quendel {

enum class ManifestFormat : std::uint8_t { Csv, Jsonl };

// One file a recovery wrote.
struct ManifestLine {
    std::string volumePath;     // where it was on the volume, as listings print it ("DOCS/report.txt")
    std::filesystem::path output; // where it was written
    std::uint64_t size = 0;     // bytes in the written file, holes included
    std::uint8_t condition = kConditionNotJudged;
    std::string reason;
    bool damaged = false;       // written with zeros for unreadable parts, cut short, or kept as ".partial"
    std::string sha256;         // of the bytes written, hex
};

// The text of the reason column for an entry of the scan: the short text of the reason it was
// judged by; empty where it was not judged.
std::string ManifestReason(const TFileInfo& file);

// "Good", "Bad" or "" as the listings show a condition.
std::string_view ManifestCondition(std::uint8_t condition);

// A field of a CSV line: quoted, with quotes doubled, when it holds a comma, a quote, CR or LF.
std::string CsvField(std::string_view text);

// The record of what a recovery wrote: "recovery-manifest.csv" (or ".jsonl") in the output
// folder, one line per file as it is written, so a stopped run keeps the lines of what it
// wrote. Lines reach the file at least once a second (one write per line cost a volume of
// small files a tenth of its recovery time), and all of them on Close. An existing manifest is never replaced: the name gets "-2", "-3" ... instead.
// Every line names the source (the device or image file and its size in bytes); the output
// path is relative to the manifest's folder.
class RecoveryManifest {
public:
    static std::unique_ptr<RecoveryManifest> Create(const std::filesystem::path& folder, ManifestFormat format,
                                                    const std::string& sourcePath, const OutputOwner& owner,
                                                    std::string& error);
    ~RecoveryManifest();
    RecoveryManifest(const RecoveryManifest&) = delete;
    RecoveryManifest& operator=(const RecoveryManifest&) = delete;

    // Adds the line; a failed write is kept and later lines are dropped.
    void Add(const ManifestLine& line);
    // Flushes the manifest to the disk and closes it; false with the first error.
    bool Close(std::string& error);

    const std::filesystem::path& Path() const { return path_; }

private:
    RecoveryManifest() = default;
    void Write(std::string_view text);
    void Flush();

    std::filesystem::path folder_;
    std::filesystem::path path_;
    ManifestFormat format_ = ManifestFormat::Csv;
    std::string source_;
    std::string sourceSize_; // "" when it cannot be told
    int fd_ = -1;
    std::string error_;
    std::string pending_; // lines not written yet
    std::chrono::steady_clock::time_point flushed_;
};

} // namespace quendel
