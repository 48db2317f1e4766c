#pragma once
#include "platform/system/LocaleTexts.h"

#include <array>
#include <string>

namespace sorvane::testing {

// A fixed English locale: "Wed", "Jan", short time format "h:mm AP" with ":" (2 PM is "2:00 PM").
// The time format and separator can be changed for a test, and a suffix put after the month names
// ("Jan." as some locales abbreviate).
class EnglishLocaleTexts final : public platform::ILocaleTexts {
public:
    EnglishLocaleTexts(std::string timeFormat = "h:mm AP", std::string separator = ":", std::string monthSuffix = "")
        : timeFormat_(std::move(timeFormat)), separator_(std::move(separator)), monthSuffix_(std::move(monthSuffix))
    {
    }

    std::string shortDayName(int dayOfWeek) const override
    {
        static constexpr std::array<const char*, 7> names{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        return dayOfWeek >= 1 && dayOfWeek <= 7 ? names[static_cast<std::size_t>(dayOfWeek - 1)] : "";
    }
    std::string shortMonthName(int month) const override
    {
        static constexpr std::array<const char*, 12> names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        return month >= 1 && month <= 12 ? names[static_cast<std::size_t>(month - 1)] + monthSuffix_ : "";
    }
    std::string shortTimeFormat() const override { return timeFormat_; }
    std::string timeSeparator() const override { return separator_; }

private:
    std::string timeFormat_;
    std::string separator_;
    std::string monthSuffix_;
};

} // namespace sorvane::testing
