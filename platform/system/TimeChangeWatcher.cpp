#include "platform/system/TimeChangeWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <sys/timerfd.h>
#include <unistd.h>

namespace sorvane::platform {

namespace {

// Far enough that the timer never runs out in practice, near enough to stay a valid kernel time.
constexpr std::time_t kFarAheadSeconds = std::time_t{50} * 365 * 86400;

std::runtime_error systemError(const char* what, int error) {
    return std::runtime_error(std::string("time-change timer: ") + what + ": " + std::strerror(error));
}

} // namespace

ClockSetTimer::ClockSetTimer() {
    fd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0)
        throw systemError("timerfd_create", errno);
    try {
        arm();
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

ClockSetTimer::~ClockSetTimer() {
    if (fd_ >= 0)
        ::close(fd_);
}

void ClockSetTimer::arm() {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    itimerspec when {};
    when.it_value.tv_sec = now.tv_sec + kFarAheadSeconds;
    if (::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr) != 0)
        throw systemError("timerfd_settime", errno);
}

bool ClockSetTimer::consume() {
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(fd_, &expirations, sizeof expirations);
    if (n == static_cast<ssize_t>(sizeof expirations)) {
        arm(); // ran out: not a setting of the clock
        return false;
    }
    if (n < 0 && errno == ECANCELED) {
        arm(); // the read cleared the cancel; the far moment is taken afresh from the new time
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return false;
    throw systemError("read", n < 0 ? errno : EIO);
}

TimeChangeWatcher::TimeChangeWatcher(LogSink log, std::unique_ptr<IClockSetSignal> signal)
    : log_(std::move(log)), signal_(signal ? std::move(signal) : std::make_unique<ClockSetTimer>()) {
    if (!log_)
        log_ = [](const std::string& line) { std::cerr << line << '\n'; };
    notifier_ = std::make_unique<QSocketNotifier>(signal_->fd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { onReadable(); });
}

TimeChangeWatcher::~TimeChangeWatcher() {
    if (notifier_)
        notifier_->setEnabled(false);
}

void TimeChangeWatcher::onReadable() {
    bool clockSet = false;
    try {
        clockSet = signal_->consume();
    } catch (const std::exception& error) {
        // A timer that cannot be re-armed would keep the descriptor readable for ever.
        notifier_->setEnabled(false);
        log_(std::string(error.what()) + "; clock changes are no longer noticed");
        return;
    }
    if (!clockSet || !handler_)
        return;
    try {
        handler_();
    } catch (const std::exception& error) {
        log_(std::string("time-change handler failed: ") + error.what());
    } catch (...) {
        log_("time-change handler failed");
    }
}

} // namespace sorvane::platform
