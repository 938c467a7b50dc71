#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/results_model.h"
#include "util/worker_control.h"
#include "volume/entry_properties.h"
#include "volume/volume.h"

namespace quendel {

// "2024-03-05T10:20:30+01:00": NTFS stamps as instants in the local time zone with 100 ns
// ticks ("…30.1234567+01:00"), FAT stamps as the local time they store with the offset that
// time had, the creation time with its 10 ms part, the accessed date as a date. Empty for
// an empty stamp.
std::string FormatPropertyTime(const PropertyTime& time);

// The properties as "field: value" lines for people, in the order they are shown: parent,
// allocated, the times, attributes, names, the data's form, the runs' heading (the runs
// themselves are RunsTable's), a read error. Fields the volume does not keep are left out.
std::vector<std::pair<std::string, std::string>> PropertyLines(const EntryProperties& entry);
// The runs as a small table, a heading row and one row per run, each row indented by two
// spaces and ended by a newline; empty without runs.
std::string RunsTable(const EntryProperties& entry);

// What the model knows of a file (file != kNoFile) or of the folder itself: path, parent,
// id, size, condition. Quick; on the thread that owns the model.
EntryProperties EntryFromModel(const ResultsModel& model, FolderHandle folder, FileHandle file);

// Reads the rest from the scanned volume, on a reader of its own (Volume::ReadProperties): the
// entry's record or directory entry, and its runs. Needs no model: runs on a worker thread.
void ReadVolumeProperties(const RecoverySource& source, EntryProperties& entry, WorkerControl& control);

// Both in turn, on the calling thread.
EntryProperties ReadEntryProperties(const RecoverySource& source, const ResultsModel& model, FolderHandle folder,
                                    FileHandle file, WorkerControl& control);

} // namespace quendel
