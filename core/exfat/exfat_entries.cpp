/*
 * Decodes exFAT directory entries from folder bytes: file entry sets with their timestamps and
 * names, and the volume label. DecodeEntrySet takes live and deleted sets alike, requires a stream
 * extension right after the file entry, then gathers the secondaries that share the first entry's
 * state. A set whose later entries are missing or damaged still comes back with what could be
 * read, and checksumMatches tells whether it is whole.
 */
#include "exfat/exfat_entries.h"

#include <algorithm>
#include <vector>

#include "exfat/exfat_layout.h"
#include "util/text.h"

namespace quendel::exfat {

namespace {

// Seconds from 1601-01-01, where NTFS time starts, to 1970-01-01.
constexpr std::int64_t kUnixFromFileTimeSeconds = 11'644'473'600;
constexpr std::uint64_t kTicksPerSecond = 10'000'000;

CivilTime Fields(std::uint32_t stamp)
{
    // The upper half is the date, the lower half the time in two-second steps: 0x58216000 is
    // 2024-01-01 12:00:00. No field is range-checked here.
    CivilTime t;
    t.year = static_cast<int>(stamp >> 25) + 1980;
    t.month = static_cast<int>((stamp >> 21) & 15);
    t.day = static_cast<int>((stamp >> 16) & 31);
    t.hour = static_cast<int>((stamp >> 11) & 31);
    t.minute = static_cast<int>((stamp >> 5) & 63);
    t.second = static_cast<int>(stamp & 31) * 2;
    return t;
}

std::uint8_t Type(ByteView folder, std::size_t offset)
{
    return folder.U8(offset + entry::kType);
}

} // namespace

FileTime DecodeTimestamp(std::uint32_t stamp, std::uint8_t tenMilliseconds, std::uint8_t utcOffset)
{
    if (stamp == 0)
        return FileTime();
    // Without the bit that marks the offset as valid, or with a fraction past 1.99 seconds, the
    // stamp is taken as plain FAT time and the fraction is dropped.
    if ((utcOffset & 0x80) == 0 || tenMilliseconds > 199)
        return FileTime::FromFat(static_cast<std::uint16_t>(stamp >> 16), static_cast<std::uint16_t>(stamp));
    const auto local = UtcSeconds(Fields(stamp));
    if (!local)
        return FileTime();
    // Bits 0-6 are a signed count of quarter hours east of UTC.
    const int quarters = (utcOffset & 0x40) != 0 ? static_cast<int>(utcOffset & 0x7F) - 128 : utcOffset & 0x7F;
    // Offset byte 0x84 means 4 quarters, so 12:00 local becomes 11:00 UTC; 0xEC means -20 and adds
    // five hours. Of 150 ten-millisecond units, 100 go in here as one second and the other 50 into
    // the ticks below.
    const std::int64_t utc = *local - std::int64_t{quarters} * 15 * 60 + tenMilliseconds / 100;
    if (utc + kUnixFromFileTimeSeconds <= 0)
        return FileTime();
    const std::uint64_t ticks = static_cast<std::uint64_t>(utc + kUnixFromFileTimeSeconds) * kTicksPerSecond +
                                std::uint64_t{tenMilliseconds % 100u} * 100'000u;
    return FileTime::FromNtfs(ticks);
}

bool EntrySet::IsFolder() const { return (attributes & entry::kAttrDirectory) != 0; }

bool EntrySet::NoFatChain() const { return (streamFlags & entry::kFlagNoFatChain) != 0; }

std::uint16_t EntrySetChecksum(ByteView set)
{
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (i == entry::kSetChecksum || i == entry::kSetChecksum + 1)
            continue;
        std::uint8_t byte = set.U8(i);
        // Deletion clears the in-use bit of a type byte, so it is set again here: a deleted set
        // can then still match the checksum stored while it was live.
        if (i % entry::kSize == entry::kType)
            byte |= entry::kInUse;
        checksum = static_cast<std::uint16_t>(((checksum & 1) != 0 ? 0x8000u : 0u) + (checksum >> 1) + byte);
    }
    return checksum;
}

std::optional<EntrySet> DecodeEntrySet(ByteView folder, std::size_t offset)
{
    if (!folder.Fits(offset, entry::kSize))
        return std::nullopt;
    const std::uint8_t type = Type(folder, offset);
    if ((type | entry::kInUse) != entry::kFile)
        return std::nullopt;
    const bool deleted = (type & entry::kInUse) == 0;
    const std::uint8_t inUse = deleted ? 0 : entry::kInUse;

    // The stream extension must follow, in the same state.
    const std::size_t stream = offset + entry::kSize;
    if (!folder.Fits(stream, entry::kSize) || Type(folder, stream) != static_cast<std::uint8_t>((entry::kStreamExtension & ~entry::kInUse) | inUse))
        return std::nullopt;

    EntrySet set;
    set.offset = offset;
    set.deleted = deleted;
    const ByteView file = folder.Sub(offset, entry::kSize);
    set.attributes = file.U16(entry::kAttributes);
    set.created = DecodeTimestamp(file.U32(entry::kCreated), file.U8(entry::kCreated10ms), file.U8(entry::kCreatedUtcOffset));
    set.modified =
        DecodeTimestamp(file.U32(entry::kModified), file.U8(entry::kModified10ms), file.U8(entry::kModifiedUtcOffset));
    set.accessed = DecodeTimestamp(file.U32(entry::kAccessed), 0, file.U8(entry::kAccessedUtcOffset));
    set.created10ms = file.U8(entry::kCreated10ms);
    set.modified10ms = file.U8(entry::kModified10ms);

    const ByteView extension = folder.Sub(stream, entry::kSize);
    set.streamFlags = extension.U8(entry::kSecondaryFlags);
    set.nameHash = extension.U16(entry::kNameHash);
    set.validDataLength = extension.U64(entry::kValidDataLength);
    set.firstCluster = extension.U32(entry::kFirstCluster);
    set.dataLength = extension.U64(entry::kDataLength);
    const std::size_t nameLength = extension.U8(entry::kNameLength);

    // The secondaries the file entry counts, as far as they are there and of this set's state.
    const std::size_t secondaries = file.U8(entry::kSecondaryCount);
    // The file entry and its stream extension are already counted. A secondary count of 3 allows a
    // span of 4; the loop ends sooner at the folder's end or at an entry of another kind or state,
    // such as one reused after deletion.
    std::size_t span = 2;
    while (span < secondaries + 1 && folder.Fits(offset + span * entry::kSize, entry::kSize)) {
        const std::uint8_t next = Type(folder, offset + span * entry::kSize);
        if ((next & entry::kSecondary) == 0 || (next & entry::kInUse) != inUse)
            break;
        ++span;
    }
    set.entries = span;

    std::vector<std::uint16_t> units;
    units.reserve(nameLength);
    for (std::size_t e = 2; e < span && units.size() < nameLength; ++e) {
        const std::size_t at = offset + e * entry::kSize;
        if ((Type(folder, at) | entry::kInUse) != entry::kFileName)
            break;
        for (std::size_t u = 0; u < entry::kUnitsPerNameEntry && units.size() < nameLength; ++u)
            units.push_back(folder.U16(at + entry::kNameUnits + 2 * u));
    }
    set.name = Utf16ToUtf8(units);

    // The span test comes first, so the sum runs only over a complete set. A secondary count of 0
    // never matches, as span is at least 2.
    set.checksumMatches = span == secondaries + 1 && units.size() == nameLength &&
                          EntrySetChecksum(folder.Sub(offset, span * entry::kSize)) == file.U16(entry::kSetChecksum);
    return set;
}

std::string DecodeLabel(ByteView label)
{
    // The stored length is capped so that a corrupt byte cannot make the loop read beyond the
    // label field; the view must hold the whole entry.
    const std::size_t length = std::min<std::size_t>(label.U8(entry::kLabelLength), entry::kMaxLabelLength);
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < length; ++i)
        units.push_back(label.U16(entry::kLabel + 2 * i));
    return Utf16ToUtf8(units);
}

} // namespace quendel::exfat
