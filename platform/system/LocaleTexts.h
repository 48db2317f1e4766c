#pragma once
#include <string>

namespace sorvane::platform {

// The texts of the system locale that dates and times are shown with. Numbers never come from here:
// every number in a file name, list entry or settings file uses the C locale (NumberFormat.h).
class ILocaleTexts {
public:
    virtual ~ILocaleTexts() = default;
    virtual std::string shortDayName(int dayOfWeek) const = 0;  // 1 = Monday .. 7 = Sunday
    virtual std::string shortMonthName(int month) const = 0;    // 1 .. 12
    // The short time format in Qt's pattern letters ("h:mm AP", "HH:mm").
    virtual std::string shortTimeFormat() const = 0;
    // The time separator of that format (":" for most locales).
    virtual std::string timeSeparator() const = 0;
};

} // namespace sorvane::platform
