// Every text of the playback windows fits its room, at the default font and at 1.25 times its size:
// the browser on a week of Log and of HiFi recordings (the newest loaded, an End Mark set, both
// tabs), the play panel, the directory chooser at the loaded file's folder and the scan panel while
// it reports progress, and the copy window on a stretch of a Log recording.
#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "recordings/RecordingFileName.h"
#include "recordings/tests/support/EnglishLocaleTexts.h"
#include "platform/files/NumberFormat.h"
#include "platform/ui/tests/support/TextFit.h"
#include "playback/ui/WaveCopyForm.h"
#include "playback/ui/tests/support/BrowserRig.h"

using namespace sorvane;
using namespace sorvane::browsertest;
using namespace sorvane::platform::testing;
namespace fs = std::filesystem;

namespace {

constexpr double kLastDay = 38000;  // Wed 14 Jan 2004

// A recording's name with a file ID as long as a station's usually is.
std::string StationName(double serial, const std::string& extension)
{
    const sorvane::testing::EnglishLocaleTexts english;
    return platform::formatFixed(serial, 6) + " Studio1 " + MakeDateStamp(serial, english) + extension;
}

// A week up to the last day's 22:00: a file every six hours (Log) or every hour (HiFi). Only the
// newest is a real recording (it is loaded); the others need only their names.
std::string InstallWeek(BrowserRig& rig, bool log)
{
    const double step = log ? 0.25 : 1.0 / 24;
    const std::string dir = log ? rig.logDir('C') : rig.hifiDir('C');
    const std::string extension = log ? ".rm" : ".wav";
    fs::create_directories(dir);
    const double newest = kLastDay + 22.0 / 24 + 0.00004;
    for (double serial = newest - 7 + step; serial < newest - step / 2; serial += step)
        std::ofstream(dir + StationName(serial, extension)) << "x";
    const std::string path = dir + StationName(newest, extension);
    if (log)
        EXPECT_EQ(MakeLogRecording(path, 2.0), "");
    else
        WriteWavFile(path, 2.0);
    return path;
}

// Checks a window once it shows, filled as the operator sees it.
using Check = std::function<void(QWidget& window)>;

struct Window {
    const char* name;
    // Opens the window on the rig and runs check on it while it shows.
    std::function<void(BrowserRig& rig, const Check& check)> show;
    // Why what the check finds at the larger font is not failed here (its owner mends it).
    const char* knownAtLargerFont = nullptr;
};

QWidget* OpenBrowser(BrowserRig& rig, bool log)
{
    const std::string newest = InstallWeek(rig, log);
    (log ? rig.playPanel->btPlayLog : rig.playPanel->btPlayHiFi)->click();
    TSelectDaysForm& browser = *rig.browser;
    EXPECT_EQ(browser.RaPlayer().CurrentFile, newest);
    browser.bbMarkClick();  // the mark's caption and its status beside the tabs
    return &browser;
}

const Window kWindows[] = {
    {"BrowserOnAWeekOfLogRecordings", [](BrowserRig& rig, const Check& check) { check(*OpenBrowser(rig, true)); }},
    {"BrowserOnAWeekOfHiFiRecordings", [](BrowserRig& rig, const Check& check) { check(*OpenBrowser(rig, false)); }},
    {"BrowserDayTab",
     [](BrowserRig& rig, const Check& check) {
         QWidget* browser = OpenBrowser(rig, true);
         rig.browser->PageControl1->setCurrentWidget(rig.browser->DaySheet);
         check(*browser);
     }},
    {"PlayPanel",
     [](BrowserRig& rig, const Check& check) {
         rig.playPanel->show();
         check(*rig.playPanel);
     }},
    {"DirChooser",
     [](BrowserRig& rig, const Check& check) {
         OpenBrowser(rig, true);
         rig.browser->bbPlayDir->click();
         TPlayDirSel* chooser = rig.directories->Current();
         // Its list shows the folder's contents once the file system model has read them.
         QListView* list = chooser->KVRShellListView1->View();
         EXPECT_TRUE(rig.PumpUntil([&] { return list->model()->rowCount(list->rootIndex()) > 20; }));
         QTreeView* tree = chooser->KVRShellTreeView1->View();
         EXPECT_TRUE(rig.PumpUntil([&] {  // and the chosen folder in sight once the tree's folders are read
             const QRect row = tree->visualRect(tree->currentIndex());
             return row.top() >= 0 && row.bottom() < tree->viewport()->height();
         }));
         check(*chooser);
     }},
    {"CopyWindow",
     [](BrowserRig& rig, const Check& check) {
         OpenBrowser(rig, true);
         TSelectDaysForm& browser = *rig.browser;
         browser.ClearEndMark();
         browser.Mark.EndMarkTime = browser.FileStartTime + 65.0 / 86400;  // a stretch of 65 s
         browser.UpdateTimePanels();
         TWavCopyServices services;
         services.Locale = &rig.locale;
         services.Notices = &rig.notices;
         services.Drives = &rig.drives;
         services.BeingWritten = &rig.beingWritten;
         services.FreeBytes = [](const std::string&) { return std::optional<std::uint64_t>(1ull << 40); };
         TWaveCopyLauncher launcher(browser, std::move(services));
         rig.onOpenWaveCopy = [&] { launcher.Open(); };
         bool shown = false;
         QTimer::singleShot(0, &rig.mainWindow, [&] {  // inside the window's modal loop
             if (TWavCopy* window = launcher.Window()) {
                 shown = true;
                 check(*window);
                 window->bbCancel->click();
             }
         });
         browser.miWaveCopy->trigger();
         EXPECT_TRUE(shown);
         rig.onOpenWaveCopy = nullptr;
     }},
    {"ScanPanel",
     [](BrowserRig& rig, const Check& check) {
         rig.scanWait->show();
         rig.scanWait->Target().sendMessage(WM_SCAN_DRIVE, 'C', 0);
         rig.scanWait->Target().sendMessage(WM_SCAN_DAY_POS, 3, 0);
         check(*rig.scanWait);
     }},
};

void PrintTo(const Window& window, std::ostream* out) { *out << window.name; }

class PlaybackWindowsTextFit : public ::testing::TestWithParam<std::tuple<Window, double>> {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
};

TEST_P(PlaybackWindowsTextFit, EveryTextFitsItsRoom)
{
    const auto& [window, scale] = GetParam();
    ScopedApplicationFontScale font(scale);
    BrowserRig rig;
    ASSERT_TRUE(rig.browser->InitPlayerEngine());
    bool checked = false;
    std::string skipped;
    window.show(rig, [&](QWidget& shown) {
        checked = true;
        EXPECT_TRUE(shown.isVisible());
        QCoreApplication::processEvents();
        SaveWindowPictureIfAsked(shown, std::string(window.name) + (scale > 1 ? "-larger" : ""));
        const auto misfits = FindTextMisfits(shown);
        if (window.knownAtLargerFont && scale > 1 && !misfits.empty()) {
            skipped = DescribeMisfits(misfits);
            return;
        }
        EXPECT_TRUE(misfits.empty()) << DescribeMisfits(misfits);
    });
    if (!skipped.empty())
        GTEST_SKIP() << window.knownAtLargerFont << ":\n" << skipped;
    EXPECT_TRUE(checked);
}

INSTANTIATE_TEST_SUITE_P(Windows, PlaybackWindowsTextFit,
                         ::testing::Combine(::testing::ValuesIn(kWindows), ::testing::Values(1.0, 1.25)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) > 1 ? "AtLargerFont" : "AtDefaultFont");
                         });

} // namespace
