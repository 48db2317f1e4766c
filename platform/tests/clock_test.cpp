#include "platform/system/Clock.h"
#include "platform/system/SystemLocaleTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace sorvane::platform;

namespace {

// Sets TZ for the test's lifetime and restores it afterwards.
class TimeZoneGuard {
public:
    explicit TimeZoneGuard(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            hadOld_ = true;
            old_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneGuard()
    {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

// The serial of "now" computed independently from the Unix time and a fixed offset.
double expectedSerial(double offsetHours)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const double unixSeconds = static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
    return 25569.0 + (unixSeconds + offsetHours * 3600.0) / 86400.0;
}

constexpr double kOneSecond = 1.0 / 86400.0;

} // namespace

TEST(SystemClock, DaySerialFollowsTheLocalTimeZone)
{
    struct Case {
        const char* zone;
        double offsetHours;
    };
    // POSIX TZ strings: the sign is west of Greenwich, so "XXX-5:30" is five and a half hours east.
    for (const Case c : {Case{"UTC0", 0.0}, Case{"EST5", -5.0}, Case{"IST-5:30", 5.5}, Case{"NZST-12", 12.0}}) {
        TimeZoneGuard zone(c.zone);
        const double before = expectedSerial(c.offsetHours);
        const double serial = SystemClock().now();
        const double after = expectedSerial(c.offsetHours);
        EXPECT_GE(serial, before - 0.002 * kOneSecond) << c.zone;
        EXPECT_LE(serial, after + 0.002 * kOneSecond) << c.zone;
    }
}

TEST(SystemClock, FollowsAZoneChangedWhileItRuns)
{
    // The zone is changed under a running program (a new TZ here; /etc/localtime replaced on a
    // station): the next reading is in the new zone, with nobody calling tzset() in between.
    TimeZoneGuard zone("UTC0");
    SystemClock clock;
    EXPECT_NEAR(clock.now(), expectedSerial(0.0), 0.5 * kOneSecond);
    struct Case {
        const char* zone;
        double offsetHours;
    };
    for (const Case c : {Case{"EST5", -5.0}, Case{"IST-5:30", 5.5}, Case{"UTC0", 0.0}}) {
        setenv("TZ", c.zone, 1);
        EXPECT_NEAR(clock.now(), expectedSerial(c.offsetHours), 0.5 * kOneSecond) << c.zone;
    }
}

TEST(SystemClock, CarriesMilliseconds)
{
    // Successive readings within a second differ: the fraction is finer than whole seconds.
    TimeZoneGuard zone("UTC0");
    SystemClock clock;
    const double first = clock.now();
    double later = first;
    for (int i = 0; i < 2000000 && later == first; ++i)
        later = clock.now();
    EXPECT_GT(later, first);
    EXPECT_LT(later - first, 0.5 * kOneSecond);
    // A recent date: well above day 30000 (February 1982) and far below the year 2200.
    EXPECT_GT(first, 45000.0);
    EXPECT_LT(first, 110000.0);
}

TEST(SystemLocaleTexts, NamesAndTimeFormatComeFromTheLocale)
{
    struct Case {
        QLocale locale;
        const char* monday;
        const char* december;
        const char* timeFormat;
        const char* separator;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Mon", "Dec", "h:mm AP", ":"},
        {QLocale(QLocale::German, QLocale::Germany), "Mo.", "Dez.", "HH:mm", ":"},
        {QLocale(QLocale::Finnish, QLocale::Finland), "ma", nullptr, "H.mm", "."},
    };
    for (const auto& c : cases) {
        SystemLocaleTexts texts(c.locale);
        const std::string name = c.locale.name().toStdString();
        EXPECT_EQ(texts.shortDayName(1), c.monday) << name;
        if (c.december) {
            EXPECT_EQ(texts.shortMonthName(12), c.december) << name;
        }
        EXPECT_EQ(texts.shortTimeFormat(), c.timeFormat) << name;
        EXPECT_EQ(texts.timeSeparator(), c.separator) << name;
    }
}

TEST(SystemLocaleTexts, SundayIsSevenAndOutOfRangeIsEmpty)
{
    SystemLocaleTexts texts(QLocale(QLocale::English, QLocale::UnitedKingdom));
    EXPECT_EQ(texts.shortDayName(7), "Sun");
    EXPECT_EQ(texts.shortMonthName(1), "Jan");
    EXPECT_EQ(texts.shortDayName(0), "");
    EXPECT_EQ(texts.shortDayName(8), "");
    EXPECT_EQ(texts.shortMonthName(13), "");
}
