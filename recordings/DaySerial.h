#pragma once
#include <cstdint>

namespace sorvane {

// Day serial: days since 30 December 1899 00:00 local time, the time of day as the fraction
// (0.5 is noon). Every time in the logging application is a day serial of the local wall clock.
inline constexpr double kMillisecondsPerDay = 86400000.0;
inline constexpr std::int64_t kWholeMillisecondsPerDay = 86400000;
// Serial 30000 is 18 February 1982; a file name starting with a larger serial is a recording.
inline constexpr double kFirstRecordingSerial = 30000.0;

// A local date and time split into its parts.
struct TLocalDateTime {
    int Year = 1899;
    int Month = 12;        // 1 .. 12
    int Day = 30;          // 1 .. 31
    int Hour = 0;          // 0 .. 23
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
    int DayOfWeek = 6;     // 1 = Monday .. 7 = Sunday

    friend bool operator==(const TLocalDateTime&, const TLocalDateTime&) = default;
};

// Splits a serial into its parts. The serial is first rounded to whole milliseconds, so a time a
// fraction of a millisecond before midnight belongs to the next day (00:00:00.000), never to
// 23:59:59.1000. Serials before 30 December 1899 are not supported.
TLocalDateTime DecodeDaySerial(double serial);

// The serial of a local date and time (no range checks beyond what the calendar arithmetic needs).
double EncodeDaySerial(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                       int millisecond = 0);

// The first multiple of the interval, counted from midnight of time's day, that lies strictly after
// time. Worked on whole milliseconds since midnight, so a time exactly on a boundary always gives
// the following one (plain doubles give the same boundary back for some full hours).
// intervalMinutes must be positive (std::invalid_argument otherwise).
double NextBoundary(double time, double intervalMinutes);

// 3.456 s after the next full hour: when the scheduler starts the next hourly file.
double NextRotationTime(double now);
// 17.28 s before the full hour that follows the next one: when the drives are next prepared.
double NextPrepareTime(double now);

} // namespace sorvane
