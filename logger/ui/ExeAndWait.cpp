/*
 * Runs an external tool as a child process and waits in a nested event loop, which ends when the
 * tool ends or fails to start.
 */
#include "logger/ui/ExeAndWait.h"

#include <QEventLoop>
#include <QProcess>

namespace sorvane {

bool RunAndWait(const TToolCommand& command, QWidget*, platform::IUserNotices& notices, const std::string& caption) {
    QProcess process;
    QStringList arguments;
    for (const std::string& argument : command.Arguments)
        arguments << QString::fromStdString(argument);
    process.setProgram(QString::fromStdString(command.Program));
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QEventLoop loop;
    bool failed = false;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // Qt sends no finished signal after a failed start, so the loop is ended here; a crash does
    // send one.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            failed = true;
            loop.quit();
        }
    });
    process.start();
    // If start() itself already failed, the quit came before exec() and had no effect; entering
    // the loop now would wait for ever.
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart)
        failed = true;
    else
        loop.exec();
    if (failed) {
        notices.showMessage(caption, command.Program + " could not be started:\r" + process.errorString().toStdString(),
                            platform::NoticeIcon::Error);
        return false;
    }
    // Says only that the tool started and ended; its exit code is not looked at.
    return true;
}

} // namespace sorvane
