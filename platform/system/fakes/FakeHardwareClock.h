#pragma once
#include "platform/system/HardwareClock.h"

#include <cstdint>
#include <ctime>
#include <mutex>

namespace sorvane::platform {

// A hardware clock for tests: it shows `timeMs` (milliseconds since 1970, as the clock keeps it:
// UTC, or local time when keepsLocal is set), which the test moves on; a stopped clock never moves.
// It can fail a number of readings or every one, and counts them. Thread-safe.
class FakeHardwareClock final : public IHardwareClock {
public:
    bool open(std::string* why) override {
        std::lock_guard lock(mutex_);
        if (!present && why)
            *why = "no hardware clock (/dev/rtc0: No such file or directory)";
        return present;
    }
    std::optional<HardwareClockTime> read() override {
        std::lock_guard lock(mutex_);
        ++reads;
        if (alwaysFails || failNext > 0) {
            if (failNext > 0)
                --failNext;
            return std::nullopt;
        }
        const std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
        std::tm parts {};
        ::gmtime_r(&seconds, &parts); // the clock's own reading, whatever zone it keeps
        return HardwareClockTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                                 parts.tm_hour,        parts.tm_min,     parts.tm_sec};
    }
    bool keepsLocalTime() override { return keepsLocal; }

    void advance(std::int64_t ms) {
        std::lock_guard lock(mutex_);
        if (!stopped)
            timeMs += ms;
    }
    int readCount() {
        std::lock_guard lock(mutex_);
        return reads;
    }

    // Set before the sync runs.
    bool present = true;
    bool keepsLocal = false;
    bool stopped = false;
    bool alwaysFails = false;
    int failNext = 0;
    std::int64_t timeMs = 0;

private:
    std::mutex mutex_;
    int reads = 0;
};

} // namespace sorvane::platform
