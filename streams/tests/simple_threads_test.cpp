// ctest-labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/messages/ThreadRegistry.h"
#include "streams/SynchedThreads.h"
#include "streams/UDSEvent.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

// Counts how many of its copies are alive: what a procedure's captured state would leak or free twice.
struct LifeCounter {
    // Copies share one counter through the pointer. Declaring the copy constructor leaves the type
    // without a move constructor, so moves count as copies too, and each is balanced by its own
    // destructor.
    explicit LifeCounter(std::atomic<int>& alive) : alive_(&alive) { ++*alive_; }
    LifeCounter(const LifeCounter& other) : alive_(other.alive_) { ++*alive_; }
    ~LifeCounter() { --*alive_; }
    std::atomic<int>* alive_;
};

// The counters are declared before the registry, so they outlive the threads that still touch
// them.
TEST(RunInThreadTest, AProcedureThatReturnsAtOnceLeavesNothingBehind) {
    std::atomic<int> runs{0};
    std::atomic<int> alive{0};
    {
        platform::ThreadRegistry registry;
        for (int i = 0; i < 200; ++i) {
            // Captured by value, so each thread owns a copy; the local one dies with the loop
            // turn. A count of 0 after waitForAll therefore means that the threads' copies are
            // freed as well, not merely that the procedures returned.
            LifeCounter state(alive);
            RunInThread(registry, [&runs, state] { ++runs; });
        }
        registry.waitForAll();
        EXPECT_EQ(registry.running(), 0u);
        EXPECT_EQ(runs.load(), 200);
        EXPECT_EQ(alive.load(), 0) << "every procedure's state is freed exactly once";
    }
}

TEST(RunInThreadTest, TheRegistryWaitsForAThreadStillRunningWhenItGoes) {
    auto release = TDSEvent::CreateManualReset();
    std::atomic<bool> finished{false};
    auto registry = std::make_unique<platform::ThreadRegistry>();
    RunInThread(*registry, [&] {
        release->WaitFor();
        std::this_thread::sleep_for(20ms);
        finished = true;
    });
    // Certain to be 1, because the worker can't pass the event before the releaser sets it.
    EXPECT_EQ(registry->running(), 1u);
    std::thread releaser([&] {
        std::this_thread::sleep_for(30ms);
        release->SetEvent();
    });
    // Must block here: the event comes after about 30 ms and the worker needs another 20 ms before
    // it sets finished.
    registry.reset();
    EXPECT_TRUE(finished.load()) << "the registry went before its thread ended";
    releaser.join();
}

TEST(RunInThreadTest, AnExceptionEndsOnlyItsOwnThread) {
    platform::ThreadRegistry registry;
    std::atomic<int> survivors{0};
    // An exception leaving a bare std::thread procedure would terminate the whole process, so
    // RunInThread has to stop it and still count the thread as ended.
    RunInThread(registry, [] { throw std::runtime_error("lost in a worker"); });
    for (int i = 0; i < 3; ++i) {
        RunInThread(registry, [&] { ++survivors; });
    }
    registry.waitForAll();
    EXPECT_EQ(survivors.load(), 3);
    EXPECT_EQ(registry.running(), 0u);
}

TEST(RunInThreadTest, AThreadMayStartAnotherAndShutdownWaitsForBoth) {
    std::atomic<int> runs{0};
    {
        platform::ThreadRegistry registry;
        RunInThread(registry, [&] {
            ++runs;
            // Registered from inside a running worker, possibly while the registry's destructor is
            // already waiting, so the wait has to include threads added after it began.
            RunInThread(registry, [&] {
                std::this_thread::sleep_for(20ms);
                ++runs;
            });
        });
    }
    EXPECT_EQ(runs.load(), 2);
}

TEST(TSimpleThreadTest, RunsItsProcedureOnceOnAnotherThread) {
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    {
        TSimpleThread thread(false, [&] {
            ++runs;
            // A plain variable, not an atomic; it is read only after the thread has ended.
            ranOn = std::this_thread::get_id();
        });
        thread.WaitFor();
        EXPECT_TRUE(thread.Finished());
        thread.Start();  // a thread that ran does not run again
    }
    EXPECT_EQ(runs.load(), 1);
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(TSimpleThreadTest, ASuspendedThreadRunsOnlyWhenStarted) {
    std::atomic<int> runs{0};
    {
        // Never started: its destructor must neither run the procedure nor wait for it forever.
        TSimpleThread never(true, [&] { ++runs; });
    }
    EXPECT_EQ(runs.load(), 0) << "destroying a suspended thread runs nothing";
    TSimpleThread later(true, [&] { ++runs; });
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runs.load(), 0);
    later.Start();
    later.WaitFor();
    EXPECT_EQ(runs.load(), 1);
}

TEST(TSimpleThreadTest, KeepsAnEscapedExceptionAsItsFatalException) {
    TSimpleThread thread(false, [] { throw std::runtime_error("capture loop failed"); });
    thread.WaitFor();
    // Has to be fatal, because std::rethrow_exception must not be given a null pointer.
    ASSERT_TRUE(thread.FatalException());
    try {
        std::rethrow_exception(thread.FatalException());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "capture loop failed");
    }
}

TEST(TSimpleThreadTest, DestructionWaitsForTheProcedure) {
    std::atomic<bool> finished{false};
    {
        TSimpleThread thread(false, [&] {
            // Long enough that the scope normally ends first, so finished is true only if the
            // destructor waits.
            std::this_thread::sleep_for(30ms);
            finished = true;
        });
        // A raised priority is refused without the right to raise it; either way the thread runs on.
        thread.SetPriorityHigher();
    }
    EXPECT_TRUE(finished.load());
}

} // namespace
} // namespace sorvane
