#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace sorvane::testing {

// Runs onFire once the deadline has passed, unless the watchdog is gone first. A test that holds
// something back (a stalled disk, a paused library call) lets it go from here only to end a hang;
// Fired then tells that the code under test waited for it.
class TWatchdog {
public:
    explicit TWatchdog(std::function<void()> onFire, std::chrono::milliseconds deadline = std::chrono::seconds(30))
        : thread_([this, onFire = std::move(onFire), deadline] {
              std::unique_lock lock(mutex_);
              if (!changed_.wait_for(lock, deadline, [&] { return cancelled_; })) {
                  fired_ = true;
                  lock.unlock();
                  onFire();
              }
          })
    {
    }
    ~TWatchdog()
    {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

    bool Fired()
    {
        std::lock_guard lock(mutex_);
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
    bool fired_ = false;
    std::thread thread_; // last: starts after the rest exists
};

} // namespace sorvane::testing
