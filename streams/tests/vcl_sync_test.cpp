// ctest-labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "streams/UDSVCLSync.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

// A stand-in for the application's event loop: a "main" thread that runs synchronized calls while
// the loop is open, so a test can hold it closed to show that posters do not wait.
class TestMainLoop final : public IMainThreadDispatcher {
public:
    // thread_ is the last member, so the mutex, the queue and the flags exist before run() starts
    // to use them on the new thread.
    TestMainLoop() : thread_([this] { run(); }) {}
    ~TestMainLoop() override {
        {
            std::lock_guard lock(mutex_);
            // run() ends only when quit_ is set and the queue is empty, so calls still queued are
            // carried out before the join.
            quit_ = true;
            open_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void Synchronize(const std::function<void()>& call) override {
        std::unique_lock lock(mutex_);
        bool done = false;
        // Captures by reference, which holds because Synchronize doesn't return before done is
        // set: call and done are still there while the wrapper runs.
        calls_.push_back([&] {
            call();
            std::lock_guard doneLock(mutex_); // the poster reads `done` under the lock
            done = true;
        });
        changed_.notify_all();
        // The wait gives up the mutex, which lets run() take the call. Callers and the loop share
        // this one condition variable, hence notify_all throughout and a predicate on each wait.
        changed_.wait(lock, [&] { return done; });
    }

    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return quit_ || (open_ && !calls_.empty()); });
            if (calls_.empty() && quit_) {
                return;
            }
            auto call = std::move(calls_.front());
            calls_.pop_front();
            // The wrapper locks mutex_ itself to set done, so holding the lock here would
            // deadlock.
            lock.unlock();
            call();
            lock.lock();
            // Wakes the caller in Synchronize; the wrapper sets done without a notification of its
            // own.
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> calls_;
    bool open_ = true;
    bool quit_ = false;
    std::thread thread_;
};

TEST(TDSVCLSyncThreadTest, PostedCallsRunOnTheMainThreadInPostingOrderWithoutHoldingThePoster) {
    TestMainLoop main;
    std::mutex ranMutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    {
        TDSVCLSyncThread sync(main);
        main.close();
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(sync.Post([&, i] {
                std::lock_guard lock(ranMutex);
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }));
        }
        {
            std::lock_guard lock(ranMutex);
            EXPECT_TRUE(order.empty()) << "the calls must wait for the main thread, the poster must not";
        }
        // Has to come before sync is destroyed: its destructor waits for the posted calls, and a
        // closed loop would never run them.
        main.open();
    }  // destruction runs the calls already posted, then ends the thread
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const auto& id : threads) {
        EXPECT_EQ(id, main.id());
    }
}

TEST(TDSVCLSyncThreadTest, RunsTheCallWithItsParameterAndDropsOtherMessages) {
    TestMainLoop main;
    int value = 0;
    std::atomic<int> otherRuns{0};
    {
        TDSVCLSyncThread sync(main);
        auto call = std::make_unique<TDSVCLSyncCall>();
        call->Param = &value;
        call->Proc = [](void* param) { *static_cast<int*>(param) = 0x61F; };
        auto other = std::make_unique<TDSVCLSyncCall>();
        other->Proc = [&otherRuns](void*) { ++otherRuns; };
        // True only says that the message was taken; the count below shows that its Proc never
        // ran.
        EXPECT_TRUE(sync.PostThreadMessage(0x620, std::move(other)));
        EXPECT_TRUE(sync.PostThreadMessage(TDSVCLSyncThread::WM_VCLSYNC_CALL, std::move(call)));
    }
    EXPECT_EQ(value, 0x61F);
    EXPECT_EQ(otherRuns.load(), 0);
}

TEST(TDSVCLSyncThreadTest, DestroyedRightAfterCreationEndsCleanly) {
    TestMainLoop main;
    // Repeated because a clash between a thread that is just starting and its destruction shows up
    // only in some runs.
    for (int i = 0; i < 50; ++i) {
        auto sync = std::make_unique<TDSVCLSyncThread>(main);
        EXPECT_NO_THROW(sync.reset());
    }
}

TEST(TDSVCLSyncThreadTest, ACallThatRaisesEndsOnlyThatCall) {
    TestMainLoop main;
    std::atomic<bool> later{false};
    {
        TDSVCLSyncThread sync(main);
        // run() catches nothing, so an exception that got out on the loop's thread would end the
        // whole program. It has to be held before that, and the second call must still run.
        sync.Post([] { throw std::runtime_error("failed on the main thread"); });
        sync.Post([&] { later = true; });
    }
    EXPECT_TRUE(later.load());
}

} // namespace
} // namespace sorvane
