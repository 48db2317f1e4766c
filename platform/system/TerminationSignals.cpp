#include "platform/system/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace sorvane::platform {

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the one pipe the handler writes to: the only state a signal handler can reach.
// -1 while no TerminationSignals exists. Written by the owning thread (construction, destruction),
// read by the handler on whatever thread the kernel chose; lock-free atomic, so safe in the handler.
std::atomic<int> handlerPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onTerminationSignal(int number) {
    const int savedErrno = errno;
    const int fd = handlerPipe.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // Non-blocking: a full pipe already holds signals enough for the loop to act on.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

std::runtime_error systemError(const char* what, int error) {
    return std::runtime_error(std::string("termination signals: ") + what + ": " + std::strerror(error));
}

} // namespace

TerminationSignals::TerminationSignals(Handler handler) : handler_(std::move(handler)) {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw systemError("pipe2", errno);
    int expected = -1;
    if (!handlerPipe.compare_exchange_strong(expected, fds[1])) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error("termination signals: another TerminationSignals already exists");
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (int number : kSignals)
        sigaddset(&action.sa_mask, number);
    action.sa_flags = SA_RESTART; // other threads' calls go on as if nothing happened
    for (int i = 0; i < 3; ++i) {
        if (::sigaction(kSignals[i], &action, &previous_[i]) != 0) {
            const int error = errno;
            for (int k = 0; k < i; ++k)
                ::sigaction(kSignals[k], &previous_[k], nullptr);
            handlerPipe.store(-1);
            ::close(readFd_);
            ::close(writeFd_);
            throw systemError("sigaction", error);
        }
    }
    notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { onReadable(); });
}

TerminationSignals::~TerminationSignals() {
    notifier_.reset();
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &previous_[i], nullptr);
    handlerPipe.store(-1);
    ::close(readFd_);
    ::close(writeFd_);
}

void TerminationSignals::onReadable() {
    unsigned char numbers[64];
    for (;;) {
        const ssize_t n = ::read(readFd_, numbers, sizeof numbers);
        if (n <= 0)
            return; // EAGAIN: all read; EINTR: the notifier comes again
        for (ssize_t i = 0; i < n; ++i)
            if (handler_)
                handler_(numbers[i]);
    }
}

const char* TerminationSignals::name(int signalNumber) {
    switch (signalNumber) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "another signal";
    }
}

} // namespace sorvane::platform
