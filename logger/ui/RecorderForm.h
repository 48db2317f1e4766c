#pragma once
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <mutex>
#include <string>

#include "logger/DriveAnswers.h"
#include "logger/KVRClockSync.h"
#include "logger/KVRDriveSelect.h"
#include "logger/LptStatusPins.h"
#include "logger/RecordingScheduler.h"
#include "logger/SystemSettings.h"
#include "logger/TaskRecorder.h"
#include "logger/ToolCommands.h"
#include "platform/messages/UserNotices.h"
#include "logger/ui/SorvaneServices.h"
#include "platform/ui/LayoutScale.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace sorvane {

namespace platform {
class IMessageTarget;
} // namespace platform

// What the Settings window needs of the main window it lives in.
class IMainWindowLink {
public:
    virtual ~IMainWindowLink() = default;
    virtual platform::IMessageTarget* NotifyTarget() = 0;
    virtual void ShowTaskFormat(TRecordingTask task, const std::string& text) = 0;
    virtual void ZeroLevelGauges(TRecordingTask task) = 0;
    virtual void ShowAllocationWarning(const std::string& text) = 0;
    virtual void RearmRecordPanelTimer() = 0;
    virtual void ApplyScreenMode() = 0;
    virtual void LayoutPlayButtons() = 0;
    virtual void EnableStartTimers() = 0;
    virtual void ShowPlayPanel() = 0;
    virtual bool BrowserVisible() = 0;
    virtual void PostToBrowser(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) = 0;
    virtual void SetMainEnabled(bool enabled) = 0;
    virtual void MinimiseApplication() = 0;
    // Ends the program (once): its timers stop and the event loop is asked to quit.
    virtual void EndProgram(int exitCode) = 0;
};

// The Settings window: start and stop of each task, each task's device, format and drive space,
// the mixer and clock tools, start with the desktop, the UPS choice, clock sync, the LPT status port
// and full screen. It owns both recorders, both drive selectors and the scheduler, and keeps the six
// settings of TSystemSettings in the settings file. A child of the main window. Main thread only.
class TSystemControl final : public QWidget, private ISchedulerView {
    Q_OBJECT
public:
    TSystemControl(TSorvaneServices& services, IMainWindowLink& main, platform::ILptPort& port,
                   std::recursive_mutex& portLock, QWidget* parent);
    ~TSystemControl() override;

    // Start-up: the HiFi objects and both recorders' initialisation, then the scheduler's timer.
    void InitRecorders();
    // Start-up: the six settings, device checks, the first save, autostart, playback devices.
    void LoadSettings();
    // Writes the six settings. A failure shows the "cannot alter" box, stops both tasks and ends
    // the program. False then.
    bool SaveSettings();

    TRecordingScheduler* Scheduler() { return scheduler_.get(); }
    ITaskRecorder& LogTask() { return *logTask_; }
    ITaskRecorder* HiFiTask() { return hifiTask_.get(); }
    TKVRDriveSelect& LogSelector() { return *logSelector_; }
    TKVRDriveSelect* HiFiSelector() { return hifiSelector_.get(); }
    LptStatusPins& StatusPins() { return pins_; }
    QTimer& Timer1() { return timer1_; }
    // The controls' settings now.
    TSystemSettings CurrentSettings() const;
    // True once a failed save has ended the program.
    bool Ending() const { return ending_; }
    // From now on the stops handle no pending messages (the display is gone: the event loop must
    // not run again).
    void StopPumpingMessages() { pumpMessages_ = false; }
    // After both stops, for an end that runs no destructors: waits until the files a stop gave up on
    // (their disk hung) are finished, which is when that disk answers again.
    void FinishGivenUpFiles();
    bool FullScreenChecked() const;

    // The scheduler's routines, with the controls brought up to date afterwards.
    void StartLogRecording();
    void StartHiFiRecording();
    void StopLogRecording();
    void StopHiFiRecording();
    void SetStartupScan(bool on);
    void LogBlockEncoded() { pins_.logBlockEncoded(); }
    // What this machine lacks for the status port and the clock sync, in plain words; empty when
    // it has both.
    std::string MissingHardwareText();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // ISchedulerView
    void ShowTaskFormat(TRecordingTask task, const std::string& format) override;
    void EnableCurrentFileCommand() override {}
    void ProcessPendingMessages() override;
    void ZeroLevelGauges(TRecordingTask task) override { main_.ZeroLevelGauges(task); }
    void ShowAllocationWarning(const std::string& text) override { main_.ShowAllocationWarning(text); }
    void RearmRecordPanelTimer() override { main_.RearmRecordPanelTimer(); }
    void SetHourglass(bool busy) override;
    bool BrowserShowing() override { return main_.BrowserVisible(); }
    void PostToBrowser(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) override {
        main_.PostToBrowser(message, wParam, lParam);
    }

    void buildControls();
    void prepareSelector(TKVRDriveSelect& selector);
    void syncControls();
    void enabledToggled(TRecordingTask task, bool checked);
    void raSettingsClicked();
    void waveSettingsClicked();
    void driveSelectClicked(TRecordingTask task);
    void openDriveDialog(TKVRDriveSelect& selector, bool mustApply);
    void toolClicked(TDesktopTool tool);
    void autoStartToggled(bool checked);
    void windowsCloseToggled(bool checked);
    void fullScreenToggled(bool checked);
    void lptChanged(int index);
    void endAfterFailedSave(const std::string& error);
    // A box that does not wait (everything the recording logic raises), and one that waits, for a
    // note before the next step of the operator's own click or before the program ends.
    void showBox(const std::string& text, platform::NoticeIcon icon);
    void showBoxAndWait(const std::string& text, platform::NoticeIcon icon);
    bool ask(const std::string& text, platform::NoticeIcon icon);
    void runStop(TRecordingTask task);
    void setBoxChecked(QCheckBox* box, bool checked);

    TSorvaneServices& s_;
    IMainWindowLink& main_;
    platform::ILptPort& port_;
    std::recursive_mutex& portLock_;
    LptStatusPins pins_;
    // The window's places, drawn for the default font, spread out for a larger one as the main
    // window's are.
    const platform::ScaledPlaces px_;
    std::unique_ptr<ITaskRecorder> logTask_;
    std::unique_ptr<ITaskRecorder> hifiTask_;
    TKVRDriveSelectGroup selectors_;
    std::unique_ptr<TKVRDriveSelect> logSelector_;
    std::unique_ptr<TKVRDriveSelect> hifiSelector_;
    // Before the scheduler, which asks it: a check still waiting on a hung drive is joined last.
    TDriveAnswers driveAnswers_;
    std::unique_ptr<TRecordingScheduler> scheduler_;
    std::unique_ptr<TKVRClockSync> clockSync_;
    std::string clockSyncUnavailable_; // why the machine's hardware clock cannot be synced from
    QTimer timer1_;
    bool ending_ = false;
    bool pumpMessages_ = true;
    // The stored Enabled choices while no recording device is there at start-up: the boxes show
    // unchecked, the file keeps the operator's choice (a device plugged in late must not leave
    // recording switched off for good). Cleared when the operator sets a box.
    std::optional<std::pair<bool, bool>> storedEnabled_;
    // The stored "Sync To Hardware Clock" choice on a machine without a hardware clock, where the
    // box shows unticked and disabled.
    std::optional<bool> storedClockSync_;
    bool logInitialised_ = false;
    bool hifiAvailable_ = false;

    QGroupBox* gbLog_ = nullptr;
    QPushButton* btStartRecLog_ = nullptr;
    QPushButton* btStopRecLog_ = nullptr;
    QPushButton* btRaSettings_ = nullptr;
    QPushButton* btDriveSelectLog_ = nullptr;
    QCheckBox* cbLogEnabled_ = nullptr;
    QLabel* plLogDevice_ = nullptr;
    QGroupBox* gbHiFi_ = nullptr;
    QPushButton* btStartRecHiFi_ = nullptr;
    QPushButton* btStopRecHiFi_ = nullptr;
    QPushButton* btWaveSettings_ = nullptr;
    QPushButton* btDriveSelectHiFi_ = nullptr;
    QCheckBox* cbHiFiEnabled_ = nullptr;
    QLabel* plHiFiDevice_ = nullptr;
    QCheckBox* cbAutoStart_ = nullptr;
    QCheckBox* cbFullScreen_ = nullptr;
    QCheckBox* cbClockSync_ = nullptr;
    QCheckBox* cbWindowsClose_ = nullptr;
    QPushButton* btSetClock_ = nullptr;
    QPushButton* btMixer_ = nullptr;
    QGroupBox* rgLPT_ = nullptr;
    QComboBox* cbLPTPorts_ = nullptr;
    QPushButton* btMinimise_ = nullptr;
    QPushButton* bitExit_ = nullptr;
};

} // namespace sorvane
