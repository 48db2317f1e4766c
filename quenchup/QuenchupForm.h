#pragma once
#include <QLabel>
#include <QWidget>

#include <string>

#include "ShutdownTicks.h"

namespace quenchup {

class CompanionLog;

// The companion's only window: a borderless black notice that says what is being sent, shown while
// its ticks (3 s and 6 s) ask a top-level playback browser to close and then post the UPS shutdown
// message to the recorder's main window, which ends the program.
class TQuenchupr final : public QWidget {
public:
    // programFolder: the folder the companion shares with the recorder (its own).
    TQuenchupr(std::string programFolder, bool closeWindows, CompanionLog& log, QWidget* parent = nullptr);

    QString noticeText() const { return lbPurpose_->text(); }
    // The program's exit code once it has ended (ShutdownTicks::result).
    int result() const { return ticks_.result(); }
    // ShutdownTicks::finishWithoutEventLoop.
    int finishWithoutEventLoop() { return ticks_.finishWithoutEventLoop(); }

private:
    QLabel* lbPurpose_;
    ShutdownTicks ticks_;
};

// The notice texts.
inline constexpr const char* kNoticeSorvane = "Sending a shutdown message to Sorvane.  Please wait ....";
inline constexpr const char* kNoticeSorvaneAndWindows =
    "Sending a shutdown message to Sorvane and Windows.  Please wait ....";
inline const char* noticeFor(bool closeWindows) { return closeWindows ? kNoticeSorvaneAndWindows : kNoticeSorvane; }

} // namespace quenchup
