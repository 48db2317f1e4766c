// The main window's screen work: the 100 ms cycle wakes only for the ticks that change what it shows
// and still blinks at 1 Hz, and a minimised window draws nothing (meters, texts) until it is shown
// again, when it catches up at once.
#include "logger/ui/tests/support/WindowTestKit.h"
#include "platform/tests/support/ProcessUntil.h"

#include "logger/ui/KVRGauge.h"
#include "recorders/HelixMessages.h"
#include "recorders/RecorderMessages.h"

#include <QLabel>
#include <QTimer>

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

TEST_F(MainWindowScreenTest, TheCycleWakesOnlyToBlinkAndToShowTheTimeOncePerSecond) {
    startUp(true);
    window_->SystemControl().StopLogRecording(); // enabled and not recording: its line blinks
    ASSERT_FALSE(window_->SystemControl().Scheduler()->Log().Recording);
    window_->SystemControl().Scheduler()->Log().StatusText = kNotRecordingText;
    QTimer& timer = window_->TenthTimer();
    // Each wake: the interval that brought it, the Log line and whether the time shows afterwards.
    struct Wake {
        int interval;
        const char* line;
        bool time;
    };
    const Wake wakes[] = {{500, "  NOT RECORDING", false}, {500, "", false}, {100, "", true},
                          {400, "  NOT RECORDING", true}, {500, "", true}, {100, "", true}};
    for (const Wake& wake : wakes) {
        EXPECT_EQ(timer.interval(), wake.interval);
        fireTenthTimer();
        EXPECT_EQ(label("plLogMsg")->text().toStdString(), wake.line);
        EXPECT_EQ(!label("Panel5")->text().isEmpty(), wake.time);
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

} // namespace
} // namespace sorvane::testing
