/*
 * Converts between day serials and calendar parts, and works out the scheduler's next times.
 * Calendar work goes through a day count from 1970, shifted by a constant to the serial's own day
 * zero. Decoding and boundary search first turn the serial into whole milliseconds, so that double
 * rounding cannot decide which side of a boundary a time is on.
 */
#include "recordings/DaySerial.h"

#include <cmath>
#include <stdexcept>

namespace sorvane {

namespace {

// Days from 1 January 1970 of a proleptic Gregorian date (H. Hinnant's civil calendar algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February count as the end of the previous year, which puts the leap day last: 1
    // January 1970 is worked out in 1969.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March: 1 March gives 0 and 1 February gives 337.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    // Division truncates towards zero, so the offset makes it round down for negative days.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Undoes the March-based year: January and February belong to the next calendar year.
    year = static_cast<int>(y + (month <= 2));
}

// Day serial 0 (30 December 1899) counted in days from 1 January 1970.
constexpr std::int64_t kSerialZeroFromUnixDays = -25569;

// A non-negative serial as whole days and whole milliseconds since that day's midnight.
void splitSerial(double serial, std::int64_t& days, std::int64_t& msOfDay)
{
    // Rounding before the split lets a carry reach the day: 1.9999999999 becomes day 2 with 0 ms.
    const auto totalMs = static_cast<std::int64_t>(std::llround(serial * kMillisecondsPerDay));
    days = totalMs / kWholeMillisecondsPerDay;
    msOfDay = totalMs % kWholeMillisecondsPerDay;
}

constexpr double kRotationDelay = 0.00004; // 3.456 s
constexpr double kPrepareLead = 0.0002;    // 17.28 s

} // namespace

TLocalDateTime DecodeDaySerial(double serial)
{
    std::int64_t days = 0;
    std::int64_t ms = 0;
    splitSerial(serial, days, ms);
    TLocalDateTime t;
    civilFromDays(days + kSerialZeroFromUnixDays, t.Year, t.Month, t.Day);
    t.Hour = static_cast<int>(ms / 3600000);
    t.Minute = static_cast<int>(ms / 60000 % 60);
    t.Second = static_cast<int>(ms / 1000 % 60);
    t.Millisecond = static_cast<int>(ms % 1000);
    // Serial 2 (1 January 1900) was a Monday.
    t.DayOfWeek = static_cast<int>(((days - 2) % 7 + 7) % 7) + 1;
    return t;
}

double EncodeDaySerial(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))
                              - kSerialZeroFromUnixDays;
    // Times beyond their range simply carry on, so hour 24 gives the next day's midnight.
    const std::int64_t ms = ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
    return static_cast<double>(days) + static_cast<double>(ms) / kMillisecondsPerDay;
}

double NextBoundary(double time, double intervalMinutes)
{
    const auto intervalMs = static_cast<std::int64_t>(std::llround(intervalMinutes * 60000.0));
    // The first test also catches NaN; the second catches a positive interval that rounds to 0 ms,
    // which would divide by zero below.
    if (!(intervalMinutes > 0) || intervalMs <= 0)
        throw std::invalid_argument("NextBoundary: the interval must be positive");
    std::int64_t days = 0;
    std::int64_t ms = 0;
    splitSerial(time, days, ms);
    // For 13:20 and 60 minutes, 48000000 / 3600000 = 13, so the result is 14:00. The multiple may
    // pass midnight: 22:00 with 420 minutes gives 04:00 the next day.
    const std::int64_t nextMs = (ms / intervalMs + 1) * intervalMs;
    return static_cast<double>(days) + static_cast<double>(nextMs) / kMillisecondsPerDay;
}

double NextRotationTime(double now)
{
    return NextBoundary(now, 60) + kRotationDelay;
}

double NextPrepareTime(double now)
{
    // At 13:20 this gives 14:59:42.72.
    return NextBoundary(now, 60) - kPrepareLead + 1.0 / 24.0;
}

} // namespace sorvane
