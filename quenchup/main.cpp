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
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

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

// The notice window whose ticks are waiting, and the thread of its event loop, for the hook below:
// an atexit hook reaches only process-wide state. Set only while that loop runs.
quenchup::TQuenchupr* waitingForm = nullptr;
pthread_t waitingThread;

// Qt's X11 platform ends the program with exit(1) on the window's thread when its connection to the
// display breaks (the X server died or restarted). The message must still go: the ticks left run
// here, at their times, and the program ends with their exit code (_exit, as exit may not be
// called again from its own hook).
void finishTicksAtExit() {
    quenchup::TQuenchupr* form = waitingForm;
    if (!form || !pthread_equal(pthread_self(), waitingThread))
        return;
    waitingForm = nullptr;
    const int code = form->finishWithoutEventLoop();
    std::fflush(nullptr);
    ::_exit(code);
}

int runWithWindow(int argc, char* argv[], const std::string& platform) {
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
    QApplication application(argc, argv);
    quenchup::CompanionLog log(false);
    const std::string folder = programFolder();
    const bool closeWindows = closeWindowsSetting(folder);
    quenchup::TQuenchupr form(folder, closeWindows, log);
    log.notice(form.noticeText().toStdString());
    waitingThread = pthread_self();
    waitingForm = &form;
    std::atexit(finishTicksAtExit);
    form.show();
    const int code = application.exec();
    waitingForm = nullptr;
    // The result is known and nothing is left to do: taking the window down talks to the display,
    // which would hold the end for ever were the display hung. So the program ends here.
    std::fflush(nullptr);
    ::_exit(code);
}

} // namespace

int main(int argc, char* argv[]) {
    // The notice and notes go to whatever output the UPS software gave it. One whose reader has gone
    // fails the write (EPIPE); it must not end the companion before its message is sent.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string platform = quenchup::windowPlatform();
    return platform.empty() ? runWithoutScreen(argc, argv) : runWithWindow(argc, argv, platform);
}
