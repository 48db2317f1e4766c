#include "logger/RecordingScheduler.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "recordings/DaySerial.h"
#include "logger/KVRDriveSelect.h"
#include "logger/LptStatusPins.h"
#include "platform/system/Clock.h"
#include "platform/files/DriveTable.h"
#include "platform/system/LptPort.h"
#include "platform/system/TimeChangeWatcher.h"
#include "platform/messages/UserNotices.h"
#include "recorders/KVRAudioRec.h"
#include "recorders/RecorderLog.h"

namespace sorvane {

namespace {

constexpr int kGaugeFallPasses = 51;

// Sets a flag for the scope and gives it back its value when the scope ends, however it ends: a
// scope nested in another one of the same flag leaves it set.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = before_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    const bool before_;
};

bool makeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directory(folder, error);
    return std::filesystem::is_directory(folder, error);
}

} // namespace

TRecordingScheduler::TRecordingScheduler(Services services, TKVRAudioRec& logRecorder, TKVRDriveSelect& logSelector,
                                         TKVRAudioRec& hifiRecorder, TKVRDriveSelect& hifiSelector)
    : s_(std::move(services)), log_(TRecordingTask::Log, logRecorder, logSelector),
      hifi_(TRecordingTask::HiFi, hifiRecorder, hifiSelector),
      newFile_(TNewRecordingFile::Services{
          s_.Clock, s_.Locale, s_.Drives, s_.Beeps, s_.View, beingWritten_, times_, s_.Identity,
          [this](TRecordingTask task) {
              if (task == TRecordingTask::Log)
                  StopLogRecording();
              else
                  StopHiFiRecording();
          },
          s_.Log, &notices_, s_.ApplicationTitle, s_.DriveAnswers}) {
    log_.StatusText = kLogNotRecordingText;
}

TRecordingScheduler::~TRecordingScheduler() {
    if (timeChanges_)
        timeChanges_->setTimeChangeHandler({});
}

void TRecordingScheduler::ConnectTimeChanges(platform::ITimeChangeSource& source) {
    if (timeChanges_ && timeChanges_ != &source)
        timeChanges_->setTimeChangeHandler({});
    timeChanges_ = &source;
    source.setTimeChangeHandler([this] { WMTimeChange(); });
}

void TRecordingScheduler::DeferredNotices::showMessage(const std::string& caption, const std::string& text,
                                                       platform::NoticeIcon icon) {
    if (!s_.Later) {
        s_.Notices.showMessage(caption, text, icon);
        return;
    }
    platform::IUserNotices& target = s_.Notices; // outlives the scheduler, unlike s_
    s_.Later([&target, caption, text, icon] { target.showMessage(caption, text, icon); });
}

void TRecordingScheduler::note(const std::string& line) const {
    if (s_.Log)
        s_.Log(line);
    else
        std::cerr << line << '\n';
}

void TRecordingScheduler::SetLogEnabled(bool enabled) {
    log_.EnabledChecked = enabled;
    if (!log_.Recording)
        log_.StartButtonEnabled = enabled;
}

void TRecordingScheduler::SetHiFiEnabled(bool enabled) {
    hifi_.EnabledChecked = enabled;
    if (!hifi_.Recording)
        hifi_.StartButtonEnabled = enabled;
}

void TRecordingScheduler::StartLogRecording() { startTask(log_); }
void TRecordingScheduler::StartHiFiRecording() { startTask(hifi_); }

void TRecordingScheduler::startTask(TRecordingTaskState& task) {
    // A click on START handled while the task's own stop handles pending messages starts nothing:
    // the stop, going on, would mark the file it started as not recording.
    if (task.Stopping)
        return;
    // The other task's hour's change, when due, comes first: this task's new file sets the next
    // rotation time.
    if (!changingFiles_ && rotationDue())
        rotateBothTasks();
    const bool isLog = task.Task == TRecordingTask::Log;
    try {
        std::string format;
        if (isLog)
            task.Recorder.GetFlavourName(format);
        s_.View.ShowTaskFormat(task.Task, format);
    } catch (const std::exception&) {
        s_.View.ShowTaskFormat(task.Task, {});
    }
    task.Selector.SetIntervalMins(60);
    try {
        task.DriveLetter.clear();
        ChooseTaskDrive(task);
        newFile_.ScanTaskFiles(task, startupScan_);
        newFile_.StartNewFile(task);
    } catch (const std::exception& error) {
        const std::string message = error.what();
        try {
            stopTask(task); // not yet recording: only resets the controls
        } catch (const std::exception&) {
        }
        task.StatusMessage = message;
        task.StatusText = kNotRecordingText;
        task.CurrentFile.clear();
        if (task.EnabledChecked)
            notices_.showMessage(s_.ApplicationTitle, message, platform::NoticeIcon::Warning);
        else
            task.StatusText = isLog ? kLogDisabledText : kHiFiDisabledText;
        return;
    }
    s_.View.RearmRecordPanelTimer();
    if (isLog) {
        s_.View.EnableCurrentFileCommand();
        if (s_.StatusPins)
            s_.StatusPins->logRecordingStarted();
    }
    task.Recording = true;
    task.StopFailed = false;
    task.StartButtonEnabled = false;
    task.StopButtonEnabled = true;
    task.EnabledBoxEnabled = false;
}

void TRecordingScheduler::StopLogRecording() { stopTask(log_); }
void TRecordingScheduler::StopHiFiRecording() { stopTask(hifi_); }

void TRecordingScheduler::stopTask(TRecordingTaskState& task) {
    const bool isLog = task.Task == TRecordingTask::Log;
    task.StopButtonEnabled = false;
    task.StartButtonEnabled = task.EnabledChecked;
    task.EnabledBoxEnabled = true;
    if (isLog) {
        s_.View.RearmRecordPanelTimer();
    } else {
        task.StatusText = kNotRecordingText;
        task.StatusMessage = task.StatusText;
    }
    if (!task.Recording || task.Stopping)
        return;

    FlagScope stopping(task.Stopping); // ticks handled below start no file on this recorder
    if (isLog) {
        if (s_.StatusPins)
            s_.StatusPins->logRecordingStopped();
        task.StatusText = kSavingLastLogFileText;
        s_.View.SetHourglass(true);
        s_.View.ProcessPendingMessages();
        bool stopped = false;
        try {
            stopped = task.Recorder.StopAll();
        } catch (...) {
            s_.View.SetHourglass(false);
            task.StopFailed = true;
            throw; // the task stays marked as recording
        }
        s_.View.SetHourglass(false);
        if (stopped)
            beingWritten_.Clear(task.Task);
        for (int pass = 0; pass < kGaugeFallPasses; ++pass) {
            s_.View.ZeroLevelGauges(task.Task);
            s_.View.ProcessPendingMessages();
        }
        task.StatusText = kNotRecordingText;
        task.StatusMessage = task.StatusText;
        task.Recording = false;
        task.CurrentFile.clear();
    } else {
        bool stopped = false;
        try {
            stopped = task.Recorder.StopAll();
        } catch (...) {
            task.StopFailed = true;
            throw; // the task stays marked as recording
        }
        if (stopped)
            beingWritten_.Clear(task.Task);
        task.Recording = false;
        s_.View.RearmRecordPanelTimer();
        task.CurrentFile.clear();
        for (int pass = 0; pass < kGaugeFallPasses; ++pass) {
            s_.View.ZeroLevelGauges(task.Task);
            s_.View.ProcessPendingMessages();
        }
    }
}

void TRecordingScheduler::ChooseTaskDrive(TRecordingTaskState& task) {
    task.DriveLetter.clear();
    s_.Drives.refresh();
    if (task.Recording)
        newFile_.ListReturnedDrives(task); // a disk back since the last hour: its recordings too
    for (char letter = 'C'; letter <= 'Z' && task.DriveLetter.empty(); ++letter) {
        if (!s_.Drives.isFixedDrive(letter) || !newFile_.DriveAnswers(letter, task.Task))
            continue;
        TNewRecordingFile::RefreshDriveFigures(task.Selector, letter);
        TKVRDriveSelect& selector = task.Selector;
        if (selector.AllocatedMB(letter) <= 0 || !newFile_.TaskFolderOnDrive(letter, task.Task) ||
            selector.RoomLow(letter) || selector.FreeLow(letter))
            continue;
        const std::string root = s_.Drives.rootOf(letter);
        if (root.empty())
            continue;
        const std::filesystem::path directory = TaskDirectory(root, task.Task);
        std::error_code error;
        if (!std::filesystem::is_directory(directory, error)) {
            makeFolder(std::filesystem::path(root) / "Logger");
            if (!makeFolder(directory)) {
                note("Drive " + std::string(1, letter) + " skipped: cannot create " + directory.string());
                continue;
            }
        }
        if (!newFile_.TaskFolderTakesFiles(letter, task.Task))
            continue;
        task.DriveLetter = std::string(1, letter);
    }
    ShowAllocationWarning(task.Selector);
    if (s_.Port && s_.Port->activeHW() && s_.StartClockSync && s_.ClockSyncChecked && s_.ClockSyncChecked()) {
        if (s_.PortLock) {
            std::lock_guard lock(*s_.PortLock);
            s_.StartClockSync();
        } else {
            s_.StartClockSync();
        }
    }
}

void TRecordingScheduler::ShowAllocationWarning(TKVRDriveSelect& selector) {
    allocWarning_ = !selector.TaskAllocWarnDrives().empty();
    s_.View.ShowAllocationWarning(allocWarning_ ? kAllocationWarningText : "");
}

void TRecordingScheduler::PrepareDrives() {
    times_.NextPrepareTime = NextPrepareTime(s_.Clock.now());
    log_.DriveLetter.clear();
    ChooseTaskDrive(log_);
    hifi_.DriveLetter.clear();
    ChooseTaskDrive(hifi_);
}

void TRecordingScheduler::rotateCatching(TRecordingTaskState& task, bool& failed) {
    if (!task.Recording || task.Stopping)
        return;
    try {
        newFile_.StartNewFile(task);
    } catch (const std::exception& error) {
        const std::string message = error.what();
        try {
            stopTask(task);
        } catch (const std::exception& stopError) {
            note(std::string("Stopping after a failed new file failed: ") + stopError.what());
        }
        task.StatusText = kNotRecordingText;
        task.StatusMessage = message;
        failed = true;
    }
}

void TRecordingScheduler::showFailure(const TRecordingTaskState& task) {
    notices_.showMessage(s_.ApplicationTitle, task.StatusMessage, platform::NoticeIcon::Warning);
}

bool TRecordingScheduler::clockSetBack(double now) const {
    return times_.LastTickTime - now > kClockSetBackDays;
}

void TRecordingScheduler::newFilesAfterSetBack(double now) {
    times_.LastTickTime = now; // a second notice of the same change starts no further files
    PrepareDrives();
    rotateBothTasks();
}

void TRecordingScheduler::Timer1Timer() {
    const double now = s_.Clock.now();
    // A tick that runs before the time-change notice sees the set-back itself: the notice would
    // otherwise find the new time already stored as the last tick's and miss it.
    if (clockSetBack(now)) {
        newFilesAfterSetBack(now);
        return;
    }
    times_.LastTickTime = now;
    if (now > times_.NextPrepareTime)
        PrepareDrives();
    if (now > times_.NextRotationTime)
        rotateBothTasks();
    resumeEndedFile(log_);
    resumeEndedFile(hifi_);
}

void TRecordingScheduler::resumeEndedFile(TRecordingTaskState& task) {
    if (!task.Recording || task.Stopping || task.StopFailed || task.ResumedThisHour || changingFiles_)
        return;
    // Past the hour's boundary and before its rotation, the rotation starts the next file of both
    // tasks.
    if (rotationDue())
        return;
    try {
        if (task.Recorder.IsRecording(1))
            return;
    } catch (const std::exception&) {
        return;
    }
    task.ResumedThisHour = true;
    FlagScope changing(changingFiles_);
    const std::string taskName(TaskFolderOf(task.Task).DriveSelectName);
    ChooseTaskDrive(task);
    if (task.DriveLetter.empty()) {
        note(taskName + ": the file ended within the hour, and no drive takes a new file now; the next "
                        "hour's change tries again");
        return;
    }
    try {
        newFile_.StartNewFile(task);
        note(taskName + ": the file ended within the hour; recording goes on in " + task.CurrentFile);
    } catch (const std::exception& error) {
        note(taskName + ": the file ended within the hour, and a new one could not be started (" + OnLogLine(error.what()) +
             "); the next hour's change tries again");
    }
}

void TRecordingScheduler::rotateBothTasks() {
    // A tick while a stop below handles pending messages resumes no file: this rotation starts them.
    FlagScope changing(changingFiles_);
    log_.ResumedThisHour = false;
    hifi_.ResumedThisHour = false;
    bool logFailed = false;
    bool hifiFailed = false;
    rotateCatching(log_, logFailed);
    rotateCatching(hifi_, hifiFailed);
    // The boxes come after both tasks, so one task's failure does not delay the other's file.
    if (logFailed)
        showFailure(log_);
    if (hifiFailed)
        showFailure(hifi_);
}

void TRecordingScheduler::WMTimeChange() {
    const double now = s_.Clock.now();
    if (clockSetBack(now))
        newFilesAfterSetBack(now);
}

bool TRecordingScheduler::rotationDue() const {
    // Every new file sets the next rotation time to the coming hour's (3.456 s after it): past the
    // hour's boundary and before that, a file started for one task alone would put the rotation off
    // by an hour, and the other task's file would run on into the next hour.
    return NextRotationTime(s_.Clock.now()) > times_.NextRotationTime;
}

void TRecordingScheduler::RestartLogFile() { restartFile(log_); }
void TRecordingScheduler::RestartHiFiFile() { restartFile(hifi_); }

void TRecordingScheduler::restartFile(TRecordingTaskState& task) {
    // While the hour's change or a resume starts files, the file asked for is on its way.
    if (!task.Recording || task.Stopping || changingFiles_)
        return;
    if (rotationDue()) {
        rotateBothTasks(); // the hour's new files, this task's among them, a few seconds early
        return;
    }
    newFile_.StartNewFile(task);
}

} // namespace sorvane
