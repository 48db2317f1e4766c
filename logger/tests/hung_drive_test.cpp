// The scheduler with the HiFi task's drive D on a file system that stops answering (the
// hanging-disk kit: a FUSE file system whose every call the test holds, as a dying disk or an NFS
// "hard" mount whose server went away holds them). The Log task records on C. Neither the hour's
// drive choice nor its change waits on D: the Log task changes its file on time, the HiFi task goes
// on in its file, the operator is told once, and once D answers again the HiFi task's next hourly
// file is on D as before. A watchdog lets D go after a generous deadline, only to end a hang.
#include "logger/DriveAnswers.h"
#include "logger/RecordingScheduler.h"
#include "logger/tests/support/RecordingFakes.h"
#include "platform/tests/support/HangFsMount.h"
#include "recorders/tests/support/Watchdog.h"
#include "recordings/DaySerial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace sorvane;
using namespace sorvane::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kLogFileBytes = 14745600;
constexpr std::uint64_t kHiFiFileBytes = 1048576;

class HungDriveTest : public RecordingDrivesFixture {
protected:
    void SetUp() override {
        RecordingDrivesFixture::SetUp();
        addDrive('C');
        disk_ = std::make_unique<platform::testing::HangFsMount>(base_ / "diskD", root('D'));
        if (!disk_->mounted())
            GTEST_SKIP() << disk_->why();
        addDrive('D');
        logSelector_ = makeSelector(TRecordingTask::Log, 32);
        hifiSelector_ = makeSelector(TRecordingTask::HiFi, 2);
        logSelector_->SetAllocatedMB('C', 100);
        hifiSelector_->SetAllocatedMB('D', 100);
        clock_.set(EncodeDaySerial(2004, 1, 12, 10, 15));
        TRecordingScheduler::Services services{clock_, locale_, drives_, notices_, view_, beeps_, "Sorvane",
                                               TRecordingIdentity{"ABC", "Studio 1", "Jo"}, nullptr, nullptr,
                                               nullptr, {}, {}, [this](const std::string& line) { log_.push_back(line); },
                                               {}, &answers_};
        scheduler_ = std::make_unique<TRecordingScheduler>(std::move(services), logRecorder_, *logSelector_,
                                                           hifiRecorder_, *hifiSelector_);
        scheduler_->SetLogEnabled(true);
        scheduler_->SetHiFiEnabled(true);
    }
    void TearDown() override {
        if (disk_)
            disk_->Release();
        scheduler_.reset();
        logRecorder_.StopAll();
        hifiRecorder_.StopAll();
        disk_.reset();
        RecordingDrivesFixture::TearDown();
    }
    void tickUntil(double until) {
        while (clock_.now() < until) {
            clock_.advanceSeconds(1);
            scheduler_->Timer1Timer();
        }
    }
    // Asks until the condition holds, every 10 ms; false after the limit.
    template <typename Condition>
    static bool WaitFor(Condition condition, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    std::size_t linesWith(const std::string& text) const {
        return static_cast<std::size_t>(
            std::count_if(log_.begin(), log_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    std::unique_ptr<platform::testing::HangFsMount> disk_;
    TDriveAnswers answers_{2s}; // a held call never comes back within it; an unheld one always does
    FakeRecorder logRecorder_{kLogFileBytes};
    FakeRecorder hifiRecorder_{kHiFiFileBytes};
    std::unique_ptr<TKVRDriveSelect> logSelector_;
    std::unique_ptr<TKVRDriveSelect> hifiSelector_;
    std::vector<std::string> log_;
    std::unique_ptr<TRecordingScheduler> scheduler_;
};

TEST_F(HungDriveTest, TheHourGoesOnWhileTheHiFiDriveHangs) {
    scheduler_->SetStartupScan(true);
    scheduler_->StartLogRecording();
    scheduler_->StartHiFiRecording();
    scheduler_->SetStartupScan(false);
    ASSERT_TRUE(scheduler_->Log().Recording) << scheduler_->Log().StatusMessage;
    ASSERT_TRUE(scheduler_->HiFi().Recording) << scheduler_->HiFi().StatusMessage;
    ASSERT_EQ(hifiRecorder_.started.size(), 1u);
    const std::string hifiFile = hifiRecorder_.started.back();
    ASSERT_EQ(hifiFile.rfind(dir('D', TRecordingTask::HiFi), 0), 0u);

    disk_->Hold("all");
    {
        TWatchdog watchdog([this] { disk_->Release(); }, 60s);
        tickUntil(EncodeDaySerial(2004, 1, 12, 11, 0) + 5.0 / 86400); // the drive choice and the change
        EXPECT_FALSE(watchdog.Fired()) << "the scheduler waited on the hung drive";
    }
    EXPECT_GT(disk_->Held(), 0) << "nothing was asked of the hung drive";
    ASSERT_EQ(logRecorder_.started.size(), 2u) << "the Log task missed its hourly change";
    EXPECT_EQ(logRecorder_.started.back().rfind(dir('C', TRecordingTask::Log), 0), 0u);
    EXPECT_TRUE(scheduler_->HiFi().Recording);
    EXPECT_EQ(hifiRecorder_.started.size(), 1u) << "a new HiFi file was started behind the hung one";
    EXPECT_EQ(scheduler_->HiFi().CurrentFile, hifiFile);
    EXPECT_EQ(linesWith("recording goes on in " + hifiFile), 1u);
    ASSERT_EQ(notices_.count(), 1u);
    EXPECT_EQ(notices_.last().text, "Drive D is not used for HiFi Logging recordings.\r\rIts folder " +
                                        dir('D', TRecordingTask::HiFi) +
                                        " gave no answer within 2 s. Its disk may be failing, or its network share "
                                        "gone: check the disk.\r\rDrive D is used again once it answers. Nothing in "
                                        "it is deleted meanwhile.");

    disk_->Release(); // D answers again: the next hour's file is on D
    ASSERT_TRUE(WaitFor([&] { return answers_.Answers(root('D').string(), dir('D', TRecordingTask::HiFi)); }, 30s))
        << "the check held on D did not come back";
    tickUntil(EncodeDaySerial(2004, 1, 12, 12, 0) + 5.0 / 86400);
    ASSERT_EQ(hifiRecorder_.started.size(), 2u) << scheduler_->HiFi().StatusMessage;
    EXPECT_EQ(hifiRecorder_.started.back().rfind(dir('D', TRecordingTask::HiFi), 0), 0u);
    EXPECT_EQ(logRecorder_.started.size(), 3u);
    EXPECT_EQ(notices_.count(), 1u) << notices_.last().text;
}

} // namespace
