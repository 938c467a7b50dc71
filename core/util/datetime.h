#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quendel {

// TDateTime: days since 30 December 1899 with the time of day as the fraction, local time.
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

// Splits a TDateTime, rounded to the second.
CivilTime DecodeDateTime(TDateTime value);

// "YYYY-MM-DDTHH:MM:SS".
std::string FormatIsoDateTime(TDateTime value);

// Seconds since the Unix epoch for a local TDateTime (the local time zone applies).
std::int64_t DateTimeToUnix(TDateTime value);

// A Windows FILETIME (100 ns ticks since 1601, UTC) as a local TDateTime; 0 for 0.
TDateTime FileTimeToDateTime(std::uint64_t fileTime);

} // namespace quendel
