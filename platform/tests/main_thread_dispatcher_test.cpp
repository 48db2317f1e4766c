// ctest-labels: threads
// The main thread's loop: calls posted from other threads run on the main thread in order, one-shot
// timers, and calls still queued when the loop goes are discarded.
#include <QCoreApplication>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/messages/MainThreadDispatcher.h"

using namespace sorvane::platform;

extern "C" const char* __tsan_default_suppressions()
{
    // Qt's event queue locks are invisible to ThreadSanitizer in the uninstrumented Qt library.
    return "race:libQt6Core.so\n";
}

namespace {

class MainThreadLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "main_thread_dispatcher_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
    // Runs the loop until `done` holds, at least once; false after a limit that only ends a hung
    // test (a loaded machine may run the loop late, never wrongly).
    template <class Done>
    static bool PumpUntil(IMainThreadLoop& loop, Done done, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            loop.processMessages();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < end);
        return done();
    }
    static void PumpFor(IMainThreadLoop& loop, std::chrono::milliseconds time)
    {
        PumpUntil(loop, [] { return false; }, time);
    }
};

TEST_F(MainThreadLoopTest, CallsPostedFromAWorkerRunOnTheMainThreadInOrder)
{
    QtMainThreadLoop loop;
    const auto main = std::this_thread::get_id();
    std::vector<int> ran;
    bool onMain = true;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            loop.post([&, i] {
                onMain = onMain && std::this_thread::get_id() == main;
                ran.push_back(i);
            });
    });
    worker.join();
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(PumpUntil(loop, [&] { return ran.size() >= 100; }));
    PumpFor(loop, std::chrono::milliseconds(20)); // nothing more comes
    ASSERT_EQ(ran.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(onMain);
}

TEST_F(MainThreadLoopTest, DelayedCallsRunOnceAfterTheirDelay)
{
    QtMainThreadLoop loop;
    int ran = 0;
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration after{};
    loop.postDelayed(std::chrono::milliseconds(30), [&] {
        ++ran;
        after = std::chrono::steady_clock::now() - started;
    });
    loop.processMessages();
    EXPECT_EQ(ran, 0);
    ASSERT_TRUE(PumpUntil(loop, [&] { return ran > 0; }));
    PumpFor(loop, std::chrono::milliseconds(100)); // and only once
    EXPECT_EQ(ran, 1);
    EXPECT_GE(after, std::chrono::milliseconds(29));
}

TEST_F(MainThreadLoopTest, CallsStillQueuedWhenTheLoopGoesAreDiscardedNotRun)
{
    int ran = 0;
    std::atomic<int> discarded{0};
    auto loop = std::make_unique<QtMainThreadLoop>();
    loop->post([&] { ++ran; }, [&] { ++discarded; });
    loop->post([&] { ++ran; });  // without a discard step
    loop.reset();
    EXPECT_EQ(discarded.load(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
}

} // namespace
