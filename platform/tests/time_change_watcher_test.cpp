#include "platform/system/TimeChangeWatcher.h"
#include "platform/system/fakes/FakeClockSetSignal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <stdexcept>
#include <thread>

using sorvane::platform::ClockSetTimer;
using sorvane::platform::FakeClockSetSignal;
using sorvane::platform::TimeChangeWatcher;

namespace {

constexpr int kNoticeWaitMs = 5000; // an upper bound for the kernel's notice, not a speed figure

// A test never sets the machine's clock unless asked to: with SORVANE_TEST_SET_CLOCK=1 the cases on
// the real clock set it to the time it shows (which cancels every CANCEL_ON_SET timer without moving
// the clock); without it they are skipped and the watcher is driven through its signal seam.
constexpr const char* kSetClockOptIn = "SORVANE_TEST_SET_CLOCK";

bool settingTheClockAllowed() {
    const char* value = std::getenv(kSetClockOptIn);
    return value && std::string(value) == "1";
}

// False when this process may not set the clock (no CAP_SYS_TIME) or was not asked to.
bool setClockToItself(std::string* why) {
    if (!settingTheClockAllowed()) {
        *why = std::string("sets the machine's clock; run with ") + kSetClockOptIn + "=1 to allow it";
        return false;
    }
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (::clock_settime(CLOCK_REALTIME, &now) == 0)
        return true;
    *why = std::strerror(errno);
    return false;
}

#define SET_CLOCK_OR_SKIP()                                                                                      \
    do {                                                                                                         \
        std::string why;                                                                                         \
        if (!setClockToItself(&why))                                                                             \
            GTEST_SKIP() << "the clock cannot be set here: " << why;                                             \
    } while (false)

bool readableWithin(int fd, int timeoutMs) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, timeoutMs) == 1 && (watched.revents & POLLIN) != 0;
}

TEST(ClockSetTimerTest, NothingPendingUntilTheClockIsSetThenOnceForEachSetting) {
    ClockSetTimer timer;
    EXPECT_FALSE(readableWithin(timer.fd(), 0));
    EXPECT_FALSE(timer.consume()) << "a fresh timer has nothing to report";

    SET_CLOCK_OR_SKIP();
    ASSERT_TRUE(readableWithin(timer.fd(), kNoticeWaitMs));
    EXPECT_TRUE(timer.consume());
    EXPECT_FALSE(readableWithin(timer.fd(), 0)) << "re-armed: quiet again";
    EXPECT_FALSE(timer.consume()) << "one setting, one notice";

    SET_CLOCK_OR_SKIP();
    ASSERT_TRUE(readableWithin(timer.fd(), kNoticeWaitMs)) << "the re-armed timer notices the next setting";
    EXPECT_TRUE(timer.consume());
}

// The watcher on the fake signal (always) and on the real clock (when allowed): each setting is
// fired through fire().
class TimeChangeWatcherTest : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "time_change_watcher_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    bool realClock() const { return GetParam(); }
    std::unique_ptr<TimeChangeWatcher> makeWatcher() {
        auto log = [this](const std::string& line) { log_.push_back(line); };
        if (realClock())
            return std::make_unique<TimeChangeWatcher>(log);
        auto signal = std::make_unique<FakeClockSetSignal>();
        signal_ = signal.get();
        return std::make_unique<TimeChangeWatcher>(log, std::move(signal));
    }
    // One setting of the clock; false (with the reason) when the real clock may not be set.
    bool fire(std::string* why) {
        if (realClock())
            return setClockToItself(why);
        signal_->fire();
        return true;
    }

    // Runs the event loop until `count` reaches `wanted` or the bound passes.
    static void waitFor(const int& count, int wanted) {
        QDeadlineTimer deadline(kNoticeWaitMs);
        while (count < wanted && !deadline.hasExpired())
            QTest::qWait(5);
    }
    // A little more of the event loop, for anything that should not come.
    static void settle() {
        for (int i = 0; i < 10; ++i)
            QTest::qWait(5);
    }

    std::vector<std::string> log_;
    FakeClockSetSignal* signal_ = nullptr;
};

#define FIRE_OR_SKIP()                                                                                           \
    do {                                                                                                         \
        std::string why;                                                                                         \
        if (!fire(&why))                                                                                         \
            GTEST_SKIP() << "the clock cannot be set here: " << why;                                             \
    } while (false)

TEST_P(TimeChangeWatcherTest, EverySettingReachesTheHandlerOnTheOwnersThread) {
    const auto watcher = makeWatcher();
    int notices = 0;
    std::thread::id noticeThread;
    watcher->setTimeChangeHandler([&] {
        ++notices;
        noticeThread = std::this_thread::get_id();
    });
    settle();
    EXPECT_EQ(notices, 0) << "no notice without a setting";

    FIRE_OR_SKIP();
    waitFor(notices, 1);
    ASSERT_EQ(notices, 1);
    EXPECT_EQ(noticeThread, std::this_thread::get_id());

    FIRE_OR_SKIP();
    waitFor(notices, 2);
    settle();
    EXPECT_EQ(notices, 2) << "one notice per setting, also after the first";
    EXPECT_TRUE(log_.empty());
}

TEST_P(TimeChangeWatcherTest, FailingOrMissingHandlerKeepsTheNoticesComing) {
    const auto watcher = makeWatcher();
    FIRE_OR_SKIP(); // no handler yet: consumed quietly
    settle();

    int calls = 0;
    watcher->setTimeChangeHandler([&] {
        ++calls;
        throw std::runtime_error("drive gone");
    });
    FIRE_OR_SKIP();
    waitFor(calls, 1);
    ASSERT_EQ(calls, 1);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("drive gone"), std::string::npos) << log_[0];

    FIRE_OR_SKIP();
    waitFor(calls, 2);
    EXPECT_EQ(calls, 2) << "a handler's failure does not end the notices";

    watcher->setTimeChangeHandler({});
    FIRE_OR_SKIP();
    settle();
    EXPECT_EQ(calls, 2);
}

TEST_P(TimeChangeWatcherTest, ASignalThatCannotGoOnIsLoggedAndEndsTheNotices) {
    if (realClock())
        GTEST_SKIP() << "a timer that cannot be re-armed is made through the seam only";
    const auto watcher = makeWatcher();
    int calls = 0;
    watcher->setTimeChangeHandler([&] { ++calls; });
    signal_->failNextConsume = true;
    FIRE_OR_SKIP();
    settle();
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("no longer noticed"), std::string::npos) << log_[0];
    FIRE_OR_SKIP();
    settle();
    EXPECT_EQ(calls, 0) << "a readable descriptor no longer spins the loop";
}

INSTANTIATE_TEST_SUITE_P(Signals, TimeChangeWatcherTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "RealClock" : "FakeSignal"); });

} // namespace
