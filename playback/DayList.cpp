#include "playback/DayList.h"

#include <algorithm>
#include <charconv>

namespace sorvane {

namespace {

// The whole text as a decimal integer in its plain form (as the day's own text would be written).
std::optional<std::int64_t> dayNumberOf(std::string_view text)
{
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || text.empty())
        return std::nullopt;
    if (std::to_string(value) != text)
        return std::nullopt;  // "037999" or "+3" is no day's text
    return value;
}

constexpr std::int64_t kLastShownDay = 2958465;  // 31 December 9999

} // namespace

std::optional<std::vector<std::int64_t>> RecordedDays(const std::vector<TPlayGridRow>& rows)
{
    if (rows.empty())
        return std::vector<std::int64_t>{};
    const auto first = dayNumberOf(rows.front().Text(pgDay));
    const auto last = dayNumberOf(rows.back().Text(pgDay));
    if (!first || !last)
        return std::nullopt;
    // Every row's day: the rows are in text order, in which a longer number (a file named by a date,
    // "20231015 ...") sorts before or among the five-digit days of the recordings.
    std::vector<std::int64_t> days;
    for (const TPlayGridRow& row : rows) {
        if (const auto day = dayNumberOf(row.Text(pgDay)))
            days.push_back(*day);
    }
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return days;
}

TDayRow MakeDayRow(std::int64_t day, const IBrowserLocale& locale)
{
    TDayRow row;
    row.DayNumber = day;
    row.Day = std::to_string(day);
    if (day >= 0 && day <= kLastShownDay) {
        const double serial = static_cast<double>(day);
        row.DayName = FormatDaySerial("ddd", serial, locale);
        row.DayOfMonth = FormatDaySerial("dd", serial, locale);
        row.Month = FormatDaySerial("mmm", serial, locale);
        row.Year = FormatDaySerial("yyyy", serial, locale);
    }
    return row;
}

std::optional<std::size_t> FirstRowOfDay(const std::vector<TPlayGridRow>& rows, std::int64_t day)
{
    const std::string text = std::to_string(day);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].Text(pgDay) == text)
            return i;
    return std::nullopt;
}

} // namespace sorvane
