#include "platform/system/PowerOff.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>

#include <unistd.h>

namespace sorvane::platform {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

} // namespace

LogindPowerOff::LogindPowerOff(std::vector<std::string> fallbackPrograms)
    : fallbackPrograms_(std::move(fallbackPrograms)) {}

bool LogindPowerOff::canPowerOff() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    QDBusInterface manager(kService, kPath, kManager, bus);
    const QDBusReply<QString> answer = manager.call("CanPowerOff");
    return answer.isValid() && answer.value() == "yes";
}

bool LogindPowerOff::powerOff(std::string* error) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        QDBusInterface manager(kService, kPath, kManager, bus);
        if (manager.isValid()) {
            const QDBusReply<void> reply = manager.call("PowerOff", false);
            if (reply.isValid())
                return true;
            const QString name = reply.error().name();
            // logind answered and refused: that is the answer, no way around it.
            if (name == "org.freedesktop.DBus.Error.AccessDenied" || name.startsWith("org.freedesktop.login1.") ||
                name == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") {
                if (error)
                    *error = "logind refused power-off: " + reply.error().message().toStdString();
                return false;
            }
        }
    }
    return runFallback(error);
}

bool LogindPowerOff::runFallback(std::string* error) {
    for (const std::string& program : fallbackPrograms_) {
        if (::access(program.c_str(), X_OK) != 0)
            continue;
        const int status = QProcess::execute(QString::fromStdString(program), {"poweroff"});
        if (status == 0)
            return true;
        if (error)
            *error = program + " poweroff failed (" + std::to_string(status) + ")";
        return false;
    }
    if (error)
        *error = "neither logind nor systemctl is available to power off";
    return false;
}

} // namespace sorvane::platform
