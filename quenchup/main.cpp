// Quenchup: started by the UPS monitoring software when mains power fails. Shows a notice, asks the
// recorder's playback browser to close, then tells the running recorder to stop (and, if the
// recorder's settings say so, to switch the machine off), and ends. Reads no command line.
//
// UPS daemons start it without a display: then it runs without a screen, with the same two ticks,
// and prints and logs its notice instead of showing it. Whether a display can be reached is decided
// before an application object exists, since a GUI application without one aborts.

#include <QApplication>
#include <QCoreApplication>

#include <csignal>

#include "CompanionLog.h"
#include "DisplayProbe.h"
#include "QuenchupForm.h"
#include "QuenchupSettings.h"
#include "ShutdownTicks.h"

namespace {

// The program folder as the kernel names the running program, whoever started it and how.
std::string programFolder() { return QCoreApplication::applicationDirPath().toStdString(); }

bool closeWindowsSetting(const std::string& folder) {
    return quenchup::readCloseWindows(folder + "/" + quenchup::kSettingsFileName);
}

int runWithoutScreen(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    quenchup::CompanionLog log(true);
    const std::string folder = programFolder();
    const bool closeWindows = closeWindowsSetting(folder);
    log.notice(quenchup::noticeFor(closeWindows));
    quenchup::ShutdownTicks ticks(folder, closeWindows, log);
    return application.exec();
}

int runWithWindow(int argc, char* argv[], const std::string& platform) {
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
    QApplication application(argc, argv);
    quenchup::CompanionLog log(false);
    const std::string folder = programFolder();
    const bool closeWindows = closeWindowsSetting(folder);
    quenchup::TQuenchupr form(folder, closeWindows, log);
    log.notice(form.noticeText().toStdString());
    form.show();
    return application.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    // The notice and notes go to whatever output the UPS software gave it. One whose reader has gone
    // fails the write (EPIPE); it must not end the companion before its message is sent.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string platform = quenchup::windowPlatform();
    return platform.empty() ? runWithoutScreen(argc, argv) : runWithWindow(argc, argv, platform);
}
