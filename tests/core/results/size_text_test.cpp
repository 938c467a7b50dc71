#include <gtest/gtest.h>

#include "results/size_text.h"

namespace quendel {
namespace {

TEST(SizeText, FormatsAtTheUnitBoundaries)
{
    const struct {
        std::int64_t size;
        const char* text;
    } cases[] = {
        {-1, ""},
        {0, "0 bytes"},
        {1024, "1024 bytes"},
        {1025, "1.00 kb"},
        {1536, "1.50 kb"},
        {1537, "1.50 kb"},
        {1048576, "1024.00 kb"},
        {1048577, "1.00 Mb"},
        {10737418240LL, "10240.00 Mb"},
        {10737418241LL, "10.00 Gb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSize(c.size), c.text) << c.size;
    EXPECT_EQ(FormatSize(1536, ","), "1,50 kb");
}

TEST(SizeText, ReadsSizesBack)
{
    const struct {
        const char* text;
        const char* point;
        std::int64_t size;
    } cases[] = {
        {"1024 bytes", ".", 1024},
        {"1.50 kb", ".", 1536},
        {"1,50 kb", ",", 1536},
        {"1.50 kb", ",", 0}, // not a number in this locale
        {"1024.00 kb", ".", 1048576},
        {"10240.00 Mb", ".", 10737418240LL},
        {"10.00 Gb", ".", 10737418240LL},
        {"", ".", 0},
        {"abc bytes", ".", 0},
        {"12", ".", 12},
        {"1.2.3 kb", ".", 0},
        {"- kb", ".", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseSize(c.text, c.point), c.size) << c.text;
    EXPECT_EQ(ParseSize(FormatSize(1536)), ParseSize(FormatSize(1537))) << "both read back as the shown value";
}

} // namespace
} // namespace quendel
