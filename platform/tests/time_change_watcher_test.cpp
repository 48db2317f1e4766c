#include "platform/system/TimeChangeWatcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <stdexcept>
#include <thread>

using sorvane::platform::ClockSetTimer;
using sorvane::platform::TimeChangeWatcher;

namespace {

constexpr int kNoticeWaitMs = 5000; // an upper bound for the kernel's notice, not a speed figure

// Sets the wall clock to the time it shows, which cancels every CANCEL_ON_SET timer without moving
// the clock. False when this process may not set the clock (no CAP_SYS_TIME).
bool setClockToItself(std::string* why) {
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

class TimeChangeWatcherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "time_change_watcher_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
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
};

TEST_F(TimeChangeWatcherTest, EverySettingReachesTheHandlerOnTheOwnersThread) {
    TimeChangeWatcher watcher([this](const std::string& line) { log_.push_back(line); });
    int notices = 0;
    std::thread::id noticeThread;
    watcher.setTimeChangeHandler([&] {
        ++notices;
        noticeThread = std::this_thread::get_id();
    });
    settle();
    EXPECT_EQ(notices, 0) << "no notice without a setting";

    SET_CLOCK_OR_SKIP();
    waitFor(notices, 1);
    ASSERT_EQ(notices, 1);
    EXPECT_EQ(noticeThread, std::this_thread::get_id());

    SET_CLOCK_OR_SKIP();
    waitFor(notices, 2);
    settle();
    EXPECT_EQ(notices, 2) << "one notice per setting, also after the first";
    EXPECT_TRUE(log_.empty());
}

TEST_F(TimeChangeWatcherTest, FailingOrMissingHandlerKeepsTheNoticesComing) {
    TimeChangeWatcher watcher([this](const std::string& line) { log_.push_back(line); });
    SET_CLOCK_OR_SKIP(); // no handler yet: consumed quietly
    settle();

    int calls = 0;
    watcher.setTimeChangeHandler([&] {
        ++calls;
        throw std::runtime_error("drive gone");
    });
    SET_CLOCK_OR_SKIP();
    waitFor(calls, 1);
    ASSERT_EQ(calls, 1);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("drive gone"), std::string::npos) << log_[0];

    SET_CLOCK_OR_SKIP();
    waitFor(calls, 2);
    EXPECT_EQ(calls, 2) << "a handler's failure does not end the notices";

    watcher.setTimeChangeHandler({});
    SET_CLOCK_OR_SKIP();
    settle();
    EXPECT_EQ(calls, 2);
}

} // namespace
