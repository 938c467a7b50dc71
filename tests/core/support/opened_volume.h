#pragma once

// A volume opened for a test as the programs open a scan's: its bytes handed to the recogniser
// with the file system they hold.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "volume/open_volume.h"

namespace quendel::test {

// What a recovery or an on-demand read of the bytes gets; throws when they do not open.
inline RecoverySource Opened(std::shared_ptr<SectorSource> bytes, std::optional<FileSystemType> type = std::nullopt)
{
    Result<std::unique_ptr<Volume>> volume = OpenVolume(std::move(bytes), type);
    if (!volume)
        throw std::runtime_error("the volume does not open: " + volume.error().text);
    return RecoverySource{std::shared_ptr<const Volume>(std::move(*volume)), {}};
}

} // namespace quendel::test
