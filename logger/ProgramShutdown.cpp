#include "logger/ProgramShutdown.h"

#include <exception>
#include <iostream>

namespace sorvane {

TProgramShutdown::TProgramShutdown(IRecordingTaskStopper& tasks, IShutdownHost& host, platform::IPowerOff& powerOff,
                                   UpsShutdown::LogSink log)
    : tasks_(tasks), host_(host), ups_(tasks, host, powerOff, log), log_(std::move(log)) {
    if (!log_)
        log_ = [](const std::string& line) { std::cerr << line << '\n'; };
}

bool TProgramShutdown::Close() {
    if (closing_ || closed_ || ups_.inProgress())
        return false;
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
    return true;
}

bool TProgramShutdown::HandleMessage(std::uint32_t message, std::intptr_t wParam) {
    if (message != WM_UPS_SHUTDOWN)
        return false;
    if (closing_) {
        if (!pendingUps_)
            pendingUps_ = wParam;
        return true;
    }
    if (!ups_.inProgress() && onBegin_)
        onBegin_();
    return ups_.handleMessage(message, wParam);
}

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
