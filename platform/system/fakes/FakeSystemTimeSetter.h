/*
 * Stands in for the system clock behind one mutex, so a test can script answers while other
 * threads read and set the time. The time stands still between sets. Only an accepted set moves it
 * and is recorded; other answers leave both the time and the record as they were.
 */
#pragma once
#include "platform/system/SystemTimeSetter.h"

#include <mutex>
#include <vector>

namespace sorvane::platform {

// The system clock for tests: it answers as told and records every time it was set to; the host's
// clock is never touched. Thread-safe.
class FakeSystemTimeSetter final : public ISystemTimeSetter {
public:
    std::int64_t nowUtcSeconds() override {
        std::lock_guard lock(mutex_);
        return now;
    }
    bool synchronisedByNtp() override {
        std::lock_guard lock(mutex_);
        return ntp;
    }
    ClockSetResult setUtcSeconds(std::int64_t seconds, std::string* error) override {
        std::lock_guard lock(mutex_);
        // With now at 0 and the answer Set, setting 100 makes nowUtcSeconds return 100 and adds
        // one entry to setTimes.
        if (answer == ClockSetResult::Set) {
            setTo.push_back(seconds);
            now = seconds;
        } else if (answer == ClockSetResult::Failed && error) {
            *error = "Invalid argument";
        }
        // Refused sets count too, so attemptCount can exceed the size of setTimes.
        ++attempts;
        return answer;
    }

    std::vector<std::int64_t> setTimes() {
        std::lock_guard lock(mutex_);
        return setTo;
    }
    int attemptCount() {
        std::lock_guard lock(mutex_);
        return attempts;
    }
    void answerWith(ClockSetResult result) {
        std::lock_guard lock(mutex_);
        answer = result;
    }
    void setNtp(bool synchronised) {
        std::lock_guard lock(mutex_);
        ntp = synchronised;
    }
    void setNow(std::int64_t seconds) {
        std::lock_guard lock(mutex_);
        now = seconds;
    }

private:
    std::mutex mutex_;
    std::int64_t now = 0;
    bool ntp = false;
    ClockSetResult answer = ClockSetResult::Set;
    std::vector<std::int64_t> setTo;
    int attempts = 0;
};

} // namespace sorvane::platform
