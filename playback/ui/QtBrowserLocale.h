#pragma once
#include <QLocale>

#include "playback/BrowserTexts.h"

namespace sorvane {

// The browser's date and time texts from a Qt locale (by default the system locale).
class TQtBrowserLocale final : public IBrowserLocale {
public:
    explicit TQtBrowserLocale(const QLocale& locale = QLocale::system()) : locale_(locale) {}
    std::string shortDayName(int dayOfWeek) const override;
    std::string longDayName(int dayOfWeek) const override;
    std::string shortMonthName(int month) const override;
    std::string longTimeFormat() const override;

private:
    QLocale locale_;
};

} // namespace sorvane
