#include "recordings/RecordingFileName.h"

#include "recordings/DaySerial.h"
#include "platform/system/Clock.h"
#include "platform/system/LocaleTexts.h"
#include "platform/files/NumberFormat.h"

#include <algorithm>
#include <stdexcept>
#include <unistd.h>

namespace sorvane {

namespace {

std::string twoDigits(int value)
{
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

std::string padded(int value, std::size_t width)
{
    std::string text = std::to_string(value);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

// Qt's "z": milliseconds without trailing zeros (at least one digit).
std::string shortMilliseconds(int ms)
{
    std::string text = padded(ms, 3);
    while (text.size() > 1 && text.back() == '0')
        text.pop_back();
    return text;
}

std::size_t runLength(std::string_view text, std::size_t at)
{
    std::size_t end = at;
    while (end < text.size() && text[end] == text[at])
        ++end;
    return end - at;
}

bool hasAmPm(std::string_view pattern)
{
    bool quoted = false;
    for (char c : pattern) {
        if (c == '\'')
            quoted = !quoted;
        else if (!quoted && (c == 'a' || c == 'A'))
            return true;
    }
    return false;
}

// The longest "ddd dd mmm yyyy  t" text the locale can give (before the separator is replaced).
std::size_t longestDateStampBytes(const platform::ILocaleTexts& locale)
{
    std::size_t day = 0;
    for (int d = 1; d <= 7; ++d)
        day = std::max(day, locale.shortDayName(d).size());
    std::size_t month = 0;
    for (int m = 1; m <= 12; ++m)
        month = std::max(month, locale.shortMonthName(m).size());
    std::size_t time = 0;
    const std::string pattern = locale.shortTimeFormat();
    for (int h = 0; h < 24; ++h)
        time = std::max(time, FormatTimePattern(pattern, h, 59, 59, 999).size());
    // "ddd dd mmm yyyy  t"
    return day + 1 + 2 + 1 + month + 1 + 4 + 2 + time;
}

// The code point of the well-formed UTF-8 sequence at `at`, which moves past it; nullopt for a byte
// that begins none (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
std::optional<char32_t> nextUtf8CodePoint(std::string_view text, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t lowest = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, lowest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    at += length;
    return code;
}

std::string tooLongText(std::size_t length, std::size_t nameMax)
{
    return "The recording file name would be " + std::to_string(length) + " bytes long; the file system takes at most "
           + std::to_string(nameMax) + " bytes. Choose a shorter file ID.";
}

} // namespace

std::string FormatTimePattern(std::string_view pattern, int hour, int minute, int second, int millisecond)
{
    const bool twelveHour = hasAmPm(pattern);
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\'') {
            // Quoted text; '' is a single quote.
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                out += '\'';
                i += 2;
                continue;
            }
            ++i;
            while (i < pattern.size()) {
                if (pattern[i] == '\'') {
                    if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                        out += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += pattern[i++];
            }
            continue;
        }
        const std::size_t run = runLength(pattern, i);
        switch (c) {
        case 'h': {
            const int h = twelveHour ? hour12 : hour;
            const std::size_t n = std::min<std::size_t>(run, 2);
            out += n == 2 ? twoDigits(h) : std::to_string(h);
            i += n;
            break;
        }
        case 'H': {
            const std::size_t n = std::min<std::size_t>(run, 2);
            out += n == 2 ? twoDigits(hour) : std::to_string(hour);
            i += n;
            break;
        }
        case 'm': {
            const std::size_t n = std::min<std::size_t>(run, 2);
            out += n == 2 ? twoDigits(minute) : std::to_string(minute);
            i += n;
            break;
        }
        case 's': {
            const std::size_t n = std::min<std::size_t>(run, 2);
            out += n == 2 ? twoDigits(second) : std::to_string(second);
            i += n;
            break;
        }
        case 'z': {
            const std::size_t n = run >= 3 ? 3 : 1;
            out += n == 3 ? padded(millisecond, 3) : shortMilliseconds(millisecond);
            i += n;
            break;
        }
        case 'A':
        case 'a': {
            const bool upper = c == 'A';
            std::size_t n = 1;
            if (i + 1 < pattern.size() && (pattern[i + 1] == 'P' || pattern[i + 1] == 'p'))
                n = 2;
            out += hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
            i += n;
            break;
        }
        case 't':
            // Time-zone names have no place in a file name.
            i += run;
            break;
        default:
            out += c;
            ++i;
            break;
        }
    }
    return out;
}

namespace {

// "ddd dd mmm yyyy  " of the serial.
std::string datePart(const TLocalDateTime& t, const platform::ILocaleTexts& locale)
{
    return locale.shortDayName(t.DayOfWeek) + " " + twoDigits(t.Day) + " " + locale.shortMonthName(t.Month) + " "
           + padded(t.Year, 4) + "  ";
}

std::string timePart(const TLocalDateTime& t, const platform::ILocaleTexts& locale)
{
    return FormatTimePattern(locale.shortTimeFormat(), t.Hour, t.Minute, t.Second, t.Millisecond);
}

} // namespace

std::string FormatDateTimeText(double serial, const platform::ILocaleTexts& locale)
{
    const TLocalDateTime t = DecodeDaySerial(serial);
    return datePart(t, locale) + timePart(t, locale);
}

std::string MakeDateStamp(double serial, const platform::ILocaleTexts& locale)
{
    // The separator is looked for in the time text: a short month name may hold the same
    // character ("tammik." with the time separator "."), and replacing that one would leave the
    // time's separator in the name, where readers take the first "." after the time as the
    // start of the extension.
    const TLocalDateTime t = DecodeDaySerial(serial);
    std::string time = timePart(t, locale);
    const std::string separator = locale.timeSeparator();
    if (!separator.empty()) {
        const std::size_t at = time.find(separator);
        if (at != std::string::npos)
            time.replace(at, separator.size(), 1, '_');
    }
    return datePart(t, locale) + time;
}

std::optional<std::string> FileIDCharacterProblem(const std::string& fileId)
{
    if (fileId.empty())
        return "The file ID is empty; recording file names need one.";
    if (fileId == "." || fileId == "..")
        return "The file ID must not be \".\" or \"..\".";
    for (const char c : fileId) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0)
            return "The file ID must not contain a NUL character.";
        if (c == ' ')
            return "The file ID must not contain blanks.";
        if (c == '/')
            return "The file ID must not contain \"/\".";
        if (u < 0x20 || u == 0x7F)
            return "The file ID must not contain control characters.";
    }
    if (fileId.find(",,") != std::string::npos)
        return "The file ID must not contain \",,\".";
    // Beyond ASCII: well-formed UTF-8 only (what every text of the program is), and no C1 control
    // characters (U+0080 to U+009F).
    std::size_t at = 0;
    while (at < fileId.size()) {
        const std::optional<char32_t> code = nextUtf8CodePoint(fileId, at);
        if (!code)
            return "The file ID must be UTF-8 text.";
        if (*code >= 0x80 && *code <= 0x9F)
            return "The file ID must not contain control characters.";
    }
    return std::nullopt;
}

std::optional<std::string> FileIDProblem(const std::string& fileId, const platform::ILocaleTexts& locale,
                                         std::size_t nameMax)
{
    if (auto problem = FileIDCharacterProblem(fileId))
        return problem;
    const std::size_t longest = 12 + 1 + fileId.size() + 1 + longestDateStampBytes(locale)
                                + kHiFiTaskFolder.Extension.size();
    if (longest > nameMax)
        return tooLongText(longest, nameMax);
    return std::nullopt;
}

std::size_t NameMaxOf(const std::string& directory)
{
    const long value = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    return value > 0 ? static_cast<std::size_t>(value) : kDefaultNameMax;
}

std::optional<std::string> RecordingNameProblem(const std::string& name, const std::string& directory)
{
    const std::size_t nameMax = NameMaxOf(directory);
    if (name.size() > nameMax)
        return tooLongText(name.size(), nameMax);
    return std::nullopt;
}

TRecordingFileName TRecordingFileName::Make(const platform::IClock& clock, const std::string& fileId,
                                            TRecordingTask task, const platform::ILocaleTexts& locale,
                                            std::size_t nameMax)
{
    if (auto problem = FileIDCharacterProblem(fileId))
        throw std::runtime_error(*problem);
    TRecordingFileName name;
    name.FileID = fileId;
    name.Extension = std::string(TaskFolderOf(task).Extension);
    name.DateStamp = MakeDateStamp(clock.now(), locale);
    name.StartSerial = platform::formatFixed(clock.now(), 6);
    const std::size_t length = name.Name().size();
    if (length > nameMax)
        throw std::runtime_error(tooLongText(length, nameMax));
    return name;
}

std::string NextStartSerial(std::string_view serial)
{
    std::string next(serial);
    std::size_t at = next.size();
    while (at > 0) {
        char& digit = next[--at];
        if (digit == '.')
            continue;
        if (digit != '9') {
            ++digit;
            return next;
        }
        digit = '0';
    }
    return "1" + next;
}

std::optional<double> ParseStartSerial(std::string_view name)
{
    const std::size_t blank = name.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    return platform::parseDecimal(name.substr(0, blank));
}

double ReadStartSerial(std::string_view name)
{
    return ParseStartSerial(name).value_or(0.0);
}

std::optional<double> RecordingStartSerial(std::string_view name)
{
    const std::string_view serial = name.substr(0, name.find(' '));
    const std::size_t dot = serial.find('.');
    const std::string_view whole = serial.substr(0, dot);
    const std::string_view decimals = dot == std::string_view::npos ? std::string_view() : serial.substr(dot + 1);
    const auto allDigits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || whole.front() == '0' || !allDigits(whole) || !allDigits(decimals))
        return std::nullopt;
    const std::optional<double> start = ParseStartSerial(name);
    if (!start || !(*start > kFirstRecordingSerial))
        return std::nullopt;
    return start;
}

bool IsRecordingName(std::string_view name)
{
    return RecordingStartSerial(name).has_value();
}

} // namespace sorvane
