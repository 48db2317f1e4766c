// Every text of the playback windows fits its room, at the default font and at 1.25 times its size:
// the browser on a week of Log and of HiFi recordings (the newest loaded, an End Mark set, both
// tabs), the play panel, the directory chooser at the loaded file's folder and the scan panel while
// it reports progress.
#include <QApplication>
#include <QListView>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "recordings/RecordingFileName.h"
#include "recordings/tests/support/EnglishLocaleTexts.h"
#include "platform/files/NumberFormat.h"
#include "platform/ui/tests/support/TextFit.h"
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

struct Window {
    const char* name;
    // Opens the window on the rig and returns it, filled as the operator sees it.
    std::function<QWidget*(BrowserRig& rig)> open;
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
    {"BrowserOnAWeekOfLogRecordings", [](BrowserRig& rig) { return OpenBrowser(rig, true); }},
    {"BrowserOnAWeekOfHiFiRecordings", [](BrowserRig& rig) { return OpenBrowser(rig, false); }},
    {"BrowserDayTab",
     [](BrowserRig& rig) {
         QWidget* browser = OpenBrowser(rig, true);
         rig.browser->PageControl1->setCurrentWidget(rig.browser->DaySheet);
         return browser;
     }},
    {"PlayPanel",
     [](BrowserRig& rig) -> QWidget* {
         rig.playPanel->show();
         return rig.playPanel.get();
     }},
    {"DirChooser",
     [](BrowserRig& rig) -> QWidget* {
         OpenBrowser(rig, true);
         rig.browser->bbPlayDir->click();
         TPlayDirSel* chooser = rig.directories->Current();
         // Its list shows the folder's contents once the file system model has read them.
         QAbstractItemView* list = chooser->KVRShellListView1->View();
         EXPECT_TRUE(rig.PumpUntil([&] { return list->model()->rowCount(list->rootIndex()) > 20; }));
         return chooser;
     }},
    {"ScanPanel",
     [](BrowserRig& rig) -> QWidget* {
         rig.scanWait->show();
         rig.scanWait->Target().sendMessage(WM_SCAN_DRIVE, 'C', 0);
         rig.scanWait->Target().sendMessage(WM_SCAN_DAY_POS, 3, 0);
         return rig.scanWait.get();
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
    QWidget* shown = window.open(rig);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(shown->isVisible());
    rig.PumpFor(std::chrono::milliseconds(50));
    SaveWindowPictureIfAsked(*shown, std::string(window.name) + (scale > 1 ? "-larger" : ""));
    const auto misfits = FindTextMisfits(*shown);
    EXPECT_TRUE(misfits.empty()) << DescribeMisfits(misfits);
}

INSTANTIATE_TEST_SUITE_P(Windows, PlaybackWindowsTextFit,
                         ::testing::Combine(::testing::ValuesIn(kWindows), ::testing::Values(1.0, 1.25)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) > 1 ? "AtLargerFont" : "AtDefaultFont");
                         });

} // namespace
