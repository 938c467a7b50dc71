#include "util/datetime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace quendel {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

const std::int64_t kEpochOffsetDays = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

} // namespace

std::optional<TDateTime> EncodeDateTime(const CivilTime& t)
{
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month))
        return std::nullopt;
    if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59)
        return std::nullopt;
    const std::int64_t days = DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) -
                              kEpochOffsetDays;
    const double fraction = (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
    return static_cast<double>(days) + fraction;
}

std::optional<std::int64_t> UtcSeconds(const CivilTime& t)
{
    if (!EncodeDateTime(t))
        return std::nullopt;
    return DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 +
           t.hour * 3600 + t.minute * 60 + t.second;
}

CivilTime DecodeDateTime(TDateTime value)
{
    const auto totalSeconds = static_cast<std::int64_t>(std::llround(value * 86400.0));
    std::int64_t days = totalSeconds / 86400;
    std::int64_t seconds = totalSeconds % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    CivilTime t;
    CivilFromDays(days + kEpochOffsetDays, t.year, t.month, t.day);
    t.hour = static_cast<int>(seconds / 3600);
    t.minute = static_cast<int>(seconds / 60 % 60);
    t.second = static_cast<int>(seconds % 60);
    return t;
}

std::string FormatIsoDateTime(const CivilTime& t)
{
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

std::string FormatIsoDateTime(TDateTime value) { return FormatIsoDateTime(DecodeDateTime(value)); }

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kUnixFromFileTimeSeconds = 11'644'473'600;
// 9999-12-31T23:59:59 UTC in FILETIME ticks: later stamps are damage, not times.
constexpr std::uint64_t kLastFileTime = 2'650'467'743'990'000'000ull;

CivilTime FatFields(std::uint32_t packed)
{
    const std::uint16_t date = static_cast<std::uint16_t>(packed >> 16);
    const std::uint16_t time = static_cast<std::uint16_t>(packed);
    CivilTime t;
    t.day = date & 31;
    t.month = (date >> 5) & 15;
    t.year = (date >> 9) + 1980;
    t.hour = time >> 11;
    t.minute = (time >> 5) & 63;
    t.second = (time & 31) * 2;
    return t;
}

} // namespace

FileTime FileTime::FromFat(std::uint16_t date, std::uint16_t time)
{
    const std::uint32_t packed = static_cast<std::uint32_t>(date) << 16 | time;
    if (!EncodeDateTime(FatFields(packed)))
        return FileTime();
    return FileTime(kFatMark | packed);
}

FileTime FileTime::FromNtfs(std::uint64_t ticks)
{
    if (ticks == 0 || ticks > kLastFileTime)
        return FileTime();
    return FileTime(ticks);
}

std::optional<CivilTime> FileTime::Local() const
{
    if (Empty())
        return std::nullopt;
    if (IsFat())
        return FatFields(static_cast<std::uint32_t>(raw_));
    const std::time_t seconds = static_cast<std::time_t>(*UnixSeconds());
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return std::nullopt;
    return CivilTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::optional<std::int64_t> FileTime::UnixSeconds() const
{
    if (Empty())
        return std::nullopt;
    if (!IsFat()) {
        // Whole seconds, rounded down as every other tool shows them (fls, ls).
        return static_cast<std::int64_t>(raw_ / kTicksPerSecond) - kUnixFromFileTimeSeconds;
    }
    const CivilTime t = FatFields(static_cast<std::uint32_t>(raw_));
    std::tm parts{};
    parts.tm_year = t.year - 1900;
    parts.tm_mon = t.month - 1;
    parts.tm_mday = t.day;
    parts.tm_hour = t.hour;
    parts.tm_min = t.minute;
    parts.tm_sec = t.second;
    parts.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&parts));
}

TDateTime FileTime::ToDateTime() const
{
    const auto local = Local();
    return local ? EncodeDateTime(*local).value_or(0.0) : 0.0;
}

std::string FormatIsoDateTime(FileTime time)
{
    const auto local = time.Local();
    return local ? FormatIsoDateTime(*local) : std::string();
}

} // namespace quendel
