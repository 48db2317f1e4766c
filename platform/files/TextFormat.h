#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace sorvane::platform {

// One argument of formatText.
struct TextFormatArg {
    TextFormatArg(const char* text) : value(std::string(text)) {}
    TextFormatArg(std::string text) : value(std::move(text)) {}
    TextFormatArg(int number) : value(std::int64_t(number)) {}
    TextFormatArg(long number) : value(std::int64_t(number)) {}
    TextFormatArg(long long number) : value(std::int64_t(number)) {}
    TextFormatArg(unsigned number) : value(std::int64_t(number)) {}
    TextFormatArg(unsigned long number) : value(std::int64_t(number)) {}
    TextFormatArg(double number) : value(number) {}
    std::variant<std::string, std::int64_t, double> value;
};

// The texts the program shows, made from format strings of the form "%s %dHz %3.1fMB" in the C
// locale, with the rules of the original program's run time rather than printf's:
// - %[-][width][.precision] followed by s, d, f, g or e; %% is a "%"; width pads with blanks on the
//   left ("-": on the right); %s takes a text, %d a whole number (precision: least digits), %f, %g
//   and %e a number (a whole number is taken as one).
// - %f has 2 decimals unless a precision is given; %e 15 significant digits and an exponent of at
//   least 3 digits ("1.50000000000000E+003"); %g 15 significant digits unless given, trailing zeros
//   removed, in scientific form ("1E1", "2.5E-6") when the number has more digits before the point
//   than the precision or is below 0.00001.
// - Rounding takes the number's 18-digit decimal form and rounds a half away from zero (2.5 with
//   "%.0f" is "3", 0.125 with "%.2f" is "0.13").
// An argument of the wrong kind, a missing argument or an unknown conversion raises
// std::invalid_argument.
std::string formatText(std::string_view format, std::initializer_list<TextFormatArg> args);

} // namespace sorvane::platform
