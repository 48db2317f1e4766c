#pragma once
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/SystemBeep.h"

namespace sorvane::platform {

// Records every system beep with the thread that asked for it.
class FakeSystemBeep final : public ISystemBeep {
public:
    void beep() override {
        std::lock_guard lock(mutex_);
        threads_.push_back(std::this_thread::get_id());
    }
    std::vector<std::thread::id> beeps() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::thread::id> threads_;
};

} // namespace sorvane::platform
