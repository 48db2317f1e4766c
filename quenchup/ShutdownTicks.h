#pragma once
#include <QObject>
#include <QTimer>

#include <chrono>
#include <string>

namespace quenchup {

class CompanionLog;

// The companion's two ticks, 3 s apart, with or without its window: the first asks a top-level
// playback browser to close, the second posts the UPS shutdown message to the recorder's main window
// (wParam 0: stop and switch the machine off, 1: stop and close) and ends the program.
class ShutdownTicks final : public QObject {
public:
    // programFolder: the folder the companion shares with the recorder (its own).
    ShutdownTicks(std::string programFolder, bool closeWindows, CompanionLog& log, QObject* parent = nullptr);

    // The program's exit code once it has ended: 0 when the recorder was sent the message, 1 when no
    // recorder could be reached, 2 when the recorder's channel does not let this user in.
    int result() const { return result_; }

    // Runs the ticks not yet run without the event loop, each at its time, and returns the exit
    // code: for a library that ends the program with exit() while they wait (Qt's X11 platform when
    // the display goes away). The event loop must not run again after it.
    int finishWithoutEventLoop();

private:
    void timer1Timer();
    void askBrowserToClose();
    void postShutdownMessage();

    std::string programFolder_;
    bool closeWindows_;
    CompanionLog& log_;
    std::chrono::steady_clock::time_point started_;
    bool ticked_ = false;
    bool posted_ = false;
    int result_ = 0;
    QTimer timer1_;
};

} // namespace quenchup
