/*
 * Runs the ways of ending through one set of flags, so that a request arriving while messages are
 * pumped finds the stop already marked. Close and Terminate share closeTasks, while a UPS message
 * goes to ups_, or waits in pendingUps_ during a close. Every request to end the program passes
 * through host_, which forwards only the first.
 */
#include "logger/ProgramShutdown.h"

#include <exception>
#include <iostream>

namespace sorvane {

// ups_ gets the host_ wrapper, not the caller's host, so an end it requests also shows in ended().
// Members initialise in declaration order, so ups_ receives log before log_ moves from it.
TProgramShutdown::TProgramShutdown(IRecordingTaskStopper& tasks, IShutdownHost& host, platform::IPowerOff& powerOff,
                                   UpsShutdown::LogSink log)
    : tasks_(tasks), host_(host), ups_(tasks, host_, powerOff, log), log_(std::move(log)) {
    if (!log_)
        log_ = [](const std::string& line) { std::cerr << line << '\n'; };
}

void TProgramShutdown::EndOnce::terminateApplication() {
    if (ended_)
        return;
    // Set before the call, so a request made from inside it returns at once.
    ended_ = true;
    host_.terminateApplication();
}

bool TProgramShutdown::Close() { return closeTasks(); }

void TProgramShutdown::Terminate() {
    const bool firstAsk = !terminateAsked_;
    terminateAsked_ = true;
    if (host_.ended())
        return;
    // Once ups_ reports the tasks stopped, a signal falls through and ends the program directly.
    if (closing_ || (ups_.inProgress() && !ups_.tasksStopped())) {
        if (firstAsk)
            log_("Termination signal: the stop under way goes on, and the program ends after it");
        return;
    }
    if (!closed_ && !ups_.inProgress()) {
        log_("Termination signal: stopping the HiFi task, then the Log task, and ending");
        closeTasks();
    }
    host_.terminateApplication();
}

bool TProgramShutdown::closeTasks() {
    if (closing_ || closed_ || ups_.inProgress())
        return false;
    // Must precede onBegin_ and the pumping, either of which may re-enter this class.
    closing_ = true;
    if (onBegin_)
        onBegin_();
    for (int pass = 0; pass < 11; ++pass)
        host_.processPendingMessages();
    stopBoth();
    closing_ = false;
    closed_ = true;
    if (pendingUps_) {
        // Both tasks are stopped and the last Log file stamped: the companion's request may go on.
        const std::intptr_t wParam = *pendingUps_;
        pendingUps_.reset();
        ups_.handleMessage(WM_UPS_SHUTDOWN, wParam);
    }
    if (terminateAsked_)
        host_.terminateApplication(); // a signal came during the close
    return true;
}

bool TProgramShutdown::HandleMessage(std::uint32_t message, std::intptr_t wParam) {
    if (message != WM_UPS_SHUTDOWN)
        return false;
    if (closing_) {
        // The first message's wParam wins; later ones are swallowed.
        if (!pendingUps_)
            pendingUps_ = wParam;
        return true;
    }
    if (!ups_.inProgress()) {
        log_(std::string("UPS shutdown message: stopping the HiFi task, then the Log task, then ") +
             (wParam == 0 ? "switching the machine off" : "ending"));
        if (onBegin_)
            onBegin_();
    }
    const bool handled = ups_.handleMessage(message, wParam);
    if (terminateAsked_ && ups_.tasksStopped())
        host_.terminateApplication(); // a signal came during the UPS stop
    return handled;
}

// Separate try blocks let the Log task be stopped even when stopping HiFi throws.
void TProgramShutdown::stopBoth() {
    try {
        tasks_.StopHiFiRecording();
    } catch (const std::exception& error) {
        log_(std::string("Close: stopping the HiFi task failed: ") + error.what());
    } catch (...) {
        log_("Close: stopping the HiFi task failed");
    }
    try {
        tasks_.StopLogRecording();
    } catch (const std::exception& error) {
        log_(std::string("Close: stopping the Log task failed: ") + error.what());
    } catch (...) {
        log_("Close: stopping the Log task failed");
    }
}

} // namespace sorvane
