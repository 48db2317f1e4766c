#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "playback/KVRRealAudioG2Play.h"

namespace sorvane {

// The locale texts the playback browser shows dates and times with.
class IBrowserLocale {
public:
    virtual ~IBrowserLocale() = default;
    virtual std::string shortDayName(int dayOfWeek) const = 0;  // 1 = Monday .. 7 = Sunday
    virtual std::string longDayName(int dayOfWeek) const = 0;
    virtual std::string shortMonthName(int month) const = 0;    // 1 .. 12
    // The long time format in Qt's pattern letters ("h:mm:ss AP").
    virtual std::string longTimeFormat() const = 0;
};

// A fixed English locale: "Wed", "Wednesday", "Jan", long time "h:mm:ss AP" (2:30:00 PM).
class TEnglishBrowserLocale final : public IBrowserLocale {
public:
    std::string shortDayName(int dayOfWeek) const override;
    std::string longDayName(int dayOfWeek) const override;
    std::string shortMonthName(int month) const override;
    std::string longTimeFormat() const override { return "h:mm:ss AP"; }
};

// A day serial in a date-time format of these letters: d dd ddd dddd (day of month, short and long
// day name), m mm mmm (month, short month name), yy yyyy, h hh, n nn (minutes), s ss, am/pm
// (literally, and the hours then run 1 to 12), tt (the locale's long time format); anything else is
// copied. The serial is rounded to whole milliseconds before it is cut into fields, so 00:05:00
// less a rounding error shows as 00:05:00, not 00:04:59.
std::string FormatDaySerial(std::string_view format, double serial, const IBrowserLocale& locale);

// The named formats of the browser's panels and mark button.
inline constexpr std::string_view kStartEndTimeFormat = "h:nn am/pm";
inline constexpr std::string_view kDayDateFormat = "dddd dd mmm yyyy";
inline constexpr std::string_view kPositionTimeFormat = "tt";
inline constexpr std::string_view kRemainFormat = "hh:nn:ss";
inline constexpr std::string_view kMarkCaptionFormat = "h:nn:ssam/pm";
inline constexpr std::string_view kMarkHintFormat = " ddd dd mmm yyyy  hh:nn:ss am/pm";

// A byte count in decimal with "," before every group of three digits from the right (1,234,567).
std::string GroupThousands(std::int64_t value);

// "TITLE - ...\rAUTHOR - ...\rCOPYRIGHT - ...\rCOMMENTS - ...\rFILE SIZE - 1,234,567 Bytes  /  1.18 MB".
std::string FileInformationText(const std::string& title, const std::string& author, const std::string& copyright,
                                const std::string& comment, std::int64_t size);

// How the path of the loaded Log file is shown for its stamp check.
enum class TFilePathLook { White, Blinking, Orange };
struct TSecurityVerdict {
    std::string FileInfoText;
    TFilePathLook Look = TFilePathLook::White;
    bool Warn = false;  // beep and the warning box
};
TSecurityVerdict SecurityVerdict(TFileSecurity security, const std::string& storedFileName,
                                 const std::string& information);

// The warning box of a stamp that does not match.
std::string SecurityWarningText(const std::string& path, const std::string& fileInfoText);

// The box shown when the player engine cannot be started; message is the error's own text.
std::string EngineStartFailureText(const std::string& message);

} // namespace sorvane
