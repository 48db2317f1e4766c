/*
 * Implements events with a mutex, a flag and a condition variable each. Single waits block on the
 * event's own condition variable, whereas WaitForAny puts one Waiter on its stack, registers it
 * with the given events and rescans them after each wake-up. A wake-up is therefore only a hint;
 * the signal belongs to whoever consumes it first under the event's mutex.
 */
#include "streams/UDSEvent.h"

#include <algorithm>
#include <stdexcept>

namespace sorvane {

// A WaitForAny caller: woken by any of its events' SetEvent.
struct TDSEvent::Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    // Stays set until the waiter clears it, so a wake that comes before the wait begins is not
    // lost.
    bool woken = false;  // guarded by mutex

    void wake() {
        {
            std::lock_guard lock(mutex);
            woken = true;
        }
        cv.notify_one();
    }
};

TDSEvent::TDSEvent(Reset reset) : reset_(reset) {}

TDSEvent::~TDSEvent() = default;

std::unique_ptr<TDSEvent> TDSEvent::CreateAutoReset() {
    return std::make_unique<TDSEvent>(Reset::Auto);
}

std::unique_ptr<TDSEvent> TDSEvent::CreateManualReset() {
    return std::make_unique<TDSEvent>(Reset::Manual);
}

std::unique_ptr<TDSEvent> HDSEvent::NewManualResetEvent() {
    return TDSEvent::CreateManualReset();
}

void TDSEvent::SetEvent() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    if (reset_ == Reset::Manual) {
        signalled_cv_.notify_all();
    } else {
        signalled_cv_.notify_one();
    }
    // Waking under mutex_ keeps each Waiter alive, since removeWaiter needs the same mutex before
    // WaitForAny can return.
    for (Waiter* waiter : waiters_) {
        waiter->wake();
    }
}

void TDSEvent::ResetEvent() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool TDSEvent::tryConsumeLocked() {
    if (!signalled_) {
        return false;
    }
    if (reset_ == Reset::Auto) {
        signalled_ = false;
    }
    return true;
}

bool TDSEvent::tryConsume() {
    std::lock_guard lock(mutex_);
    return tryConsumeLocked();
}

void TDSEvent::WaitFor() {
    std::unique_lock lock(mutex_);
    signalled_cv_.wait(lock, [this] { return signalled_; });
    tryConsumeLocked();
}

bool TDSEvent::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!signalled_cv_.wait_for(lock, timeout, [this] { return signalled_; })) {
        return false;
    }
    // The lock is still held since the predicate saw the signal, so this returns true.
    return tryConsumeLocked();
}

void TDSEvent::addWaiter(Waiter* waiter) {
    std::lock_guard lock(mutex_);
    waiters_.push_back(waiter);
}

void TDSEvent::removeWaiter(Waiter* waiter) {
    std::lock_guard lock(mutex_);
    // Erases every entry of this waiter, which covers an event listed twice in one call.
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

TDSEvent* TDSEvent::WaitForAny(std::span<TDSEvent* const> events) {
    if (events.size() > MaxWaitObjects) {
        throw std::runtime_error("");
    }
    if (events.empty() || std::find(events.begin(), events.end(), nullptr) != events.end()) {
        throw std::runtime_error("TDSEvent: wait for multiple failed");
    }
    Waiter waiter;
    // Registration comes before the first scan: an earlier signal is found by the scan, a later
    // one sets woken.
    for (TDSEvent* event : events) {
        event->addWaiter(&waiter);
    }
    TDSEvent* result = nullptr;
    for (;;) {
        // Lowest index first; only the event returned is consumed.
        for (TDSEvent* event : events) {
            if (event->tryConsume()) {
                result = event;
                break;
            }
        }
        if (result != nullptr) {
            break;
        }
        std::unique_lock lock(waiter.mutex);
        waiter.cv.wait(lock, [&waiter] { return waiter.woken; });
        // Cleared before the rescan, so a SetEvent during that scan sets it again and the next
        // wait returns at once.
        waiter.woken = false;
    }
    for (TDSEvent* event : events) {
        event->removeWaiter(&waiter);
    }
    return result;
}

TDSEvent* TDSEvent::WaitForAny(std::initializer_list<TDSEvent*> events) {
    return WaitForAny(std::span<TDSEvent* const>(events.begin(), events.size()));
}

} // namespace sorvane
