#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "util/bytes.h"
#include "util/datetime.h"

namespace quendel::exfat {

// A time stamp of a file entry: the FAT date and time fields, the 10 ms steps past them and
// the offset from UTC. With a valid offset the stamp is an instant and becomes a UTC FileTime
// to the 10 ms; without one it is a local time like FAT's (two-second steps).
FileTime DecodeTimestamp(std::uint32_t stamp, std::uint8_t tenMilliseconds, std::uint8_t utcOffset);

// One file's entry set: the file entry, its stream extension and its name entries, live or
// deleted (a deleted set is the same entries with the in-use bit cleared).
struct EntrySet {
    std::size_t offset = 0;  // of the file entry, in the folder's bytes
    std::size_t entries = 0; // how many 32-byte entries the set spans (1 + its secondary count)
    bool deleted = false;
    // The set's checksum holds over all its entries; a set that fails it was torn or partly
    // written over, and what it says may be wrong.
    bool checksumMatches = false;
    std::uint16_t attributes = 0;
    FileTime created;
    FileTime modified;
    FileTime accessed;
    std::uint8_t created10ms = 0; // the 10 ms steps past the two-second times, as stored
    std::uint8_t modified10ms = 0;
    std::uint8_t streamFlags = 0;
    std::uint16_t nameHash = 0;
    std::uint32_t firstCluster = 0;
    std::uint64_t validDataLength = 0; // bytes past it read as zeros
    std::uint64_t dataLength = 0;
    std::string name; // UTF-8

    bool IsFolder() const;
    bool NoFatChain() const;
};

// The checksum of an entry set (its entries' bytes, less the checksum field of the first);
// the type bytes are taken with the in-use bit set, as they were when the set was written.
std::uint16_t EntrySetChecksum(ByteView set);

// Decodes the set whose file entry (live 0x85 or deleted 0x05) stands at `offset` of a
// folder's bytes. Nothing when there is no file entry there, or when its stream extension is
// missing or of the other state (a live file entry over deleted secondaries, or the reverse):
// then the entries after it belong to something else. A set with fewer name entries than its
// name needs keeps the part it has.
std::optional<EntrySet> DecodeEntrySet(ByteView folder, std::size_t offset);

// The volume label of a label entry (0x83).
std::string DecodeLabel(ByteView entry);

} // namespace quendel::exfat
