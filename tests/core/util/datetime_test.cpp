#include <gtest/gtest.h>

#include "core/support/time_zone.h"
#include "util/datetime.h"

using namespace quendel;

TEST(DateTime, RoundTripsThroughIsoText)
{
    const auto value = EncodeDateTime({2024, 2, 29, 23, 59, 58});
    ASSERT_TRUE(value);
    EXPECT_EQ(FormatIsoDateTime(*value), "2024-02-29T23:59:58");
    EXPECT_EQ(*EncodeDateTime({1899, 12, 30, 0, 0, 0}), 0.0);
    EXPECT_EQ(*EncodeDateTime({1900, 1, 1, 12, 0, 0}), 2.5);
}

TEST(DateTime, RefusesDatesThatDoNotExist)
{
    EXPECT_FALSE(EncodeDateTime({2023, 2, 29, 0, 0, 0}));
    EXPECT_FALSE(EncodeDateTime({2024, 2, 30, 0, 0, 0}));
    EXPECT_FALSE(EncodeDateTime({2024, 13, 1, 0, 0, 0}));
    EXPECT_FALSE(EncodeDateTime({2024, 1, 1, 24, 0, 0}));
}

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000ull;

} // namespace

TEST(FileTime, NtfsStampsKeepTheirSecondAcrossADaylightSavingChange)
{
    test::TimeZone berlin("Europe/Berlin");
    // 2023-10-29 00:30 UTC is 02:30 CEST, the hour that comes twice in Berlin.
    const std::int64_t unix = 1698539400;
    const FileTime stamp = FileTime::FromNtfs(kUnixEpochTicks + unix * kTicksPerSecond + 6'000'000);
    EXPECT_EQ(stamp.UnixSeconds(), unix); // rounded down, not through local time
    EXPECT_EQ(FormatIsoDateTime(stamp), "2023-10-29T02:30:00");
    EXPECT_EQ(FileTime::FromNtfs(kUnixEpochTicks + (unix + 3600) * kTicksPerSecond).UnixSeconds(), unix + 3600);
    EXPECT_EQ(FormatIsoDateTime(FileTime::FromNtfs(kUnixEpochTicks + (unix + 3600) * kTicksPerSecond)),
              "2023-10-29T02:30:00");
}

TEST(FileTime, FatStampsAreLocalFieldsAndInvalidOnesAreEmpty)
{
    test::TimeZone utc("UTC");
    // 2021-06-30 13:45:22
    const FileTime stamp = FileTime::FromFat((41 << 9) | (6 << 5) | 30, (13 << 11) | (45 << 5) | 11);
    ASSERT_FALSE(stamp.Empty());
    EXPECT_TRUE(stamp.IsFat());
    EXPECT_EQ(FormatIsoDateTime(stamp), "2021-06-30T13:45:22");
    EXPECT_EQ(stamp.UnixSeconds(), 1625060722);
    EXPECT_EQ(FileTime::FromRaw(stamp.Raw()), stamp);

    EXPECT_TRUE(FileTime::FromFat(0, 0).Empty());
    EXPECT_TRUE(FileTime::FromFat((44 << 9) | (2 << 5) | 30, 0).Empty()); // 30 February
    EXPECT_TRUE(FileTime::FromFat((44 << 9) | (1 << 5) | 1, 24 << 11).Empty());
    EXPECT_TRUE(FileTime::FromNtfs(0).Empty());
    EXPECT_TRUE(FileTime::FromNtfs(~std::uint64_t{0}).Empty());
    EXPECT_EQ(FormatIsoDateTime(FileTime()), "");
}
