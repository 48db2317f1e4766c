#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/BeepTone.h"

namespace sorvane::platform {

// A tone player for tests: records each tone with the thread it sounded on. While held, every tone
// "lasts" until release() is called, so a test can see that callers do not wait for it.
class FakeTonePlayer final : public ITonePlayer {
public:
    struct Tone {
        int frequencyHz;
        int durationMs;
        std::thread::id thread;
    };

    void playTone(int frequencyHz, int durationMs) override {
        std::unique_lock lock(mutex_);
        ++started_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        tones_.push_back(Tone{frequencyHz, durationMs, std::this_thread::get_id()});
        changed_.notify_all();
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Waits until `count` tones have begun (true) or the timeout passed (false).
    bool waitForStarted(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return started_ >= count; });
    }
    // Waits until `count` tones have ended (true) or the timeout passed (false).
    bool waitForTones(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return tones_.size() >= count; });
    }
    std::vector<Tone> tones() const {
        std::lock_guard lock(mutex_);
        return tones_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::size_t started_ = 0;
    std::vector<Tone> tones_;
};

} // namespace sorvane::platform
