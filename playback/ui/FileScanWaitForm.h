#pragma once
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>

#include <memory>

#include "platform/messages/WindowMessages.h"

namespace sorvane {

// The scan-progress panel shown while the playback file list is rebuilt: a borderless red panel,
// child of the main window, placed by the main window's plMain panel. It handles the four progress
// messages (WM_SCAN_DRIVE, WM_SCAN_MAX, WM_SCAN_FILE_POS, WM_SCAN_DAY_POS), which the file-list
// worker sends synchronously through Target(). Main thread only (Target() may be used from any).
class TFileScanWait final : public QWidget {
public:
    // parent: the main window; mainPanel: its plMain (none: the parent's origin).
    explicit TFileScanWait(QWidget* parent, QWidget* mainPanel = nullptr);
    ~TFileScanWait() override;

    platform::ISyncMessageTarget& Target() { return *target_; }

    QFrame* Bevel1;
    QLabel* lbWait;
    QLabel* lbDrivePath;
    QProgressBar* ProgressBar1;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPointer<QWidget> mainPanel_;
    std::unique_ptr<platform::QtMessageTarget> target_;
};

} // namespace sorvane
