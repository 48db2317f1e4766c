/*
 * Asks logind over D-Bus to switch the machine off and, if that fails, runs a program with the
 * argument "poweroff". powerOff() tries the two ways in that order and joins their reasons only
 * when both have failed. canPowerOff() asks logind alone, so a false from it does not rule out
 * that the fallback works. The calls block their caller, the fallback possibly for minutes.
 */
#include "platform/system/PowerOff.h"

#include "platform/system/Logind.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>

#include <unistd.h>

namespace sorvane::platform {

using logind::kManager;
using logind::kPath;
using logind::kService;

LogindPowerOff::LogindPowerOff(std::vector<std::string> fallbackPrograms)
    : fallbackPrograms_(std::move(fallbackPrograms)) {}

bool LogindPowerOff::canPowerOff() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    QDBusInterface manager(kService, kPath, kManager, bus);
    const QDBusReply<QString> answer = manager.call("CanPowerOff");
    // logind can also answer "challenge", which means a password would be asked for; anything but
    // "yes" counts as no.
    return answer.isValid() && answer.value() == "yes";
}

bool LogindPowerOff::powerOff(std::string* error) {
    std::string logindWhy;
    // True means that the request was accepted; the machine is still running when this returns.
    if (askLogind(&logindWhy))
        return true;
    std::string fallbackWhy;
    if (runFallback(&fallbackWhy))
        return true;
    if (error)
        *error = logindWhy + "; " + fallbackWhy;
    return false;
}

bool LogindPowerOff::askLogind(std::string* why) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        *why = "logind cannot be reached (no system bus)";
        return false;
    }
    QDBusInterface manager(kService, kPath, kManager, bus);
    if (!manager.isValid()) {
        *why = "logind cannot be reached: " + manager.lastError().message().toStdString();
        return false;
    }
    const QDBusReply<void> reply = manager.call("PowerOff", false); // false: never ask anyone
    if (reply.isValid())
        return true;
    *why = "logind refused power-off: " + reply.error().message().toStdString() + " (" +
           reply.error().name().toStdString() + ")";
    return false;
}

bool LogindPowerOff::runFallback(std::string* why) {
    // Applied to the start and to the finish separately, not to both together.
    constexpr int kLimitMs = 60000;
    for (const std::string& program : fallbackPrograms_) {
        // Programs that are missing or not executable are passed over. The first one that gets
        // past this test settles the result: each path below returns, so a failure does not lead
        // on to the next program.
        if (::access(program.c_str(), X_OK) != 0)
            continue;
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice()); // no terminal to ask a password on
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QString::fromStdString(program), {"poweroff"});
        if (!process.waitForStarted(kLimitMs)) {
            *why = program + " poweroff could not be started";
            return false;
        }
        if (!process.waitForFinished(kLimitMs)) {
            // The child is killed and collected here, with five more seconds at most, before the
            // QProcess goes out of scope.
            process.kill();
            process.waitForFinished(5000);
            *why = program + " poweroff did not finish within a minute";
            return false;
        }
        // The exit code has a meaning only after a normal exit, so a crashed program counts as
        // failed whatever its code.
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        *why = program + " poweroff failed (" + std::to_string(process.exitCode()) + ")";
        return false;
    }
    *why = "no systemctl to power off with";
    return false;
}

} // namespace sorvane::platform
