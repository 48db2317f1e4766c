#pragma once
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QDBusPendingCallWatcher;

namespace sorvane::platform {

// Keeps the machine awake while recordings run: a desktop that suspends after some idle minutes, or
// an operator's suspend, would otherwise stop both recordings with nobody told.
class ISleepInhibitor {
public:
    virtual ~ISleepInhibitor() = default;
    // Whether the machine is to stay awake (any task recording); called whenever that may have
    // changed, as often as the caller likes. Never waits.
    virtual void setHeld(bool held) = 0;
};

// A "sleep:idle" lock of systemd-logind in block mode, which the desktop's idle suspend and an
// unprivileged suspend respect; power-off and reboot are not held up. The lock is asked for on the
// system bus without waiting for the answer (the caller is the window's thread) and is a descriptor
// that logind watches: closing it lets go. When logind refuses, that is reported once through
// `report`; a machine without a system bus or without logind has nothing that suspends through it,
// and nothing is reported. Either way the lock is asked for again after `retryCalls` further calls
// that want it held (the caller's 1 s timer: five minutes by default). Main thread only (an event
// loop must run).
class LogindSleepInhibitor final : public ISleepInhibitor {
public:
    // `busAddress` empty: the system bus; otherwise that bus (tests).
    explicit LogindSleepInhibitor(std::function<void(const std::string&)> report, QString busAddress = {},
                                  int retryCalls = 300);
    ~LogindSleepInhibitor() override;
    LogindSleepInhibitor(const LogindSleepInhibitor&) = delete;
    LogindSleepInhibitor& operator=(const LogindSleepInhibitor&) = delete;

    void setHeld(bool held) override;
    // Whether a lock is held now, and whether logind's answer is awaited (tests).
    bool holdsLock() const { return lockFd_ >= 0; }
    bool waitingForAnswer() const { return pending_ != nullptr; }

private:
    void ask();
    void answered(QDBusPendingCallWatcher* watcher);
    void refused(const std::string& why);
    void release();

    std::function<void(const std::string&)> report_;
    QString busAddress_;
    int retryCalls_;
    bool wanted_ = false;
    int lockFd_ = -1;
    std::unique_ptr<QDBusPendingCallWatcher> pending_;
    int callsUntilRetry_ = 0; // while refused: wanted calls left before asking again
    bool toldRefusal_ = false;
};

} // namespace sorvane::platform
