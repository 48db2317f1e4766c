#pragma once
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <string>

namespace sorvane {

namespace platform {
class IUserNotices;
} // namespace platform
class TSelectDaysForm;

// What the play panel needs of the program around it.
struct TPlayButtonServices {
    TSelectDaysForm* Browser = nullptr;          // required
    platform::IUserNotices* Notices = nullptr;   // the device check's error box
    QWidget* MainPanel = nullptr;                // the main window's plMain (placement)
    std::function<bool()> LogRecording;          // the tasks' recording flags ("Current File")
    std::function<bool()> HiFiRecording;
    // Shows the modal about box with its top-left corner at this screen position.
    std::function<void(QPoint topLeft)> ShowAbout;
    std::function<void()> EnableMainWindow;      // when the panel closes
    std::string ApplicationTitle = "Sorvane";
};

// The play panel: "Play Log" and "Play HiFi" open the browser on a task's recordings, "About" shows
// the about box. A borderless child of the main window. Main thread only.
class TPlayButtonForm final : public QWidget {
public:
    TPlayButtonForm(QWidget* mainWindow, TPlayButtonServices services);

    // The two play buttons' handler (Sender: the pressed button).
    void btPlayLogClick(QPushButton* sender);
    void btAboutClick();

    QPushButton* btPlayLog;
    QPushButton* btPlayHiFi;
    QPushButton* btAbout;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TPlayButtonServices s_;
};

} // namespace sorvane
