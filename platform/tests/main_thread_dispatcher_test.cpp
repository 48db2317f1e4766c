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
    static void PumpFor(IMainThreadLoop& loop, std::chrono::milliseconds time)
    {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            loop.processMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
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
    PumpFor(loop, std::chrono::milliseconds(20));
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
    PumpFor(loop, std::chrono::milliseconds(150));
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
