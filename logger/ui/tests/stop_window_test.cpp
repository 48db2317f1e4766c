// ctest-labels: threads
// The main window's stops without an operator: a termination signal in every phase of the program
// is the close without the question, and a box that a worker raises during the UPS stop is shown
// without holding the stop up.
#include "logger/ui/tests/support/WindowTestKit.h"
#include "platform/messages/WindowMessages.h"
#include "platform/tests/support/ProcessUntil.h"

#include <QTimer>

#include <algorithm>
#include <thread>

namespace sorvane::testing {
namespace {

class StopWindowTest : public WindowFixture {
protected:
    void SetUp() override {
        TestApplication();
        WindowFixture::SetUp();
        std::ofstream(settingsPath_) << "[Recorder 2]\nEnabled=1\n[Task HiFi Logging]\nAllocMB Drive C=20000\n";
    }
    bool journalHas(const std::string& start) const {
        return std::any_of(journal_.begin(), journal_.end(),
                           [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    }
};

TEST_F(StopWindowTest, ASignalStopsHiFiThenLogAndEndsInEveryPhase) {
    enum class Phase { WindowMade, SettingsRead, Recording, RecordingSignalledTwice };
    struct Case {
        const char* name;
        Phase phase;
        std::vector<std::string> journal; // from the signal on
    };
    const Case cases[] = {
        {"before the start-up step", Phase::WindowMade, {"end"}},
        {"during the splash, before recording began", Phase::SettingsRead, {"end"}},
        {"while both tasks record", Phase::Recording, {"hifi StopAll", "log StopAll", "end"}},
        {"a second signal during the Log stop", Phase::RecordingSignalledTwice, {"hifi StopAll", "log StopAll", "end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window_.reset();
        ends_.clear();
        freshRecorders();
        if (c.phase == Phase::WindowMade)
            makeWindow();
        else
            startUp(c.phase != Phase::SettingsRead);
        if (c.phase == Phase::RecordingSignalledTwice)
            logRecorder->recorder.onStopAll = [this] { window_->TerminationSignal(); };
        const bool recording = c.phase == Phase::Recording || c.phase == Phase::RecordingSignalledTwice;
        ASSERT_EQ(window_->SystemControl().Scheduler() && window_->SystemControl().Scheduler()->HiFi().Recording,
                  recording);
        journal_.clear();
        window_->TerminationSignal();
        EXPECT_EQ(journal_, c.journal);
        EXPECT_EQ(ends_, std::vector<int>{0});
        EXPECT_TRUE(dialogs_.boxes.empty() || !dialogs_.shown("Close Sorvane? ")) << "nobody is asked";

        // The start-up steps that would still come start nothing.
        window_->WaveAssessTimerTimer();
        window_->StartTimerTimer();
        window_->TerminationSignal();
        EXPECT_FALSE(journalHas("log StartFile") || journalHas("hifi StartFile"));
        EXPECT_EQ(ends_, std::vector<int>{0});
    }
}

TEST_F(StopWindowTest, ABoxAWorkerRaisesDuringTheUpsStopIsShownAndTheProgramEndsByItself) {
    useRealBoxes();
    startUp(true);
    ASSERT_TRUE(window_->SystemControl().Scheduler()->HiFi().Recording);
    // The HiFi disk fills just as the stop begins: its writer thread reports it.
    const std::string full = "Sorvane HiFi: the disk is full\rThe HiFi file was closed.";
    hifiRecorder->recorder.onStopAll = [&] {
        std::thread writer([&] { s_.Dialogs->showMessage(s_.ApplicationTitle, full, platform::NoticeIcon::Error); });
        writer.join();
    };
    // An operator who comes only much later; a box that blocked the stop would wait for them.
    int closedByTheLateOperator = 0;
    QTimer lateOperator;
    lateOperator.setInterval(10000);
    QObject::connect(&lateOperator, &QTimer::timeout, [&] {
        for (QMessageBox* box : platform::testing::OpenMessageBoxes()) {
            ++closedByTheLateOperator;
            box->accept();
        }
    });
    lateOperator.start();
    journal_.clear();
    QCoreApplication::postEvent(window_.get(), new platform::WindowMessageEvent(WM_UPS_SHUTDOWN, 1, 0));
    ASSERT_TRUE(platform::testing::processUntil([&] { return !ends_.empty(); }));

    EXPECT_EQ(closedByTheLateOperator, 0) << "the stop waited for the box";
    EXPECT_EQ(journal_, (std::vector<std::string>{"hifi StopAll", "log StopAll", "end"}));
    EXPECT_EQ(ends_, std::vector<int>{0});
    std::vector<QMessageBox*> open = platform::testing::OpenMessageBoxes();
    ASSERT_EQ(open.size(), 1u) << "the box is there for the operator to read";
    EXPECT_EQ(open[0]->text(), platform::messageBoxText(full));
    EXPECT_EQ(open[0]->windowModality(), Qt::NonModal);
    std::lock_guard lock(boxLogLock_);
    EXPECT_NE(std::find(boxLog_.begin(), boxLog_.end(), platform::noticeLogLine("Sorvane", full)), boxLog_.end())
        << "and in the log";
}

} // namespace
} // namespace sorvane::testing
