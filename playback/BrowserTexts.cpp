/*
 * Builds display texts for recordings: dates and times from a day serial, file information,
 * security verdicts and warnings, and the message for a failed engine start. FormatDaySerial
 * decodes the serial once, then walks the format from left to right, taking names and the long
 * time pattern from the locale it is given. The text from FileInformationText can be passed on to
 * SecurityVerdict as its information, and a finished text to SecurityWarningText. Message lines
 * are parted by a lone '\r', not '\n', so whatever shows or splits them must expect that. Nothing
 * is kept between calls.
 */
#include "playback/BrowserTexts.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "recordings/DaySerial.h"
#include "recordings/RecordingFileName.h"
#include "platform/files/NumberFormat.h"

namespace sorvane {

namespace {

// Monday comes first: day 1 is read at index 0 and day 7, Sunday, at index 6.
constexpr std::array<const char*, 7> kShortDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 7> kLongDays{"Monday", "Tuesday", "Wednesday", "Thursday",
                                               "Friday", "Saturday", "Sunday"};
constexpr std::array<const char*, 12> kShortMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The width is a minimum: 7 at width 2 gives "07", while 12 at width 1 stays "12".
std::string padded(int value, std::size_t width)
{
    std::string text = std::to_string(value);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

// Counts how often the character at this position repeats without a break, ignoring case, so "Ddd"
// is a run of 3.
std::size_t runOf(std::string_view text, std::size_t at)
{
    std::size_t end = at;
    while (end < text.size() && std::tolower(static_cast<unsigned char>(text[end])) ==
                                    std::tolower(static_cast<unsigned char>(text[at])))
        ++end;
    return end - at;
}

// Only the text is lowered, so word must be given in lower case. The position must not lie beyond
// the end of the text, or the unsigned subtraction would wrap round.
bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i])
            return false;
    return true;
}

} // namespace

// A number outside 1 to 7 gives an empty name, not a read past the table; the month names do the
// same outside 1 to 12.
std::string TEnglishBrowserLocale::shortDayName(int d) const
{
    return d >= 1 && d <= 7 ? kShortDays[static_cast<std::size_t>(d - 1)] : "";
}
std::string TEnglishBrowserLocale::longDayName(int d) const
{
    return d >= 1 && d <= 7 ? kLongDays[static_cast<std::size_t>(d - 1)] : "";
}
std::string TEnglishBrowserLocale::shortMonthName(int m) const
{
    return m >= 1 && m <= 12 ? kShortMonths[static_cast<std::size_t>(m - 1)] : "";
}

std::string FormatDaySerial(std::string_view format, double serial, const IBrowserLocale& locale)
{
    const TLocalDateTime t = DecodeDaySerial(serial);  // rounded to whole milliseconds first
    // The whole format is searched first because the hour usually stands before the marker that
    // changes it: at 13:05 "h:nn am/pm" must already write 1 when it reaches the h.
    bool twelveHour = false;
    for (std::size_t i = 0; i < format.size(); ++i)
        twelveHour = twelveHour || startsWithIgnoringCase(format, i, "am/pm");
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const int hour12 = t.Hour % 12 == 0 ? 12 : t.Hour % 12;
    const int hour = twelveHour ? hour12 : t.Hour;

    std::string out;
    std::size_t i = 0;
    while (i < format.size()) {
        // Tested before the single letters, or the m of "am/pm" would be taken for a month. The
        // case of the first letter decides between "PM" and "pm".
        if (startsWithIgnoringCase(format, i, "am/pm")) {
            const bool upper = format[i] == 'A';
            out += t.Hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
            i += 5;
            continue;
        }
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
        // A run can be longer than the longest field of its letter. The day, month, hour, minute
        // and second fields then take only their limit, and the rest is read as a new field.
        const std::size_t run = runOf(format, i);
        switch (c) {
        case 'd':
            // For the 5th, a Wednesday: d gives "5", dd "05", ddd the short name and dddd the long
            // one.
            if (run >= 4)
                out += locale.longDayName(t.DayOfWeek);
            else if (run == 3)
                out += locale.shortDayName(t.DayOfWeek);
            else
                out += padded(t.Day, run);
            i += std::min<std::size_t>(run, 4);
            break;
        case 'm':
            // m is the month even straight after an hour; minutes are written with n.
            out += run >= 3 ? locale.shortMonthName(t.Month) : padded(t.Month, run);
            i += std::min<std::size_t>(run, 3);
            break;
        case 'y':
            // One or two letters give the last two digits, so 2004 becomes "04".
            out += run <= 2 ? padded(t.Year % 100, 2) : padded(t.Year, 4);
            i += run <= 2 ? run : 4;
            break;
        case 'h':
            out += padded(hour, std::min<std::size_t>(run, 2));
            i += std::min<std::size_t>(run, 2);
            break;
        case 'n':
            out += padded(t.Minute, std::min<std::size_t>(run, 2));
            i += std::min<std::size_t>(run, 2);
            break;
        case 's':
            out += padded(t.Second, std::min<std::size_t>(run, 2));
            i += std::min<std::size_t>(run, 2);
            break;
        case 't':
            // Two t's stand for the locale's whole long time. A single t falls through and is
            // copied as it is.
            if (run >= 2) {
                std::string time = FormatTimePattern(locale.longTimeFormat(), t.Hour, t.Minute, t.Second,
                                                     t.Millisecond);
                // A time-zone letter (dropped) leaves its blank behind, after the time or before it.
                while (!time.empty() && time.back() == ' ')
                    time.pop_back();
                // If nothing is left, find_first_not_of returns npos, and min turns that into an
                // erase of no characters.
                time.erase(0, std::min(time.size(), time.find_first_not_of(' ')));
                out += time;
                i += 2;
                break;
            }
            [[fallthrough]];
        default:
            // Separators and unknown letters are copied one at a time in their own case.
            out += format[i++];
            break;
        }
    }
    return out;
}

// The sign is removed from the text instead of negating the value, because the lowest 64-bit
// number has no positive counterpart.
std::string GroupThousands(std::int64_t value)
{
    const bool negative = value < 0;
    std::string digits = std::to_string(value);
    if (negative)
        digits.erase(0, 1);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is left: 1234567 gets one before the
        // 2 and one before the 5. The test for i > 0 keeps 123456 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

std::string FileInformationText(const std::string& title, const std::string& author, const std::string& copyright,
                                const std::string& comment, std::int64_t size)
{
    // A megabyte is 1024 * 1024 bytes here, so 1,572,864 bytes come to 1.5 MB.
    const double megabytes = static_cast<double>(size) / 1024.0 / 1024.0;
    return "TITLE - " + title + "\r" + "AUTHOR - " + author + "\r" + "COPYRIGHT - " + copyright + "\r" +
           "COMMENTS - " + comment + "\r" + "FILE SIZE - " + GroupThousands(size) + " Bytes  /  " +
           platform::formatFixed(megabytes, 2) + " MB";
}

// Chooses text, path look and flag together, so they cannot disagree. Both mismatches blink, set
// the flag and show the stored name; they differ in whether the information is called verified.
TSecurityVerdict SecurityVerdict(TFileSecurity security, const std::string& storedFileName,
                                 const std::string& information)
{
    switch (security) {
    case TFileSecurity::fsFileNameOK:
        return {"File name and contents verified OK.\r\r" + information, TFilePathLook::White, false};
    case TFileSecurity::fsFileNameMisMatch:
        return {"The file name appears to have been altered.\rThe indicated date and time may be incorrect.\r\r"
                "The following information has been verified :-\r\rORIGINAL NAME -  " +
                    storedFileName + "\r" + information,
                TFilePathLook::Blinking, true};
    case TFileSecurity::fsHashMisMatch:
        return {"The file contents (text or audio) may have been edited or corrupted.\r\r"
                "The following information cannot be verified :-\r\rORIGINAL NAME -  " +
                    storedFileName + "\r" + information,
                TFilePathLook::Blinking, true};
    // Leaves the switch for the return below, which also serves any value that is not one of the
    // four.
    case TFileSecurity::fsNotPresent:
        break;
    }
    return {"No Security Information.\r\r" + information, TFilePathLook::Orange, false};
}

// The path gets a line of its own between blank lines, and the information text follows unchanged.
std::string SecurityWarningText(const std::string& path, const std::string& fileInfoText)
{
    return "Possible security problem with file - \r\r" + path + "\r\r" + fileInfoText;
}

// The message is inserted as it is, after the opening lines and before the fixed advice.
std::string EngineStartFailureText(const std::string& message)
{
    return "Sorvane had problems initialising RealPlayer.\rThis is what happened....\r\r" + message + "\r" + "\r" +
           "RealPlayer may not be correctly installed on this computer." + "\r" + "\r" +
           "Please install RealPlayer from the installation CD" + "\r" +
           "or download the latest version from www.real.com to allow Sorvane to operate." + "\r" + "\r" +
           "Tembrill requires RealPlayer version 8 or later.";
}

} // namespace sorvane
