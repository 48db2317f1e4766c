// ctest-labels: threads
#include "logger/KVRClockSync.h"
#include "logger/tests/support/RecordingFakes.h"
#include "platform/system/fakes/FakeHardwareClock.h"
#include "platform/system/fakes/FakeSystemTimeSetter.h"
#include "platform/tests/support/RefusedThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>

using sorvane::TClockSyncResult;
using sorvane::TKVRClockSync;
using sorvane::platform::ClockSetResult;
using sorvane::platform::FakeHardwareClock;
using sorvane::platform::FakeSystemTimeSetter;
using Outcome = TClockSyncResult::Outcome;

namespace {

std::int64_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return static_cast<std::int64_t>(::timegm(&parts));
}

// A sync with a fake hardware clock and a fake system clock; its pauses move both clocks on at once
// instead of waiting.
struct SyncHarness {
    FakeHardwareClock rtc;
    FakeSystemTimeSetter clock;
    sorvane::testing::RecordingBeeps beeps;
    std::mutex mutex;
    std::vector<int> pauses;
    std::vector<TClockSyncResult> results;
    std::int64_t systemMs = 0;
    TKVRClockSync sync{{rtc, clock, &beeps,
                        [this](const TClockSyncResult& r) {
                            std::lock_guard lock(mutex);
                            results.push_back(r);
                        },
                        [this](int ms) {
                            std::lock_guard lock(mutex);
                            pauses.push_back(ms);
                            rtc.advance(ms);
                            systemMs += ms;
                            clock.setNow(systemMs / 1000);
                        }}};

    // Both clocks: the hardware clock's reading and the system clock, in milliseconds since 1970.
    void start(std::int64_t rtcMs, std::int64_t systemClockMs) {
        rtc.timeMs = rtcMs;
        systemMs = systemClockMs;
        clock.setNow(systemClockMs / 1000);
        ASSERT_TRUE(sync.InitializeSync());
    }
    std::vector<std::string> notices() {
        std::vector<std::string> texts;
        for (const auto& r : results)
            texts.push_back(r.notice);
        return texts;
    }
};

TEST(ClockSyncTest, TheClockIsSetToTheSecondTheHardwareClockBegins) {
    // The hardware clock at 09:15:37.5 and the system clock 7 s behind: once the hardware clock's
    // seconds turn to 38 (20 polls of 25 ms), the clock is set to 09:15:38.000 of that date.
    for (const bool beep : {true, false}) {
        SCOPED_TRACE(beep ? "with the tone" : "silent");
        SyncHarness h;
        h.start(utc(2026, 12, 30, 9, 15, 37) * 1000 + 500, utc(2026, 12, 30, 9, 15, 30) * 1000);
        h.sync.setBeepOnTimeSet(beep);
        const TClockSyncResult result = h.sync.SyncThreadProc();
        EXPECT_EQ(result.outcome, Outcome::Set);
        EXPECT_EQ(result.setToUtcSeconds, utc(2026, 12, 30, 9, 15, 38));
        EXPECT_TRUE(result.notice.empty());
        EXPECT_EQ(h.clock.setTimes(), std::vector<std::int64_t>{utc(2026, 12, 30, 9, 15, 38)});
        EXPECT_EQ(h.pauses, std::vector<int>(20, 25));
        const std::vector<sorvane::testing::Beep> tone{{256, 30}};
        EXPECT_EQ(h.beeps.beeps, beep ? tone : std::vector<sorvane::testing::Beep>{});
        ASSERT_EQ(h.results.size(), 1u);
    }
}

TEST(ClockSyncTest, TheDateComesFromTheHardwareClockAcrossMidnight) {
    struct Case {
        const char* name;
        std::int64_t rtcMs;
        std::int64_t systemMs;
        std::int64_t expected;
    };
    const std::vector<Case> cases{
        // Keeping the system clock's date would set 30 Dec 00:00:01, a day back.
        {"hardware clock past midnight", utc(2026, 12, 31, 0, 0, 0) * 1000 + 300,
         utc(2026, 12, 30, 23, 59, 59) * 1000 + 900, utc(2026, 12, 31, 0, 0, 1)},
        // Keeping the date would set 31 Dec 23:59:59, a day ahead.
        {"system clock past midnight", utc(2026, 12, 30, 23, 59, 58) * 1000 + 300,
         utc(2026, 12, 31, 0, 0, 0) * 1000 + 500, utc(2026, 12, 30, 23, 59, 59)},
        {"new year", utc(2026, 12, 31, 23, 59, 59) * 1000, utc(2026, 12, 31, 23, 59, 58) * 1000,
         utc(2027, 1, 1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncHarness h;
        h.start(c.rtcMs, c.systemMs);
        EXPECT_EQ(h.sync.SyncThreadProc().outcome, Outcome::Set);
        EXPECT_EQ(h.clock.setTimes(), std::vector<std::int64_t>{c.expected});
    }
}

TEST(ClockSyncTest, AHardwareClockKeepingLocalTimeIsReadInTheMachinesZone) {
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "<+02>-2", 1); // two hours east of UTC, no daylight saving
    ::tzset();
    SyncHarness h;
    h.rtc.keepsLocal = true;
    h.start(utc(2026, 6, 1, 12, 0, 0) * 1000 + 500, utc(2026, 6, 1, 10, 0, 0) * 1000);
    EXPECT_EQ(h.sync.SyncThreadProc().outcome, Outcome::Set);
    EXPECT_EQ(h.clock.setTimes(), std::vector<std::int64_t>{utc(2026, 6, 1, 10, 0, 1)});
    if (previous)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(ClockSyncTest, AHardwareClockKeepingLocalTimeIsReadInTheRepeatedHourAsTheSystemClocksPass) {
    // London's 01:59:42 on 25 October 2026 comes twice, in summer time (00:59:42 UTC) and then in
    // winter time (01:59:42 UTC); the hourly sync runs at both. A hardware clock keeping local time
    // that reads it is read as the pass the system clock is in, never an hour away from it. The C
    // library settles such a time by the offset of its previous conversion, so each pass is tried
    // after conversions in either season.
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "Europe/London", 1);
    ::tzset();
    struct Case {
        const char* name;
        std::int64_t systemUtc; // the system clock a second before the hardware clock's reading
        std::int64_t expected;
    };
    const Case cases[] = {
        {"summer time's pass", utc(2026, 10, 25, 0, 59, 41), utc(2026, 10, 25, 0, 59, 43)},
        {"winter time's pass", utc(2026, 10, 25, 1, 59, 41), utc(2026, 10, 25, 1, 59, 43)},
    };
    for (const Case& c : cases) {
        for (const int priorMonth : {7, 1}) {
            SCOPED_TRACE(std::string(c.name) + (priorMonth == 7 ? ", after a summer conversion" : ", after a winter one"));
            std::tm prior{};
            prior.tm_year = 2026 - 1900;
            prior.tm_mon = priorMonth - 1;
            prior.tm_mday = 15;
            prior.tm_hour = 12;
            prior.tm_isdst = -1;
            std::mktime(&prior);
            SyncHarness h;
            h.rtc.keepsLocal = true;
            h.start(utc(2026, 10, 25, 1, 59, 42) * 1000 + 500, c.systemUtc * 1000);
            EXPECT_EQ(h.sync.SyncThreadProc().outcome, Outcome::Set);
            EXPECT_EQ(h.clock.setTimes(), std::vector<std::int64_t>{c.expected});
        }
    }
    if (previous)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(ClockSyncTest, ReadingsAreRetriedAndAClockThatFailsOrStandsStillSetsNothing) {
    struct Case {
        const char* name;
        int failNext;
        bool alwaysFails;
        bool stopped;
        Outcome outcome;
        std::vector<int> pauses;
        int reads;
    };
    std::vector<int> stoodStill(101, 25);
    const std::vector<Case> cases{
        // One failed reading at the start: the next try (after 10 ms) reads; 10 polls later the second turns.
        {"one failed reading", 1, false, false, Outcome::Set,
         [] {
             std::vector<int> p{10};
             p.insert(p.end(), 40, 25);
             return p;
         }(),
         42},
        {"every reading fails", 0, true, false, Outcome::ReadFailed, std::vector<int>(6, 10), 7},
        {"stopped clock", 0, false, true, Outcome::SecondsUnchanged, stoodStill, 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncHarness h;
        h.rtc.failNext = c.failNext;
        h.rtc.alwaysFails = c.alwaysFails;
        h.rtc.stopped = c.stopped;
        h.sync.setBeepOnTimeSet(true);
        h.start(utc(2026, 3, 1, 8, 0, 0) * 1000, utc(2026, 3, 1, 8, 0, 0) * 1000);
        const TClockSyncResult result = h.sync.SyncThreadProc();
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(h.pauses, c.pauses);
        EXPECT_EQ(h.rtc.readCount(), c.reads);
        if (c.outcome != Outcome::Set) {
            EXPECT_TRUE(h.clock.setTimes().empty());
            EXPECT_TRUE(h.beeps.beeps.empty());
            EXPECT_FALSE(result.notice.empty());
        }
    }
}

TEST(ClockSyncTest, ARefusalIsReportedOnceAndAgainOnlyAfterASuccess) {
    SyncHarness h;
    h.start(utc(2026, 3, 1, 8, 0, 0) * 1000, utc(2026, 3, 1, 8, 0, 0) * 1000);
    h.clock.answerWith(ClockSetResult::NotPermitted);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(h.sync.SyncThreadProc().outcome, Outcome::NotPermitted);
    h.clock.answerWith(ClockSetResult::Set);
    EXPECT_EQ(h.sync.SyncThreadProc().outcome, Outcome::Set);
    h.clock.answerWith(ClockSetResult::NotPermitted);
    EXPECT_EQ(h.sync.SyncThreadProc().outcome, Outcome::NotPermitted);

    const auto notices = h.notices();
    ASSERT_EQ(notices.size(), 5u);
    EXPECT_NE(notices[0].find("CAP_SYS_TIME"), std::string::npos) << notices[0];
    EXPECT_EQ(notices[1], "");
    EXPECT_EQ(notices[2], "");
    EXPECT_EQ(notices[3], "");
    EXPECT_EQ(notices[4], notices[0]);
    EXPECT_EQ(h.clock.attemptCount(), 5);
    EXPECT_EQ(h.clock.setTimes().size(), 1u);
}

TEST(ClockSyncTest, AClockKeptByNtpIsLeftAloneAndThatIsSaidOnce) {
    SyncHarness h;
    h.start(utc(2026, 3, 1, 8, 0, 0) * 1000, utc(2026, 3, 1, 8, 0, 5) * 1000);
    h.clock.setNtp(true);
    EXPECT_EQ(h.sync.SyncThreadProc().outcome, Outcome::LeftToNtp);
    EXPECT_EQ(h.sync.SyncThreadProc().outcome, Outcome::LeftToNtp);
    EXPECT_EQ(h.rtc.readCount(), 0) << "the hardware clock is not even read";
    EXPECT_EQ(h.clock.attemptCount(), 0);
    h.clock.setNtp(false);
    EXPECT_EQ(h.sync.SyncThreadProc().outcome, Outcome::Set);
    h.clock.setNtp(true);
    EXPECT_EQ(h.sync.SyncThreadProc().outcome, Outcome::LeftToNtp);

    const auto notices = h.notices();
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_NE(notices[0].find("NTP"), std::string::npos) << notices[0];
    EXPECT_EQ(notices[1], "");
    EXPECT_EQ(notices[3], notices[0]) << "said again once NTP takes the clock back";
}

TEST(ClockSyncTest, WithoutAHardwareClockTheSyncSaysItCannotRun) {
    SyncHarness h;
    h.rtc.present = false;
    std::string why;
    EXPECT_FALSE(h.sync.InitializeSync(&why));
    EXPECT_NE(why.find("no hardware clock"), std::string::npos) << why;
    EXPECT_FALSE(h.sync.Initialised());
    EXPECT_EQ(h.sync.SyncThreadProc().outcome, Outcome::CannotRun);
    EXPECT_EQ(h.sync.SyncThreadProc().outcome, Outcome::CannotRun);
    const auto notices = h.notices();
    EXPECT_NE(notices.at(0).find("cannot sync the clock"), std::string::npos) << notices[0];
    EXPECT_EQ(notices.at(1), "");
    EXPECT_EQ(h.rtc.readCount(), 0);
}

TEST(ClockSyncTest, AHardwareClockMoreThanADayAwayIsNotFollowed) {
    // A hardware clock whose battery died starts again in 2000: the recordings' dates must not follow.
    SyncHarness h;
    h.start(utc(2000, 1, 1, 0, 0, 0) * 1000, utc(2026, 3, 1, 8, 0, 0) * 1000);
    const TClockSyncResult result = h.sync.SyncThreadProc();
    EXPECT_EQ(result.outcome, Outcome::TooFarApart);
    EXPECT_NE(result.notice.find("2000-01-01 00:00:01"), std::string::npos) << result.notice;
    EXPECT_TRUE(h.clock.setTimes().empty());
}

TEST(ClockSyncTest, SyncsRunOnThreadsOfTheirOwnAndTheOwnerJoinsThem) {
    {
        SyncHarness h;
        h.start(utc(2026, 3, 1, 8, 0, 0) * 1000, utc(2026, 3, 1, 8, 0, 0) * 1000);
        h.sync.setEnabled(false);
        EXPECT_FALSE(h.sync.StartSync()) << "the box is off";
        h.sync.setEnabled(true);
        EXPECT_TRUE(h.sync.StartSync());
        EXPECT_TRUE(h.sync.StartSync()); // both tasks choose their drives at once
        h.sync.WaitForSyncs();
        std::lock_guard lock(h.mutex);
        ASSERT_EQ(h.results.size(), 2u);
        EXPECT_EQ(h.clock.setTimes().size(), 2u);
    }
    // Really waiting on a stopped clock: the owner's end cuts the waits short and nothing is reported.
    FakeHardwareClock rtc;
    rtc.stopped = true;
    FakeSystemTimeSetter clock;
    std::mutex mutex;
    std::vector<TClockSyncResult> results;
    {
        TKVRClockSync sync({rtc, clock, nullptr, [&](const TClockSyncResult& r) {
                                std::lock_guard lock(mutex);
                                results.push_back(r);
                            },
                            {}});
        ASSERT_TRUE(sync.InitializeSync());
        EXPECT_TRUE(sync.StartSync());
        EXPECT_TRUE(sync.StartSync());
    }
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(clock.setTimes().empty());
}

// A sync is started at every hourly drive choice, from the recording's own path: when no thread can
// be had for it, nothing is thrown at that path, nothing is set, and the operator is told once.
TEST(ClockSyncTest, ASyncWithoutAThreadIsReportedOnceAndThrowsNothing) {
    SyncHarness h;
    h.start(utc(2026, 3, 1, 8, 0, 0) * 1000, utc(2026, 3, 1, 8, 0, 0) * 1000);
    {
        sorvane::testing::TRefusedThreads noThreads;
        for (int hour = 0; hour < 2; ++hour) {
            bool started = true;
            EXPECT_NO_THROW(started = h.sync.StartSync());
            EXPECT_FALSE(started);
        }
    }
    {
        std::lock_guard lock(h.mutex);
        ASSERT_EQ(h.results.size(), 2u);
        EXPECT_EQ(h.results[0].outcome, Outcome::NotStarted);
        EXPECT_EQ(h.results[0].notice, "The clock sync could not start (Resource temporarily unavailable); the "
                                       "system clock was not set from the hardware clock.");
        EXPECT_EQ(h.results[1].outcome, Outcome::NotStarted);
        EXPECT_EQ(h.results[1].notice, "") << "said once";
    }
    EXPECT_TRUE(h.clock.setTimes().empty());
    // With threads again the next hour's sync runs.
    EXPECT_TRUE(h.sync.StartSync());
    h.sync.WaitForSyncs();
    EXPECT_EQ(h.clock.setTimes().size(), 1u);
}

} // namespace
