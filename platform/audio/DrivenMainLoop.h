#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

struct pa_mainloop;
struct pa_mainloop_api;
struct pollfd;

namespace sorvane::platform {

// A PulseAudio main loop without a thread of its own: a thread that waits for something the loop
// brings (a capture's consumer waiting for audio, its owner waiting for the server's answer) runs
// the loop while it waits, one thread at a time; another thread that waits meanwhile waits for that
// thread's turn to end and looks again. So a capture's audio is read on its consumer's thread, one
// wake per fragment, where a loop thread of its own would wake and then wake the consumer.
//
// The lock guards every call on the libpulse objects of this loop, as pa_threaded_mainloop's lock
// does; the thread running the loop lets it go while it polls, so other threads can make calls then
// (libpulse wakes the poll when a call needs it). Callbacks run on the running thread with the lock
// held.
//
// Thread contract: open and close with the lock held by the owner; run and wake on any thread.
class DrivenMainLoop {
public:
    using Clock = std::chrono::steady_clock;

    DrivenMainLoop() = default;
    ~DrivenMainLoop();
    DrivenMainLoop(const DrivenMainLoop&) = delete;
    DrivenMainLoop& operator=(const DrivenMainLoop&) = delete;

    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    // Lock held: makes the loop; false when libpulse cannot.
    bool open(std::unique_lock<std::mutex>& held);
    // Lock held: ends the loop once the turn under way (if any) is over; run returns at once from now.
    void close(std::unique_lock<std::mutex>& held);
    // Lock held: the loop's API while it is open, else nullptr.
    pa_mainloop_api* api() const;

    // Lock held: runs the loop, or waits for the thread running it, until done() (asked with the lock
    // held, after every turn) or the deadline, or until the loop is closed; a free loop is run once
    // even when the deadline has passed (without waiting). True when done().
    bool runUntil(std::unique_lock<std::mutex>& held, const std::function<bool()>& done, Clock::time_point deadline);

    // Any thread, lock not held: ends the poll of the turn under way and wakes the threads waiting
    // for it, so that each asks its done() again (after a change that no callback brings).
    void wake();

private:
    static int pollUnlocked(pollfd* fds, unsigned long count, int timeoutMs, void* self);
    void wakeLocked();

    std::mutex mutex_;
    std::condition_variable turnEnded_;
    pa_mainloop* loop_ = nullptr; // guarded by mutex_
    bool turnTaken_ = false;      // a thread is running the loop
    bool closing_ = false;        // close waits for the turn under way
};

} // namespace sorvane::platform
