#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/system/PowerOff.h"

namespace sorvane {

// Posted by the UPS companion to the main window: wParam 1 asks the recorder to stop and end, 0 to
// stop and then switch the machine off; lParam 0.
inline constexpr std::uint32_t WM_UPS_SHUTDOWN = 0x7E3;

// The two recording tasks as the shutdown stops them (the scheduler).
class IRecordingTaskStopper {
public:
    virtual ~IRecordingTaskStopper() = default;
    virtual void StopHiFiRecording() = 0;
    virtual void StopLogRecording() = 0;
};

// What the main window lends the shutdown: the default beep, one pass of its pending window
// messages, a pause, and ending the program.
class IShutdownHost {
public:
    virtual ~IShutdownHost() = default;
    virtual void defaultBeep() = 0;
    virtual void processPendingMessages() = 0;
    virtual void sleepMilliseconds(int milliseconds) = 0;
    virtual void terminateApplication() = 0;
};

// The main window's handling of WM_UPS_SHUTDOWN: beep; 11 times handle the pending messages and
// pause 100 ms (so queued levels, heartbeats and ticks are handled first); stop the HiFi task, then
// the Log task; then end the program (wParam non-zero) or power the machine off (wParam 0).
// A stop that fails does not keep the other task or the shutdown from going on, and a power-off
// that is refused ends the program all the same (both tasks are stopped by then), with the reasons
// on the log. A second message arriving while the first is handled starts nothing again, but when it
// asks for power-off (wParam 0) the machine is switched off once the tasks are stopped, whatever the
// first asked. Main thread only.
class UpsShutdown {
public:
    using LogSink = std::function<void(const std::string& line)>;

    UpsShutdown(IRecordingTaskStopper& tasks, IShutdownHost& host, platform::IPowerOff& powerOff, LogSink log = {});

    // True when the message was WM_UPS_SHUTDOWN (handled or ignored as a repeat).
    bool handleMessage(std::uint32_t message, std::intptr_t wParam);
    bool inProgress() const { return inProgress_; }
    // True once both tasks were stopped (the machine may still be switching off).
    bool tasksStopped() const { return tasksStopped_; }

private:
    IRecordingTaskStopper& tasks_;
    IShutdownHost& host_;
    platform::IPowerOff& powerOff_;
    LogSink log_;
    void powerOffOrEnd();

    bool inProgress_ = false;
    bool powerOffAsked_ = false;
    bool tasksStopped_ = false;
    bool powerOffTried_ = false;
};

} // namespace sorvane
