// ctest-labels: threads
// The browser's transport on the real engine (wall-clocked null output): PLAY, PAUSE and STOP, a
// released drag seeking where asked, continuous play from one hourly file to the next (skipping a
// deleted one), PLAY on a file deleted since the list was made, the end of the last row, the End
// Mark pausing playback, and a file that cannot be played.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/BrowserRig.h"

using namespace sorvane;
using namespace sorvane::browsertest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Qt's event queue hands posted events to the main thread under its own locks, which
// ThreadSanitizer cannot see in the uninstrumented Qt libraries (the event is then delivered through
// Qt Widgets); races with Qt on the stack are not judged here. The browser's and player's own state
// stays checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\n";
}

namespace {

constexpr double kDay = 38000;  // Wed 14 Jan 2004

class PlayTransport : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override
    {
        rig = std::make_unique<BrowserRig>();
        ASSERT_TRUE(rig->browser->InitPlayerEngine());
        fs::create_directories(rig->hifiDir('C'));
    }
    void TearDown() override { rig.reset(); }
    TSelectDaysForm& browser() { return *rig->browser; }
    TKVRRealAudioG2Play& player() { return rig->browser->RaPlayer(); }

    // Hourly WAV files of the given lengths from 14:00 on drive C; their paths.
    std::vector<std::string> MakeHours(std::vector<double> seconds)
    {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < seconds.size(); ++i) {
            paths.push_back(rig->hifiDir('C') + RecordingName(kDay + (14.0 + i) / 24.0 + 0.00001, ".wav"));
            WriteWavFile(paths.back(), seconds[i]);
        }
        return paths;
    }
    void OpenHiFi() { rig->playPanel->btPlayHiFi->click(); }
    bool WaitPlaying(const std::string& path)
    {
        return rig->PumpUntil([&] { return player().CurrentFile == path && player().PlayState == 4; });
    }

    std::unique_ptr<BrowserRig> rig;
};

} // namespace

TEST_F(PlayTransport, PlayPauseResumeAndStop)
{
    const auto paths = MakeHours({3.0});
    OpenHiFi();
    ASSERT_EQ(player().CurrentFile, paths[0]);
    EXPECT_EQ(browser().TrackBarMse1->maximum(), 30);
    EXPECT_EQ(browser().plStartTime->text(), "2:00 pm");

    // Space plays, Space pauses, Space resumes.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(browser().TrackBarMse1, &space);
    ASSERT_TRUE(WaitPlaying(paths[0]));
    EXPECT_TRUE(rig->PumpUntil([&] { return browser().AutoAdvance; }));
    QApplication::sendEvent(browser().TrackBarMse1, &space);
    EXPECT_EQ(player().PlayState, 2);
    QApplication::sendEvent(browser().TrackBarMse1, &space);
    ASSERT_TRUE(WaitPlaying(paths[0]));
    ASSERT_TRUE(rig->PumpUntil([&] { return browser().TrackBarMse1->value() >= 5; }));
    EXPECT_EQ(browser().plTime->text().left(5), "2:00:");
    EXPECT_EQ(browser().plDayDate->text(), "Wednesday 14 Jan 2004");

    // STOP: paused at the start, file still loaded, gauges stepped to zero.
    browser().btStop->click();
    EXPECT_EQ(player().PlayState, 2);
    EXPECT_EQ(browser().TrackBarMse1->value(), 0);
    EXPECT_FALSE(browser().AutoAdvance);
    EXPECT_EQ(player().CurrentFile, paths[0]);
    EXPECT_EQ(rig->gaugeSteps, 20);
    // Level messages reached the main window while it played.
    EXPECT_FALSE(rig->Levels().empty());
}

TEST_F(PlayTransport, AReleasedDragSeeksWhereAskedNeverIntoTheLastFourSeconds)
{
    const auto paths = MakeHours({20.0});
    OpenHiFi();
    ASSERT_EQ(browser().TrackBarMse1->maximum(), 200);
    TTrackBarMse* bar = browser().TrackBarMse1;
    struct Case {
        int dragTo, seekTo;
    } cases[] = {{120, 120}, {199, 160}, {40, 40}};
    for (const auto& c : cases) {
        emit bar->mouseDown();
        EXPECT_TRUE(browser().PositionHeld);
        bar->setValue(c.dragTo);
        emit bar->mouseUp();
        EXPECT_FALSE(browser().PositionHeld);
        EXPECT_FALSE(browser().SeekInProgress);
        ASSERT_TRUE(WaitPlaying(paths[0]));
        ASSERT_TRUE(rig->PumpUntil([&] { return bar->value() > c.seekTo; })) << c.dragTo;
        EXPECT_LT(bar->value(), c.seekTo + 15) << c.dragTo;
    }
}

TEST_F(PlayTransport, TheBarCanBeDraggedWithTheTimePanelsFollowingAndSeeksOnRelease)
{
    const auto paths = MakeHours({20.0});  // from 14:00:00.864
    OpenHiFi();
    TTrackBarMse* bar = browser().TrackBarMse1;
    ASSERT_EQ(bar->maximum(), 200);
    const auto mouse = [&](QEvent::Type type, double fraction) {
        const QPointF at(bar->width() * fraction, bar->height() / 2.0);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, bar->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(bar, &event);
    };
    const auto timeAt = [](int value) {
        const int second = static_cast<int>(0.864 + value / 10.0);
        return QString("2:00:%1 PM").arg(second, 2, 10, QChar('0')).toStdString();
    };

    mouse(QEvent::MouseButtonPress, 0.1);
    const int pressed = bar->value();
    EXPECT_TRUE(browser().PositionHeld);
    EXPECT_EQ(browser().plTime->text().toStdString(), timeAt(pressed));
    for (double fraction : {0.3, 0.5, 0.6}) {
        mouse(QEvent::MouseMove, fraction);
        EXPECT_NEAR(bar->value(), 200 * fraction, 8) << "the bar follows the drag";
        EXPECT_EQ(browser().plTime->text().toStdString(), timeAt(bar->value())) << "and so do the time panels";
    }
    const int dropped = bar->value();
    EXPECT_GT(dropped, pressed + 60);
    EXPECT_FALSE(player().SeekPending()) << "no seek before the release";
    EXPECT_NE(player().PlayState, 4);

    mouse(QEvent::MouseButtonRelease, 0.6);
    EXPECT_FALSE(browser().PositionHeld);
    ASSERT_TRUE(WaitPlaying(paths[0]));
    ASSERT_TRUE(rig->PumpUntil([&] { return bar->value() > dropped; }));
    EXPECT_LT(bar->value(), dropped + 15) << "playing on from where the drag ended";
}

TEST_F(PlayTransport, AHeldUpDownArrowRepeatsItsStepAndSeeksOnceWhenLetGo)
{
    const auto paths = MakeHours({60.0});
    OpenHiFi();
    TTrackBarMse* bar = browser().TrackBarMse1;
    ASSERT_EQ(bar->maximum(), 600);
    QTest::mousePress(browser().UpDown1Right, Qt::LeftButton);
    EXPECT_EQ(bar->value(), 20) << "one step at once";
    ASSERT_TRUE(rig->PumpUntil([&] { return bar->value() >= 80; })) << "held: the step repeats";
    EXPECT_TRUE(browser().PositionHeld) << "a repeat is no release: nothing sought yet";
    EXPECT_TRUE(browser().UpDownStepping);
    EXPECT_EQ(bar->value() % 20, 0);
    QTest::mouseRelease(browser().UpDown1Right, Qt::LeftButton);
    const int released = bar->value();
    EXPECT_FALSE(browser().PositionHeld);
    EXPECT_FALSE(browser().UpDownStepping);
    ASSERT_TRUE(WaitPlaying(paths[0]));
    ASSERT_TRUE(rig->PumpUntil([&] { return bar->value() > released; }));
    EXPECT_LT(bar->value(), released + 15);
}

TEST_F(PlayTransport, TheOpenedFileShowsItsOwnEndTimeWhateverPlayedBefore)
{
    // A Log recording of 10 s played and left playing when the browser closed, then the HiFi
    // browser on a 3 s file from 14:59:55: it ends at 2:59 pm, where the Log file's length would
    // give 3:00 pm.
    const std::string log = rig->logDir('C') + RecordingName(kDay + 0.5, ".rm");
    ASSERT_EQ(MakeLogRecording(log, 10.0), "");
    const std::string wav = rig->hifiDir('C') + RecordingName(kDay + (14 * 3600 + 3595) / 86400.0, ".wav");
    WriteWavFile(wav, 3.0);
    rig->playPanel->btPlayLog->click();
    ASSERT_EQ(player().CurrentFile, log);
    EXPECT_EQ(browser().plEndTime->text().toStdString(), "12:00 pm");
    browser().btPlayClick();
    ASSERT_TRUE(WaitPlaying(log));
    browser().BitExit->click();
    ASSERT_FALSE(browser().isVisible());

    OpenHiFi();
    ASSERT_EQ(player().CurrentFile, wav);
    rig->PumpFor(200ms);  // what the engine reports of the opened file meanwhile
    EXPECT_EQ(browser().TrackBarMse1->maximum(), 30);
    EXPECT_EQ(browser().plStartTime->text().toStdString(), "2:59 pm");
    EXPECT_EQ(browser().plEndTime->text().toStdString(), "2:59 pm");
}

TEST_F(PlayTransport, AtTheEndOfAFileTheNextRowPlaysSkippingADeletedOne)
{
    const auto paths = MakeHours({1.0, 1.0, 1.0, 1.0});
    OpenHiFi();
    browser().SelectRow(0);
    browser().btPlayClick();
    ASSERT_TRUE(WaitPlaying(paths[0]));
    fs::remove(paths[1]);  // deleted after the scan
    ASSERT_TRUE(WaitPlaying(paths[2]));
    EXPECT_EQ(browser().SelectedRow(), 2);
    ASSERT_TRUE(WaitPlaying(paths[3]));

    // The last row's clip ends: reloaded at its start, not playing; a second end report is ignored.
    ASSERT_TRUE(rig->PumpUntil([&] { return browser().LastClipEnded; }));
    EXPECT_EQ(player().CurrentFile, paths[3]);
    EXPECT_EQ(player().PlayState, 1);
    EXPECT_FALSE(browser().AutoAdvance);
    EXPECT_EQ(browser().TrackBarMse1->value(), 0);
    browser().Target().postMessage(WM_CLIP_ENDED, 0, 0);
    rig->PumpFor(200ms);
    EXPECT_EQ(player().PlayState, 1);
    EXPECT_EQ(browser().SelectedRow(), 3);
}

TEST_F(PlayTransport, WhenTheLastRowsFileIsMissingPlaybackStopsInsteadOfReplaying)
{
    const auto paths = MakeHours({1.0, 1.0});
    OpenHiFi();
    browser().SelectRow(0);
    browser().btPlayClick();
    ASSERT_TRUE(WaitPlaying(paths[0]));
    fs::remove(paths[1]);
    ASSERT_TRUE(rig->PumpUntil([&] { return browser().LastClipEnded; }));
    EXPECT_EQ(player().CurrentFile, paths[0]);
    EXPECT_EQ(player().PlayState, 1);  // back at its start, not playing it again
    EXPECT_FALSE(browser().AutoAdvance);
    rig->PumpFor(1500ms);
    EXPECT_NE(player().PlayState, 4);
}

TEST_F(PlayTransport, PlayOnAFileDeletedSinceTheListWasMadeSaysSoAndTheOpenFilePlaysOn)
{
    const auto paths = MakeHours({5.0, 5.0});
    OpenHiFi();
    browser().SelectRow(0);
    browser().btPlayClick();
    ASSERT_TRUE(WaitPlaying(paths[0]));
    ASSERT_TRUE(rig->PumpUntil([&] { return browser().PlayGrid->isEnabled(); }));

    // The file being played is deleted (the recycler): what is open still plays after a pause.
    browser().btPause->click();
    ASSERT_EQ(player().PlayState, 2);
    fs::remove(paths[0]);
    browser().btPlay->click();
    EXPECT_TRUE(WaitPlaying(paths[0])) << "PLAY resumes the open file";

    // Another row whose file is gone: PLAY says it cannot be played, in the player's words.
    fs::remove(paths[1]);
    browser().SelectRow(1);
    browser().btPlay->click();
    ASSERT_TRUE(rig->PumpUntil([&] { return rig->notices.count() > 0; }));
    EXPECT_EQ(rig->notices.last().text,
              "This file cannot be played.\r\rKVRRealAudioG2Play error - \rRealPlayer could not open File: " + paths[1]);
    EXPECT_EQ(player().CurrentFile, "") << "nothing plays under the deleted file's name";
    EXPECT_NE(player().PlayState, 4);
    EXPECT_TRUE(browser().PlayGrid->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PlayTransport, PlaybackPausesAtTheEndMarkAndTheCaptionBlinks)
{
    const auto paths = MakeHours({6.0});
    OpenHiFi();
    // Set the mark 3 s in: drag there (paused), then mark.
    TTrackBarMse* bar = browser().TrackBarMse1;
    emit bar->mouseDown();
    bar->setValue(30);
    EXPECT_EQ(browser().plTime->text(), "2:00:03 PM");
    browser().bbMark->click();
    EXPECT_EQ(browser().bbMark->text(), "2:00:03pm");
    EXPECT_EQ(browser().bbMark->toolTip(), "END MARK SET -  Wed 14 Jan 2004  02:00:03 pm");
    EXPECT_EQ(browser().plRemain->text(), "On End Mark");
    // Back to 1 s and play from there.
    bar->setValue(10);
    EXPECT_EQ(browser().plRemain->text(), "Remaining - 00:00:02");
    emit bar->mouseUp();
    ASSERT_TRUE(WaitPlaying(paths[0]));
    ASSERT_TRUE(rig->PumpUntil([&] { return player().PlayState == 2; }, 10s));
    EXPECT_GE(bar->value(), 30);
    EXPECT_LE(bar->value(), 34);
    EXPECT_EQ(browser().plRemain->text(), "On End Mark");
    EXPECT_TRUE(browser().MarkTimer->isActive());
    EXPECT_EQ(browser().MarkTimer->interval(), 700);
    ASSERT_TRUE(rig->PumpUntil([&] { return browser().bbMark->text() == "End Mark"; }, 3s));
    ASSERT_TRUE(rig->PumpUntil([&] { return browser().bbMark->text() == "2:00:03pm"; }, 3s));
    // PLAY stops the blinking; a second click on the mark removes it.
    browser().btPause->click();
    EXPECT_FALSE(browser().MarkTimer->isActive());
    EXPECT_EQ(browser().bbMark->text(), "2:00:03pm");
    browser().bbMark->click();
    EXPECT_EQ(browser().bbMark->text(), "End Mark");
    EXPECT_EQ(browser().plRemain->text(), "");
    EXPECT_EQ(browser().bbMark->toolTip(), "Click to set mark at current position.");
}

TEST_F(PlayTransport, AFileThatCannotBePlayedIsReported)
{
    const auto paths = MakeHours({1.0});
    const std::string broken = rig->hifiDir('C') + RecordingName(kDay + 15.0 / 24.0 + 0.00001, ".wav");
    std::ofstream(broken) << "not a wave file at all";
    OpenHiFi();
    ASSERT_EQ(browser().SelectedRow(), 1);
    browser().btPlayClick();
    ASSERT_TRUE(rig->PumpUntil([&] { return rig->notices.count() > 0; }));
    EXPECT_EQ(rig->notices.last().text.rfind("This file cannot be played.\r\r", 0), 0u) << rig->notices.last().text;
    EXPECT_TRUE(browser().PlayGrid->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PlayTransport, PositionReportsDuringARebuildLeaveTheGridDisabled)
{
    const auto paths = MakeHours({20.0});
    OpenHiFi();
    browser().btPlayClick();
    ASSERT_TRUE(WaitPlaying(paths[0]));
    bool enabledDuringRebuild = false;
    std::uint32_t barBefore = 0;
    rig->onRepaintMeters = [&] {
        barBefore = static_cast<std::uint32_t>(browser().TrackBarMse1->value());
        rig->PumpFor(400ms);  // position reports keep arriving meanwhile
        enabledDuringRebuild = enabledDuringRebuild || browser().PlayGrid->isEnabled() ||
                               !browser().plEnabled->isVisible();
        // A new-file report now is dropped.
        browser().NewRecordingFile(1);
    };
    browser().RebuildFileList();
    EXPECT_FALSE(enabledDuringRebuild);
    EXPECT_GT(static_cast<std::uint32_t>(browser().TrackBarMse1->value()), barBefore);  // reports were handled
    EXPECT_TRUE(browser().PlayGrid->isEnabled());
    EXPECT_FALSE(browser().PlayGridDelayTimer->isActive());
    EXPECT_EQ(player().PlayState, 4);
}

TEST_F(PlayTransport, CopyToWaveRunsFromThePausedPositionToTheMark)
{
    const auto paths = MakeHours({10.0});
    OpenHiFi();
    ASSERT_TRUE(browser().miWaveCopy->isEnabled());
    // No mark yet: refused with the instructions.
    browser().miWaveCopy->trigger();
    ASSERT_EQ(rig->notices.count(), 1u);
    EXPECT_EQ(rig->notices.last().text.rfind("First you need to define the segment you want to copy.", 0), 0u);

    // The mark at 6 s, the start at 0.5 s, paused there.
    TTrackBarMse* bar = browser().TrackBarMse1;
    emit bar->mouseDown();
    bar->setValue(60);
    browser().bbMark->click();
    bar->setValue(5);
    EXPECT_EQ(browser().plRemain->text(), "Remaining - 00:00:05");
    int opened = 0;
    rig->onOpenWaveCopy = [&] {
        ++opened;
        EXPECT_TRUE(browser().WavCopyOpen);
        browser().btPlay->click();  // the copy window starts the copy with PLAY
    };
    browser().miWaveCopy->trigger();
    EXPECT_EQ(opened, 1);
    ASSERT_TRUE(rig->PumpUntil([&] { return rig->copyAborts > 0; }, 15s));
    EXPECT_EQ(rig->copyStops, 1);  // nearly there: the copy is stopped first
    EXPECT_EQ(player().PlayState, 2);
    EXPECT_EQ(rig->notices.last().text, "Copying to Wave File completed.");
    ASSERT_FALSE(rig->copyRemains.empty());
    EXPECT_EQ(rig->copyRemains.front(), "00:00:05");
    EXPECT_EQ(rig->copyRemains.back(), "00:00:00");
}
