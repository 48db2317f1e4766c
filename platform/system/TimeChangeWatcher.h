#pragma once
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace sorvane::platform {

// Tells its owner that the system's wall clock was set (the time-change notice a window receives).
// Forward, back or to the same second: every setting of the clock counts; the receiver decides what
// a change means.
class ITimeChangeSource {
public:
    using Handler = std::function<void()>;
    virtual ~ITimeChangeSource() = default;
    // Replaces the handler; an empty one stops the notices. The handler runs on the owner's thread.
    virtual void setTimeChangeHandler(Handler handler) = 0;
};

// What the watcher waits on: a descriptor that turns readable when the clock may have been set, and
// the read that tells whether it was. Not thread-safe: one thread owns it.
class IClockSetSignal {
public:
    virtual ~IClockSetSignal() = default;
    // The descriptor to wait on for readability.
    virtual int fd() const = 0;
    // Reads what is pending: true when the clock was set since the last call, false when nothing
    // happened. Throws std::runtime_error when the signal cannot go on.
    virtual bool consume() = 0;
};

// The kernel side of the notice, without any event loop: a CLOCK_REALTIME timerfd armed for a moment
// far in the future with TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET. Setting the clock cancels it, so
// the descriptor turns readable and read() fails with ECANCELED; consume() then re-arms it. The
// descriptor is non-blocking. Not thread-safe: one thread owns it.
class ClockSetTimer final : public IClockSetSignal {
public:
    // Throws std::runtime_error with the system's reason when the timer cannot be made or armed.
    ClockSetTimer();
    ~ClockSetTimer();
    ClockSetTimer(const ClockSetTimer&) = delete;
    ClockSetTimer& operator=(const ClockSetTimer&) = delete;

    int fd() const override { return fd_; }

    // The timer is re-armed after a setting. A timer that really ran out (the clock reached the far
    // moment) is re-armed without a notice. Throws std::runtime_error when re-arming fails.
    bool consume() override;

private:
    void arm();

    int fd_ = -1;
};

// ITimeChangeSource on the owner's Qt event loop: a ClockSetTimer (or the signal given, for tests)
// watched by a QSocketNotifier made on the constructing thread, so the handler runs there (the main
// thread for the scheduler). Needs a running event loop on that thread. A failure to re-arm is
// written to the log and ends the notices.
class TimeChangeWatcher final : public ITimeChangeSource {
public:
    using LogSink = std::function<void(const std::string& line)>;

    // Throws std::runtime_error when the timer cannot be made.
    explicit TimeChangeWatcher(LogSink log = {}, std::unique_ptr<IClockSetSignal> signal = nullptr);
    ~TimeChangeWatcher() override;
    TimeChangeWatcher(const TimeChangeWatcher&) = delete;
    TimeChangeWatcher& operator=(const TimeChangeWatcher&) = delete;

    void setTimeChangeHandler(Handler handler) override { handler_ = std::move(handler); }

private:
    void onReadable();

    LogSink log_;
    Handler handler_;
    std::unique_ptr<IClockSetSignal> signal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace sorvane::platform
