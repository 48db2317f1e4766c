#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace sorvane::platform::testing {

// A PulseAudio test server of a test's own (scripts/pulse-test-server.sh, with the test server's null
// sink) in `directory`. While the object lives, this process's sound-server clients and the programs
// it starts use it (PULSE_SERVER, put back as it was when the object goes). A test may stop, hang or
// restart it without touching the suite's server, so it needs neither that server nor its lock.
// Should the test die, the server ends by itself once no client has used it for idleExit.
class OwnPulseServer {
public:
    explicit OwnPulseServer(std::string directory, std::chrono::seconds idleExit = std::chrono::seconds(30));
    ~OwnPulseServer();
    OwnPulseServer(const OwnPulseServer&) = delete;
    OwnPulseServer& operator=(const OwnPulseServer&) = delete;

    // Whether the server came up when the object was made.
    bool started() const { return started_; }
    // Stops the server; start() brings it up again on the same socket. True on success.
    bool stop();
    bool start();
    // The server's process, from the script's pid file; -1 when it cannot be read.
    pid_t pid() const;
    const std::string& directory() const { return directory_; }

private:
    std::string directory_;
    std::chrono::seconds idleExit_;
    std::optional<std::string> previousServer_;
    bool started_ = false;
    bool running_ = false;
};

} // namespace sorvane::platform::testing
