/*
 * Converts numbers to text and back through std::to_chars and std::from_chars, which ignore the
 * locale. The parsers check the characters themselves first, then convert, and accept a result
 * only when the whole text was used. Failure shows in the return value: an empty string from the
 * formatters, nullopt from the parsers.
 */
#include "platform/files/NumberFormat.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace sorvane::platform {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True when text is [sign] digits [. digits] [e|E [sign] digits] with at least one mantissa digit.
bool isDecimalSyntax(std::string_view text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t mantissaDigits = 0;
    while (i < n && isDigit(text[i])) {
        ++i;
        ++mantissaDigits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isDigit(text[i])) {
            ++i;
            ++mantissaDigits;
        }
    }
    // Digits on either side of the point are enough, so "5." and ".5" pass while "." and "+" fail.
    if (mantissaDigits == 0)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t exponentDigits = 0;
        while (i < n && isDigit(text[i])) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    return i == n;
}

} // namespace

std::string formatFixed(double value, int decimals)
{
    // A negative precision would count as not given, which under printf rules means six decimals.
    if (decimals < 0)
        decimals = 0;
    // Large enough for any double in fixed notation (up to 309 integer digits) plus the decimals.
    std::string buffer(static_cast<std::size_t>(decimals) + 340, '\0');
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return {};
    buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
    return buffer;
}

std::string formatDouble(double value)
{
    char buffer[64];
    // Without a format argument to_chars picks the shorter of fixed and scientific notation, so
    // 100000.0 becomes "1e+05", which parseDecimal reads back.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc())
        return {};
    return std::string(buffer, result.ptr);
}

std::optional<double> parseDecimal(std::string_view text)
{
    // Keeps out "inf" and "nan", which from_chars would take, and guarantees a non-empty text for
    // front() below.
    if (!isDecimalSyntax(text))
        return std::nullopt;
    // from_chars takes no leading '+'.
    if (text.front() == '+')
        text.remove_prefix(1);
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value,
                                        std::chars_format::general);
    // A well-formed number can still be out of range: "1e999" fails here.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseInteger(std::string_view text)
{
    bool negative = false;
    // The sign comes off before the prefix is looked for, so "-0x10" is -16.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Catches "", a lone sign and a bare "0x".
    if (text.empty())
        return std::nullopt;
    for (char c : text) {
        if (base == 10 ? !isDigit(c) : !isHexDigit(c))
            return std::nullopt;
    }
    // Read the magnitude unsigned so that the most negative value still parses.
    std::uint64_t magnitude = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    constexpr std::uint64_t maxPositive = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > maxPositive + 1)
            return std::nullopt;
        // The magnitude 9223372036854775808 does not fit a positive int64_t, so it cannot be cast
        // and then negated like the others.
        if (magnitude == maxPositive + 1)
            return INT64_MIN;
        return -static_cast<std::int64_t>(magnitude);
    }
    // Hexadecimal is a magnitude too, not a bit pattern: "0xFFFFFFFFFFFFFFFF" gives nullopt, not
    // -1.
    if (magnitude > maxPositive)
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

} // namespace sorvane::platform
