/*
 * Checks how the hardware clock's time is to be understood and whether it can be read. The first
 * test feeds adjtime text to the parser, then to a clock object through a temporary file; the
 * second opens the machine's own clock, and skips where it has none.
 */
#include "platform/system/HardwareClock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

TEST(HardwareClockTest, AdjtimeSaysWhetherTheClockKeepsLocalTime) {
    struct Case {
        const char* text;
        bool local;
    };
    // LOCAL counts only as the third line: alone on the first it gives false, while carriage
    // returns before the newlines do no harm.
    for (const Case& c : {Case{"", false}, Case{"0.0 0 0.0\n0\nUTC\n", false}, Case{"0.0 0 0.0\n0\nLOCAL\n", true},
                          Case{"0.0 0 0.0\r\n0\r\nLOCAL\r\n", true}, Case{"LOCAL\n", false},
                          Case{"0.0 0 0.0\n0\nlocal time\n", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sorvane::platform::adjtimeSaysLocalTime(c.text), c.local);
    }
    // Read from the file; absent is UTC.
    const auto path = std::filesystem::temp_directory_path() / ("adjtime-" + std::to_string(::getpid()));
    // The unnamed stream closes at the end of this statement, so the text is on file before the
    // next line reads it.
    std::ofstream(path) << "0.0 0 0.0\n0\nLOCAL\n";
    EXPECT_TRUE(sorvane::platform::LinuxHardwareClock("/dev/rtc0", path.string()).keepsLocalTime());
    std::filesystem::remove(path);
    EXPECT_FALSE(sorvane::platform::LinuxHardwareClock("/dev/rtc0", path.string()).keepsLocalTime());
}

TEST(HardwareClockTest, TheRealHardwareClockReadsAPlausibleTime) {
    // Reading only: the host's clock is never set by a test.
    sorvane::platform::LinuxHardwareClock rtc;
    std::string why;
    if (!rtc.open(&why))
        GTEST_SKIP() << "this machine has no readable hardware clock: " << why;
    const auto reading = rtc.read();
    // Must stop the test here, as the lines below dereference the optional.
    ASSERT_TRUE(reading.has_value()) << "RTC_RD_TIME failed";
    EXPECT_GE(reading->year, 1970);
    EXPECT_TRUE(reading->month >= 1 && reading->month <= 12);
    EXPECT_TRUE(reading->day >= 1 && reading->day <= 31);
    EXPECT_TRUE(reading->hour >= 0 && reading->hour <= 23);
    EXPECT_TRUE(reading->minute >= 0 && reading->minute <= 59);
    // 60 leaves room for a leap second.
    EXPECT_TRUE(reading->second >= 0 && reading->second <= 60);
    sorvane::platform::LinuxHardwareClock missing("/nonexistent/rtc");
    EXPECT_FALSE(missing.open(&why));
    EXPECT_FALSE(missing.read().has_value());
}

} // namespace
