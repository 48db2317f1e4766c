// The scan-progress panel: its place, look and the four progress messages, sent synchronously as
// the file-list worker and the day list send them.
#include <QApplication>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "playback/PlayArrayThd.h"
#include "playback/ui/FileScanWaitForm.h"
#include "support/BrowserRig.h"

using namespace sorvane;

// Checks the panel's look once, then plays a table of progress messages into it from a second
// thread. The rows build on each other: a drive name, a bar or a maximum set by one message must
// survive the next. Each send blocks until this thread handles it, so the labels can be checked
// right after the join.
TEST(FileScanWait, PlaceLookAndProgressMessages)
{
    browsertest::EnsureApplication();
    QWidget mainWindow;
    auto* plMain = new QWidget(&mainWindow);
    plMain->setGeometry(7, 9, 640, 480);
    TFileScanWait panel(&mainWindow, plMain);
    mainWindow.show();
    EXPECT_EQ(panel.objectName(), "FileScanWait");
    EXPECT_EQ(panel.size(), QSize(540, 174));
    EXPECT_EQ(panel.palette().color(QPalette::Window), QColor(255, 128, 128));
    // Shown beforehand, so that showing the panel has something to hide again.
    panel.ProgressBar1->show();
    panel.Bevel1->show();
    panel.show();
    // Across, it is centred on plMain: 7 + (640 - 540) / 2 = 57. Down, it sits at 9 + 170, lower
    // than the centre at 162.
    EXPECT_EQ(panel.pos(), QPoint(57, 179));
    EXPECT_FALSE(panel.Bevel1->isVisible());
    EXPECT_FALSE(panel.ProgressBar1->isVisible());
    EXPECT_EQ(panel.lbWait->text(), "Scanning audio files ...");

    struct Step {
        std::uint32_t message;
        std::intptr_t wParam;
        const char* wait;
        const char* drive;
        bool bar;
        // A value of -1 means the bar's position is not checked.
        int value, maximum;
    } steps[] = {
        {WM_SCAN_DRIVE, 'c', "Scanning audio files ...", "Drive C", false, -1, 100},
        {WM_SCAN_DRIVE, 'D', "Scanning audio files ...", "Drive D", false, -1, 100},
        {WM_SCAN_MAX, 12, "Scanning audio files ...", "Drive D", true, -1, 12},
        {WM_SCAN_FILE_POS, 3, "Processing file names ...", "Drive D", true, 3, 12},
        {WM_SCAN_DAY_POS, 9, "Processing days/dates ...", "Drive D", true, 9, 12},
    };
    for (const auto& s : steps) {
        // From a worker thread, as the file-list worker sends, while this thread runs its loop.
        std::atomic<bool> sent{false};
        std::thread sender([&] {
            panel.Target().sendMessage(s.message, s.wParam, 0);
            sent = true;
        });
        // Joining at once would deadlock, with the sender waiting for this thread's event loop.
        while (!sent)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        sender.join();
        EXPECT_EQ(panel.lbWait->text(), s.wait);
        EXPECT_EQ(panel.lbDrivePath->text(), s.drive);
        EXPECT_EQ(panel.ProgressBar1->isVisible(), s.bar);
        if (s.value >= 0) {
            EXPECT_EQ(panel.ProgressBar1->value(), s.value);
        }
        EXPECT_EQ(panel.ProgressBar1->maximum(), s.maximum);
    }
    EXPECT_EQ(panel.ProgressBar1->geometry(), panel.lbDrivePath->geometry());
}
