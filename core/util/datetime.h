#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quendel {

// TDateTime: days since 30 December 1899 with the time of day as the fraction, local time.
// Used only to show and sort times; stamps are kept as FileTime.
using TDateTime = double;

struct CivilTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Builds a TDateTime; nothing when the date does not exist in the calendar or a field is
// out of range.
std::optional<TDateTime> EncodeDateTime(const CivilTime& time);

// Seconds since the Unix epoch of a calendar time read as UTC; nothing when it is not a date
// and time of the calendar.
std::optional<std::int64_t> UtcSeconds(const CivilTime& time);

// Splits a TDateTime, rounded to the second.
CivilTime DecodeDateTime(TDateTime value);

// "YYYY-MM-DDTHH:MM:SS".
std::string FormatIsoDateTime(const CivilTime& time);
std::string FormatIsoDateTime(TDateTime value);

// A time stamp as the volume stores it, in one 64-bit word: a FAT date and time (local time,
// two-second steps) or an NTFS FILETIME (100 ns ticks since 1601, UTC). It is converted only
// when it is shown, so no round trip through the local time zone changes it.
class FileTime {
public:
    constexpr FileTime() = default;

    // Nothing (an empty stamp) when the fields are not a date and time of the calendar.
    static FileTime FromFat(std::uint16_t date, std::uint16_t time);
    // Nothing for 0 and for values past the year 30827 (no calendar time of ours).
    static FileTime FromNtfs(std::uint64_t ticks);
    // The stored word, for compact storage; FromRaw(t.Raw()) == t.
    static constexpr FileTime FromRaw(std::uint64_t raw) { return FileTime(raw); }
    constexpr std::uint64_t Raw() const { return raw_; }

    constexpr bool Empty() const { return raw_ == 0; }
    constexpr bool IsFat() const { return (raw_ & kFatMark) != 0; }

    // The calendar time in local time, to the second (NTFS: converted to the local time
    // zone; FAT: the fields as stored). Nothing for an empty stamp.
    std::optional<CivilTime> Local() const;
    // Seconds since the Unix epoch (FAT: the stored fields read as local time).
    std::optional<std::int64_t> UnixSeconds() const;
    // The local time as a TDateTime, for display and sorting; 0 for an empty stamp.
    TDateTime ToDateTime() const;

    friend constexpr bool operator==(FileTime a, FileTime b) = default;

private:
    static constexpr std::uint64_t kFatMark = std::uint64_t{1} << 63;
    constexpr explicit FileTime(std::uint64_t raw) : raw_(raw) {}

    std::uint64_t raw_ = 0;
};

// "YYYY-MM-DDTHH:MM:SS" of the stamp's local time; empty for an empty stamp.
std::string FormatIsoDateTime(FileTime time);

} // namespace quendel
