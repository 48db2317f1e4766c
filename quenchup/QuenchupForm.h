#pragma once
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <string>

namespace quenchup {

// The companion's only window: a borderless black notice that says what is being sent. Its timer
// asks a top-level playback browser to close at the first tick (3 s) and posts the UPS shutdown
// message to the recorder's main window at the second (6 s), then ends the program.
class TQuenchupr final : public QWidget {
public:
    // programFolder: the folder the companion shares with the recorder (its own).
    TQuenchupr(std::string programFolder, bool closeWindows, QWidget* parent = nullptr);

    QString noticeText() const { return lbPurpose_->text(); }
    // The program's exit code once it has ended: 0 when the recorder was sent the message, 1 when no
    // recorder was running.
    int result() const { return result_; }

private:
    void timer1Timer();

    std::string programFolder_;
    bool closeWindows_;
    bool ticked_ = false;
    int result_ = 0;
    QLabel* lbPurpose_;
    QTimer timer1_;
};

// The notice texts.
inline constexpr const char* kNoticeSorvane = "Sending a shutdown message to Sorvane.  Please wait ....";
inline constexpr const char* kNoticeSorvaneAndWindows =
    "Sending a shutdown message to Sorvane and Windows.  Please wait ....";

} // namespace quenchup
