#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "playback/BrowserTexts.h"
#include "playback/PlayArrayThd.h"

namespace sorvane {

inline constexpr const char* kErroneousDayListText = "Erroneous file names found while building DayList!";

// One row of the day grid: the day number and its "ddd", "dd", "mmm" and "yyyy" forms.
struct TDayRow {
    std::int64_t DayNumber = 0;
    std::string Day;  // the day number as text
    std::string DayName, DayOfMonth, Month, Year;
};

// The distinct days on which a listed recording starts, ascending: every day-number text of the hour
// grid that is an integer (a text that is no integer is skipped), whichever rows hold them. Built
// from the days present, so a stray name with a huge serial costs one row, not a walk over every
// calendar day up to it. nullopt when the first or the last row's day is no integer.
std::optional<std::vector<std::int64_t>> RecordedDays(const std::vector<TPlayGridRow>& rows);

// The day grid's row of a day. Days the calendar cannot show (past 31 December 9999) keep empty
// date texts.
TDayRow MakeDayRow(std::int64_t day, const IBrowserLocale& locale);

// The first row of the hour grid whose day number is day.
std::optional<std::size_t> FirstRowOfDay(const std::vector<TPlayGridRow>& rows, std::int64_t day);

} // namespace sorvane
