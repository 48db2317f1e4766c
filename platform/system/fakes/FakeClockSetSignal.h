#pragma once
#include "platform/system/TimeChangeWatcher.h"

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace sorvane::platform {

// A clock-set signal that tests fire at will, without touching the machine's clock: a pipe whose
// read end turns readable at each fire(). failNextConsume makes the next read fail as a timer that
// cannot be re-armed does.
class FakeClockSetSignal final : public IClockSetSignal {
public:
    FakeClockSetSignal()
    {
        if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
    }
    ~FakeClockSetSignal() override
    {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    FakeClockSetSignal(const FakeClockSetSignal&) = delete;
    FakeClockSetSignal& operator=(const FakeClockSetSignal&) = delete;

    // The clock was set (once per call).
    void fire()
    {
        const char byte = 1;
        if (::write(fds_[1], &byte, 1) != 1)
            throw std::runtime_error("pipe write failed");
    }

    int fd() const override { return fds_[0]; }
    bool consume() override
    {
        if (failNextConsume) {
            failNextConsume = false;
            throw std::runtime_error("re-arming failed");
        }
        char byte = 0;
        return ::read(fds_[0], &byte, 1) == 1;
    }

    bool failNextConsume = false;

private:
    int fds_[2] = {-1, -1};
};

} // namespace sorvane::platform
