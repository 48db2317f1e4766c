// ctest-labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "streams/UDSCriticalSection.h"
#include "streams/UDSEvent.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

// How long a test lets a waiter block before it calls the wait stuck (a hang detector, not a timing).
constexpr auto kStuck = 30s;

// Only std::runtime_error is caught; any other exception leaves this helper and fails the test
// that called it.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // A marker in place of a message, so that a call that returned normally fails the comparison
    // with the expected text.
    return "<no exception>";
}

TEST(TDSEventTest, WaitForOnAManualResetEventReturnsEveryTimeOnAnAutoResetEventOnlyOnce) {
    auto manual = TDSEvent::CreateManualReset();
    auto automatic = TDSEvent::CreateAutoReset();
    EXPECT_TRUE(manual->IsManualReset());
    EXPECT_FALSE(automatic->IsManualReset());
    EXPECT_FALSE(manual->WaitFor(0ms)) << "new events are not signalled";
    EXPECT_FALSE(automatic->WaitFor(0ms));

    manual->SetEvent();
    automatic->SetEvent();
    // WaitFor() has no time limit, while WaitFor(0ms) only asks for the current state. Alternating
    // them shows that neither form clears a manual-reset event.
    for (int i = 0; i < 3; ++i) {
        manual->WaitFor();
        EXPECT_TRUE(manual->WaitFor(0ms));
    }
    automatic->WaitFor();
    EXPECT_FALSE(automatic->WaitFor(0ms)) << "the first wait consumed the signal";

    manual->ResetEvent();
    EXPECT_FALSE(manual->WaitFor(0ms));
    EXPECT_FALSE(HDSEvent::NewManualResetEvent()->WaitFor(0ms));
    EXPECT_TRUE(HDSEvent::NewManualResetEvent()->IsManualReset());
}

TEST(TDSEventTest, AnAutoResetEventReleasesOneWaiterPerSignal) {
    auto event = TDSEvent::CreateAutoReset();
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            // A wait that times out is not counted, so released rises only for waiters that a
            // signal let through.
            if (event->WaitFor(kStuck)) {
                ++released;
            }
        });
    }
    // The next signal is sent only after the last one was taken or the deadline passed. An
    // auto-reset event holds one signal at most, so three calls in a row could merge and leave
    // waiters blocked.
    for (int signal = 1; signal <= 3; ++signal) {
        event->SetEvent();
        const auto deadline = std::chrono::steady_clock::now() + kStuck;
        while (released.load() < signal && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        // Gives a second waiter, released by mistake, time to show up in the count before it is
        // compared.
        std::this_thread::sleep_for(20ms);
        // EXPECT rather than ASSERT: returning early would destroy threads that are not yet
        // joined, which terminates the program.
        EXPECT_EQ(released.load(), signal) << "one signal releases exactly one waiter";
    }
    for (auto& waiter : waiters) {
        waiter.join();
    }
}

TEST(TDSEventTest, WaitForAnyReturnsTheLowestSignalledIndexAndConsumesOnlyThatEvent) {
    auto a = TDSEvent::CreateAutoReset();
    auto b = TDSEvent::CreateManualReset();
    a->SetEvent();
    b->SetEvent();
    // Both events are signalled, so the position in the list decides. The call consumes A, and the
    // same list then yields B at index 1.
    EXPECT_EQ(TDSEvent::WaitForAny({a.get(), b.get()}), a.get());
    EXPECT_FALSE(a->WaitFor(0ms)) << "A was consumed";
    EXPECT_EQ(TDSEvent::WaitForAny({a.get(), b.get()}), b.get());
    EXPECT_TRUE(b->WaitFor(0ms)) << "a manual-reset event stays signalled";

    // An auto-reset event behind the returned one keeps its signal.
    auto c = TDSEvent::CreateAutoReset();
    auto d = TDSEvent::CreateAutoReset();
    c->SetEvent();
    d->SetEvent();
    EXPECT_EQ(TDSEvent::WaitForAny({c.get(), d.get()}), c.get());
    EXPECT_TRUE(d->WaitFor(0ms));
}

TEST(TDSEventTest, WaitForAnyWakesWhenAnEventIsSetLater) {
    auto first = TDSEvent::CreateAutoReset();
    auto second = TDSEvent::CreateAutoReset();
    auto waiter = std::async(std::launch::async, [&] { return TDSEvent::WaitForAny({first.get(), second.get()}); });
    // Lets the waiter block first, so that the signal has to wake it. A waiter that starts late
    // still passes, because the event keeps its signal until a wait takes it.
    std::this_thread::sleep_for(20ms);
    second->SetEvent();
    ASSERT_EQ(waiter.wait_for(kStuck), std::future_status::ready);
    EXPECT_EQ(waiter.get(), second.get());
    EXPECT_FALSE(second->WaitFor(0ms));
}

TEST(TDSEventTest, WaitForAnyTakesUpTo64Events) {
    std::vector<std::unique_ptr<TDSEvent>> owned;
    std::vector<TDSEvent*> events;
    // Indices 0 to 64, one event more than a single wait accepts.
    for (int i = 0; i < 65; ++i) {
        owned.push_back(TDSEvent::CreateAutoReset());
        events.push_back(owned.back().get());
    }
    // Signalled before the refused call, so the check after it can tell whether that call took the
    // signal.
    events[64]->SetEvent();
    EXPECT_EQ(messageOf([&] { TDSEvent::WaitForAny(events); }), "") << "65 events raise with an empty message";
    EXPECT_TRUE(events[64]->WaitFor(0ms)) << "a refused wait consumes nothing";

    // Leaves 64 pointers, so index 63 is the last one allowed. The 65th event itself lives on in
    // owned.
    events.pop_back();
    auto waiter = std::async(std::launch::async, [&] { return TDSEvent::WaitForAny(events); });
    std::this_thread::sleep_for(20ms);
    events[63]->SetEvent();
    ASSERT_EQ(waiter.wait_for(kStuck), std::future_status::ready);
    EXPECT_EQ(waiter.get(), events[63]);
}

TEST(TDSEventTest, WaitForAnyOfNothingOrOfANullEventFails) {
    auto event = TDSEvent::CreateManualReset();
    event->SetEvent();
    EXPECT_EQ(messageOf([] { TDSEvent::WaitForAny(std::span<TDSEvent* const>{}); }),
              "TDSEvent: wait for multiple failed");
    // The signalled event stands ahead of the null one, yet the call must fail instead of
    // returning it.
    EXPECT_EQ(messageOf([&] { TDSEvent::WaitForAny({event.get(), nullptr}); }), "TDSEvent: wait for multiple failed");
}

TEST(TDSEventTest, ConcurrentWaitersOnSharedEventsEachConsumeDistinctSignals) {
    // Producers signal two auto-reset events; two WaitForAny consumers must see every signal at most
    // once and all of them in the end (no lost wake-up, no double consumption).
    auto x = TDSEvent::CreateAutoReset();
    auto y = TDSEvent::CreateAutoReset();
    auto done = TDSEvent::CreateManualReset();
    std::atomic<int> consumed{0};
    auto consumer = [&] {
        for (;;) {
            // The done event comes first because the lowest signalled index wins: once it is set,
            // a consumer leaves even if x or y holds a signal. It is manual-reset so that one
            // SetEvent ends both consumers.
            TDSEvent* got = TDSEvent::WaitForAny({done.get(), x.get(), y.get()});
            if (got == done.get()) {
                return;
            }
            ++consumed;
        }
    };
    std::thread c1(consumer), c2(consumer);
    int signalsSeen = 0;
    for (int i = 0; i < 200; ++i) {
        TDSEvent& e = (i % 2) ? *x : *y;
        e.SetEvent();
        // Wait until the signal has been taken before the next, so no two signals merge.
        const auto deadline = std::chrono::steady_clock::now() + kStuck;
        // Waits for the count to pass its value from the previous round: in the first round
        // signalsSeen is 0, so the loop ends when consumed reaches 1.
        while (consumed.load() <= signalsSeen && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        signalsSeen = consumed.load();
    }
    // Set only after the last signal was waited for; earlier, the consumers could leave with a
    // signal still pending and the total would fall short of 200.
    done->SetEvent();
    c1.join();
    c2.join();
    EXPECT_EQ(consumed.load(), 200);
}

TEST(TDSCriticalSectionTest, TheOwnerMayEnterAgainAndOthersWaitUntilItLeftAsOftenAsItEntered) {
    TDSCriticalSection lock;
    lock.Enter();
    lock.Enter();
    std::atomic<bool> otherIn{false};
    std::thread other([&] {
        lock.Enter();
        otherIn = true;
        lock.Leave();
    });
    // Two entries need two leaves. This one takes the hold from two to one, so the other thread
    // must stay blocked through the sleep that follows.
    lock.Leave();
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(otherIn.load()) << "still held once";
    lock.Leave();
    other.join();
    EXPECT_TRUE(otherIn.load());
}

TEST(TDSCriticalSectionTest, GivesMutualExclusion) {
    TDSCriticalSection lock;
    // Deliberately a plain long, not an atomic: without exclusion, increments from different
    // threads could overwrite each other and the sum could miss 4 x 10,000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                std::lock_guard guard(lock);
                ++counter;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 40000);
}

} // namespace
} // namespace sorvane
