#pragma once
#include "platform/audio/fakes/AudioCaptureFake.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace sorvane::testing {

// A monotonic clock the test moves: the captures judge arrivals, stalls and reopens by it, and the
// fake device paces its buffers by it, so a test says exactly how much time a gap took.
class ManualClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    TimePoint Now() const { return TimePoint(std::chrono::steady_clock::duration(ticks_.load())); }
    void Advance(std::chrono::steady_clock::duration by) { ticks_.fetch_add(by.count()); }
    std::function<TimePoint()> Function() const
    {
        return [this] { return Now(); };
    }

    // Moves the clock on in steps of 100 ms that a capture thread waiting 2 ms at a time sees one
    // by one.
    void Pass(std::chrono::milliseconds time)
    {
        using namespace std::chrono_literals;
        for (auto done = 0ms; done < time; done += 100ms) {
            Advance(100ms);
            std::this_thread::sleep_for(15ms);
        }
    }
    // Moves the clock on until the scripted device runs again after an open later than opensBefore
    // (a capture opens a lost device again once per retry interval); false after 10 s of it.
    bool PassUntilRunningAgain(const platform::FakeAudioCaptureScript& script, int opensBefore)
    {
        using namespace std::chrono_literals;
        for (int step = 0; step < 100; ++step) {
            if (script.isRunning() && script.openCalls() > opensBefore)
                return true;
            Pass(100ms);
        }
        return false;
    }

private:
    // Far from 0, so that times before the first arrival stay valid.
    std::atomic<std::chrono::steady_clock::rep> ticks_{std::chrono::steady_clock::duration(std::chrono::hours(1)).count()};
};

} // namespace sorvane::testing
