/*
 * Holds sleep locks from several D-Bus services while recordings run. SleepLocks posts each wish
 * to a thread of its own, where every lock gets it through setHeld(). DBusSleepLock carries the
 * common course: ask asynchronously, take the answer, count down to a retry after a failure, and
 * report a refusal once. The derived classes supply the request, the way to keep what the answer
 * gives (a descriptor or a cookie) and the way to let it go. Since all lock state is touched on
 * that one thread, it needs no mutex.
 */
#include "platform/system/SleepInhibitor.h"

#include "platform/system/Logind.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace sorvane::platform {

namespace {

constexpr const char* kWho = "Sorvane";
constexpr const char* kWhy = "Recording audio";

QString connectionName(const void* owner) {
    // The object's address in hexadecimal, so two live locks never share a private connection.
    return QStringLiteral("sorvane-sleep-lock-%1").arg(reinterpret_cast<quintptr>(owner), 0, 16);
}

// A service that is not on the bus: nothing on this machine suspends through it.
bool serviceAbsent(const QDBusMessage& answer) {
    const QString name = answer.errorName();
    return name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

} // namespace

DBusSleepLock::DBusSleepLock(std::string giver, Bus bus, std::function<void(const std::string&)> report,
                             QString busAddress, int retryCalls)
    : giver_(std::move(giver)), bus_(bus), report_(std::move(report)), busAddress_(std::move(busAddress)),
      retryCalls_(retryCalls) {}

DBusSleepLock::~DBusSleepLock() {
    pending_.reset(); // an answer that comes after this is dropped, and its lock with it
    if (!busAddress_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName(this));
}

QDBusConnection DBusSleepLock::connection() const {
    // Qt keeps connections by name: the first call connects, and later calls with the same name
    // get that same connection back.
    if (!busAddress_.isEmpty())
        return QDBusConnection::connectToBus(busAddress_, connectionName(this));
    return bus_ == Bus::System ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
}

// Meant to be called again and again with the same value: the repeated calls are what drives the
// retry.
void DBusSleepLock::setHeld(bool held) {
    wanted_ = held;
    if (!held) {
        letGo(); // a lock still on its way is let go when it comes
        // Without this, a recording started soon after a refusal would wait out the rest of the
        // old countdown.
        callsUntilRetry_ = 0;
        return;
    }
    // At most one request is under way. If the wish goes off and on again meanwhile, the coming
    // answer serves the new wish.
    if (holdsLock() || pending_)
        return;
    // With retryCalls_ at 300, the 300 wanted calls after a failure only count down, and the next
    // one asks.
    if (callsUntilRetry_ > 0) {
        --callsUntilRetry_;
        return;
    }
    ask();
}

void DBusSleepLock::ask() {
    QDBusConnection bus = connection();
    if (!bus.isConnected()) {
        refused({}); // no such bus here
        return;
    }
    pending_ = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(request()));
    QDBusPendingCallWatcher* watcher = pending_.get();
    // The watcher is also the connection's context object, so destroying it cuts off the lambda
    // and its captured this.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [this](QDBusPendingCallWatcher* finished) { answered(finished); });
}

void DBusSleepLock::answered(QDBusPendingCallWatcher* watcher) {
    // The watcher is deleted once its signal has returned.
    pending_.release();
    watcher->deleteLater();
    const QDBusMessage answer = watcher->reply();
    if (answer.type() == QDBusMessage::ErrorMessage) {
        refused(serviceAbsent(answer) ? std::string()
                                      : giver_ + " refused the lock: " + answer.errorMessage().toStdString() + " (" +
                                            answer.errorName().toStdString() + ")");
        return;
    }
    std::string why;
    if (!keep(answer, &why)) {
        refused(giver_ + " gave no lock (" + why + ")");
        return;
    }
    // Tested after keep(), because a lock has to be taken over before it can be given back: a
    // cookie nobody kept could not be returned to the service.
    if (!wanted_) {
        letGo(); // the recordings stopped while it was on its way
        return;
    }
    if (toldRefusal_) {
        toldRefusal_ = false;
        report_("the machine is kept from suspending again while Sorvane records (" + giver_ + ")");
    }
}

void DBusSleepLock::refused(const std::string& why) {
    // Set before the early return, so that an absent service also waits for its next try.
    callsUntilRetry_ = retryCalls_;
    // An empty reason does not set toldRefusal_, so a real refusal that follows a silent failure
    // is still reported.
    if (toldRefusal_ || why.empty())
        return;
    toldRefusal_ = true;
    report_("the machine may suspend while Sorvane records (" + why + ")");
}

LogindSleepLock::LogindSleepLock(std::function<void(const std::string&)> report, QString busAddress, int retryCalls)
    : DBusSleepLock("logind", Bus::System, std::move(report), std::move(busAddress), retryCalls) {}

LogindSleepLock::~LogindSleepLock() {
    // Done here and not in the base destructor, where the derived part is already gone and its
    // letGo() can no longer be reached.
    letGo();
}

QDBusMessage LogindSleepLock::request() const {
    QDBusMessage call = QDBusMessage::createMethodCall(logind::kService, logind::kPath, logind::kManager, "Inhibit");
    // In the order that logind's Inhibit takes them: what, who, why, mode.
    call << QStringLiteral("sleep:idle") << QString(kWho) << QString(kWhy) << QStringLiteral("block");
    return call;
}

bool LogindSleepLock::keep(const QDBusMessage& answer, std::string* why) {
    const QList<QVariant> values = answer.arguments();
    if (values.isEmpty() || !values.front().canConvert<QDBusUnixFileDescriptor>()) {
        *why = "no descriptor in the answer";
        return false;
    }
    // The answer's descriptor closes with the answer: the lock is a copy of it.
    const auto given = values.front().value<QDBusUnixFileDescriptor>();
    // Close-on-exec keeps a program started later from inheriting the copy, which would hold the
    // lock on after letGo().
    fd_ = given.isValid() ? ::fcntl(given.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd_ < 0) {
        *why = "an unusable descriptor";
        return false;
    }
    return true;
}

void LogindSleepLock::letGo() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a second letGo() harmless and turns holdsLock() false.
        fd_ = -1;
    }
}

SessionSleepLock::Service SessionSleepLock::gnomeSession() {
    constexpr std::uint32_t kSuspend = 4; // the session manager's flag for "suspending the session or computer"
    // QtDBus takes the argument types from the variants, so the two numbers must be unsigned: the
    // call goes out as string, uint32, string, uint32.
    return {"the desktop session",          "org.gnome.SessionManager",
            "/org/gnome/SessionManager",    "org.gnome.SessionManager",
            "Inhibit",                      {QString(kWho), 0u, QString(kWhy), kSuspend},
            "Uninhibit"};
}

SessionSleepLock::Service SessionSleepLock::powerManagement() {
    // The release method is spelled "UnInhibit" here and "Uninhibit" above; D-Bus member names are
    // case-sensitive.
    return {"the desktop's power management", "org.freedesktop.PowerManagement",
            "/org/freedesktop/PowerManagement/Inhibit", "org.freedesktop.PowerManagement.Inhibit",
            "Inhibit",                        {QString(kWho), QString(kWhy)},
            "UnInhibit"};
}

SessionSleepLock::SessionSleepLock(Service service, std::function<void(const std::string&)> report,
                                   QString busAddress, int retryCalls)
    : DBusSleepLock(service.giver, Bus::Session, std::move(report), std::move(busAddress), retryCalls),
      service_(std::move(service)) {}

SessionSleepLock::~SessionSleepLock() {
    // Runs before the base destructor disconnects a private bus, so the release can still be sent
    // over it.
    letGo();
}

QDBusMessage SessionSleepLock::request() const {
    QDBusMessage call =
        QDBusMessage::createMethodCall(service_.name, service_.path, service_.interface, service_.inhibit);
    call.setArguments(service_.arguments);
    return call;
}

bool SessionSleepLock::keep(const QDBusMessage& answer, std::string* why) {
    const QList<QVariant> values = answer.arguments();
    // The exact type is required, with no conversion: a signed or textual value is not taken for a
    // cookie.
    if (values.isEmpty() || values.front().userType() != QMetaType::UInt) {
        *why = "no cookie in the answer";
        return false;
    }
    cookie_ = values.front().toUInt();
    return true;
}

void SessionSleepLock::letGo() {
    // Tests whether a cookie is there, not its value, so a cookie of 0 is given back like any
    // other.
    if (!cookie_)
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(service_.name, service_.path, service_.interface, service_.release);
    call << *cookie_;
    cookie_.reset();
    connection().send(call); // not waited for; the session also lets go when Sorvane's connection ends
}

struct SleepLocks::Locks {
    QObject context; // lives in the locks' thread: calls are posted to it
    std::vector<std::unique_ptr<ISleepInhibitor>> held;
};

SleepLocks::SleepLocks(LockFactory makeLocks) : thread_(std::make_unique<QThread>()), locks_(new Locks) {
    thread_->setObjectName("Sleep locks");
    // Moved before the first call is posted, so that even the factory runs on the new thread and
    // the QObjects it makes belong there.
    locks_->context.moveToThread(thread_.get());
    thread_->start();
    // The lambdas capture this pointer and never this, so calls still queued stay valid when the
    // destructor gives up waiting.
    Locks* locks = locks_;
    QMetaObject::invokeMethod(
        &locks->context, [locks, makeLocks = std::move(makeLocks)] { locks->held = makeLocks(); },
        Qt::QueuedConnection);
}

SleepLocks::~SleepLocks() {
    Locks* locks = locks_;
    // The locks end on their own thread (their bus connections and watchers belong to it).
    QMetaObject::invokeMethod(
        &locks->context, [locks] {
            // Calls posted to one object run in their order, so earlier wishes are handled first.
            // The locks are cleared before quit() so that they end while their thread still runs.
            locks->held.clear();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    // Destroying a QThread that is still running aborts the program, so after a timeout both it
    // and the Locks are deliberately left alive.
    if (thread_->wait(QDeadlineTimer(2000))) {
        delete locks; // its thread has ended
        return;
    }
    // Held by a bus that does not answer: the thread and what it uses are left to the process's end.
    (void)thread_.release();
}

void SleepLocks::setHeld(bool held) {
    Locks* locks = locks_;
    // A wish posted straight after construction finds the locks made, since the factory call was
    // queued before it.
    QMetaObject::invokeMethod(
        &locks->context, [locks, held] {
            for (const auto& lock : locks->held)
                lock->setHeld(held);
        },
        Qt::QueuedConnection);
}

SleepLocks::LockFactory SleepLocks::forThisMachine(std::function<void(const std::string&)> report) {
    // Each lock gets its own copy of report and calls it on the locks' thread, so the function
    // passed in must be fit to run there.
    return [report = std::move(report)] {
        std::vector<std::unique_ptr<ISleepInhibitor>> locks;
        locks.push_back(std::make_unique<LogindSleepLock>(report));
        locks.push_back(std::make_unique<SessionSleepLock>(SessionSleepLock::gnomeSession(), report));
        locks.push_back(std::make_unique<SessionSleepLock>(SessionSleepLock::powerManagement(), report));
        return locks;
    };
}

} // namespace sorvane::platform
