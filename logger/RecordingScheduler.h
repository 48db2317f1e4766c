#pragma once
#include <functional>
#include <mutex>
#include <string>

#include "recordings/FilesBeingWritten.h"
#include "logger/NewRecordingFile.h"
#include "logger/RecordingTaskState.h"
#include "logger/UpsShutdown.h"
#include "platform/messages/UserNotices.h"

namespace sorvane {

namespace platform {
class ILptPort;
class ITimeChangeSource;
} // namespace platform

class LptStatusPins;

inline constexpr const char* kNotRecordingText = "NOT RECORDING";
inline constexpr const char* kLogNotRecordingText = "LOG NOT RECORDING";
inline constexpr const char* kSavingLastLogFileText = "Saving last RealAudio file.....";
inline constexpr const char* kAllocationWarningText = "Disk space allocation problem!  Check Drive Select.";
// A clock set back by more than this (302.4 s) starts new files at once.
inline constexpr double kClockSetBackDays = 0.0035;

// What the windows show and do for the scheduler. The Settings window and the main window implement
// it; tests record it.
class ISchedulerView : public INewFileView {
public:
    // At each start of a task: its format label on the main window and its device on the Settings
    // window. `format` is the Log recorder's flavour name, empty for HiFi: the recorder interface
    // carries neither the HiFi output description nor the device names, so the window reads those
    // from the recorder objects it owns.
    virtual void ShowTaskFormat(TRecordingTask task, const std::string& format) = 0;
    // Enables the browser's "Current File" command (a Log task that records).
    virtual void EnableCurrentFileCommand() = 0;
    // One pass of the main thread's pending window messages.
    virtual void ProcessPendingMessages() = 0;
    // Sets both level gauges of the task to 0 (they fall by their release at each setting).
    virtual void ZeroLevelGauges(TRecordingTask task) = 0;
    // The main window's allocation warning: shown with the text, or hidden when the text is empty.
    virtual void ShowAllocationWarning(const std::string& text) = 0;
};

// The recording scheduler of the Settings window: starts and stops the Log and HiFi tasks, chooses
// each task's drive 17.28 s before every full hour, starts a new file for every recording task 3.456 s
// after it, and starts new files at once when the clock is set back by more than 302.4 s. Driven by
// its host: Timer1Timer every second, WMTimeChange when the system time changes, the buttons.
// Everything runs on the main thread; the stop routines handle pending window messages, during which
// no new file is started for a task that is stopping.
class TRecordingScheduler final : public IRecordingTaskStopper {
public:
    struct Services {
        const platform::IClock& Clock;
        const platform::ILocaleTexts& Locale;
        platform::IDriveTable& Drives;
        platform::IUserNotices& Notices;
        ISchedulerView& View;
        IRecordingBeeps& Beeps;
        std::string ApplicationTitle;      // caption of the scheduler's message boxes
        TRecordingIdentity Identity;
        // The status port (optional): its driver state, the pins and the lock around pin changes and
        // the clock-sync start.
        platform::ILptPort* Port = nullptr;
        LptStatusPins* StatusPins = nullptr;
        std::recursive_mutex* PortLock = nullptr;
        // Starts a hardware clock sync (returns at once); called at each drive choice while
        // ClockSyncChecked says so and the port driver is active.
        std::function<void()> StartClockSync;
        std::function<bool()> ClockSyncChecked;
        std::function<void(const std::string&)> Log;
        // Runs a call on the main thread after the handler that asked for it has returned (the
        // window's event loop). Every message box of the scheduler and of the new-file routine goes
        // through it, so no tick, start or stop waits on a box, whatever the notices do: the 1 s
        // timer does not run again while its own handler waits. Empty: the box is shown at once.
        std::function<void(std::function<void()>)> Later;
        // Asks, with a time limit, whether a drive answers before the scheduler touches it
        // (optional: without it every drive is taken to answer). Outlives the scheduler.
        TDriveAnswers* DriveAnswers = nullptr;
    };

    TRecordingScheduler(Services services, TKVRAudioRec& logRecorder, TKVRDriveSelect& logSelector,
                        TKVRAudioRec& hifiRecorder, TKVRDriveSelect& hifiSelector);
    ~TRecordingScheduler() override;
    TRecordingScheduler(const TRecordingScheduler&) = delete;
    TRecordingScheduler& operator=(const TRecordingScheduler&) = delete;

    // Every setting of the wall clock reported by `source` reaches WMTimeChange, on the thread the
    // source reports on (the main thread). The source must outlive the scheduler or be connected to
    // another one; the scheduler lets go of it when it is destroyed.
    void ConnectTimeChanges(platform::ITimeChangeSource& source);

    void StartLogRecording();
    void StartHiFiRecording();
    void StopLogRecording() override;
    void StopHiFiRecording() override;

    void ChooseTaskDrive(TRecordingTaskState& task);
    void ShowAllocationWarning(TKVRDriveSelect& selector);
    void PrepareDrives();
    void Timer1Timer();
    void WMTimeChange();
    void RestartLogFile();
    void RestartHiFiFile();

    // The "Enabled" boxes as the settings load them or the operator sets them.
    void SetLogEnabled(bool enabled);
    void SetHiFiEnabled(bool enabled);
    // True only while the start-up step starts both tasks.
    void SetStartupScan(bool on) { startupScan_ = on; }

    TRecordingTaskState& Log() { return log_; }
    TRecordingTaskState& HiFi() { return hifi_; }
    const TSchedulerTimes& Times() const { return times_; }
    bool AllocWarning() const { return allocWarning_; }
    const TFilesBeingWritten& FilesBeingWritten() const { return beingWritten_; }
    TNewRecordingFile& NewFile() { return newFile_; }

private:
    // The scheduler's notices, handed to Later.
    class DeferredNotices final : public platform::IUserNotices {
    public:
        explicit DeferredNotices(const Services& services) : s_(services) {}
        void showMessage(const std::string& caption, const std::string& text, platform::NoticeIcon icon) override;

    private:
        const Services& s_;
    };

    void startTask(TRecordingTaskState& task);
    void stopTask(TRecordingTaskState& task);
    void rotateCatching(TRecordingTaskState& task, bool& failed);
    // A new file for every recording task, each failure caught and shown after both.
    void rotateBothTasks();
    void showFailure(const TRecordingTaskState& task);
    // Whether the clock went back by more than 302.4 s since the last tick or set-back seen.
    bool clockSetBack(double now) const;
    // Drives chosen again and a new file for every recording task, at once.
    void newFilesAfterSetBack(double now);
    // A recording task whose file its recorder ended within the hour (a write failed: a full or
    // read-only disk, a disk gone) gets its next file at once on a drive chosen afresh, once per
    // hour; without a drive that takes it, or when the file cannot be started, it goes on as before,
    // waiting for the hour's change.
    void resumeEndedFile(TRecordingTaskState& task);
    void restartFile(TRecordingTaskState& task);
    bool rotationDue() const;
    void note(const std::string& line) const;

    Services s_;
    DeferredNotices notices_{s_};
    TRecordingTaskState log_;
    TRecordingTaskState hifi_;
    TSchedulerTimes times_;
    TFilesBeingWritten beingWritten_;
    TNewRecordingFile newFile_;
    bool allocWarning_ = false;
    bool startupScan_ = false;
    bool changingFiles_ = false; // set while the hour's change or a resume starts files
    platform::ITimeChangeSource* timeChanges_ = nullptr;
};

} // namespace sorvane
