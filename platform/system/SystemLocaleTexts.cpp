/*
 * Answers from one QLocale fixed at construction, converting Qt's strings to UTF-8; only the time
 * separator is worked out here, by scanning the short time format.
 */
#include "platform/system/SystemLocaleTexts.h"

namespace sorvane::platform {

namespace {

bool isPatternLetter(QChar c) { return c.isLetter(); }

} // namespace

SystemLocaleTexts::SystemLocaleTexts() : locale_(QLocale::system()) {}

SystemLocaleTexts::SystemLocaleTexts(const QLocale& locale) : locale_(locale) {}

std::string SystemLocaleTexts::shortDayName(int dayOfWeek) const
{
    // Qt counts days from 1 (Monday) to 7 (Sunday); a number outside that range, such as 0, gives
    // an empty string.
    if (dayOfWeek < 1 || dayOfWeek > 7)
        return {};
    return locale_.dayName(dayOfWeek, QLocale::ShortFormat).toStdString();
}

std::string SystemLocaleTexts::shortMonthName(int month) const
{
    if (month < 1 || month > 12)
        return {};
    return locale_.monthName(month, QLocale::ShortFormat).toStdString();
}

std::string SystemLocaleTexts::shortTimeFormat() const
{
    return locale_.timeFormat(QLocale::ShortFormat).toStdString();
}

std::string SystemLocaleTexts::timeSeparator() const
{
    // The characters between the hour letters and the minute letters ("h:mm AP" -> ":",
    // "H.mm" -> "."); quoted literals are taken without their quotes.
    const QString format = locale_.timeFormat(QLocale::ShortFormat);
    qsizetype i = 0;
    // Whatever precedes the hour is passed over, so "AP h:mm" is scanned from its h; a format
    // without an hour letter runs to the end and yields ":".
    while (i < format.size() && format[i] != u'h' && format[i] != u'H')
        ++i;
    while (i < format.size() && (format[i] == u'h' || format[i] == u'H'))
        ++i;
    QString separator;
    while (i < format.size() && !isPatternLetter(format[i])) {
        if (format[i] != u'\'')
            separator += format[i];
        ++i;
    }
    if (separator.isEmpty())
        return ":";
    return separator.toStdString();
}

} // namespace sorvane::platform
