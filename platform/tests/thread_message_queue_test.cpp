// ctest-labels: threads
#include "platform/messages/ThreadMessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace sorvane::platform;
using namespace std::chrono_literals;

// Four producers send 20000 messages through 64 slots. wParam carries the producer's index and
// lParam its running count, so order can be checked per producer without assuming any order
// between producers.
TEST(ThreadMessageQueue, DeliversAcrossThreadsInPostOrder)
{
    ThreadMessageQueue<> queue(64); // small, so producers keep meeting a full queue
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 5000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, p] {
            // The counter advances only when a post is accepted, so a refused message is retried
            // with the same number and leaves no gap.
            for (int i = 0; i < kPerProducer;) {
                if (queue.post(ThreadMessage{0x3016, p, i}))
                    ++i;
                else
                    std::this_thread::yield(); // full: try again
            }
        });
    }
    std::vector<std::intptr_t> next(kProducers, 0);
    // take() waits without a limit, so a lost message would show as a hang in this loop.
    for (int received = 0; received < kProducers * kPerProducer; ++received) {
        const auto m = queue.take();
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->message, 0x3016u);
        // The range is checked first because wParam indexes next below.
        ASSERT_GE(m->wParam, 0);
        ASSERT_LT(m->wParam, kProducers);
        // Each producer's messages arrive in the order it posted them, none lost or doubled.
        ASSERT_EQ(m->lParam, next[static_cast<std::size_t>(m->wParam)]++);
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(queue.size(), 0u);
}

TEST(ThreadMessageQueue, FullQueueRefusesAndKeepsTheCallersMessage)
{
    ThreadMessageQueue<std::unique_ptr<int>> queue(2);
    EXPECT_TRUE(queue.post(std::make_unique<int>(1)));
    EXPECT_TRUE(queue.post(std::make_unique<int>(2)));
    auto third = std::make_unique<int>(3);
    // std::move only offers the pointer; a refused post must not have moved from it, or a caller
    // that retries would send an empty one.
    EXPECT_FALSE(queue.post(std::move(third)));
    ASSERT_NE(third, nullptr); // the buffer is still the caller's
    EXPECT_EQ(*third, 3);
    // Taking one message frees one of the two slots, so the same pointer is accepted on the next
    // post and is then empty on the caller's side.
    EXPECT_EQ(**queue.take(), 1);
    EXPECT_TRUE(queue.post(std::move(third)));
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(**queue.take(), 2);
    EXPECT_EQ(**queue.take(), 3);
}

TEST(ThreadMessageQueue, QuitWakesABlockedTaker)
{
    ThreadMessageQueue<> queue;
    std::atomic<bool> woke{false};
    // Not atomic: the taker writes it and this thread reads it only after join(), which orders the
    // two.
    std::optional<ThreadMessage> got;
    std::thread taker([&] {
        got = queue.take(); // blocks: nothing posted
        woke = true;
    });
    // Gives the taker time to reach its wait, so that quit() has a blocked thread to wake.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke.load());
    queue.quit();
    taker.join();
    EXPECT_TRUE(woke.load());
    EXPECT_FALSE(got.has_value());
    EXPECT_TRUE(queue.quitRequested());
}

// Three waiters show that quit() wakes them all; if it woke just one, the joins would be stuck for
// the hour.
TEST(ThreadMessageQueue, QuitWakesEveryTimedTakerToo)
{
    ThreadMessageQueue<> queue;
    std::vector<std::thread> takers;
    std::atomic<int> ended{0};
    for (int i = 0; i < 3; ++i) {
        takers.emplace_back([&] {
            // A timeout far beyond the test: only quit can end these waits.
            EXPECT_FALSE(queue.take(std::chrono::hours(1)).has_value());
            ++ended;
        });
    }
    std::this_thread::sleep_for(20ms);
    queue.quit();
    for (auto& t : takers)
        t.join();
    EXPECT_EQ(ended.load(), 3);
}

// quit() closes the queue to new messages but keeps those already accepted: 1 and 2 still come out
// in order, by either form of take(), and 3 is refused.
TEST(ThreadMessageQueue, MessagesPostedBeforeQuitAreStillTaken)
{
    ThreadMessageQueue<> queue;
    ASSERT_TRUE(queue.post({1, 0, 0}));
    ASSERT_TRUE(queue.post({2, 0, 0}));
    queue.quit();
    EXPECT_FALSE(queue.post({3, 0, 0}));
    EXPECT_EQ(queue.take()->message, 1u);
    EXPECT_EQ(queue.take(5ms)->message, 2u);
    EXPECT_FALSE(queue.take().has_value()); // empty and quit: at once, no wait
    EXPECT_FALSE(queue.tryTake().has_value());
}

// A timeout and a quit both return an empty optional, and quitRequested() is what tells them
// apart.
TEST(ThreadMessageQueue, TimedTakeGivesUpWithoutQuit)
{
    ThreadMessageQueue<> queue;
    EXPECT_FALSE(queue.take(10ms).has_value());
    EXPECT_FALSE(queue.quitRequested());
    EXPECT_FALSE(queue.tryTake().has_value());
    std::thread poster([&] {
        std::this_thread::sleep_for(10ms);
        queue.post({7, 1, 2});
    });
    // The message ends this wait long before the hour does. Should it be posted before the wait
    // begins, it is simply found in the queue, so the result does not depend on which thread runs
    // first.
    const auto m = queue.take(std::chrono::hours(1));
    poster.join();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->message, 7u);
    EXPECT_EQ(m->lParam, 2);
}
