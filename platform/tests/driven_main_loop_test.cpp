// ctest-labels: threads
// The PulseAudio main loop that the waiting threads run: whoever waits runs it or waits for the one
// that does, a wake reaches a thread in a long poll, and a close ends every wait. An event on a
// pipe stands for the server's socket. A lost wake or a turn that nobody takes shows as a wait that
// runs to its far deadline and ends without its condition.
#include <gtest/gtest.h>

#include <pulse/mainloop-api.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio/DrivenMainLoop.h"

namespace sorvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = DrivenMainLoop::Clock;

// A pipe watched by the loop: each byte written is read by whichever thread runs the loop, which
// counts it.
class PipeOnTheLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(fds_), 0);
        auto held = loop_.lock();
        ASSERT_TRUE(loop_.open(held));
        event_ = loop_.api()->io_new(loop_.api(), fds_[0], PA_IO_EVENT_INPUT, &PipeOnTheLoop::onReadable, this);
        ASSERT_NE(event_, nullptr);
    }
    void TearDown() override {
        {
            auto held = loop_.lock();
            if (event_ != nullptr && loop_.api() != nullptr)
                loop_.api()->io_free(event_);
            loop_.close(held);
        }
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    static void onReadable(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
        char byte = 0;
        if (::read(fd, &byte, 1) == 1) {
            auto* test = static_cast<PipeOnTheLoop*>(self);
            test->readBy_ = std::this_thread::get_id();
            test->bytesRead_.fetch_add(1);
        }
    }
    void send() { ASSERT_EQ(::write(fds_[1], "x", 1), 1); }
    bool runUntilRead(int bytes, std::chrono::milliseconds within) {
        auto held = loop_.lock();
        return loop_.runUntil(held, [&] { return bytesRead_.load() >= bytes; }, Clock::now() + within);
    }

    DrivenMainLoop loop_;
    int fds_[2]{-1, -1};
    pa_io_event* event_ = nullptr;
    std::atomic<int> bytesRead_{0};
    std::thread::id readBy_{};
};

TEST_F(PipeOnTheLoop, TheWaitingThreadReadsWhatComesAndAWaitThatIsDueStillReadsWhatHasCome) {
    send();
    // The deadline has passed already: what has come is read all the same, without waiting.
    EXPECT_TRUE(runUntilRead(1, 0ms));
    EXPECT_EQ(readBy_, std::this_thread::get_id());
    // Nothing more comes: the wait ends at its deadline without its condition.
    EXPECT_FALSE(runUntilRead(2, 50ms));
    std::thread sender([&] {
        std::this_thread::sleep_for(20ms);
        send();
    });
    EXPECT_TRUE(runUntilRead(2, 60s));
    sender.join();
}

// Two threads wait at once, as a capture's consumer waiting for audio and its owner waiting for the
// server's answer do: one runs the loop, and the other's condition, met in that turn, ends its wait.
TEST_F(PipeOnTheLoop, AThreadWaitingWhileAnotherRunsTheLoopSeesWhatThatTurnBrought) {
    std::atomic<bool> firstDone{false};
    std::thread first([&] { firstDone = runUntilRead(2, 60s); });
    std::thread second([&] { EXPECT_TRUE(runUntilRead(1, 60s)); });
    std::this_thread::sleep_for(20ms);
    send();
    second.join(); // one byte: the second wait ends whichever of the two read it
    EXPECT_FALSE(firstDone.load());
    send();
    first.join();
    EXPECT_TRUE(firstDone.load());
}

// A change no callback brings (the owner stopping the capture) reaches a thread polling with a far
// deadline through wake(), however the two meet.
TEST_F(PipeOnTheLoop, AWakeEndsALongPollSoTheWaiterSeesAChangeNoCallbackBrought) {
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> stopped{false};
        bool done = false;
        std::thread waiter([&] {
            auto held = loop_.lock();
            done = loop_.runUntil(held, [&] { return stopped.load(); }, Clock::now() + 60s);
        });
        if (round % 2 == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 7)));
        stopped = true;
        loop_.wake();
        waiter.join();
        ASSERT_TRUE(done) << "round " << round << ": the wake was lost";
    }
}

// The close, not the deadline, ends them: the thread whose poll the close ended takes no new turn.
TEST_F(PipeOnTheLoop, ClosingTheLoopEndsTheWaitsOfOtherThreads) {
    const auto deadline = Clock::now() + 60s;
    std::atomic<int> endedEarly{0};
    auto wait = [&] {
        auto held = loop_.lock();
        EXPECT_FALSE(loop_.runUntil(held, [&] { return bytesRead_.load() > 0; }, deadline));
        if (Clock::now() < deadline)
            ++endedEarly;
    };
    std::thread runner(wait);
    std::thread waiter(wait);
    std::this_thread::sleep_for(20ms);
    {
        auto held = loop_.lock();
        loop_.api()->io_free(event_);
        event_ = nullptr;
        loop_.close(held);
        EXPECT_EQ(loop_.api(), nullptr);
    }
    runner.join();
    waiter.join();
    EXPECT_EQ(endedEarly.load(), 2) << "a wait went on to its deadline after the close";
    // A closed loop is not run: a wait asks its condition and ends.
    EXPECT_FALSE(runUntilRead(1, 60s));
}

} // namespace
} // namespace sorvane::platform
