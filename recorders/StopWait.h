#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace sorvane {

// How a stop waits for the threads that finish its files: as long as the disk takes their work,
// however slowly, and with the caller's event loop kept running meanwhile.
//
// A disk that takes nothing at all for hangLimit counts as hung: the stop then gives up on what is
// still queued (and says so) rather than wait for ever. A slow disk (a flush of many seconds) still
// makes progress now and then and is waited for.
struct TStopWait {
    static constexpr std::chrono::milliseconds kDefaultHangLimit{30000};

    // Runs the waiting thread's pending events (the main window's timers and posted messages)
    // between short waits; none: the thread only waits. Called on the waiting thread.
    std::function<void()> pump;
    std::chrono::milliseconds hangLimit = kDefaultHangLimit;
};

// Waits until done() holds, calling wait.pump between short waits, for as long as progress()
// keeps changing. False once progress() stood still for wait.hangLimit with done() still false.
bool WaitWhileProgressing(const TStopWait& wait, const std::function<bool()>& done,
                          const std::function<std::uint64_t()>& progress);

// Seconds with one decimal in the C locale ("7.8"), for the reports of a stop.
std::string SecondsText(double seconds);

} // namespace sorvane
