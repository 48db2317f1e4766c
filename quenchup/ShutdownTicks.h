#pragma once
#include <QObject>
#include <QTimer>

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

private:
    void timer1Timer();

    std::string programFolder_;
    bool closeWindows_;
    CompanionLog& log_;
    bool ticked_ = false;
    int result_ = 0;
    QTimer timer1_;
};

} // namespace quenchup
