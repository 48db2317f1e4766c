#include "recordings/DaySerial.h"
#include "logger/LptStatusPins.h"
#include "recordings/RecordingFileName.h"
#include "logger/RecordingScheduler.h"
#include "logger/UpsShutdown.h"
#include "logger/tests/support/RecordingFakes.h"
#include "platform/system/fakes/FakeLptPort.h"
#include "platform/system/fakes/FakePowerOff.h"
#include "platform/system/TimeChangeWatcher.h"
#include "outside/encoder/tests/EncoderTestKit.h"
#include "streams/UDSMemory.h"
#include "streams/UDSWaveStream.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <future>
// GCC 12's std::regex instantiation warns of a maybe-uninitialized std::function inside the
// library itself; the warning says nothing about this test.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

constexpr std::uint64_t kLogFileBytes = 14745600;    // 32 kbit/s for an hour: 14.0625 MB
constexpr std::uint64_t kHiFiFileBytes = 650280960;  // 1411.2 kbit/s for an hour: 620.15625 MB
constexpr std::int64_t kLogAllocMB = 100;
constexpr std::int64_t kHiFiAllocMB = 3000;

// Message boxes into a journal shared with the recorders, so their order can be checked.
class JournalNotices final : public platform::IUserNotices {
public:
    explicit JournalNotices(std::vector<std::string>& journal) : journal_(journal) {}
    void showMessage(const std::string& caption, const std::string& text, platform::NoticeIcon icon) override {
        journal_.push_back("box " + caption + ": " + text);
        boxes.push_back({caption, text, icon});
    }
    std::vector<platform::RecordingUserNotices::Notice> boxes;

private:
    std::vector<std::string>& journal_;
};

class SchedulerTest : public RecordingDrivesFixture {
protected:
    void SetUp() override {
        RecordingDrivesFixture::SetUp();
        addDrive('C');
        addDrive('D');
        logSelector_ = makeSelector(TRecordingTask::Log, 32);
        hifiSelector_ = makeSelector(TRecordingTask::HiFi, 1411.2);
        for (char letter : {'C', 'D'}) {
            logSelector_->SetAllocatedMB(letter, kLogAllocMB);
            hifiSelector_->SetAllocatedMB(letter, kHiFiAllocMB);
        }
        logRecorder_.name = "Log";
        hifiRecorder_.name = "HiFi";
        logRecorder_.journal = &journal_;
        hifiRecorder_.journal = &journal_;
        port_.openDriver();
        pins_.loadChoice(1);
        port_.clearCalls();
        clock_.set(EncodeDaySerial(2004, 1, 12, 10, 15)); // Monday 10:15
        makeScheduler();
    }

    void makeScheduler() {
        scheduler_ = std::make_unique<TRecordingScheduler>(
            TRecordingScheduler::Services{clock_, locale_, drives_, notices_ ? *notices_ : boxes_, view_, beeps_,
                                          "Sorvane", TRecordingIdentity{"ABC", "Studio 1", "Jo"}, &port_, &pins_,
                                          &portLock_, {}, {}, [this](const std::string& line) { log_.push_back(line); },
                                          later_},
            logRecorder_, *logSelector_, hifiRecorder_, *hifiSelector_);
        scheduler_->SetLogEnabled(true);
        scheduler_->SetHiFiEnabled(true);
    }

    void startBoth() {
        scheduler_->SetStartupScan(true);
        scheduler_->StartLogRecording();
        scheduler_->StartHiFiRecording();
        scheduler_->SetStartupScan(false);
        ASSERT_TRUE(scheduler_->Log().Recording) << scheduler_->Log().StatusMessage;
        ASSERT_TRUE(scheduler_->HiFi().Recording) << scheduler_->HiFi().StatusMessage;
    }

    // Seven Log recordings of the day before (Sunday 1:00 to 7:00 am) on D: older than any the
    // scheduler makes, and more than D's allocation takes.
    std::vector<fs::path> addOldestLogRecordingsOnD() {
        std::vector<fs::path> onD;
        for (int hour = 0; hour < 7; ++hour)
            onD.push_back(addFile('D', TRecordingTask::Log,
                                  std::to_string(37997) + "." + std::to_string(100000 + hour * 41667) +
                                      " ABC Sun 11 Jan 2004  " + std::to_string(hour + 1) + "_00 AM.rm",
                                  kLogFileBytes));
        return onD;
    }

    // Ticks once a second until the clock reaches `until`.
    void tickUntil(double until, const std::function<void()>& afterTick = {}) {
        while (clock_.now() < until) {
            clock_.advanceSeconds(1);
            scheduler_->Timer1Timer();
            if (afterTick)
                afterTick();
        }
    }

    std::vector<std::string> journal_;
    JournalNotices boxes_{journal_};
    FakeRecorder logRecorder_{kLogFileBytes};
    FakeRecorder hifiRecorder_{kHiFiFileBytes};
    std::unique_ptr<TKVRDriveSelect> logSelector_;
    std::unique_ptr<TKVRDriveSelect> hifiSelector_;
    platform::FakeLptPort port_{1};
    std::recursive_mutex portLock_;
    LptStatusPins pins_{port_, portLock_};
    std::vector<std::string> log_;
    platform::IUserNotices* notices_ = nullptr;            // boxes_ unless a test sets another
    std::function<void(std::function<void()>)> later_;     // what the scheduler hands its boxes to
    std::unique_ptr<TRecordingScheduler> scheduler_;
};

bool matchesRecordingName(const std::string& path, const char* extension) {
    static const std::regex pattern(
        R"(\d{5}\.\d{6} ABC (Mon|Tue|Wed|Thu|Fri|Sat|Sun) \d\d Jan 2004  \d{1,2}_\d\d (AM|PM)(\.rm|\.wav))");
    std::smatch match;
    const std::string name = fs::path(path).filename().string();
    return std::regex_match(name, match, pattern) && match[3] == extension;
}

TEST_F(SchedulerTest, AWeekOfHourlyRotationOnTwoDrives) {
    startBoth();
    const double start = clock_.now();
    std::vector<double> prepareTimes;
    std::vector<double> rotationTimes;
    std::size_t logStarted = logRecorder_.started.size();
    int refreshes = drives_.refreshCount();
    const std::string logDirC = dir('C', TRecordingTask::Log), logDirD = dir('D', TRecordingTask::Log);
    bool setBackDone = false, smallSetBackDone = false;
    const double weekEnd = start + 7;

    auto check = [&] {
        if (drives_.refreshCount() != refreshes) {
            prepareTimes.push_back(clock_.now());
            refreshes = drives_.refreshCount();
        }
        if (logRecorder_.started.size() != logStarted) {
            rotationTimes.push_back(clock_.now());
            logStarted = logRecorder_.started.size();
            for (char letter : {'C', 'D'}) {
                EXPECT_LE(usedMB(letter, TRecordingTask::Log), kLogAllocMB) << letter;
                EXPECT_LE(usedMB(letter, TRecordingTask::HiFi), kHiFiAllocMB) << letter;
            }
            EXPECT_TRUE(fs::exists(logRecorder_.current)) << "the open Log file was deleted";
            EXPECT_TRUE(fs::exists(hifiRecorder_.current)) << "the open HiFi file was deleted";
        }
        const TLocalDateTime now = DecodeDaySerial(clock_.now());
        if (!setBackDone && now.Day == 15 && now.Hour == 15 && now.Minute == 30) {
            // Thursday 15:30: the clock is set back by 10 minutes.
            setBackDone = true;
            const std::size_t hifiBefore = hifiRecorder_.started.size();
            clock_.advanceSeconds(-600);
            scheduler_->WMTimeChange();
            EXPECT_EQ(logRecorder_.started.size(), logStarted + 1) << "a new Log file at once";
            EXPECT_EQ(hifiRecorder_.started.size(), hifiBefore + 1) << "a new HiFi file at once";
            EXPECT_NEAR(scheduler_->Times().NextRotationTime, EncodeDaySerial(2004, 1, 15, 16, 0, 3, 456), 1e-8);
            logStarted = logRecorder_.started.size();
            refreshes = drives_.refreshCount();
        }
        if (!smallSetBackDone && now.Day == 16 && now.Hour == 12 && now.Minute == 30) {
            smallSetBackDone = true;
            const std::size_t hifiBefore = hifiRecorder_.started.size();
            clock_.advanceSeconds(-300); // not beyond 302.4 s: left to the timer
            scheduler_->WMTimeChange();
            EXPECT_EQ(logRecorder_.started.size(), logStarted);
            EXPECT_EQ(hifiRecorder_.started.size(), hifiBefore);
        }
    };
    scheduler_->Timer1Timer(); // the first tick prepares at once
    EXPECT_NEAR(scheduler_->Times().NextPrepareTime, EncodeDaySerial(2004, 1, 12, 11, 59, 42, 720), 1e-8);
    refreshes = drives_.refreshCount();
    tickUntil(weekEnd, check);
    ASSERT_TRUE(setBackDone && smallSetBackDone);

    // One file per task per hour (168 hours), the start's and the set-back's.
    EXPECT_EQ(logRecorder_.started.size(), 170u);
    EXPECT_EQ(hifiRecorder_.started.size(), 170u);
    ASSERT_EQ(rotationTimes.size(), 168u);
    for (double t : rotationTimes) {
        const TLocalDateTime at = DecodeDaySerial(t);
        EXPECT_TRUE(at.Minute == 0 && at.Second == 4) << "rotation at the first tick after hh:00:03.456, not "
                                                       << at.Hour << ":" << at.Minute << ":" << at.Second;
    }
    EXPECT_EQ(DecodeDaySerial(rotationTimes.front()).Hour, 11) << "the first rotation follows the 10:15 start";
    // Hourly from Monday 11:59:43 to next Monday 09:59:43, less Thursday 15:59:43: the preparation of
    // the set-back at 15:20 already chose the drives for 16:00.
    ASSERT_EQ(prepareTimes.size(), 166u);
    for (double t : prepareTimes) {
        const TLocalDateTime at = DecodeDaySerial(t);
        EXPECT_TRUE(at.Minute == 59 && at.Second == 43) << "preparation at the first tick after hh:59:42.72";
    }
    EXPECT_EQ(DecodeDaySerial(prepareTimes.front()).Hour, 11) << "none at 10:59:42.72 after a 10:15 start";

    // Names exactly as the recording vocabulary makes them, from the moment each file started.
    for (const auto* recorder : {&logRecorder_, &hifiRecorder_})
        for (const std::string& path : recorder->started)
            EXPECT_TRUE(matchesRecordingName(path, recorder == &logRecorder_ ? ".rm" : ".wav")) << path;
    const std::string wednesday2pm = "38000.583380 ABC Wed 14 Jan 2004  2_00 PM.rm";
    EXPECT_TRUE(std::any_of(logRecorder_.started.begin(), logRecorder_.started.end(), [&](const std::string& p) {
        return fs::path(p).filename() == wednesday2pm;
    }));

    // Both drives served each task, and the list holds exactly the files left on disk.
    auto countIn = [&](const std::string& directory) {
        return std::count_if(logRecorder_.started.begin(), logRecorder_.started.end(),
                             [&](const std::string& p) { return p.rfind(directory, 0) == 0; });
    };
    EXPECT_GT(countIn(logDirC), 0);
    EXPECT_GT(countIn(logDirD), 0);
    std::size_t onDisk = 0;
    for (char letter : {'C', 'D'})
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder(letter, TRecordingTask::Log)))
            ++onDisk;
    EXPECT_EQ(scheduler_->Log().FileList.Count(), onDisk);
    EXPECT_LT(onDisk, 20u) << "old files were recycled";
    EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(SchedulerTest, DisabledTaskStartsSilentlyWithItsDisabledText) {
    struct Case {
        TRecordingTask task;
        const char* text;
    };
    for (const Case& c : {Case{TRecordingTask::Log, "Log Recording Disabled"},
                          Case{TRecordingTask::HiFi, "HiFi Recording Disabled"}}) {
        const bool isLog = c.task == TRecordingTask::Log;
        isLog ? scheduler_->SetLogEnabled(false) : scheduler_->SetHiFiEnabled(false);
        isLog ? scheduler_->StartLogRecording() : scheduler_->StartHiFiRecording();
        const TRecordingTaskState& task = isLog ? scheduler_->Log() : scheduler_->HiFi();
        EXPECT_FALSE(task.Recording);
        EXPECT_EQ(task.StatusText, c.text);
        EXPECT_EQ(task.StatusMessage, c.text);
        EXPECT_FALSE(task.StartButtonEnabled);
        EXPECT_FALSE(task.StopButtonEnabled);
        EXPECT_TRUE(task.EnabledBoxEnabled);
    }
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_TRUE(logRecorder_.started.empty() && hifiRecorder_.started.empty());
    EXPECT_TRUE(port_.calls().empty());
}

TEST_F(SchedulerTest, NoDriveWithRoomAndNoOldFilesFailsWithAWarningBox) {
    for (char letter : {'C', 'D'})
        logSelector_->SetAllocatedMB(letter, 0);
    scheduler_->StartLogRecording();
    const std::string message =
        "Sorvane cannot record!\rNo drives with adequate allocated space\rare available for Std Log recording!";
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0], (platform::RecordingUserNotices::Notice{"Sorvane", message, platform::NoticeIcon::Warning}));
    const TRecordingTaskState& log = scheduler_->Log();
    EXPECT_FALSE(log.Recording);
    EXPECT_EQ(log.StatusText, "NOT RECORDING");
    EXPECT_EQ(log.StatusMessage, message);
    EXPECT_TRUE(log.CurrentFile.empty());
    EXPECT_TRUE(log.StartButtonEnabled);
    EXPECT_EQ(logRecorder_.stopAllCalls, 0);
    EXPECT_TRUE(port_.calls().empty()) << "pin 1 stays off";
}

TEST_F(SchedulerTest, DriveWhoseTaskFolderCannotBeMadeIsSkipped) {
    std::ofstream(root('C') / "Logger") << "a file where the folder should be";
    scheduler_->StartLogRecording();
    ASSERT_TRUE(scheduler_->Log().Recording) << scheduler_->Log().StatusMessage;
    EXPECT_EQ(scheduler_->Log().DriveLetter, "D");
    EXPECT_EQ(fs::path(logRecorder_.started.at(0)).parent_path(), folder('D', TRecordingTask::Log));
}

TEST_F(SchedulerTest, ADriveWhoseTaskFolderTakesNoNewFileIsPassedOverUntilItDoes) {
    // C's Log folder takes no new file (its file system turned read-only after a disk error), while
    // its figures still show room: the task records on D, the operator is told once, and C is used
    // again at the first hour after it takes files again.
    fs::create_directories(folder('D', TRecordingTask::Log));
    UnwritableFolder readOnly(folder('C', TRecordingTask::Log));
    if (!readOnly.ready())
        GTEST_SKIP() << readOnly.why();
    scheduler_->StartLogRecording();
    ASSERT_TRUE(scheduler_->Log().Recording) << scheduler_->Log().StatusMessage;
    EXPECT_EQ(scheduler_->Log().DriveLetter, "D");
    ASSERT_EQ(logRecorder_.started.size(), 1u);
    EXPECT_EQ(fs::path(logRecorder_.started[0]).parent_path(), folder('D', TRecordingTask::Log));
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    const std::string& text = boxes_.boxes[0].text;
    EXPECT_EQ(text.rfind("Drive C is not used for Std Logging recordings.\r\rNo file can be made in its folder " +
                             dir('C', TRecordingTask::Log) + " (",
                         0),
              0u)
        << text;

    tickUntil(EncodeDaySerial(2004, 1, 12, 11, 0, 5));
    ASSERT_EQ(logRecorder_.started.size(), 2u);
    EXPECT_EQ(fs::path(logRecorder_.started[1]).parent_path(), folder('D', TRecordingTask::Log));
    EXPECT_EQ(boxes_.boxes.size(), 1u) << "told once";

    readOnly.release();
    tickUntil(EncodeDaySerial(2004, 1, 12, 12, 0, 5));
    EXPECT_TRUE(scheduler_->Log().Recording) << scheduler_->Log().StatusMessage;
    ASSERT_EQ(logRecorder_.started.size(), 3u);
    EXPECT_EQ(fs::path(logRecorder_.started[2]).parent_path(), folder('C', TRecordingTask::Log));
    EXPECT_EQ(boxes_.boxes.size(), 1u);
    for (const char letter : {'C', 'D'})
        for (const auto& entry : fs::directory_iterator(folder(letter, TRecordingTask::Log)))
            EXPECT_TRUE(matchesRecordingName(entry.path().string(), ".rm")) << "nothing left behind: " << entry.path();
}

TEST_F(SchedulerTest, AFileEndedWithinTheHourIsFollowedAtOnceOnADriveThatTakesIt) {
    // At 10:15 a write fails on C (its file system turned read-only): the recorder ends the file.
    // At the next tick the task records on in a new file on D, not only from 11:00. Once per hour:
    // a file that ends again within that hour waits for the hour's change, as before.
    startBoth();
    struct Case {
        TRecordingTaskState& task;
        FakeRecorder& recorder;
    };
    for (const Case& c : {Case{scheduler_->Log(), logRecorder_}, Case{scheduler_->HiFi(), hifiRecorder_}}) {
        SCOPED_TRACE(TaskFolderOf(c.task.Task).DriveSelectName);
        ASSERT_EQ(c.recorder.started.size(), 1u);
        EXPECT_EQ(fs::path(c.recorder.started[0]).parent_path(), folder('C', c.task.Task));
    }
    UnwritableFolder logOnC(folder('C', TRecordingTask::Log));
    UnwritableFolder hifiOnC(folder('C', TRecordingTask::HiFi));
    if (!logOnC.ready() || !hifiOnC.ready())
        GTEST_SKIP() << logOnC.why() << hifiOnC.why();
    logRecorder_.endFileForFailedWrite();
    hifiRecorder_.endFileForFailedWrite();
    tickUntil(clock_.now() + 1.0 / 86400);
    for (const Case& c : {Case{scheduler_->Log(), logRecorder_}, Case{scheduler_->HiFi(), hifiRecorder_}}) {
        SCOPED_TRACE(TaskFolderOf(c.task.Task).DriveSelectName);
        EXPECT_TRUE(c.task.Recording) << c.task.StatusMessage;
        ASSERT_EQ(c.recorder.started.size(), 2u);
        EXPECT_EQ(fs::path(c.recorder.started[1]).parent_path(), folder('D', c.task.Task));
        EXPECT_EQ(c.task.CurrentFile, c.recorder.started[1]);
        EXPECT_EQ(scheduler_->FilesBeingWritten().Contains(c.recorder.started[1]), true);
    }

    // D fails as well within the hour: no file after file; the hour's change starts the next one.
    logRecorder_.endFileForFailedWrite();
    hifiRecorder_.endFileForFailedWrite();
    tickUntil(EncodeDaySerial(2004, 1, 12, 10, 59, 0));
    EXPECT_EQ(logRecorder_.started.size(), 2u);
    EXPECT_EQ(hifiRecorder_.started.size(), 2u);
    tickUntil(EncodeDaySerial(2004, 1, 12, 11, 0, 5));
    for (const Case& c : {Case{scheduler_->Log(), logRecorder_}, Case{scheduler_->HiFi(), hifiRecorder_}}) {
        SCOPED_TRACE(TaskFolderOf(c.task.Task).DriveSelectName);
        EXPECT_TRUE(c.task.Recording) << c.task.StatusMessage;
        ASSERT_EQ(c.recorder.started.size(), 3u);
        EXPECT_EQ(fs::path(c.recorder.started[2]).parent_path(), folder('D', c.task.Task));
    }

    // In the new hour a failure is followed at once again.
    logRecorder_.endFileForFailedWrite();
    tickUntil(EncodeDaySerial(2004, 1, 12, 11, 20, 0));
    EXPECT_EQ(logRecorder_.started.size(), 4u);
    EXPECT_EQ(hifiRecorder_.started.size(), 3u) << "the HiFi file goes on";
}

TEST_F(SchedulerTest, AFileEndedWithinTheHourWithNoDriveToTakeTheNextWaitsForTheHoursChange) {
    // Neither drive's Log folder takes a file after the write failure: nothing is started, deleted or
    // stopped at once; the hour's change then tries as it always did.
    startBoth();
    UnwritableFolder onC(folder('C', TRecordingTask::Log));
    UnwritableFolder onD(folder('D', TRecordingTask::Log));
    if (!onC.ready() || !onD.ready())
        GTEST_SKIP() << onC.why() << onD.why();
    logRecorder_.endFileForFailedWrite();
    tickUntil(EncodeDaySerial(2004, 1, 12, 10, 59, 0));
    EXPECT_TRUE(scheduler_->Log().Recording) << scheduler_->Log().StatusMessage;
    EXPECT_EQ(logRecorder_.started.size(), 1u);
    EXPECT_TRUE(fs::exists(logRecorder_.started[0])) << "the ended file stays";
    EXPECT_EQ(hifiRecorder_.started.size(), 1u);
    EXPECT_TRUE(std::any_of(log_.begin(), log_.end(), [](const std::string& line) {
        return line.find("Std Logging: the file ended within the hour, and no drive takes a new file now") !=
               std::string::npos;
    })) << ::testing::PrintToString(log_);
}

TEST_F(SchedulerTest, AFileEndedAtTheHoursChangeLeavesTheRotationToBothTasks) {
    // The Log file ends at 11:00:00, before the rotation of 11:00:03.456: the rotation starts the
    // next file of both tasks. A file resumed in those seconds must not put the rotation off by an
    // hour, which left the HiFi file of 10:15 running until 12:00.
    startBoth();
    tickUntil(EncodeDaySerial(2004, 1, 12, 11, 0, 0));
    ASSERT_EQ(logRecorder_.started.size(), 1u);
    ASSERT_EQ(hifiRecorder_.started.size(), 1u);
    logRecorder_.endFileForFailedWrite();
    tickUntil(EncodeDaySerial(2004, 1, 12, 11, 0, 10));
    EXPECT_TRUE(scheduler_->Log().Recording) << scheduler_->Log().StatusMessage;
    EXPECT_EQ(hifiRecorder_.started.size(), 2u) << "the HiFi task's hour changed at 11:00 as every hour";
    ASSERT_EQ(logRecorder_.started.size(), 2u) << "one new Log file, not a resumed one and then the hour's";
    EXPECT_EQ(logRecorder_.current, logRecorder_.started[1]);

    // The hour's change gave the task its resume for the hour again.
    logRecorder_.endFileForFailedWrite();
    tickUntil(EncodeDaySerial(2004, 1, 12, 11, 20, 0));
    EXPECT_EQ(logRecorder_.started.size(), 3u);
    tickUntil(EncodeDaySerial(2004, 1, 12, 12, 0, 5));
    EXPECT_EQ(logRecorder_.started.size(), 4u);
    EXPECT_EQ(hifiRecorder_.started.size(), 3u);
}

// At 11:00:01, before the rotation of 11:00:03.456, the operator asks for a file: "Current File" in
// the browser, or START of a task that was stopped. A file started for that task alone set the next
// rotation to 12:00:03.456, and the other task's file of 10:15 ran on until 12:00.
struct OperatorFileAtTheHoursChange {
    const char* what;
    bool stopHiFiFirst;
    void (TRecordingScheduler::*act)();
};
void PrintTo(const OperatorFileAtTheHoursChange& action, std::ostream* out) { *out << action.what; }

class SchedulerOperatorFileAtTheHoursChangeTest : public SchedulerTest,
                                                  public ::testing::WithParamInterface<OperatorFileAtTheHoursChange> {};

TEST_P(SchedulerOperatorFileAtTheHoursChangeTest, LeavesTheOtherTasksChangeInPlace) {
    startBoth();
    if (GetParam().stopHiFiFirst)
        scheduler_->StopHiFiRecording();
    tickUntil(EncodeDaySerial(2004, 1, 12, 11, 0, 1));
    ASSERT_EQ(logRecorder_.started.size(), 1u);
    ((*scheduler_).*GetParam().act)();
    tickUntil(EncodeDaySerial(2004, 1, 12, 11, 0, 10));
    EXPECT_EQ(logRecorder_.started.size(), 2u) << "the Log task has one file of 11:00";
    EXPECT_EQ(hifiRecorder_.started.size(), 2u) << "the HiFi task has one file of 11:00";
    tickUntil(EncodeDaySerial(2004, 1, 12, 12, 0, 5));
    EXPECT_EQ(logRecorder_.started.size(), 3u) << "and the next hour changes both again";
    EXPECT_EQ(hifiRecorder_.started.size(), 3u);
    EXPECT_TRUE(scheduler_->Log().Recording && scheduler_->HiFi().Recording);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, SchedulerOperatorFileAtTheHoursChangeTest,
    ::testing::Values(OperatorFileAtTheHoursChange{"CurrentFileOfTheLogTask", false, &TRecordingScheduler::RestartLogFile},
                      OperatorFileAtTheHoursChange{"CurrentFileOfTheHiFiTask", false, &TRecordingScheduler::RestartHiFiFile},
                      OperatorFileAtTheHoursChange{"StartOfTheHiFiTask", true, &TRecordingScheduler::StartHiFiRecording}),
    [](const ::testing::TestParamInfo<OperatorFileAtTheHoursChange>& info) { return std::string(info.param.what); });

TEST_F(SchedulerTest, NoFileIsResumedWhileTheHoursChangeIsUnderWay) {
    // The HiFi file ended within the last hour, after that hour's resume. At 11:00 the Log task's
    // new file fails and its stop handles pending messages, among them a tick: that tick starts no
    // HiFi file of its own, the hour's change starts the one HiFi file that follows.
    startBoth();
    hifiRecorder_.endFileForFailedWrite();
    tickUntil(EncodeDaySerial(2004, 1, 12, 10, 30, 0));
    ASSERT_EQ(hifiRecorder_.started.size(), 2u) << "resumed once";
    hifiRecorder_.endFileForFailedWrite();
    tickUntil(EncodeDaySerial(2004, 1, 12, 10, 59, 59));
    ASSERT_EQ(hifiRecorder_.started.size(), 2u);

    logRecorder_.startFileError = "encoder gone";
    bool ticked = false;
    view_.onPump = [&] {
        if (ticked)
            return;
        ticked = true;
        clock_.advanceSeconds(1);
        scheduler_->Timer1Timer();
    };
    tickUntil(EncodeDaySerial(2004, 1, 12, 11, 0, 5));
    EXPECT_TRUE(ticked);
    EXPECT_FALSE(scheduler_->Log().Recording);
    EXPECT_TRUE(scheduler_->HiFi().Recording) << scheduler_->HiFi().StatusMessage;
    EXPECT_EQ(hifiRecorder_.started.size(), 3u) << "one HiFi file for the new hour";

    // Its resume for the new hour is still there.
    hifiRecorder_.endFileForFailedWrite();
    tickUntil(EncodeDaySerial(2004, 1, 12, 11, 10, 0));
    EXPECT_EQ(hifiRecorder_.started.size(), 4u);
}

TEST_F(SchedulerTest, ATaskWhoseStopFailedIsNotResumed) {
    // The operator's stop fails after the recorder let go of its file (a device that did not stop):
    // the task stays marked as recording, as before, but no tick starts a file on it of its own.
    struct Case {
        TRecordingTask task;
        FakeRecorder& recorder;
    };
    for (const Case& c : {Case{TRecordingTask::Log, logRecorder_}, Case{TRecordingTask::HiFi, hifiRecorder_}}) {
        SCOPED_TRACE(TaskFolderOf(c.task).DriveSelectName);
        clock_.set(EncodeDaySerial(2004, 1, c.task == TRecordingTask::Log ? 12 : 13, 10, 15));
        startBoth();
        TRecordingTaskState& task = c.task == TRecordingTask::Log ? scheduler_->Log() : scheduler_->HiFi();
        const std::size_t before = c.recorder.started.size();
        c.recorder.stopAllError = "Destroy: WaveInStop() failed!";
        c.recorder.onStopAll = [&c] { c.recorder.endFileForFailedWrite(); };
        EXPECT_THROW(c.task == TRecordingTask::Log ? scheduler_->StopLogRecording() : scheduler_->StopHiFiRecording(),
                     std::runtime_error);
        EXPECT_TRUE(task.Recording);
        tickUntil(clock_.now() + 30.0 / 86400);
        EXPECT_EQ(c.recorder.started.size(), before) << "no file started after the operator's stop";
        EXPECT_TRUE(c.recorder.current.empty());

        // Started again by the operator, the task is resumed as any other.
        c.recorder.stopAllError.reset();
        c.recorder.onStopAll = {};
        if (c.task == TRecordingTask::Log)
            scheduler_->StartLogRecording();
        else
            scheduler_->StartHiFiRecording();
        ASSERT_EQ(c.recorder.started.size(), before + 1);
        c.recorder.endFileForFailedWrite();
        tickUntil(clock_.now() + 2.0 / 86400);
        EXPECT_EQ(c.recorder.started.size(), before + 2);
        scheduler_->StopLogRecording();
        scheduler_->StopHiFiRecording();
    }
}

TEST_F(SchedulerTest, RecordingsOfADiskMountedAgainAreRecycledInTheirTurn) {
    // D's disk holds the oldest recordings, more than its allocation takes, and is not mounted when
    // recording starts (D is no fixed drive then). Once it is back, its recordings are listed: when
    // neither drive has room, D's oldest go first, not the files just made on C.
    const std::vector<fs::path> onD = addOldestLogRecordingsOnD();
    drives_.setFixed('D', false);
    scheduler_->StartLogRecording();
    ASSERT_TRUE(scheduler_->Log().Recording) << scheduler_->Log().StatusMessage;
    EXPECT_EQ(scheduler_->Log().DriveLetter, "C");
    drives_.setFixed('D', true);

    // C takes the files of 10:15 to 15:00 (six of them fill its 100 MB); at 16:00 no drive has room.
    tickUntil(EncodeDaySerial(2004, 1, 12, 16, 0, 5));
    EXPECT_TRUE(scheduler_->Log().Recording) << scheduler_->Log().StatusMessage;
    ASSERT_EQ(logRecorder_.started.size(), 7u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(fs::path(logRecorder_.started[i]).parent_path(), folder('C', TRecordingTask::Log));
        EXPECT_TRUE(fs::exists(logRecorder_.started[i])) << logRecorder_.started[i];
    }
    EXPECT_EQ(fs::path(logRecorder_.started[6]).parent_path(), folder('D', TRecordingTask::Log));
    EXPECT_FALSE(fs::exists(onD[0])) << "D's oldest recording made the room";
    EXPECT_TRUE(fs::exists(onD.back()));
}

TEST_F(SchedulerTest, RecordingsOfADiskGoneOnlyWhileRecyclingAreListedAgainOnceItIsBack) {
    // D holds the oldest recordings and is there at every drive choice. Only at 16:00, when no drive
    // has room, is it no fixed drive (the browser's scan read the drive table while its disk was
    // unmounted for a moment): the recycler drops its recordings from the list and makes room on C.
    // Once D is back, its recordings are listed again and go first, not C's newer files.
    const std::vector<fs::path> onD = addOldestLogRecordingsOnD();
    scheduler_->StartLogRecording();
    ASSERT_TRUE(scheduler_->Log().Recording) << scheduler_->Log().StatusMessage;
    EXPECT_EQ(scheduler_->Log().DriveLetter, "C");

    // C takes the files of 10:15 to 15:00 (six of them fill its 100 MB).
    tickUntil(EncodeDaySerial(2004, 1, 12, 15, 59, 50));
    ASSERT_TRUE(scheduler_->Log().DriveLetter.empty()) << "no drive has room for the 16:00 file";
    drives_.setFixed('D', false);
    tickUntil(EncodeDaySerial(2004, 1, 12, 16, 0, 5));
    drives_.setFixed('D', true);
    ASSERT_TRUE(scheduler_->Log().Recording) << scheduler_->Log().StatusMessage;
    ASSERT_EQ(logRecorder_.started.size(), 7u);
    EXPECT_EQ(fs::path(logRecorder_.started[6]).parent_path(), folder('C', TRecordingTask::Log));
    EXPECT_FALSE(fs::exists(logRecorder_.started[0])) << "C's oldest made room while D was away";
    for (const fs::path& file : onD)
        EXPECT_TRUE(fs::exists(file)) << file;

    // The next drive choice lists D's recordings again.
    tickUntil(EncodeDaySerial(2004, 1, 12, 16, 59, 50));
    for (const fs::path& file : onD)
        EXPECT_TRUE(scheduler_->Log().FileList.HasName(file.filename().string())) << file;

    // When no drive has room again, D's oldest recording goes, not a newer file on C.
    std::vector<std::string> onC;
    for (const auto& entry : fs::directory_iterator(folder('C', TRecordingTask::Log)))
        onC.push_back(entry.path().string());
    const std::size_t before = logRecorder_.started.size();
    tickUntil(EncodeDaySerial(2004, 1, 12, 18, 0, 5));
    ASSERT_TRUE(scheduler_->Log().Recording) << scheduler_->Log().StatusMessage;
    ASSERT_EQ(logRecorder_.started.size(), before + 2);
    EXPECT_EQ(fs::path(logRecorder_.started.back()).parent_path(), folder('D', TRecordingTask::Log));
    EXPECT_FALSE(fs::exists(onD[0])) << "D's oldest recording made the room";
    for (const std::string& file : onC)
        EXPECT_TRUE(fs::exists(file)) << file;
}

TEST_F(SchedulerTest, AFileIDTooLongForALaterHourIsRefusedAtTheStart) {
    // English names run from "9_00 AM" to "12_59 PM": with 212 characters every name of a day fits
    // 255 bytes; with 214 the 09:00 name fits and the 10:00 one does not.
    struct Case {
        std::size_t idLength;
        bool records;
    };
    int day = 12;
    for (const Case c : {Case{212, true}, Case{214, false}}) {
        SCOPED_TRACE(c.idLength);
        clock_.set(EncodeDaySerial(2004, 1, ++day, 9, 0, 4));
        boxes_.boxes.clear();
        TRecordingScheduler scheduler(
            TRecordingScheduler::Services{clock_, locale_, drives_, boxes_, view_, beeps_, "Sorvane",
                                          TRecordingIdentity{std::string(c.idLength, 'X'), "Studio 1", "Jo"}, nullptr,
                                          nullptr, nullptr, {}, {}, {}, {}},
            logRecorder_, *logSelector_, hifiRecorder_, *hifiSelector_);
        scheduler.SetLogEnabled(true);
        scheduler.StartLogRecording();
        EXPECT_EQ(scheduler.Log().Recording, c.records) << scheduler.Log().StatusMessage;
        if (!c.records) {
            ASSERT_EQ(boxes_.boxes.size(), 1u);
            EXPECT_NE(boxes_.boxes[0].text.find("Choose a shorter file ID"), std::string::npos) << boxes_.boxes[0].text;
            continue;
        }
        const std::size_t started = logRecorder_.started.size();
        while (clock_.now() < EncodeDaySerial(2004, 1, day, 13, 0, 5)) {
            clock_.advanceSeconds(1);
            scheduler.Timer1Timer();
        }
        EXPECT_TRUE(scheduler.Log().Recording) << scheduler.Log().StatusMessage;
        EXPECT_EQ(logRecorder_.started.size(), started + 4) << "10:00 to 13:00";
        EXPECT_TRUE(boxes_.boxes.empty());
        scheduler.StopLogRecording();
    }
}

TEST_F(SchedulerTest, DriveWhoseTaskFolderIsOnAnotherFileSystemIsNotChosen) {
    TmpfsMount other(base_ / "other");
    if (!other.mounted())
        GTEST_SKIP() << "needs another file system inside the test folder: " << other.why();
    fs::create_directories(root('C') / "Logger");
    fs::create_directory_symlink(base_ / "other", folder('C', TRecordingTask::Log));
    scheduler_->StartLogRecording();
    ASSERT_TRUE(scheduler_->Log().Recording) << scheduler_->Log().StatusMessage;
    EXPECT_EQ(scheduler_->Log().DriveLetter, "D");
    scheduler_->PrepareDrives();
    ASSERT_EQ(boxes_.boxes.size(), 1u) << "told once";
    EXPECT_NE(boxes_.boxes[0].text.find("Drive C is not used for Std Logging"), std::string::npos) << boxes_.boxes[0].text;
    EXPECT_EQ(scheduler_->Log().DriveLetter, "D");
}

// Records through the real writers, one second of a tone into each file: the WAV writer for ".wav"
// files, the encoder library (loaded from the program folder as the Log recorder loads it) for
// ".rm" files. A file is finished when the next one starts, as the recorders do.
class RealWritersRecorder final : public TKVRAudioRec {
public:
    RealWritersRecorder() {
        if (const char* dir = std::getenv("SORVANE_PROGRAM_DIR"); !dir || !*dir) {
            std::error_code ec;
            const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
            ::setenv("SORVANE_PROGRAM_DIR", (exe.parent_path().parent_path() / "bin").c_str(), 1);
        }
    }
    ~RealWritersRecorder() override { StopAll(); }

    bool Initialise() override { return true; }
    bool StartWaveIn() override { return true; }
    void SetTitle(int, const std::string&) override {}
    void SetAuthor(int, const std::string&) override {}
    void SetCopyright(int, const std::string&) override {}
    platform::IMessageTarget* GetNotifyWindow() override { return nullptr; }
    void SetNotifyWindow(platform::IMessageTarget*) override {}
    bool StopFile(unsigned) override { return StopAll(); }
    bool IsRecording(unsigned) override { return wav_ || job_; }
    void ShowSettingsDialog(bool) override {}

    bool StartFile(unsigned, const std::string& fileName) override {
        StopAll();
        if (fileName.ends_with(".wav")) {
            auto pcm = TDSWaveFormat::CreatePCM16(8000, 1);
            auto format = TDSWaveStreamFormat::CreateFromFormat(pcm.get());
            std::string why;
            wav_ = TDSMMIOWaveStream::CreateFile(fileName, *format, &why);
            if (!wav_)
                throw std::runtime_error(why);
            const auto audio = enctest::tone(8000, 1, 1.0);
            wav_->Write(MemoryArea(audio.data(), audio.size() * 2));
        } else {
            if (!job_) {
                factory_ = enctest::makeFactory();
                if (!factory_)
                    throw std::runtime_error("encoder library: " + enctest::EncLibrary::get().error);
                job_ = std::make_unique<enctest::JobDriver>(factory_.get());
                if (job_->createObjects() != helix::HXR_OK)
                    throw std::runtime_error("encoder objects");
            }
            enctest::JobDriver::FileSetup setup;
            setup.fileName = fileName;
            if (job_->buildJob(setup) != helix::HXR_OK || job_->start() != helix::HXR_OK)
                throw std::runtime_error(job_->lastError());
            jobRunning_ = true;
            const auto pcm = enctest::tone(setup.pinRate, 2, 1.0);
            if (job_->encodeAll(pcm, setup.pinRate / 10 * 4) != helix::HXR_OK)
                throw std::runtime_error(job_->lastError());
        }
        started.push_back(fileName);
        return true;
    }
    bool StopAll() override {
        if (wav_ && !wav_->Finish().ok())
            ADD_FAILURE() << "finishing a WAV file failed";
        wav_.reset();
        if (jobRunning_) {
            EXPECT_EQ(job_->stop(), helix::HXR_OK);
        }
        jobRunning_ = false;
        return true;
    }

    std::vector<std::string> started;

private:
    std::unique_ptr<TDSMMIOWaveStream> wav_;
    helix::HXPtr<helix::IHXTClassFactory> factory_;
    std::unique_ptr<enctest::JobDriver> job_;
    bool jobRunning_ = false;
};

TEST_F(SchedulerTest, SetBackToAFinishedRecordingsStartKeepsBothFiles) {
    // 10:00:04 is met twice: at the hourly rotation's tick, and once more when the clock is set back
    // by an hour at the next rotation's tick. The second file gets the next free name in time order.
    RealWritersRecorder logRecorder, hifiRecorder;
    TRecordingScheduler scheduler(
        TRecordingScheduler::Services{clock_, locale_, drives_, boxes_, view_, beeps_, "Sorvane",
                                      TRecordingIdentity{"ABC", "Studio 1", "Jo"}, nullptr, nullptr, nullptr, {}, {},
                                      [this](const std::string& line) { log_.push_back(line); }, {}},
        logRecorder, *logSelector_, hifiRecorder, *hifiSelector_);
    scheduler.SetLogEnabled(true);
    scheduler.SetHiFiEnabled(true);
    clock_.set(EncodeDaySerial(2004, 1, 12, 9, 15));
    scheduler.StartLogRecording();
    scheduler.StartHiFiRecording();
    ASSERT_TRUE(scheduler.Log().Recording) << scheduler.Log().StatusMessage;
    ASSERT_TRUE(scheduler.HiFi().Recording) << scheduler.HiFi().StatusMessage;
    clock_.set(EncodeDaySerial(2004, 1, 12, 10, 0, 4));
    scheduler.Timer1Timer();
    clock_.set(EncodeDaySerial(2004, 1, 12, 11, 0, 4));
    scheduler.Timer1Timer();
    clock_.set(EncodeDaySerial(2004, 1, 12, 10, 0, 4));
    scheduler.WMTimeChange();
    ASSERT_TRUE(scheduler.Log().Recording) << scheduler.Log().StatusMessage;
    ASSERT_TRUE(scheduler.HiFi().Recording) << scheduler.HiFi().StatusMessage;
    scheduler.StopLogRecording();
    scheduler.StopHiFiRecording();
    EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.boxes.at(0).text;

    for (const RealWritersRecorder* recorder : {&logRecorder, &hifiRecorder}) {
        const bool isLog = recorder == &logRecorder;
        SCOPED_TRACE(isLog ? "Log, encoder library" : "HiFi, WAV writer");
        ASSERT_EQ(recorder->started.size(), 4u);
        const std::string first = fs::path(recorder->started[1]).filename().string();
        const std::string again = fs::path(recorder->started[3]).filename().string();
        const std::string extension = isLog ? ".rm" : ".wav";
        EXPECT_EQ(first, "37998.416713 ABC Mon 12 Jan 2004  10_00 AM" + extension);
        EXPECT_EQ(again, "37998.416714 ABC Mon 12 Jan 2004  10_00 AM" + extension) << "the next serial";
        EXPECT_TRUE(IsRecordingName(again));
        // Every file whole: each holds its second of audio, as an independent reader sees it.
        for (const std::string& path : recorder->started) {
            const enctest::Probe probe = enctest::ffprobe(path);
            EXPECT_EQ(probe.status, 0) << path << ": " << probe.errors;
            EXPECT_NEAR(std::atof(probe["duration"].c_str()), 1.0, 0.1) << path;
        }
        // The list, in time order by name, holds all four.
        const TRecordingTaskState& task = isLog ? scheduler.Log() : scheduler.HiFi();
        std::vector<std::string> listed;
        for (const std::string& entry : task.FileList.Entries())
            listed.push_back(TFileListEntry::Read(entry)->Path());
        std::vector<std::string> expected = recorder->started;
        std::swap(expected[2], expected[3]);
        EXPECT_EQ(listed, expected);
    }
}

TEST_F(SchedulerTest, ClockChangesAndTheirNewFiles) {
    // The time-change notice and the next timer tick come in either order; a set-back is handled by
    // whichever comes first, and only once.
    struct Case {
        const char* what;
        double shiftSeconds;
        bool tickFirst;
        bool newFilesAtOnce;
        bool newFilesAtNextTick;
    };
    const Case cases[] = {
        {"set back 10 minutes, notice then tick", -600, false, true, false},
        {"set back 10 minutes, tick then notice", -600, true, true, false},
        {"set back 5 minutes, notice then tick", -300, false, false, false},
        {"set back 5 minutes, tick then notice", -300, true, false, false},
        {"set forward past a full hour", 3600, false, false, true},
    };
    int day = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock_.set(EncodeDaySerial(2004, 1, ++day, 10, 15));
        makeScheduler();
        logRecorder_.StopAll();
        hifiRecorder_.StopAll();
        logRecorder_.started.clear();
        hifiRecorder_.started.clear();
        startBoth();
        tickUntil(EncodeDaySerial(2004, 1, day, 10, 20));
        const int refreshes = drives_.refreshCount();
        clock_.advanceSeconds(c.shiftSeconds);
        if (c.tickFirst)
            scheduler_->Timer1Timer();
        scheduler_->WMTimeChange();
        if (!c.tickFirst)
            scheduler_->Timer1Timer();
        EXPECT_EQ(logRecorder_.started.size(), c.newFilesAtOnce || c.newFilesAtNextTick ? 2u : 1u);
        EXPECT_EQ(hifiRecorder_.started.size(), c.newFilesAtOnce || c.newFilesAtNextTick ? 2u : 1u);
        if (c.newFilesAtOnce) {
            EXPECT_GT(drives_.refreshCount(), refreshes) << "the drives are chosen again first";
            EXPECT_NEAR(scheduler_->Times().NextRotationTime, EncodeDaySerial(2004, 1, day, 11, 0, 3, 456), 1e-8);
        }
        clock_.advanceSeconds(1);
        scheduler_->Timer1Timer();
        scheduler_->WMTimeChange();
        EXPECT_EQ(logRecorder_.started.size(), c.newFilesAtOnce || c.newFilesAtNextTick ? 2u : 1u) << "only once";
    }
}

// The time-change source as the main window's watcher would be: the handler it was given, fired at will.
class FakeTimeChangeSource final : public platform::ITimeChangeSource {
public:
    void setTimeChangeHandler(Handler handler) override { handler_ = std::move(handler); }
    bool connected() const { return static_cast<bool>(handler_); }
    void clockWasSet() {
        if (handler_)
            handler_();
    }

private:
    Handler handler_;
};

TEST_F(SchedulerTest, ClockSettingsFromTheTimeChangeSourceReachTheScheduler) {
    FakeTimeChangeSource source;
    scheduler_->ConnectTimeChanges(source);
    ASSERT_TRUE(source.connected());
    startBoth();
    tickUntil(EncodeDaySerial(2004, 1, 12, 10, 20));
    source.clockWasSet(); // the clock set to the same time: nothing to do
    EXPECT_EQ(logRecorder_.started.size(), 1u);
    clock_.advanceSeconds(-600);
    source.clockWasSet();
    EXPECT_EQ(logRecorder_.started.size(), 2u) << "set back 10 minutes: new files at once";
    EXPECT_EQ(hifiRecorder_.started.size(), 2u);

    scheduler_.reset();
    EXPECT_FALSE(source.connected()) << "a destroyed scheduler is no longer called";
    source.clockWasSet();
}

TEST_F(SchedulerTest, LogRotationFailureLetsHiFiRotateAndIsShownAfter) {
    startBoth();
    logRecorder_.startFileError = "encoder gone";
    journal_.clear();
    tickUntil(EncodeDaySerial(2004, 1, 12, 11, 0, 5));

    const TRecordingTaskState& log = scheduler_->Log();
    EXPECT_FALSE(log.Recording);
    EXPECT_EQ(log.StatusText, "NOT RECORDING");
    EXPECT_EQ(log.StatusMessage.rfind("Error starting Log RealAudio file - \r", 0), 0u) << log.StatusMessage;
    ASSERT_GE(journal_.size(), 4u);
    EXPECT_EQ(journal_[0].rfind("Log StartFile ", 0), 0u);
    EXPECT_EQ(journal_[1], "Log StopAll");
    EXPECT_EQ(journal_[2].rfind("HiFi StartFile ", 0), 0u);
    EXPECT_EQ(journal_[3], "box Sorvane: " + log.StatusMessage) << "the box comes after both tasks";
    EXPECT_EQ(boxes_.boxes.at(0).icon, platform::NoticeIcon::Warning);
    EXPECT_TRUE(scheduler_->HiFi().Recording);
    EXPECT_FALSE(port_.pin(1, 1)) << "pin 1 off with the Log task";
}

TEST_F(SchedulerTest, TimeChangeFailureStopsTheTaskLikeTheTimer) {
    startBoth();
    tickUntil(EncodeDaySerial(2004, 1, 12, 10, 30));
    logRecorder_.startFileError = "encoder gone";
    clock_.advanceSeconds(-1200);
    EXPECT_NO_THROW(scheduler_->WMTimeChange());
    EXPECT_FALSE(scheduler_->Log().Recording) << "not left marked as recording on no file";
    EXPECT_TRUE(scheduler_->Log().CurrentFile.empty());
    EXPECT_EQ(logRecorder_.stopAllCalls, 1);
    EXPECT_EQ(hifiRecorder_.started.size(), 2u);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, scheduler_->Log().StatusMessage);
}

TEST_F(SchedulerTest, TickWhileStoppingStartsNoFileOnTheStoppingRecorder) {
    startBoth();
    tickUntil(EncodeDaySerial(2004, 1, 12, 10, 59, 50));
    bool ticked = false;
    view_.onPump = [&] {
        if (ticked)
            return;
        ticked = true;
        clock_.set(EncodeDaySerial(2004, 1, 12, 11, 0, 5)); // the rotation is due now
        scheduler_->Timer1Timer();
    };
    scheduler_->StopLogRecording();
    EXPECT_TRUE(ticked);
    EXPECT_EQ(logRecorder_.started.size(), 1u) << "no new file on a recorder that is stopping";
    EXPECT_EQ(hifiRecorder_.started.size(), 2u) << "the other task still rotates";
    EXPECT_FALSE(scheduler_->Log().Recording);
    EXPECT_EQ(logRecorder_.stopAllCalls, 1);
    EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(SchedulerTest, AStartAskedForWhileTheTaskStopsStartsNothing) {
    // The Log task's stop handles pending window messages before and after its recorder stops (a
    // slow disk is waited for, the gauges fall), and a tick among them shows the START button usable
    // again: a click on it then starts nothing, where it started a file that the stop, going on,
    // marked as not recording, so no hour's change or stop ever ended it.
    startBoth();
    TRecordingTaskState& task = scheduler_->Log();
    for (const bool afterStopAll : {false, true}) {
        SCOPED_TRACE(afterStopAll ? "after the recorder stopped" : "before the recorder stopped");
        if (afterStopAll) {
            clock_.advanceSeconds(60);
            scheduler_->StartLogRecording();
            ASSERT_TRUE(task.Recording) << task.StatusMessage;
        }
        const std::size_t before = logRecorder_.started.size();
        const int stops = logRecorder_.stopAllCalls;
        bool clicked = false;
        view_.onPump = [&] {
            if (clicked || (afterStopAll && logRecorder_.stopAllCalls == stops))
                return;
            clicked = true;
            EXPECT_TRUE(task.StartButtonEnabled);
            scheduler_->StartLogRecording();
        };
        scheduler_->StopLogRecording();
        view_.onPump = {};
        EXPECT_TRUE(clicked);
        EXPECT_EQ(logRecorder_.started.size(), before) << "no file started during the stop";
        EXPECT_TRUE(logRecorder_.current.empty()) << "the recorder writes no file the task does not know of";
        EXPECT_FALSE(task.Recording);
        EXPECT_TRUE(task.StartButtonEnabled);
        EXPECT_FALSE(task.StopButtonEnabled);
        EXPECT_EQ(task.StatusText, "NOT RECORDING");
    }
    EXPECT_TRUE(scheduler_->HiFi().Recording) << "the other task records on";
}

TEST_F(SchedulerTest, StopsResetControlsAndPins) {
    scheduler_->StopLogRecording();
    scheduler_->StopHiFiRecording();
    EXPECT_EQ(logRecorder_.stopAllCalls + hifiRecorder_.stopAllCalls, 0) << "a stopped task only resets its buttons";
    EXPECT_TRUE(scheduler_->Log().StartButtonEnabled);
    EXPECT_FALSE(scheduler_->Log().StopButtonEnabled);
    EXPECT_EQ(view_.gaugeZeroes, 0);
    EXPECT_TRUE(port_.calls().empty());

    startBoth();
    EXPECT_TRUE(port_.pin(1, 1)) << "pin 1 on while the Log task records";
    EXPECT_FALSE(scheduler_->Log().StartButtonEnabled);
    EXPECT_TRUE(scheduler_->Log().StopButtonEnabled);
    EXPECT_FALSE(scheduler_->Log().EnabledBoxEnabled);
    pins_.logBlockEncoded();
    scheduler_->StopLogRecording();
    EXPECT_FALSE(port_.pin(1, 1));
    EXPECT_TRUE(port_.pin(1, 2)) << "pin 2 keeps its level";
    EXPECT_EQ(scheduler_->Log().StatusText, "NOT RECORDING");
    EXPECT_EQ(view_.gaugeZeroes, 51);
    EXPECT_FALSE(view_.hourglass);
    EXPECT_TRUE(scheduler_->FilesBeingWritten().Paths().size() == 1u) << "only the HiFi file is open";

    pins_.choosePort(0);
    port_.clearCalls();
    scheduler_->StartLogRecording();
    scheduler_->StopLogRecording();
    EXPECT_TRUE(port_.calls().empty()) << "no port chosen: the port is not touched";
}

TEST_F(SchedulerTest, FailingStopAllPropagatesAndKeepsTheTaskRecording) {
    startBoth();
    logRecorder_.stopAllError = "stamp failed";
    EXPECT_THROW(scheduler_->StopLogRecording(), std::runtime_error);
    EXPECT_TRUE(scheduler_->Log().Recording);
    EXPECT_FALSE(scheduler_->Log().Stopping);
    EXPECT_FALSE(view_.hourglass) << "the default cursor comes back";
}

TEST_F(SchedulerTest, OtherTaskWithoutBitRateDoesNotStopThisTasksDriveChoice) {
    hifiSelector_ = makeSelector(TRecordingTask::HiFi, 0); // HiFi recorder not initialised yet
    makeScheduler();
    EXPECT_NO_THROW(scheduler_->StartLogRecording());
    EXPECT_TRUE(scheduler_->Log().Recording) << scheduler_->Log().StatusMessage;
    EXPECT_EQ(scheduler_->Log().DriveLetter, "C");
}

TEST_F(SchedulerTest, RestartOnlyOnARecordingTask) {
    scheduler_->RestartLogFile();
    scheduler_->RestartHiFiFile();
    EXPECT_TRUE(logRecorder_.started.empty() && hifiRecorder_.started.empty());
    startBoth();
    clock_.advanceSeconds(60);
    scheduler_->RestartLogFile();
    EXPECT_EQ(logRecorder_.started.size(), 2u);
    EXPECT_EQ(view_.currentFileEnabled, 1);
}

TEST_F(SchedulerTest, EveryDriveChoiceStartsAClockSyncUnderThePortLock) {
    struct Case {
        const char* what;
        bool driverOpen;
        bool syncChecked;
        int expectedSyncs; // two task starts, then one preparation of both tasks
    };
    int day = 0;
    for (const Case& c : {Case{"driver open, sync on", true, true, 4}, Case{"sync off", true, false, 0},
                          Case{"driver closed", false, true, 0}}) {
        SCOPED_TRACE(c.what);
        clock_.set(EncodeDaySerial(2004, 2, ++day, 10, 15)); // fresh file names for each case
        platform::FakeLptPort port(1, c.driverOpen);
        port.openDriver();
        int syncs = 0;
        bool lockFree = true;
        TRecordingScheduler scheduler(
            TRecordingScheduler::Services{clock_, locale_, drives_, boxes_, view_, beeps_, "Sorvane",
                                          TRecordingIdentity{"ABC", "Studio 1", "Jo"}, &port, nullptr, &portLock_,
                                          [&] {
                                              ++syncs;
                                              lockFree = std::async(std::launch::async, [&] {
                                                             const bool free = portLock_.try_lock();
                                                             if (free)
                                                                 portLock_.unlock();
                                                             return free;
                                                         }).get();
                                          },
                                          [&] { return c.syncChecked; }, {}, {}},
            logRecorder_, *logSelector_, hifiRecorder_, *hifiSelector_);
        scheduler.SetLogEnabled(true);
        scheduler.SetHiFiEnabled(true);
        scheduler.StartLogRecording();
        scheduler.StartHiFiRecording();
        scheduler.PrepareDrives();
        EXPECT_EQ(syncs, c.expectedSyncs);
        if (syncs > 0) {
            EXPECT_FALSE(lockFree) << "the sync starts under the port lock";
        }
        scheduler.StopLogRecording();
        scheduler.StopHiFiRecording();
    }
}

TEST_F(SchedulerTest, NegativeSpareShowsTheAllocationWarning) {
    scheduler_->StartLogRecording();
    EXPECT_FALSE(scheduler_->AllocWarning());
    EXPECT_EQ(view_.allocationWarning, "");
    logSelector_->SetAllocatedMB('C', 900000); // more than the drive has: the other task is squeezed too
    scheduler_->PrepareDrives();
    EXPECT_TRUE(scheduler_->AllocWarning());
    EXPECT_EQ(view_.allocationWarning, "Disk space allocation problem!  Check Drive Select.");
    logSelector_->SetAllocatedMB('C', kLogAllocMB);
    scheduler_->PrepareDrives();
    EXPECT_FALSE(scheduler_->AllocWarning());
    EXPECT_EQ(view_.allocationWarning, "");
}

// Both tasks on one 500 MB disk D whose free space follows its files, the Log task at 32 kbit/s
// (14 MB files), the HiFi task at 64 kbit/s (28 MB files); from 10:30 another program leaves only
// so much of the disk free. Started at 10:15, the tasks record on the drive chosen then until the
// 11:00 file; from 12:00 on they recycle.
struct SharedDiskCase {
    const char* what;
    std::int64_t logAllocMB;  // 0: "Max. Possible"
    std::int64_t hifiAllocMB; // 0: the HiFi task is off
    double leftFreeMB;        // what the other program leaves free from 10:30 on; 0: it writes nothing
    int oldFiles;             // each recording task's old recordings of 3.2 MB, listed at the start
    int untilHour;            // the run ends at hh:00:05
    bool logRecords;
    bool hifiRecords;
    int logOldLeft; // of the old recordings, how many are left (always the newest)
    int hifiOldLeft;
    int noRoomMessages; // boxes naming drive D
};

void PrintTo(const SharedDiskCase& c, std::ostream* out) { *out << c.what; }

class SharedDiskTest : public RecordingDrivesFixture, public ::testing::WithParamInterface<SharedDiskCase> {
protected:
    static constexpr std::uint64_t kOldBytes = 3355443; // 3.2 MB
    static constexpr std::uint64_t kDiskMB = 500;
};

TEST_P(SharedDiskTest, RecyclingDeletesOnlyWhatMakesRoomAndNeverAnOpenFile) {
    const SharedDiskCase& c = GetParam();
    addDrive('D');
    drives_.setVolume('D', kDiskMB * kMiB, 0);
    auto logSelector = makeSelector(TRecordingTask::Log, 32, c.logAllocMB == 0);
    auto hifiSelector = makeSelector(TRecordingTask::HiFi, 64);
    logSelector->SetAllocatedMB('D', c.logAllocMB);
    hifiSelector->SetAllocatedMB('D', c.hifiAllocMB);
    FakeRecorder logRecorder(14745600), hifiRecorder(29491200);
    std::vector<fs::path> logOld, hifiOld;
    for (int i = 0; i < c.oldFiles; ++i) {
        const std::string serial = std::to_string(37900 + i) + ".500000";
        logOld.push_back(addFile('D', TRecordingTask::Log, serial + " ABC old.rm", kOldBytes));
        hifiOld.push_back(addFile('D', TRecordingTask::HiFi, serial + " ABC old.wav", kOldBytes));
    }
    std::vector<std::string> journal;
    JournalNotices boxes(journal);
    TRecordingScheduler scheduler(
        TRecordingScheduler::Services{clock_, locale_, drives_, boxes, view_, beeps_, "Sorvane",
                                      TRecordingIdentity{"ABC", "S", "Jo"}, nullptr, nullptr, nullptr, {}, {},
                                      [&journal](const std::string& line) { journal.push_back(line); }, {}},
        logRecorder, *logSelector, hifiRecorder, *hifiSelector);
    scheduler.SetLogEnabled(true);
    scheduler.SetHiFiEnabled(c.hifiAllocMB > 0);
    clock_.set(EncodeDaySerial(2004, 1, 12, 10, 15));
    scheduler.SetStartupScan(true);
    scheduler.StartLogRecording();
    if (c.hifiAllocMB > 0)
        scheduler.StartHiFiRecording();
    scheduler.SetStartupScan(false);
    ASSERT_TRUE(scheduler.Log().Recording) << scheduler.Log().StatusMessage;
    ASSERT_EQ(scheduler.HiFi().Recording, c.hifiAllocMB > 0) << scheduler.HiFi().StatusMessage;

    bool filled = false;
    const double end = EncodeDaySerial(2004, 1, 12, c.untilHour, 0, 5);
    while (clock_.now() < end) {
        clock_.advanceSeconds(1);
        if (!filled && c.leftFreeMB > 0 && clock_.now() >= EncodeDaySerial(2004, 1, 12, 10, 30)) {
            filled = true;
            const std::uint64_t freeBytes = drives_.spaceOf('D')->freeBytes;
            const auto left = static_cast<std::uint64_t>(c.leftFreeMB * kMiB);
            drives_.setVolume('D', kDiskMB * kMiB, freeBytes - left);
        }
        scheduler.Timer1Timer();
        for (const FakeRecorder* recorder : {&logRecorder, &hifiRecorder}) {
            if (!recorder->current.empty()) {
                ASSERT_TRUE(fs::exists(recorder->current)) << "a file being written was deleted";
            }
        }
    }

    EXPECT_EQ(scheduler.Log().Recording, c.logRecords) << scheduler.Log().StatusMessage;
    EXPECT_EQ(scheduler.HiFi().Recording, c.hifiRecords) << scheduler.HiFi().StatusMessage;
    auto expectNewestLeft = [](const std::vector<fs::path>& old, int left) {
        for (std::size_t i = 0; i < old.size(); ++i)
            EXPECT_EQ(fs::exists(old[i]), static_cast<int>(i) >= static_cast<int>(old.size()) - left) << old[i];
    };
    expectNewestLeft(logOld, c.logOldLeft);
    expectNewestLeft(hifiOld, c.hifiOldLeft);
    int noRoom = 0;
    for (const auto& box : boxes.boxes)
        if (box.text.find("\r\rDrive D (" + root('D').string() + ", ") != std::string::npos)
            ++noRoom;
    EXPECT_EQ(noRoom, c.noRoomMessages);
    // What a stopped task recorded before is kept, its last file too.
    for (const FakeRecorder* recorder : {&logRecorder, &hifiRecorder}) {
        const bool stopped = recorder == &logRecorder ? !c.logRecords : c.hifiAllocMB > 0 && !c.hifiRecords;
        for (const std::string& path : recorder->started)
            EXPECT_TRUE(!stopped || fs::exists(path)) << path;
    }
    if (c.logRecords) {
        EXPECT_LE(usedMB('D', TRecordingTask::Log) - c.logOldLeft * 3.2, std::max<double>(c.logAllocMB, 0) + 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedDiskTest,
    ::testing::Values(
        // Today's figures: the whole disk would not make room; every recording of both tasks stays.
        SharedDiskCase{"another program fills the disk", 0, 120, 5, 10, 12, false, false, 10, 10, 2},
        // Log: the five oldest make room; HiFi: only its file being written would, so it goes beside it.
        SharedDiskCase{"another program leaves room once the oldest go", 100, 120, 192.5, 10, 12, true, true, 5, 0,
                       0},
        SharedDiskCase{"an allocation of two and a half files", 36, 0, 0, 0, 13, true, false, 0, 0, 0},
        SharedDiskCase{"free space just under two files above the minimum", 1000, 0, 150.5, 0, 13, true, false, 0,
                       0, 0}),
    [](const auto& info) {
        std::string name = info.param.what;
        std::string out;
        bool upper = true;
        for (char ch : name) {
            if (ch == ' ' || ch == '\'') {
                upper = true;
                continue;
            }
            out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
            upper = false;
        }
        return out;
    });

TEST_F(SchedulerTest, UpsShutdownStopsHiFiThenLog) {
    startBoth();
    journal_.clear();
    struct Host final : IShutdownHost {
        void defaultBeep() override {}
        void processPendingMessages() override {}
        void sleepMilliseconds(int) override {}
        void terminateApplication() override { terminated = true; }
        bool terminated = false;
    } host;
    platform::FakePowerOff powerOff;
    UpsShutdown shutdown(*scheduler_, host, powerOff);
    shutdown.handleMessage(WM_UPS_SHUTDOWN, 1);
    EXPECT_EQ(journal_, (std::vector<std::string>{"HiFi StopAll", "Log StopAll"}));
    EXPECT_FALSE(scheduler_->Log().Recording);
    EXPECT_FALSE(scheduler_->HiFi().Recording);
    EXPECT_TRUE(host.terminated);
    EXPECT_FALSE(port_.pin(1, 1));
}

} // namespace

namespace {

QCoreApplication& eventLoopApplication() {
    static int argc = 1;
    static char name[] = "logger_scheduler";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    return *application;
}

// A message box that stays open until the operator comes at `closeAt` on the fake clock: like a
// modal box it runs an event loop of its own meanwhile (a real-time limit only ends a hung test).
class BoxLeftOpen final : public platform::IUserNotices {
public:
    BoxLeftOpen(const FakeClock& clock, double closeAt) : clock_(clock), closeAt_(closeAt) {}
    void showMessage(const std::string&, const std::string& text, platform::NoticeIcon) override {
        texts.push_back(text);
        openedAt.push_back(clock_.now());
        QEventLoop loop;
        QElapsedTimer limit;
        limit.start();
        QTimer look;
        look.setInterval(0);
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (clock_.now() >= closeAt_ || limit.elapsed() > 60000)
                loop.quit();
        });
        look.start();
        loop.exec();
        closedAt.push_back(clock_.now());
    }
    std::vector<std::string> texts;
    std::vector<double> openedAt;
    std::vector<double> closedAt;

private:
    const FakeClock& clock_;
    double closeAt_;
};

} // namespace

TEST_F(SchedulerTest, ABoxLeftOpenFrom2300HoldsUpNoLaterHourlyChange) {
    // The HiFi file of 23:00 cannot be created; its box stays open until 00:00:30. The Log task's
    // 00:00 file must still start at 00:00, while the box is open.
    eventLoopApplication();
    QObject loopContext;
    later_ = [&](std::function<void()> call) { QTimer::singleShot(0, &loopContext, std::move(call)); };
    clock_.set(EncodeDaySerial(2004, 1, 12, 22, 59, 50));
    const double boxClosed = EncodeDaySerial(2004, 1, 13, 0, 0, 30);
    BoxLeftOpen box(clock_, boxClosed);
    notices_ = &box;
    makeScheduler();
    startBoth();
    hifiRecorder_.startFileError = "cannot create the HiFi file";

    // The wall clock moves one second per turn of the loop; the scheduler's 1 s timer runs beside it,
    // and as for every timer of the loop, never again while its own handler has not returned.
    std::vector<double> logFileStarts;
    QTimer wallClock;
    QTimer timer1;
    wallClock.setInterval(0);
    timer1.setInterval(0);
    QObject::connect(&wallClock, &QTimer::timeout, [&] { clock_.advanceSeconds(1); });
    QObject::connect(&timer1, &QTimer::timeout, [&] {
        const std::size_t before = logRecorder_.started.size();
        scheduler_->Timer1Timer();
        if (logRecorder_.started.size() != before)
            logFileStarts.push_back(clock_.now());
    });
    QEventLoop run;
    QTimer look;
    look.setInterval(0);
    const double until = EncodeDaySerial(2004, 1, 13, 0, 1, 0);
    QElapsedTimer limit;
    limit.start();
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (clock_.now() >= until || limit.elapsed() > 120000)
            run.quit();
    });
    wallClock.start();
    timer1.start();
    look.start();
    run.exec();
    wallClock.stop();
    timer1.stop();
    ASSERT_GE(clock_.now(), until) << "the test hung";

    ASSERT_EQ(box.openedAt.size(), 1u);
    EXPECT_NE(box.texts[0].find("cannot create the HiFi file"), std::string::npos) << box.texts[0];
    EXPECT_LT(box.openedAt[0], EncodeDaySerial(2004, 1, 12, 23, 0, 10));
    EXPECT_GE(box.closedAt.at(0), boxClosed);
    EXPECT_FALSE(scheduler_->HiFi().Recording);
    ASSERT_EQ(logFileStarts.size(), 2u) << "23:00 and 00:00";
    EXPECT_GE(logFileStarts[1], EncodeDaySerial(2004, 1, 13, 0, 0, 3, 456));
    EXPECT_LT(logFileStarts[1], EncodeDaySerial(2004, 1, 13, 0, 0, 10)) << "the 00:00 change waited for the box";
    EXPECT_TRUE(scheduler_->Log().Recording);
}

TEST_F(SchedulerTest, ATickThatComesLateRotatesAtOnce) {
    // The loop was held up past the full hour (the clock jumped from 10:59:59 to 11:07:00 between two
    // ticks): the first tick after it starts both tasks' files at once, named by the moment they
    // start, and the next change is the next hour's.
    startBoth();
    tickUntil(EncodeDaySerial(2004, 1, 12, 10, 59, 59));
    ASSERT_EQ(logRecorder_.started.size(), 1u);
    clock_.set(EncodeDaySerial(2004, 1, 12, 11, 7, 0));
    scheduler_->Timer1Timer();
    ASSERT_EQ(logRecorder_.started.size(), 2u);
    ASSERT_EQ(hifiRecorder_.started.size(), 2u);
    EXPECT_NE(logRecorder_.started[1].find("11_07 AM"), std::string::npos) << logRecorder_.started[1];
    EXPECT_NEAR(scheduler_->Times().NextRotationTime, EncodeDaySerial(2004, 1, 12, 12, 0, 3, 456), 1e-8);
    tickUntil(EncodeDaySerial(2004, 1, 12, 12, 0, 5));
    EXPECT_EQ(logRecorder_.started.size(), 3u);
    EXPECT_TRUE(boxes_.boxes.empty());
}

namespace {

// The machine's clock in a real zone, driven by hand: UTC milliseconds turned into the local day
// serial by the C library in the zone named by TZ, as the system clock does.
class ZoneClock final : public platform::IClock {
public:
    explicit ZoneClock(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneClock() override {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    double now() const override {
        const std::time_t seconds = static_cast<std::time_t>(utcMs_ / 1000);
        std::tm local{};
        ::localtime_r(&seconds, &local);
        return 25569.0 + static_cast<double>(utcMs_ + local.tm_gmtoff * 1000) / kMillisecondsPerDay;
    }
    void setUtc(std::int64_t unixMs) { utcMs_ = unixMs; }
    void advanceMs(std::int64_t ms) { utcMs_ += ms; }
    std::int64_t utcMs() const { return utcMs_; }

private:
    std::int64_t utcMs_ = 0;
    std::optional<std::string> old_;
};

} // namespace

TEST_F(SchedulerTest, MonthsThroughSummerTimeChangesOfARealZone) {
    for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
        SCOPED_TRACE(zone);
        ZoneClock clock(zone);
        clock.setUtc(1773964800000LL); // 2026-03-20 00:00 UTC
        FakeRecorder logRecorder{kLogFileBytes}, hifiRecorder{kHiFiFileBytes};
        TRecordingScheduler scheduler(
            TRecordingScheduler::Services{clock, locale_, drives_, boxes_, view_, beeps_, "Sorvane",
                                          TRecordingIdentity{"ABC", "Studio 1", "Jo"}, nullptr, nullptr, nullptr, {},
                                          {}, [this](const std::string& line) { log_.push_back(line); }, {}},
            logRecorder, *logSelector_, hifiRecorder, *hifiSelector_);
        scheduler.SetLogEnabled(true);
        scheduler.SetHiFiEnabled(true);
        scheduler.SetStartupScan(true);
        scheduler.StartLogRecording();
        scheduler.StartHiFiRecording();
        scheduler.SetStartupScan(false);
        const std::int64_t end = 1773964800000LL + 240LL * 86400000LL; // mid November
        // Ticks a second apart around each full hour, 30 s apart between; the Log file starts in
        // real (UTC) time.
        std::vector<std::int64_t> starts{clock.utcMs()};
        while (clock.utcMs() < end) {
            const std::int64_t inHour = clock.utcMs() % 3600000;
            clock.advanceMs(inHour < 20000 || inHour > 3580000 ? 1000 : 30000);
            scheduler.Timer1Timer();
            if (logRecorder.started.size() != starts.size())
                starts.push_back(clock.utcMs());
            ASSERT_TRUE(scheduler.Log().Recording) << scheduler.Log().StatusMessage;
            ASSERT_TRUE(scheduler.HiFi().Recording) << scheduler.HiFi().StatusMessage;
        }
        // One file per real hour (the local zone's half hours are none here): the hour lost in spring
        // is no file, the hour repeated in autumn is one of its own, and no hour runs long.
        ASSERT_EQ(starts.size(), 240u * 24u);
        for (std::size_t i = 1; i < starts.size(); ++i)
            EXPECT_LE(starts[i] - starts[i - 1], 3605000) << i; // 3.456 s after the hour, at the next tick
        for (const FakeRecorder* recorder : {&logRecorder, &hifiRecorder}) {
            std::set<std::string> names;
            for (const std::string& path : recorder->started)
                names.insert(fs::path(path).filename().string());
            EXPECT_EQ(names.size(), recorder->started.size()) << "no name twice";
            EXPECT_EQ(recorder->started.size(), starts.size());
        }
        std::size_t onDisk = 0;
        for (char letter : {'C', 'D'})
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder(letter, TRecordingTask::Log)))
                ++onDisk;
        EXPECT_EQ(scheduler.Log().FileList.Count(), onDisk);
        EXPECT_TRUE(boxes_.boxes.empty());
        scheduler.StopLogRecording();
        scheduler.StopHiFiRecording();
    }
}
