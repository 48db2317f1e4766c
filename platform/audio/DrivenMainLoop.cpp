#include "platform/audio/DrivenMainLoop.h"

#include <poll.h>
#include <pulse/mainloop.h>

#include <algorithm>
#include <climits>

namespace sorvane::platform {

DrivenMainLoop::~DrivenMainLoop() {
    auto held = lock();
    close(held);
}

int DrivenMainLoop::pollUnlocked(pollfd* fds, unsigned long count, int timeoutMs, void* self) {
    auto* loop = static_cast<DrivenMainLoop*>(self);
    loop->mutex_.unlock();
    const int result = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
    loop->mutex_.lock();
    return result;
}

bool DrivenMainLoop::open(std::unique_lock<std::mutex>&) {
    if (loop_ != nullptr) {
        return true;
    }
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) {
        return false;
    }
    pa_mainloop_set_poll_func(loop, &DrivenMainLoop::pollUnlocked, this);
    loop_ = loop;
    return true;
}

void DrivenMainLoop::close(std::unique_lock<std::mutex>& held) {
    if (loop_ == nullptr) {
        return;
    }
    // The thread whose turn is under way polls without the lock: end its poll and wait for it. No
    // turn is taken meanwhile, else that thread's next poll would wait on a loop nobody wakes.
    closing_ = true;
    wakeLocked();
    turnEnded_.wait(held, [this] { return !turnTaken_; });
    pa_mainloop_free(loop_);
    loop_ = nullptr;
    closing_ = false;
    turnEnded_.notify_all(); // threads waiting for a turn see the loop gone
}

pa_mainloop_api* DrivenMainLoop::api() const {
    return loop_ != nullptr ? pa_mainloop_get_api(loop_) : nullptr;
}

bool DrivenMainLoop::runUntil(std::unique_lock<std::mutex>& held, const std::function<bool()>& done,
                              Clock::time_point deadline) {
    // One turn at least when the loop is free, without waiting once the deadline has passed: a
    // caller that asks without waiting still gets what has come.
    bool turned = false;
    for (;;) {
        if (done()) {
            return true;
        }
        const auto now = Clock::now();
        const bool late = now >= deadline;
        if (loop_ == nullptr || closing_ || (late && (turned || turnTaken_))) {
            return false;
        }
        if (turnTaken_) {
            turnEnded_.wait_until(held, deadline);
            continue;
        }
        turnTaken_ = true;
        turned = true;
        // libpulse takes the poll's longest wait in microseconds.
        const auto left = late ? 0 : std::chrono::ceil<std::chrono::microseconds>(deadline - now).count();
        int result = pa_mainloop_prepare(loop_, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (result >= 0) {
            result = pa_mainloop_poll(loop_);
        }
        if (result >= 0) {
            result = pa_mainloop_dispatch(loop_);
        }
        turnTaken_ = false;
        turnEnded_.notify_all();
        if (result < 0) {
            // A poll that fails (it should not) is not tried again at once, which would spin.
            turnEnded_.wait_until(held, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
        }
    }
}

// With the lock, the wake cannot fall between a running thread's look at its condition and its
// poll's start (which drains earlier wakes): it comes before the look or ends the poll.
void DrivenMainLoop::wake() {
    std::lock_guard held(mutex_);
    wakeLocked();
}

void DrivenMainLoop::wakeLocked() {
    if (loop_ != nullptr) {
        pa_mainloop_wakeup(loop_);
    }
    turnEnded_.notify_all();
}

} // namespace sorvane::platform
