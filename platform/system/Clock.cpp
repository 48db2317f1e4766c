#include "platform/system/Clock.h"

#include <cstdint>
#include <ctime>

namespace sorvane::platform {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// 1899-12-30, day 0 of the serial, counted from 1970-01-01.
constexpr std::int64_t kSerialEpochDays = -25569;

} // namespace

double SystemClock::now() const
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t seconds = ts.tv_sec;
    // localtime_r reads the zone once per process: tzset() first makes each reading follow a zone
    // changed while the program runs (a new TZ, or /etc/localtime replaced, which glibc notices by
    // the file's identity and time).
    ::tzset();
    std::tm local{};
    localtime_r(&seconds, &local);
    const std::int64_t days = daysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                            static_cast<unsigned>(local.tm_mday))
                              - kSerialEpochDays;
    const std::int64_t msOfDay = ((local.tm_hour * 60LL + local.tm_min) * 60LL + local.tm_sec) * 1000LL
                                 + ts.tv_nsec / 1000000;
    return static_cast<double>(days) + static_cast<double>(msOfDay) / 86400000.0;
}

} // namespace sorvane::platform
