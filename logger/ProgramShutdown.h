#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "logger/UpsShutdown.h"

namespace sorvane {

// The ways the program ends while it records, kept from running twice or inside each other: the
// operator's close (after "Close Sorvane? " was answered OK), the UPS companion's message, and a
// termination signal (a system shutdown, a logout, Ctrl-C), which is the close without the question.
// Each handles pending window messages before and while it stops the tasks; a close request, a UPS
// message or a signal that arrives then must not stop the tasks again, power the machine off before
// the last Log file is stamped, or end the program half-way. So:
//  - a second close, or a close during the UPS path, is refused;
//  - a UPS message during the close path is remembered and handled once the close has stopped both
//    tasks (its power-off, when asked for, then follows the stopped tasks);
//  - a UPS message during the UPS path is ignored;
//  - a signal during any of them cuts nothing short: the program ends once both tasks are stopped,
//    also after a UPS power-off request (the system's shutdown then sends that very signal).
// Main thread only.
class TProgramShutdown {
public:
    TProgramShutdown(IRecordingTaskStopper& tasks, IShutdownHost& host, platform::IPowerOff& powerOff,
                     UpsShutdown::LogSink log = {});

    // Called when the shutdown begins, before any message is pumped (the window stops the timers
    // that could start a task).
    void SetOnBegin(std::function<void()> onBegin) { onBegin_ = std::move(onBegin); }

    // The close path after the operator's OK. False when a shutdown already runs (the window then
    // stays open for it). True: both tasks are stopped, the window may close; a UPS message that
    // came meanwhile has been carried out (the program ended or the machine goes off).
    bool Close();
    // The UPS path. True when the message was WM_UPS_SHUTDOWN.
    bool HandleMessage(std::uint32_t message, std::intptr_t wParam);
    // A termination signal: the close without asking, then the program's end. During a stop already
    // under way it only makes sure the program ends when that stop is done.
    void Terminate();

    bool InProgress() const { return closing_ || ups_.inProgress(); }

private:
    // The window's host, with the program's end made once-only and seen here.
    class EndOnce final : public IShutdownHost {
    public:
        explicit EndOnce(IShutdownHost& host) : host_(host) {}
        void defaultBeep() override { host_.defaultBeep(); }
        void processPendingMessages() override { host_.processPendingMessages(); }
        void sleepMilliseconds(int milliseconds) override { host_.sleepMilliseconds(milliseconds); }
        void terminateApplication() override;
        bool ended() const { return ended_; }

    private:
        IShutdownHost& host_;
        bool ended_ = false;
    };

    void stopBoth();
    bool closeTasks();

    IRecordingTaskStopper& tasks_;
    EndOnce host_;
    UpsShutdown ups_;
    UpsShutdown::LogSink log_;
    std::function<void()> onBegin_;
    bool closing_ = false;
    bool closed_ = false;
    bool terminateAsked_ = false;
    std::optional<std::intptr_t> pendingUps_;
};

} // namespace sorvane
