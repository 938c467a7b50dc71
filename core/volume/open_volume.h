#pragma once

#include <memory>
#include <optional>

#include "disk/recognize.h"
#include "disk/sector_source.h"
#include "util/result.h"
#include "volume/volume.h"

namespace quendel {

// The recogniser: opens the volume whose boot sector is byte 0 of bytes with the reader of
// its file system, the one known (the boot sector's or a found partition's) or, when nothing
// is known, the one its boot sector names (RecognizeFileSystem). Fails with the reader's text
// when the volume's structures cannot be used, and with kNoValidFileSystem when no file system
// is known and the boot sector cannot be read or names none.
Result<std::unique_ptr<Volume>> OpenVolume(std::shared_ptr<SectorSource> bytes, std::optional<FileSystemType> known);

// A volume whose boot sector names nothing (zeroed, overwritten) may still hold a copy that a
// reader opens by itself: exFAT's backup boot region at sector 12. The file system that copy
// names; nothing when there is none.
std::optional<FileSystemType> RecognizeByBackup(SectorSource& bytes);

} // namespace quendel
