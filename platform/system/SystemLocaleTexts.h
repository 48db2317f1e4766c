#pragma once
#include "platform/system/LocaleTexts.h"

#include <QLocale>

namespace sorvane::platform {

// Day and month names and the short time format of a Qt locale: by default the system locale
// (LC_ALL / LC_TIME / LANG), read when the object is made.
class SystemLocaleTexts final : public ILocaleTexts {
public:
    SystemLocaleTexts();
    explicit SystemLocaleTexts(const QLocale& locale);

    std::string shortDayName(int dayOfWeek) const override;
    std::string shortMonthName(int month) const override;
    std::string shortTimeFormat() const override;
    std::string timeSeparator() const override;

private:
    QLocale locale_;
};

} // namespace sorvane::platform
