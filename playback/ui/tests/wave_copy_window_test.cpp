// ctest-labels: threads
// "Copy To Wave" through the browser, off-screen, on the real engine: the checks before the window
// opens, the window's figures, the space check, a copy from the paused position that the End Mark
// ends, and closing with and without a copy running.
#include "playback/ui/WaveCopyForm.h"
#include "playback/ui/tests/support/BrowserRig.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <filesystem>

using namespace sorvane;
using namespace sorvane::browsertest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

extern "C" const char* __tsan_default_suppressions() { return "race:libQt6Core.so\nrace:libQt6Gui.so\n"; }

namespace {

constexpr double kDay = 38000;
constexpr double kSecond = 1.0 / 86400;

class WaveCopyWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override
    {
        rig = std::make_unique<BrowserRig>();
        // The copy window as the program wires it, with the save dialog, the question and the free
        // space answered by the test.
        TWavCopyServices s;
        s.Locale = &rig->locale;
        s.Notices = &rig->notices;
        s.Drives = &rig->drives;
        s.ChooseFile = [this](const std::string& startFolder) {
            startFolders.push_back(startFolder);
            return chosenFile;
        };
        s.Confirm = [this](const std::string& text) {
            questions.push_back(text);
            return confirmAnswer;
        };
        s.FreeBytes = [this](const std::string&) { return std::optional<std::uint64_t>(freeBytes); };
        launcher = std::make_unique<TWaveCopyLauncher>(*rig->browser, std::move(s));
        rig->onOpenWaveCopy = [this] { launcher->Open(); };
        rig->onCopyRemain = [this](const std::string& text) { launcher->SetRemain(text); };
        rig->onStopWaveCopy = [this] { launcher->StopNearMark(); };
        rig->onAbortWaveCopy = [this] { launcher->AbortAtMark(); };
        ASSERT_TRUE(rig->browser->InitPlayerEngine());
        recording = rig->hifiDir('C') + RecordingName(kDay + 14.0 / 24 + 0.00001, ".wav");
        WriteWavFile(recording, 10.0);
        rig->playPanel->btPlayHiFi->click();
        ASSERT_EQ(player().CurrentFile, recording);
        chosenFile = rig->drivesFolder.path() + "/copy.wav";
    }
    void TearDown() override
    {
        launcher.reset();
        rig.reset();
    }
    TSelectDaysForm& browser() { return *rig->browser; }
    TKVRRealAudioG2Play& player() { return browser().RaPlayer(); }

    // An End Mark `endSeconds` into the file and the position `fromSeconds`, paused there.
    void markStretch(double fromSeconds, double endSeconds)
    {
        browser().Mark.EndMarkTime = browser().FileStartTime + endSeconds * kSecond;
        browser().TrackBarMse1->setValue(static_cast<int>(fromSeconds * 10));
        browser().UpdateTimePanels();
    }
    // Runs "Copy To Wave"; `operate` acts on the window once it shows (none: no window expected).
    void copyToWave(std::function<void(TWavCopy&)> operate)
    {
        bool shown = false;
        QTimer opened; // goes with this call, so a window that never opened leaves nothing behind
        opened.setSingleShot(true);
        QObject::connect(&opened, &QTimer::timeout, [&] {
            if (TWavCopy* window = launcher->Window()) {
                shown = true;
                operate(*window);
            }
        });
        opened.start(0);
        browser().miWaveCopy->trigger();
        EXPECT_EQ(shown, static_cast<bool>(operate));
        EXPECT_FALSE(browser().WavCopyOpen);
    }

    std::unique_ptr<BrowserRig> rig;
    std::unique_ptr<TWaveCopyLauncher> launcher;
    std::string recording;
    std::string chosenFile;
    std::uint64_t freeBytes = 1ull << 40;
    bool confirmAnswer = true;
    std::vector<std::string> questions;
    std::vector<std::string> startFolders;
};

TEST_F(WaveCopyWindow, NoWindowWithoutAStretchOfFiveSecondsToADay)
{
    copyToWave(nullptr);
    EXPECT_EQ(rig->notices.last().text.rfind("First you need to define the segment you want to copy.", 0), 0u);
    markStretch(1, 5);
    copyToWave(nullptr);
    EXPECT_EQ(rig->notices.last().text, "Sorry - the copy duration must be at least 5 seconds.");
}

TEST_F(WaveCopyWindow, ShowsTheStretchAndChecksTheTargetsSpace)
{
    markStretch(1, 7);
    copyToWave([this](TWavCopy& window) {
        EXPECT_EQ(window.windowTitle(), "Sorvane - Copy to Wave File");
        EXPECT_EQ(window.plFrom->text(), "14/01/04  2:00:01 pm");
        EXPECT_EQ(window.plTo->text(), "14/01/04  2:00:07 pm");
        EXPECT_EQ(window.plDuration->text(), "00:00:06");
        EXPECT_EQ(window.lbFormatDesc->text().left(19), "PCM 8000Hz Mono 128");
        EXPECT_EQ(window.plCopySize->text(), "96KB  /  0.1MB");

        window.bbStartClick();
        EXPECT_EQ(rig->notices.last().text, "Please enter a valid filename and path with the FILE button.");
        EXPECT_FALSE(player().WaveCopying());

        freeBytes = 96 * 1024 - 1;
        window.bbFileClick();
        EXPECT_EQ(window.windowTitle().toStdString(), "Sorvane - Copy to Wave File - " + chosenFile);
        EXPECT_FALSE(window.bbStart->isEnabled());
        EXPECT_EQ(rig->notices.last().text.rfind("Sorry, there will not be enough space on drive ", 0), 0u);
        freeBytes = 96 * 1024;
        window.bbFileClick();
        EXPECT_TRUE(window.bbStart->isEnabled()) << "exactly the estimate is enough";
        window.bbCancel->click();
    });
    EXPECT_TRUE(questions.empty()) << "no copy ran: no question";
    EXPECT_FALSE(player().WaveCopying());
}

TEST_F(WaveCopyWindow, ACopyFromThePausedPositionEndsAtTheEndMark)
{
    markStretch(2, 8);
    copyToWave([this](TWavCopy& window) {
        window.bbFileClick();
        window.bbStartClick();
        EXPECT_TRUE(player().WaveCopying());
        EXPECT_FALSE(window.bbStart->isEnabled());
        EXPECT_EQ(window.windowTitle().toStdString(), "Sorvane - Copying to Wave File - " + chosenFile);
        EXPECT_TRUE(rig->PumpUntil([&] { return !window.isVisible(); }, 20s)) << "the End Mark closes the window";
    });
    EXPECT_EQ(rig->notices.last().text, "Copying to Wave File completed.");
    EXPECT_FALSE(player().WaveCopying());
    EXPECT_NEAR(playtest::ProbeAudio(chosenFile).duration, 6.0, 0.25);
}

TEST_F(WaveCopyWindow, StopWhileCopyingAsksAndNoKeepsTheCopyRunning)
{
    markStretch(1, 9);
    copyToWave([this](TWavCopy& window) {
        window.bbFileClick();
        window.bbStartClick();
        ASSERT_TRUE(player().WaveCopying());
        ASSERT_TRUE(rig->PumpUntil([&] { return browser().TrackBarMse1->value() >= 20; }));
        confirmAnswer = false;
        window.bbCancel->click();
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(player().WaveCopying());
        confirmAnswer = true;
        window.bbCancel->click();
        EXPECT_FALSE(player().WaveCopying());
        EXPECT_EQ(player().PlayState, 2) << "the browser pauses";
    });
    EXPECT_EQ(questions, (std::vector<std::string>{"A file is currently copying.  Stop now?",
                                                   "A file is currently copying.  Stop now?"}));
    EXPECT_GT(playtest::ProbeAudio(chosenFile).duration, 0.0) << "the file holds what was copied";
}

} // namespace
