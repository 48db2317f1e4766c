#include "platform/system/SleepInhibitor.h"

#include "platform/system/Logind.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace sorvane::platform {

namespace {

QString connectionName(const void* owner) {
    return QStringLiteral("sorvane-sleep-inhibitor-%1").arg(reinterpret_cast<quintptr>(owner), 0, 16);
}

std::string errorText(const QDBusError& error) {
    return error.message().toStdString() + " (" + error.name().toStdString() + ")";
}

} // namespace

LogindSleepInhibitor::LogindSleepInhibitor(std::function<void(const std::string&)> report, QString busAddress,
                                           int retryCalls)
    : report_(std::move(report)), busAddress_(std::move(busAddress)), retryCalls_(retryCalls) {}

LogindSleepInhibitor::~LogindSleepInhibitor() {
    pending_.reset(); // a lock that comes after this is closed by Qt with its reply
    release();
    if (!busAddress_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName(this));
}

void LogindSleepInhibitor::setHeld(bool held) {
    wanted_ = held;
    if (!held) {
        release(); // a lock still on its way is closed when it comes
        callsUntilRetry_ = 0;
        return;
    }
    if (lockFd_ >= 0 || pending_)
        return;
    if (callsUntilRetry_ > 0) {
        --callsUntilRetry_;
        return;
    }
    ask();
}

void LogindSleepInhibitor::ask() {
    QDBusConnection bus = busAddress_.isEmpty() ? QDBusConnection::systemBus()
                                                : QDBusConnection::connectToBus(busAddress_, connectionName(this));
    if (!bus.isConnected()) {
        refused({}); // no system bus: nothing suspends through logind either
        return;
    }
    if (!(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        refused("the system bus passes no descriptors");
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(logind::kService, logind::kPath, logind::kManager, "Inhibit");
    call << QStringLiteral("sleep:idle") << QStringLiteral("Sorvane") << QStringLiteral("Recording audio")
         << QStringLiteral("block");
    pending_ = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call));
    QDBusPendingCallWatcher* watcher = pending_.get();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [this](QDBusPendingCallWatcher* finished) { answered(finished); });
}

void LogindSleepInhibitor::answered(QDBusPendingCallWatcher* watcher) {
    // The watcher is deleted once its signal has returned.
    pending_.release();
    watcher->deleteLater();
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    if (reply.isError()) {
        const QString name = reply.error().name();
        if (reply.error().type() == QDBusError::ServiceUnknown || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
            refused({}); // no logind on this machine
        else
            refused("logind refused the lock: " + errorText(reply.error()));
        return;
    }
    // The reply's descriptor closes with the reply: the lock is a copy of it.
    const int fd = reply.value().isValid() ? ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        refused("logind gave no lock");
        return;
    }
    if (!wanted_) {
        ::close(fd); // the recordings stopped while it was on its way
        return;
    }
    lockFd_ = fd;
    if (toldRefusal_) {
        toldRefusal_ = false;
        report_("the machine is kept from suspending again while Sorvane records");
    }
}

void LogindSleepInhibitor::refused(const std::string& why) {
    callsUntilRetry_ = retryCalls_;
    if (toldRefusal_ || why.empty())
        return;
    toldRefusal_ = true;
    report_("the machine may suspend while Sorvane records (" + why + ")");
}

void LogindSleepInhibitor::release() {
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

} // namespace sorvane::platform
