// The main window's screen work: the 100 ms cycle wakes only for the ticks that change what it shows
// (the clock once a second, a blinking line at 1 Hz); a minimised window draws nothing (meters,
// texts) until it is shown again, when it catches up at once; HiFi levels that wait for the Log
// heartbeat still move the meters step by step.
#include "logger/ui/tests/support/WindowTestKit.h"
#include "platform/tests/support/ProcessUntil.h"

#include "logger/ui/KVRGauge.h"
#include "platform/messages/MessageTarget.h"
#include "playback/KVRRealAudioG2Play.h"
#include "recorders/HelixMessages.h"
#include "recorders/RecorderMessages.h"

#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <array>
#include <vector>

namespace sorvane::testing {
namespace {

using platform::testing::processUntil;

class MainWindowScreenTest : public WindowFixture {
protected:
    void SetUp() override {
        TestApplication();
        WindowFixture::SetUp();
    }
    QLabel* label(const char* name) { return control<QLabel>(name); }
    // One timeout of the cycle's timer, as its event would deliver it.
    void fireTenthTimer() {
        QTimer& timer = window_->TenthTimer();
        ASSERT_TRUE(timer.isActive());
        QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection);
    }
};

TEST_F(MainWindowScreenTest, TheCycleWakesOnlyWhenTheScreenChanges) {
    {
        std::ofstream(settingsPath_) << "[Recorder 2]\nEnabled=1\n[Task HiFi Logging]\nAllocMB Drive C=20000\n";
    }
    startUp(true);
    window_->SystemControl().Timer1().stop(); // the clock's tick is not moved to come with it
    window_->RecordPanelTimerTimer();
    TRecordingScheduler& scheduler = *window_->SystemControl().Scheduler();
    ASSERT_TRUE(scheduler.Log().Recording && scheduler.HiFi().Recording);
    QTimer& timer = window_->TenthTimer();
    // The ticks (of 100 ms) the timer covers: its interval, less what has passed since it was set.
    auto ticks = [&] { return (timer.interval() + 99) / 100; };
    // Each wake: the ticks that brought it (0: not checked, when the plan was made some time after the
    // last wake), the Log line and whether the time shows afterwards.
    struct Wake {
        int ticks;
        const char* line;
        bool time;
    };
    auto expectWakes = [&](const char* what, std::vector<Wake> wakes) {
        for (const Wake& wake : wakes) {
            if (wake.ticks > 0) {
                EXPECT_EQ(ticks(), wake.ticks) << what;
            }
            fireTenthTimer();
            EXPECT_EQ(label("plLogMsg")->text().toStdString(), wake.line) << what;
            EXPECT_EQ(!label("Panel5")->text().isEmpty(), wake.time) << what;
        }
    };
    // Both tasks record: nothing blinks, so only the clock's tick, once a second.
    // (the recording's line as the record panel's tick showed it: its folder elided, its name whole)
    const std::string recording = label("plLogMsg")->text().toStdString();
    ASSERT_EQ(recording.rfind("  REC ", 0), 0u) << recording;
    expectWakes("both record", {{0, recording.c_str(), true}, {10, recording.c_str(), true}, {10, recording.c_str(), true}});

    // The Log task stops: its line blinks at 1 Hz, the lit and the dark half and the clock.
    window_->SystemControl().StopLogRecording();
    scheduler.Log().StatusText = kNotRecordingText;
    window_->RecordPanelTimerTimer();
    expectWakes("Log stopped", {{0, "  NOT RECORDING", true}, {5, "", true}, {1, "", true},
                                {4, "  NOT RECORDING", true}, {5, "", true}});
}

// Each meter paints itself when a message moves it (the panel behind the opaque meters repainting
// would not reach them), and a meter that did not move is not painted.
TEST_F(MainWindowScreenTest, EveryMeterThatAMessageMovesIsPaintedAndNoOther) {
    startUp(true);
    ASSERT_TRUE(window_->isVisible());
    std::array<TKVRGauge*, 6> gauges{};
    for (int n = 1; n <= 6; ++n)
        gauges[static_cast<std::size_t>(n - 1)] = &window_->Gauge(n);
    ASSERT_TRUE(processUntil([&] {
        return std::all_of(gauges.begin(), gauges.end(), [](TKVRGauge* g) { return g->PaintCount() > 0; });
    }));
    struct Step {
        const char* what;
        std::vector<std::array<std::intptr_t, 3>> messages; // message, wParam, lParam
        std::array<bool, 6> moves;                          // meters 1 to 6
    };
    const std::vector<Step> steps = {
        {"the Log heartbeat with a loud left channel",
         {{WM_LOG_LEVELS, 32000, 0}, {WM_LOG_ENCODED, 1, 1}},
         {true, false, false, false, false, false}},
        {"HiFi levels shown with the next heartbeat",
         {{WM_HIFI_LEVELS, 20000, 20000}, {WM_LOG_LEVELS, 32000, 0}, {WM_LOG_ENCODED, 1, 1}},
         {true, false, false, false, true, true}},
        {"playback levels", {{WM_PLAY_LEVELS, 0, 30000}}, {false, false, false, true, false, false}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::array<int, 6> before{};
        for (std::size_t k = 0; k < gauges.size(); ++k)
            before[k] = gauges[k]->PaintCount();
        for (const auto& [message, wParam, lParam] : step.messages)
            window_->HandleWindowMessage(static_cast<std::uint32_t>(message), wParam, lParam);
        auto paintedAsMoved = [&] {
            for (std::size_t k = 0; k < gauges.size(); ++k)
                if ((gauges[k]->PaintCount() > before[k]) != step.moves[k])
                    return false;
            return true;
        };
        EXPECT_TRUE(processUntil(paintedAsMoved));
        QCoreApplication::processEvents();
        for (std::size_t k = 0; k < gauges.size(); ++k)
            EXPECT_EQ(gauges[k]->PaintCount() > before[k], step.moves[k]) << "meter " << k + 1;
    }
}

TEST_F(MainWindowScreenTest, AMinimisedWindowDrawsNothingAndCatchesUpWhenRestored) {
    startUp(true);
    ASSERT_TRUE(window_->isVisible());
    TKVRGauge& log = window_->Gauge(1);
    TKVRGauge& hifi = window_->Gauge(5);
    QLabel* time = label("Panel5");
    ASSERT_TRUE(processUntil([&] { return log.PaintCount() > 0 && hifi.PaintCount() > 0; }));

    window_->showMinimized();
    QCoreApplication::processEvents();
    const int logPaints = log.PaintCount(), hifiPaints = hifi.PaintCount();
    for (int buffer = 0; buffer < 3; ++buffer) {
        window_->HandleWindowMessage(WM_LOG_LEVELS, 32768, 32768);
        window_->HandleWindowMessage(WM_LOG_ENCODED, 1, 1);
        window_->HandleWindowMessage(WM_HIFI_LEVELS, 16000, 16000);
    }
    for (int tick = 0; tick < 11; ++tick)
        window_->TenthTimerTimer();
    QCoreApplication::processEvents();
    EXPECT_GT(log.Progress(), 70) << "the meters keep their ballistics";
    EXPECT_GT(hifi.Progress(), 0);
    EXPECT_EQ(log.PaintCount(), logPaints) << "a minimised meter is not painted";
    EXPECT_EQ(hifi.PaintCount(), hifiPaints);
    EXPECT_TRUE(time->text().isEmpty()) << "nor is the time set";

    window_->showNormal();
    EXPECT_TRUE(processUntil([&] { return log.PaintCount() > logPaints && hifi.PaintCount() > hifiPaints; }))
        << "restored, the meters paint where they stand";
    EXPECT_FALSE(time->text().isEmpty()) << "and the time shows at once";
}

TEST_F(MainWindowScreenTest, HiFiLevelsShownWithTheHeartbeatMoveTheMetersStepByStep) {
    startUp(true);
    TKVRGauge reference;
    reference.SetAttack(8);
    reference.SetRelease(5);
    platform::IMessageTarget& target = *window_->NotifyTarget();
    // Levels of a rise and a fall, each posted just after a heartbeat, as the two captures post them.
    for (int level : {32000, 32000, 900, 12000, 300}) {
        target.postMessage(WM_LOG_ENCODED, 1, 1);
        target.postMessage(WM_HIFI_LEVELS, level, level);
        reference.SetProgress(level / 33);
    }
    target.postMessage(WM_LOG_ENCODED, 1, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->Gauge(5).Progress(), reference.Progress());
    EXPECT_EQ(window_->Gauge(6).Progress(), reference.Progress());
}

} // namespace
} // namespace sorvane::testing
