#include "recordings/DaySerial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace sorvane;

namespace {

// A serial as whole milliseconds: serials are compared at the resolution the program works in.
long long toMs(double serial)
{
    return std::llround(serial * kMillisecondsPerDay);
}

long long ms(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int milli = 0)
{
    return toMs(EncodeDaySerial(y, mo, d, h, mi, s, milli));
}

struct DecodeCase {
    double serial;
    TLocalDateTime expected;
};

TEST(DaySerial, DecodesDatesTimesAndWeekdays)
{
    const DecodeCase cases[] = {
        {0.0, {1899, 12, 30, 0, 0, 0, 0, 6}},                  // serial zero, a Saturday
        {2.0, {1900, 1, 1, 0, 0, 0, 0, 1}},                    // a Monday
        {0.5, {1899, 12, 30, 12, 0, 0, 0, 6}},                 // noon
        {30000.0, {1982, 2, 18, 0, 0, 0, 0, 4}},               // first recording serial
        {36585.75, {2000, 2, 29, 18, 0, 0, 0, 2}},             // leap day of a century year
        {38000.583373333333, {2004, 1, 14, 14, 0, 3, 456, 3}}, // Wednesday afternoon
        {99999.0, {2173, 10, 13, 0, 0, 0, 0, 3}},              // last five-digit serial
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeDaySerial(c.serial), c.expected) << c.serial;
}

TEST(DaySerial, RoundsToWholeMillisecondsAcrossMidnight)
{
    // 0.4 ms before midnight is midnight of the next day, never 23:59:59 and 1000 ms.
    const double justBefore = 38001.0 - 0.0004 / kMillisecondsPerDay;
    EXPECT_EQ(DecodeDaySerial(justBefore), (TLocalDateTime{2004, 1, 15, 0, 0, 0, 0, 4}));
    const double halfMsAfterNoon = 38000.5 + 0.6 / kMillisecondsPerDay;
    EXPECT_EQ(DecodeDaySerial(halfMsAfterNoon).Millisecond, 1);
}

TEST(DaySerial, EncodeAndDecodeAgreeOverCenturies)
{
    for (int day = 0; day < 110000; day += 97) {
        const double serial = day + (day % 86400) * 1000.0 / kMillisecondsPerDay;
        const TLocalDateTime t = DecodeDaySerial(serial);
        EXPECT_EQ(toMs(EncodeDaySerial(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Millisecond)),
                  toMs(serial))
            << day;
    }
}

TEST(NextBoundary, EveryFullHourGivesTheFollowingHour)
{
    struct Day {
        int y, m, d;
    };
    const Day days[] = {{1982, 2, 18}, {1999, 12, 31}, {2000, 2, 29}, {2004, 1, 14}, {2026, 3, 29},
                        {2038, 1, 19}, {2099, 12, 31}, {2173, 10, 13}};
    int plainDoubleFailures = 0;
    for (const auto& day : days) {
        for (int hour = 0; hour < 24; ++hour) {
            const double time = EncodeDaySerial(day.y, day.m, day.d, hour);
            const double next = NextBoundary(time, 60);
            EXPECT_EQ(toMs(next), toMs(time) + 3600000) << day.y << "-" << day.m << "-" << day.d << " " << hour;
            EXPECT_GT(next, time);
            // The same formula on plain doubles, to show the table reaches the hours where it fails.
            const double interval = 60.0 / 1440.0;
            const double frac = time - std::trunc(time);
            const double plain = std::trunc(time) + (std::trunc(frac / interval) + 1) * interval;
            if (toMs(plain) == toMs(time))
                ++plainDoubleFailures;
        }
    }
    EXPECT_GT(plainDoubleFailures, 0) << "the table no longer holds a time where plain doubles fail";
}

TEST(NextBoundary, GivesTheNextMultipleOfTheInterval)
{
    struct Case {
        long long timeMs;
        double interval;
        long long expectedMs;
    };
    const Case cases[] = {
        {toMs(38000.5), 60, ms(2004, 1, 14, 13)},                    // noon gives 13:00
        {toMs(38000.999), 60, ms(2004, 1, 15)},                       // late evening gives next midnight
        {ms(2004, 1, 14, 13, 59, 59, 999), 60, ms(2004, 1, 14, 14)},  // one ms before the hour
        {ms(2004, 1, 14, 14, 0, 0, 1), 60, ms(2004, 1, 14, 15)},      // one ms after the hour
        {ms(2004, 1, 14, 23), 60, ms(2004, 1, 15)},                   // on 23:00 gives midnight
        {ms(2004, 1, 14), 60, ms(2004, 1, 14, 1)},                    // on midnight gives 01:00
        {ms(2004, 1, 14, 10, 15), 15, ms(2004, 1, 14, 10, 30)},       // a quarter-hour interval
        {ms(2004, 1, 14, 10, 14, 59), 15, ms(2004, 1, 14, 10, 15)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toMs(NextBoundary(c.timeMs / kMillisecondsPerDay, c.interval)), c.expectedMs) << c.timeMs;
    EXPECT_NEAR(NextBoundary(38000.5, 60), 38000.541666666, 1e-8);
    EXPECT_DOUBLE_EQ(NextBoundary(38000.999, 60), 38001.0);
}

TEST(NextBoundary, RefusesAnIntervalThatIsNotPositive)
{
    EXPECT_THROW(NextBoundary(38000.5, 0), std::invalid_argument);
    EXPECT_THROW(NextBoundary(38000.5, -60), std::invalid_argument);
    EXPECT_THROW(NextBoundary(38000.5, std::nan("")), std::invalid_argument);
}

TEST(SchedulerMoments, RotationAndPreparationTimes)
{
    struct Case {
        const char* what;
        double (*moment)(double);
        long long nowMs;
        long long expectedMs;
    };
    const Case cases[] = {
        {"rotation at 13:59:59", NextRotationTime, ms(2004, 1, 14, 13, 59, 59), ms(2004, 1, 14, 14, 0, 3, 456)},
        {"rotation at 14:00:03.5", NextRotationTime, ms(2004, 1, 14, 14, 0, 3, 500), ms(2004, 1, 14, 15, 0, 3, 456)},
        {"rotation on the hour", NextRotationTime, ms(2004, 1, 14, 14), ms(2004, 1, 14, 15, 0, 3, 456)},
        {"rotation before midnight", NextRotationTime, ms(2004, 1, 14, 23, 30), ms(2004, 1, 15, 0, 0, 3, 456)},
        {"preparation at 13:59:42.8", NextPrepareTime, ms(2004, 1, 14, 13, 59, 42, 800),
         ms(2004, 1, 14, 14, 59, 42, 720)},
        {"preparation at 13:10", NextPrepareTime, ms(2004, 1, 14, 13, 10), ms(2004, 1, 14, 14, 59, 42, 720)},
        {"preparation at 10:15", NextPrepareTime, ms(2004, 1, 14, 10, 15), ms(2004, 1, 14, 11, 59, 42, 720)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toMs(c.moment(c.nowMs / kMillisecondsPerDay)), c.expectedMs) << c.what;
}

} // namespace
