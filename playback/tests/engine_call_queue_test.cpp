// ctest-labels: threads
// The host end of the engine's post function: reports from engine threads run on the main thread in
// posting order, also when a handler processes messages itself, and calls left at shut-down are
// discarded, never run.
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "playback/EngineCallQueue.h"
#include "support/PlayerTestKit.h"

using namespace sorvane;
using namespace sorvane::playtest;

extern "C" const char* __tsan_default_suppressions()
{
    // Qt's event queue locks are invisible to ThreadSanitizer in the uninstrumented Qt library.
    return "race:libQt6Core.so\n";
}

namespace {

// A posted call that notes what happened to it.
struct Call final : rma::IRMAPostedCall {
    Call(std::function<void()> f, std::atomic<int>& discarded) : fn(std::move(f)), discards(discarded) {}
    void Invoke() override
    {
        fn();
        delete this;
    }
    void Discard() override
    {
        ++discards;
        delete this;
    }
    std::function<void()> fn;
    std::atomic<int>& discards;
};

class EngineCallQueueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication(); }
    void Post(TEngineCallQueue& q, std::function<void()> f) { TEngineCallQueue::Post(&q, new Call(std::move(f), discarded)); }
    void Pump(int times = 20)
    {
        for (int i = 0; i < times; ++i) {
            loop.processMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    platform::QtMainThreadLoop loop;
    std::atomic<int> discarded{0};
};

TEST_F(EngineCallQueueTest, CallsFromEngineThreadsRunOnTheMainThreadInEachThreadsOrder)
{
    TEngineCallQueue queue(loop);
    const auto main = std::this_thread::get_id();
    std::vector<std::pair<int, int>> ran;  // main thread only
    bool allOnMain = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                Post(queue, [&, t, i] {
                    allOnMain = allOnMain && std::this_thread::get_id() == main;
                    ran.emplace_back(t, i);
                });
        });
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(ran.empty()) << "nothing runs inside a post";
    Pump();
    ASSERT_EQ(ran.size(), 800u);
    EXPECT_TRUE(allOnMain);
    int next[4] = {0, 0, 0, 0};
    for (const auto& [t, i] : ran)
        EXPECT_EQ(i, next[t]++) << "thread " << t;
    EXPECT_EQ(queue.Queued(), 0u);
}

TEST_F(EngineCallQueueTest, AHandlerThatProcessesMessagesKeepsThePostingOrder)
{
    TEngineCallQueue queue(loop);
    std::vector<std::string> ran;
    Post(queue, [&] {
        ran.push_back("A");
        Post(queue, [&] { ran.push_back("D"); });
        Pump(5);  // as the settle wait does inside a report
        ran.push_back("A done");
    });
    Post(queue, [&] { ran.push_back("B"); });
    Post(queue, [&] { ran.push_back("C"); });
    Pump();
    EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "C", "D", "A done"}));
}

TEST_F(EngineCallQueueTest, CallsLeftAtShutDownAreDiscarded)
{
    int ran = 0;
    {
        TEngineCallQueue queue(loop);
        Post(queue, [&] { ++ran; });
        Post(queue, [&] { ++ran; });
        queue.DiscardAll();
        EXPECT_EQ(discarded.load(), 2);
        Post(queue, [&] { ++ran; });
    }  // destroyed with one call waiting
    EXPECT_EQ(discarded.load(), 3);
    Pump();  // the wake-ups of a queue that is gone do nothing
    EXPECT_EQ(ran, 0);
}

} // namespace
