/*
 * Builds display texts from a format string and a list of typed arguments. formatText walks the
 * format, takes one argument per conversion, checks its type and pads the result to the width.
 * Floating-point values go through a decimal form: Digits18 produces the digits, RoundTo shortens
 * them, and Fixed, Scientific or General lays them out. Rounding is done on those digits, not by
 * printf, so that halves go away from zero. A format that does not fit its arguments ends in an
 * exception from Bad.
 */
#include "platform/files/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace sorvane::platform {

namespace {

// A finite number as its decimal digits (no leading zeros; "0" for zero), the position of the
// decimal point relative to the first digit (value = 0.d1d2... x 10^exponent) and its sign,
// rounded half away from zero to `significant` digits or to `decimals` places after the point.
struct Decimal {
    bool negative = false;
    std::string digits; // at least one digit
    int exponent = 0;
};

// Takes finite values only, as it relies on the "d.ddde+xx" shape of the printed text; formatText
// handles NaN and infinities before it gets here. 2.5 gives the digits "25" followed by sixteen
// zeros and the exponent 1, meaning 0.25 x 10^1.
Decimal Digits18(double value)
{
    Decimal d;
    d.negative = std::signbit(value) && value != 0.0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17e", std::fabs(value)); // 18 significant digits, exact rounding
    std::string text(buf);
    const std::size_t e = text.find('e');
    d.digits = text.substr(0, 1) + text.substr(2, e - 2);
    // printf puts the point after the first digit, Decimal before it, hence the extra 1.
    d.exponent = std::atoi(text.c_str() + e + 1) + 1;
    if (value == 0.0) {
        // Characters, not one-letter literals: GCC 12 at -O2 takes a literal copied into a string for an
        // overlapping copy (a false -Wrestrict).
        d.digits.assign(1, '0');
        d.exponent = 0;
    }
    return d;
}

// Keeps `keep` digits (may be 0 or negative: everything rounds away), half away from zero.
void RoundTo(Decimal& d, int keep)
{
    if (keep >= static_cast<int>(d.digits.size()))
        return;
    // The value is below a tenth of the last place kept: 0.001 with one decimal has exponent -2,
    // so keep is -1.
    if (keep < 0) {
        d.digits.assign(1, '0');
        d.exponent = 0;
        return;
    }
    // With keep 0 the first digit alone decides: 0.07 to one decimal sees '7', is left with no
    // digits, and the carry below makes it 0.1.
    const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
    d.digits.resize(static_cast<std::size_t>(keep));
    if (up) {
        int i = keep - 1;
        // Nines turn to zeros while the carry moves left. If it runs off the front, a new leading
        // 1 raises the exponent: 9.99 to two digits goes from "99" to "100" with exponent 2, which
        // is 10.
        while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
            d.digits[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exponent;
        } else {
            ++d.digits[static_cast<std::size_t>(i)];
        }
    }
    while (d.digits.size() > 1 && d.digits.back() == '0')
        d.digits.pop_back();
    // Brings a value that was rounded away to the one form of zero that IsZero recognises.
    if (d.digits.empty() || d.digits.find_first_not_of('0') == std::string::npos) {
        d.digits.assign(1, '0');
        d.exponent = 0;
    }
}

char DigitAt(const Decimal& d, int index) // index 0 = first significant digit
{
    // Positions outside the stored digits read as '0', which supplies both the zeros after the
    // point of a small number and the trailing zeros that RoundTo removed.
    return index >= 0 && index < static_cast<int>(d.digits.size()) ? d.digits[static_cast<std::size_t>(index)] : '0';
}

bool IsZero(const Decimal& d)
{
    return d.digits == "0";
}

std::string Fixed(double value, int decimals)
{
    Decimal d = Digits18(value);
    // The digits to keep are those before the point plus the decimals: 38.25 has exponent 2, so
    // one decimal keeps three digits and gives 38.3.
    RoundTo(d, d.exponent + decimals);
    // The sign is decided after rounding, so -0.001 with two decimals is "0.00".
    std::string out = d.negative && !IsZero(d) ? "-" : "";
    if (d.exponent <= 0 || IsZero(d))
        out += '0';
    else
        for (int i = 0; i < d.exponent; ++i)
            out += DigitAt(d, i);
    if (decimals > 0) {
        out += '.';
        // For 0.05 with three decimals the exponent is -1, so the indexes run -1, 0, 1 and give
        // "050".
        for (int i = 0; i < decimals; ++i)
            out += IsZero(d) ? '0' : DigitAt(d, d.exponent + i);
    }
    return out;
}

std::string ExponentText(int exponent, int minimumDigits, bool plusSign)
{
    std::string digits = std::to_string(std::abs(exponent));
    while (static_cast<int>(digits.size()) < minimumDigits)
        digits.insert(digits.begin(), '0');
    return std::string("E") + (exponent < 0 ? "-" : plusSign ? "+" : "") + digits;
}

std::string Scientific(double value, int precision)
{
    Decimal d = Digits18(value);
    RoundTo(d, precision);
    std::string out = d.negative && !IsZero(d) ? "-" : "";
    out += DigitAt(d, 0);
    out += '.';
    for (int i = 1; i < precision; ++i)
        out += DigitAt(d, i);
    // Zero is stored with exponent 0 and would otherwise show as E-001.
    return out + ExponentText(IsZero(d) ? 0 : d.exponent - 1, 3, true);
}

std::string General(double value, int precision)
{
    Decimal d = Digits18(value);
    RoundTo(d, precision);
    if (IsZero(d))
        return "0";
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    // The exponent is tested after rounding: 99.9 with precision 2 becomes 100, whose three
    // integer digits exceed the precision, so the text is "1E2".
    if (d.exponent > precision || d.exponent < -4) {
        out += d.digits[0];
        if (n > 1)
            out.append(1, '.').append(d.digits, 1);
        return out + ExponentText(d.exponent - 1, 0, false);
    }
    if (d.exponent <= 0) {
        // 0.0025 has exponent -2 and digits "25", so two zeros go between the point and the
        // digits.
        out += "0." + std::string(static_cast<std::size_t>(-d.exponent), '0') + d.digits;
        return out;
    }
    for (int i = 0; i < d.exponent; ++i)
        out += DigitAt(d, i);
    if (n > d.exponent)
        out.append(1, '.').append(d.digits, static_cast<std::size_t>(d.exponent));
    return out;
}

[[noreturn]] void Bad(std::string_view format)
{
    throw std::invalid_argument("format \"" + std::string(format) + "\" does not fit its arguments");
}

} // namespace

std::string formatText(std::string_view format, std::initializer_list<TextFormatArg> args)
{
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (++i >= format.size())
            Bad(format);
        if (format[i] == '%') {
            out += '%';
            continue;
        }
        bool left = false;
        if (format[i] == '-') {
            left = true;
            ++i;
        }
        int width = 0;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
            width = width * 10 + (format[i++] - '0');
        // -1 means that no precision was given; a "." without digits means 0.
        int precision = -1;
        if (i < format.size() && format[i] == '.') {
            precision = 0;
            ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9')
                precision = precision * 10 + (format[i++] - '0');
        }
        // Also catches a format that ends inside a conversion, such as "%-5". Surplus arguments
        // are ignored.
        if (i >= format.size() || next == args.end())
            Bad(format);
        const auto& value = (next++)->value;
        // Sets the lower-case bit, so "%D" and "%d" are the same conversion.
        const char conversion = static_cast<char>(format[i] | 0x20);
        std::string text;
        if (conversion == 's') {
            if (!std::holds_alternative<std::string>(value))
                Bad(format);
            text = std::get<std::string>(value);
            if (precision >= 0 && static_cast<int>(text.size()) > precision)
                text.resize(static_cast<std::size_t>(precision));
        } else if (conversion == 'd') {
            if (!std::holds_alternative<std::int64_t>(value))
                Bad(format);
            const std::int64_t n = std::get<std::int64_t>(value);
            // Adding 1 before negating keeps the most negative int64_t from overflowing; the last
            // 1 is added back in unsigned arithmetic.
            std::string digits = std::to_string(n < 0 ? -(n + 1) + std::uint64_t(1) : std::uint64_t(n));
            // The sign is not counted: -5 with "%.3d" is "-005".
            while (static_cast<int>(digits.size()) < precision)
                digits.insert(digits.begin(), '0');
            text = (n < 0 ? "-" : "") + digits;
        } else if (conversion == 'f' || conversion == 'g' || conversion == 'e') {
            double number = 0;
            if (std::holds_alternative<double>(value))
                number = std::get<double>(value);
            else if (std::holds_alternative<std::int64_t>(value))
                number = static_cast<double>(std::get<std::int64_t>(value));
            else
                Bad(format);
            if (std::isnan(number))
                text = "NAN";
            else if (std::isinf(number))
                text = number > 0 ? "INF" : "-INF";
            else if (conversion == 'f')
                text = Fixed(number, precision < 0 ? 2 : std::min(precision, 18));
            else if (conversion == 'e')
                text = Scientific(number, precision < 0 ? 15 : std::clamp(precision, 1, 18));
            else
                text = General(number, precision <= 0 ? 15 : std::min(precision, 18));
        } else {
            Bad(format);
        }
        if (static_cast<int>(text.size()) < width)
            text = left ? text + std::string(static_cast<std::size_t>(width) - text.size(), ' ')
                        : std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
        out += text;
    }
    return out;
}

} // namespace sorvane::platform
