#pragma once
#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace sorvane::platform {

// SIGTERM (a system shutdown, a logout, systemd's stop), SIGINT (Ctrl-C) and SIGHUP (the terminal
// closed), turned into calls on the event loop of the thread that made this object (the main
// thread), never inside the signal handler. The handler itself only writes the signal's number into
// a pipe, which is async-signal-safe, whichever thread the kernel picks to receive it; a
// QSocketNotifier on the pipe's other end reads the numbers and calls the owner's handler once per
// signal, in order of arrival. A signal that comes while the handler runs is called after it
// returns (the owner decides what a repeat means).
//
// A signal handler can reach only process-wide state, so at most one object exists at a time
// (a second throws). The previous dispositions of the three signals are put back when it goes.
// Needs a QCoreApplication; constructed, used and destroyed on one thread.
class TerminationSignals {
public:
    using Handler = std::function<void(int signalNumber)>;

    // Throws std::runtime_error when the pipe or a handler cannot be set up, or another object exists.
    explicit TerminationSignals(Handler handler);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // "SIGTERM", "SIGINT", "SIGHUP", or "another signal".
    static const char* name(int signalNumber);

private:
    void onReadable();

    Handler handler_;
    int readFd_ = -1;
    int writeFd_ = -1;
    struct sigaction previous_[3] {};
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace sorvane::platform
