#include "logger/UpsShutdown.h"

#include <exception>
#include <iostream>

namespace sorvane {

UpsShutdown::UpsShutdown(IRecordingTaskStopper& tasks, IShutdownHost& host, platform::IPowerOff& powerOff,
                         LogSink log)
    : tasks_(tasks), host_(host), powerOff_(powerOff), log_(std::move(log)) {
    if (!log_)
        log_ = [](const std::string& line) { std::cerr << line << '\n'; };
}

bool UpsShutdown::handleMessage(std::uint32_t message, std::intptr_t wParam) {
    if (message != WM_UPS_SHUTDOWN)
        return false;
    if (wParam == 0)
        powerOffAsked_ = true;
    if (inProgress_) {
        // A later request to switch off is kept; once the stops are done it is acted on at once.
        if (tasksStopped_ && powerOffAsked_ && !powerOffTried_)
            powerOffOrEnd();
        return true;
    }
    inProgress_ = true;

    host_.defaultBeep();
    for (int pass = 0; pass < 11; ++pass) {
        host_.processPendingMessages();
        host_.sleepMilliseconds(100);
    }
    auto stopIgnoringErrors = [this](void (IRecordingTaskStopper::*stop)(), const char* task) {
        try {
            (tasks_.*stop)();
        } catch (const std::exception& error) {
            log_(std::string("UPS shutdown: stopping the ") + task + " task failed: " + error.what());
        } catch (...) {
            log_(std::string("UPS shutdown: stopping the ") + task + " task failed");
        }
    };
    stopIgnoringErrors(&IRecordingTaskStopper::StopHiFiRecording, "HiFi");
    stopIgnoringErrors(&IRecordingTaskStopper::StopLogRecording, "Log");
    tasksStopped_ = true;
    if (powerOffAsked_)
        powerOffOrEnd();
    else
        host_.terminateApplication();
    return true;
}

void UpsShutdown::powerOffOrEnd() {
    powerOffTried_ = true;
    std::string error;
    if (powerOff_.powerOff(&error))
        return;
    log_("UPS shutdown: the recordings are stopped, but the machine could not be switched off (" + error +
         "); Sorvane ends instead");
    host_.terminateApplication();
}

} // namespace sorvane
