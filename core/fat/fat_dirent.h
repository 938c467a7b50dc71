#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/bytes.h"
#include "util/datetime.h"

namespace quendel {

// Decoders of 32-byte FAT directory entries. `entry` is a view of exactly one entry.

std::uint32_t FirstCluster(ByteView entry);

// A FAT date and time as a TDateTime; 0 when either is invalid or the date does not exist.
TDateTime FATDateTimeToDateTime(std::uint16_t date, std::uint16_t time);

// The 8.3 name, decoded from code page 437, in lower case where the entry's case flags say
// so. With replaceFirst the first character is shown as "?" (a deleted entry's first byte
// is gone).
std::string ShortName(ByteView entry, bool replaceFirst = false);

// False when the entry's name bytes after the first cannot be an 8.3 name: a control character,
// or a zero byte with more name after it in the same field. That is what the UTF-16 text of a
// long-name slot looks like once its attribute byte is lost ("f", 0, "i", 0 ...); padding with
// zeros instead of blanks is still a name. The first byte is left out: it holds the deleted
// mark or the 0xE5 escape.
bool LooksLikeShortName(ByteView entry);

// Removes trailing space characters (code 32 only).
std::string_view TrimTrailingSpaces(std::string_view text);

// Assembles the long name whose slots start at `offset` of a directory's data. On success
// `offset` is moved to the first entry after the slots (normally the 8.3 entry of the same
// file). Slots stand last part first; sequence numbers and checksums are not used, so the
// slots of a deleted file still give its name. False when the slots run into the end of the
// data.
bool LongName(ByteView directory, std::size_t& offset, std::string& name);

} // namespace quendel
