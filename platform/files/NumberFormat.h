#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::platform {

// Numbers in file names, list entries and settings files, always in the C locale whatever the
// process locale says ("." as decimal separator, no grouping).

// printf-style fixed notation with the given decimals, rounded: formatFixed(38000.5833734, 6) ==
// "38000.583373".
std::string formatFixed(double value, int decimals);
// Shortest text that reads back as the same double.
std::string formatDouble(double value);
// The whole text as a finite decimal number (optional sign, digits, optional "." and digits, optional
// exponent); nullopt for anything else, including "inf", "nan", hex and trailing junk.
std::optional<double> parseDecimal(std::string_view text);
// The whole text as a decimal integer, or as hexadecimal after "0x"/"0X"; nullopt otherwise.
std::optional<std::int64_t> parseInteger(std::string_view text);

} // namespace sorvane::platform
