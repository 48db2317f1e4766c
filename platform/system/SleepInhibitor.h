#pragma once
#include <QDBusMessage>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDBusConnection;
class QDBusPendingCallWatcher;
class QThread;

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

// One lock that a service on a D-Bus bus gives: asked for without waiting for the answer (the
// caller is the window's thread) when it is wanted, let go when it is not, also when it comes after
// that. A bus or service that is not there is no fault (the machine has nothing that suspends
// through it) and is not reported; any other refusal is reported once through `report`, until a
// lock is had again. Either way it is asked for again after `retryCalls` further calls that want it
// (the caller's 1 s timer: five minutes by default). Main thread only (an event loop must run).
class DBusSleepLock : public ISleepInhibitor {
public:
    enum class Bus { System, Session };
    ~DBusSleepLock() override;
    DBusSleepLock(const DBusSleepLock&) = delete;
    DBusSleepLock& operator=(const DBusSleepLock&) = delete;

    void setHeld(bool held) final;
    // Whether a lock is held now, and whether the service's answer is awaited (tests).
    virtual bool holdsLock() const = 0;
    bool waitingForAnswer() const { return pending_ != nullptr; }

protected:
    // `giver` names the service in reports; `busAddress` empty: the bus itself, otherwise that
    // address (tests).
    DBusSleepLock(std::string giver, Bus bus, std::function<void(const std::string&)> report, QString busAddress,
                  int retryCalls);
    virtual QDBusMessage request() const = 0;
    // Takes the lock from the answer; false with `why` when it holds none.
    virtual bool keep(const QDBusMessage& answer, std::string* why) = 0;
    virtual void letGo() = 0;
    QDBusConnection connection() const;

private:
    void ask();
    void answered(QDBusPendingCallWatcher* watcher);
    void refused(const std::string& why);

    std::string giver_;
    Bus bus_;
    std::function<void(const std::string&)> report_;
    QString busAddress_;
    int retryCalls_;
    bool wanted_ = false;
    std::unique_ptr<QDBusPendingCallWatcher> pending_;
    int callsUntilRetry_ = 0; // after a failure: wanted calls left before asking again
    bool toldRefusal_ = false;
};

// systemd-logind's "sleep:idle" lock in block mode: a descriptor that logind watches, let go by
// closing it. It holds back suspends that other users and root ask for, and `systemctl suspend`;
// power-off and reboot are not held up. (A user's own lock does not hold back that user's own
// request: the desktop session's lock below does that.)
class LogindSleepLock final : public DBusSleepLock {
public:
    explicit LogindSleepLock(std::function<void(const std::string&)> report, QString busAddress = {},
                             int retryCalls = 300);
    ~LogindSleepLock() override;
    bool holdsLock() const override { return fd_ >= 0; }

private:
    QDBusMessage request() const override;
    bool keep(const QDBusMessage& answer, std::string* why) override;
    void letGo() override;
    int fd_ = -1;
};

// A desktop session's lock against its automatic suspend: a cookie asked for and given back by two
// calls. GNOME's session manager and the freedesktop power management interface (KDE, Xfce) each
// give one.
class SessionSleepLock final : public DBusSleepLock {
public:
    struct Service {
        const char* giver; // in reports
        const char* name;
        const char* path;
        const char* interface;
        const char* inhibit; // the method that gives a cookie
        QVariantList arguments;
        const char* release; // the method that takes the cookie back
    };
    static Service gnomeSession();
    static Service powerManagement();

    explicit SessionSleepLock(Service service, std::function<void(const std::string&)> report,
                              QString busAddress = {}, int retryCalls = 300);
    ~SessionSleepLock() override;
    bool holdsLock() const override { return cookie_.has_value(); }

private:
    QDBusMessage request() const override;
    bool keep(const QDBusMessage& answer, std::string* why) override;
    void letGo() override;
    Service service_;
    std::optional<std::uint32_t> cookie_;
};

// Every lock the machine may need, held and let go together, on a thread of their own: the first
// use of a bus connects to its daemon and waits for it, and a daemon that hangs must never hold the
// caller (the window's thread, whose 1 s timer makes the hourly change). The locks are made by
// `makeLocks` on that thread and live and end there.
class SleepLocks final : public ISleepInhibitor {
public:
    using LockFactory = std::function<std::vector<std::unique_ptr<ISleepInhibitor>>()>;
    explicit SleepLocks(LockFactory makeLocks);
    // Lets go of every lock. A thread still held by a daemon that does not answer is waited for
    // two seconds at most and then left to the end of the process, which follows.
    ~SleepLocks() override;
    SleepLocks(const SleepLocks&) = delete;
    SleepLocks& operator=(const SleepLocks&) = delete;

    // logind's lock and both session locks, reporting through `report`.
    static LockFactory forThisMachine(std::function<void(const std::string&)> report);
    // Hands the wish to the locks' thread; never waits.
    void setHeld(bool held) override;

private:
    struct Locks; // the locks and their thread's context object; touched on that thread only
    std::unique_ptr<QThread> thread_;
    Locks* locks_; // deleted once its thread has ended
};

} // namespace sorvane::platform
