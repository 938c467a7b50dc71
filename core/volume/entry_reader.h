#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "results/file_info.h"
#include "util/worker_control.h"
#include "volume/volume.h"

namespace quendel {

struct EntryBytes {
    std::vector<std::byte> bytes; // the file's data from its start, at most the limit asked for
    std::uint64_t size = 0;       // the size its entry gives
    bool truncated = false;       // the file holds more than the limit
    bool damaged = false;         // unreadable sectors read as zeros, or the volume holds less than the size
    std::string problem;          // why it is damaged, or why nothing could be read (then bytes is empty)
};

// What reading all of a file's data, the way recovery reads it, met on the volume.
struct EntryReadCheck {
    bool read = false;            // its data were read (the record is still the file's, its clusters can be placed)
    std::uint64_t unreadable = 0; // bytes of it that could not be read (recovery writes zeros there)
    std::string damage;           // why its bytes are not whole, as the entry reader says it; empty when whole
    std::string problem;          // why its data could not be read at all
};

// What a check says beside a condition: "; 512 of its bytes cannot be read (a recovery writes
// zeros there)", or "" when every byte could be read or the data were not read. "Good" says
// that no other file holds the clusters, not that they can be read.
std::string UnreadableClause(const EntryReadCheck& check);

// Reads the start of files found by a scan into memory, the way recovery would write them,
// through one reader of the volume for all of them. Nothing is ever written. One entry reader
// per thread.
class EntryReader {
public:
    explicit EntryReader(const RecoverySource& source);
    ~EntryReader();
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    EntryBytes ReadHead(const TFileInfo& entry, std::size_t limit, WorkerControl& control);
    // Reads all of the file's data, keeping none of it, to learn what of it cannot be read.
    // Reports progress to control; a stop ends it with problem "stopped".
    EntryReadCheck CheckData(const TFileInfo& entry, WorkerControl& control);

private:
    // Copies the entry's data into the sink as recovery does; false with problem set when
    // there are none to copy (problem stays empty for a file of no bytes).
    bool Copy(const TFileInfo& entry, DataSink& sink, std::span<std::byte> buffer, WorkerControl& control,
              std::string& problem);

    std::unique_ptr<Volume> volume_;
    std::vector<std::byte> buffer_;
};

// The first `limit` bytes of a file found by a scan, read the way recovery would write them.
EntryBytes ReadEntryHead(const RecoverySource& source, const TFileInfo& entry, std::size_t limit,
                         WorkerControl& control);

} // namespace quendel
