#include <gtest/gtest.h>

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
