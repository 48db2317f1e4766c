/*
 * Starts and stops the server by running the script on the object's directory, and points
 * PULSE_SERVER at the socket there once the first start succeeds. The old value is read in the
 * initializer list, before that change.
 */
#include "OwnPulseServer.h"

#include "TestAudioDevices.h"

#include <cstdlib>
#include <fstream>
#include <utility>

namespace sorvane::platform::testing {

namespace {

constexpr const char* kIdleExitVariable = "SORVANE_PULSE_EXIT_IDLE";

// Keeps an unset variable apart from an empty one, so that restoring can unset it again.
std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restoreEnvironment(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

} // namespace

OwnPulseServer::OwnPulseServer(std::string directory, std::chrono::seconds idleExit)
    : directory_(std::move(directory)), idleExit_(idleExit), previousServer_(environmentValue("PULSE_SERVER")) {
    started_ = start();
    if (started_) {
        ::setenv("PULSE_SERVER", ("unix:" + directory_ + "/native").c_str(), 1);
    }
}

OwnPulseServer::~OwnPulseServer() {
    if (running_) {
        stop();
    }
    restoreEnvironment("PULSE_SERVER", previousServer_);
}

bool OwnPulseServer::start() {
    // The script inherits the idle time through the environment; the variable is changed only
    // while it runs.
    const std::optional<std::string> idle = environmentValue(kIdleExitVariable);
    ::setenv(kIdleExitVariable, std::to_string(idleExit_.count()).c_str(), 1);
    running_ = runPulseServerScript("start", directory_);
    restoreEnvironment(kIdleExitVariable, idle);
    return running_;
}

bool OwnPulseServer::stop() {
    const bool stopped = runPulseServerScript("stop", directory_);
    // A failed stop leaves running_ true, so the destructor tries once more.
    running_ = running_ && !stopped;
    return stopped;
}

pid_t OwnPulseServer::pid() const {
    pid_t pid = -1;
    std::ifstream(directory_ + "/server.pid") >> pid;
    // A missing file leaves -1 and unreadable text gives 0; both come out as -1.
    return pid > 0 ? pid : -1;
}

} // namespace sorvane::platform::testing
