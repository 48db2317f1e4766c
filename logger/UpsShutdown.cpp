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
    if (inProgress_)
        return true;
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

    if (wParam == 0) {
        std::string error;
        if (powerOff_.powerOff(&error))
            return true;
        log_("UPS shutdown: the machine could not be switched off (" + error + "); Sorvane ends instead");
    }
    host_.terminateApplication();
    return true;
}

} // namespace sorvane
