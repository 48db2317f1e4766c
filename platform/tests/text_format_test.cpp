// Texts made from format strings with the original run time's rules, in the C locale.
#include "platform/files/TextFormat.h"
#include "support/CommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>

using sorvane::platform::formatText;

namespace {

// One row of the table: a format with a single conversion, its argument, and the exact text
// expected, padding blanks included.
struct Case {
    const char* format;
    double value;
    const char* text;
};

class NumberTexts : public ::testing::TestWithParam<Case> {};

TEST_P(NumberTexts, AsTheRunTimeWritesThem)
{
    // The format is added to the failure message because the generated test names carry only the
    // row's index.
    EXPECT_EQ(formatText(GetParam().format, {GetParam().value}), GetParam().text) << GetParam().format;
}

// Halves are judged on the value the double really holds: 0.125 is exact and gives 0.13, while
// 1.005 is stored slightly below the half and gives 1.00. A negative value that rounds to zero
// loses its sign. For %2.1g, 9.999 rounds to 10, which needs more than the one digit allowed, so
// it turns into 1E1, whereas 5.6 stays plain and is padded to two columns.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberTexts,
    ::testing::Values(
        // %f: two decimals by default; a half rounds away from zero on the decimal digits.
        Case{"%f", 605.62, "605.62"}, Case{"%f", 0.125, "0.13"}, Case{"%.0f", 2.5, "3"}, Case{"%.0f", -2.5, "-3"},
        Case{"%3.0f", 1411.2, "1411"}, Case{"%3.0f", 352.8, "353"}, Case{"%3.0f", 8.0, "  8"},
        Case{"%3.1f", 620.15625, "620.2"}, Case{"%3.1f", 155.0390625, "155.0"}, Case{"%7.1f", 12.25, "   12.3"},
        Case{"%4.0f", 128.0, " 128"}, Case{"%.2f", 1.005, "1.00"}, Case{"%.1f", 0.04, "0.0"},
        Case{"%.1f", -0.04, "0.0"}, Case{"%.3f", 99.9996, "100.000"}, Case{"%f", 0.0, "0.00"},
        // %g: significant digits, trailing zeros dropped, scientific beyond the precision.
        Case{"%2.1g", 9.999, "1E1"}, Case{"%2.1g", 5.6, " 6"}, Case{"%2.1g", 0.5, "0.5"}, Case{"%2.1g", 0.0, " 0"},
        Case{"%2.1g", 0.25, "0.3"}, Case{"%g", 1411.2, "1411.2"}, Case{"%g", 1e20, "1E20"},
        Case{"%g", 0.0000025, "2.5E-6"}, Case{"%g", 0.000025, "0.000025"}, Case{"%g", 1.0 / 3, "0.333333333333333"},
        // %e: 15 digits and a three-digit exponent.
        Case{"%e", 1500.0, "1.50000000000000E+003"}, Case{"%.3e", -0.00123456, "-1.23E-003"}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST(TextFormatTest, TextsWholeNumbersAndWidths)
{
    EXPECT_EQ(formatText("%s %dHz %s %3.0fkb/s %3.1fMB/hr/file", {"PCM", 44100, "Stereo", 1411.2, 620.15625}),
              "PCM 44100Hz Stereo 1411kb/s 620.2MB/hr/file");
    EXPECT_EQ(formatText("%s %dHz %s ", {"PCM", 22050, "Mono"}), "PCM 22050Hz Mono ");
    // The minus sign pads on the right instead of the left, and a precision on %d is a minimum
    // digit count, so 7 becomes 007.
    EXPECT_EQ(formatText("%6d|%-6d|%.3d|%d", {42, 42, 7, -15}), "    42|42    |007|-15");
    EXPECT_EQ(formatText("%f MB", {12}), "12.00 MB") << "a whole number is taken for %f";
    EXPECT_EQ(formatText("100%%", {}), "100%");
}

// Each line breaks one rule: a fraction for %d, a number for %s, too few arguments, an unsupported
// conversion, and a percent sign with nothing after it. All must throw instead of returning a
// partial text.
TEST(TextFormatTest, MismatchesRaise)
{
    EXPECT_THROW(formatText("%d", {1.5}), std::invalid_argument);
    EXPECT_THROW(formatText("%s", {3}), std::invalid_argument);
    EXPECT_THROW(formatText("%s %s", {"one"}), std::invalid_argument);
    EXPECT_THROW(formatText("%x", {3}), std::invalid_argument);
    EXPECT_THROW(formatText("50%", {}), std::invalid_argument);
}

TEST(TextFormatTest, DecimalCommaLocaleChangesNothing)
{
    sorvane::platform::testing::CommaLocaleGuard comma;
    // With no comma locale in force the expectations below would hold trivially, so the case stops
    // here if the guard is not active.
    ASSERT_TRUE(comma.active());
    EXPECT_EQ(formatText("%3.1f kb/s", {32.0}), "32.0 kb/s");
    EXPECT_EQ(formatText("%g", {2.5}), "2.5");
}

} // namespace
