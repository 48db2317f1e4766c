/*
 * Supplies day names, month names and the long time format from the held QLocale as UTF-8 text;
 * QLocale numbers days from 1 for Monday to 7 for Sunday, and months from 1.
 */
#include "playback/ui/QtBrowserLocale.h"

namespace sorvane {

std::string TQtBrowserLocale::shortDayName(int d) const { return locale_.dayName(d, QLocale::ShortFormat).toStdString(); }
std::string TQtBrowserLocale::longDayName(int d) const { return locale_.dayName(d, QLocale::LongFormat).toStdString(); }
std::string TQtBrowserLocale::shortMonthName(int m) const
{
    return locale_.monthName(m, QLocale::ShortFormat).toStdString();
}
std::string TQtBrowserLocale::longTimeFormat() const { return locale_.timeFormat(QLocale::LongFormat).toStdString(); }

} // namespace sorvane
