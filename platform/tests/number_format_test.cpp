#include "platform/files/NumberFormat.h"
#include "platform/tests/support/CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

using namespace sorvane::platform;

namespace {

struct FixedCase {
    double value;
    int decimals;
    const char* expected;
};

const FixedCase kFixedCases[] = {
    {38000.5833734, 6, "38000.583373"},
    {38000.0, 6, "38000.000000"},
    {45000.999999951, 6, "45001.000000"}, // rounding carries into the integer part
    {0.5, 0, "0"},                        // halves of exact binary values go to the even neighbour
    {1.5, 0, "2"},
    {2.5, 0, "2"},
    {-1.25, 1, "-1.2"},
    {1e15 + 0.25, 2, "1000000000000000.25"},
    {5.0, -3, "5"}, // negative decimal counts are taken as none
};

} // namespace

TEST(NumberFormat, FormatFixedMatchesPrintfInTheCLocale)
{
    for (const auto& c : kFixedCases) {
        EXPECT_EQ(formatFixed(c.value, c.decimals), c.expected) << c.value << " with " << c.decimals;
        if (c.decimals >= 0) {
            char printed[128];
            std::snprintf(printed, sizeof printed, "%.*f", c.decimals, c.value);
            EXPECT_EQ(formatFixed(c.value, c.decimals), printed);
        }
    }
}

TEST(NumberFormat, FormatDoubleIsShortestRoundTrip)
{
    for (double v : {0.1, 1.0 / 3.0, 38000.583373, -2.5e-300, 1e308, 123456789012345678.0, 0.0}) {
        const std::string text = formatDouble(v);
        const auto back = parseDecimal(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, v) << text;
    }
    EXPECT_EQ(formatDouble(0.1), "0.1");
    EXPECT_EQ(formatDouble(2.0), "2");
}

TEST(NumberFormat, ParseDecimalAcceptsOnlyWholeFiniteDecimals)
{
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"38000.583373", 38000.583373},
        {"+1.5", 1.5},
        {"-0.25", -0.25},
        {"7", 7.0},
        {"1e3", 1000.0},
        {"2.5E-1", 0.25},
        {".5", 0.5},
        {"5.", 5.0},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1,5", std::nullopt},
        {"1.5x", std::nullopt},
        {" 1.5", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"nan", std::nullopt},
        {"0x1p3", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1e400", std::nullopt}, // overflows: not a finite double
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDecimal(c.text), c.expected) << '"' << c.text << '"';
}

TEST(NumberFormat, ParseIntegerReadsDecimalAndHex)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"-42", -42},
        {"+7", 7},
        {"0x1F", 31},
        {"0XfF", 255},
        {"-0x10", -16},
        {"4294967296", 4294967296LL}, // beyond 32 bits
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"0x8000000000000000", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"1.0", std::nullopt},
        {"12a", std::nullopt},
        {" 1", std::nullopt},
        {"$10", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseInteger(c.text), c.expected) << '"' << c.text << '"';
}

TEST(NumberFormat, DecimalCommaLocaleChangesNothing)
{
    sorvane::platform::testing::CommaLocaleGuard comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma can be had on this machine";
    // The process locale really uses a comma: printf shows it.
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    ASSERT_STREQ(printed, "1,5") << comma.name();

    EXPECT_EQ(formatFixed(38000.5833734, 6), "38000.583373");
    EXPECT_EQ(formatDouble(0.25), "0.25");
    EXPECT_EQ(parseDecimal("38000.583373"), 38000.583373);
    EXPECT_EQ(parseDecimal("1,5"), std::nullopt);
    EXPECT_EQ(parseInteger("0x10"), 16);
}
