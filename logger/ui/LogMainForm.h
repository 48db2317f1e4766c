#pragma once
#include <QDate>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "logger/ProgramShutdown.h"
#include "logger/SiteIdentity.h"
#include "logger/ui/PlaybackPanels.h"
#include "logger/ui/RecorderForm.h"
#include "logger/ui/SorvaneServices.h"
#include "platform/ui/LayoutScale.h"

class QLabel;
class QMenu;
class QPushButton;

namespace sorvane {

class TKVRAbout;
class TKVRGauge;
class TMainWindowTarget;

// The main window: status display (both tasks' status lines, the on-screen name, date and time,
// the allocation warning), the six level meters, and the play area that hosts the Settings window,
// the play panel and the browser. It runs the start-up sequence (recording begins about 7.5 s after
// launch without operator action) and the two ways out, the operator's close and the UPS message.
// Main thread only.
class TSorvaneMain final : public QMainWindow, public IMainWindowLink, private IShutdownHost {
    Q_OBJECT
public:
    explicit TSorvaneMain(TSorvaneServices& services, QWidget* parent = nullptr);
    ~TSorvaneMain() override;

    TSystemControl& SystemControl() { return *systemControl_; }
    TKVRAbout& AboutBox() { return *aboutBox_; }
    TKVRGauge& Gauge(int number) { return *gauges_.at(static_cast<std::size_t>(number - 1)); }
    IPlaybackPanels& Playback() { return *playback_; }
    TProgramShutdown& Shutdown() { return *shutdown_; }
    QWidget* MainPanel() const { return plMain_; }
    QTimer& TenthTimer() { return tenthTimer_; }

    // The start-up steps, run by their one-shot timers (tests call them directly).
    void WaveAssessTimerTimer();
    void VersionDispTimerTimer();
    void StartTimerTimer();
    void TenthTimerTimer();
    void RecordPanelTimerTimer();
    void btSystemControlClick();
    void ShowAbout();

    // Handles one of the system's numbered messages (what arrives as a WindowMessageEvent).
    bool HandleWindowMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam);
    // A termination signal (SIGTERM, SIGINT, SIGHUP), on the main thread: the close without asking
    // (HiFi stopped, then Log, its last file stamped) and the program's end, in whatever phase the
    // program is; during a stop already under way, the end once that stop is done.
    void TerminationSignal();
    // The display's connection broke and the program is being ended by exit() inside the event
    // loop: HiFi stopped, then Log, its last file stamped, without running the event loop again
    // (Qt would end the program at once). Nothing after it may use the window.
    void EndWithoutDisplay();

    // IMainWindowLink
    platform::IMessageTarget* NotifyTarget() override;
    void ShowTaskFormat(TRecordingTask task, const std::string& text) override;
    void ZeroLevelGauges(TRecordingTask task) override;
    void ShowAllocationWarning(const std::string& text) override;
    void RearmRecordPanelTimer() override;
    void ApplyScreenMode() override;
    void LayoutPlayButtons() override;
    void EnableStartTimers() override;
    void ShowPlayPanel() override;
    bool BrowserVisible() override;
    void PostToBrowser(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) override;
    void SetMainEnabled(bool enabled) override { setEnabled(enabled); }
    void MinimiseApplication() override { showMinimized(); }
    void EndProgram(int exitCode) override { endProgram(exitCode); }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // IShutdownHost
    void defaultBeep() override;
    void processPendingMessages() override;
    void sleepMilliseconds(int milliseconds) override;
    void terminateApplication() override;

    void buildWindow();
    void makePlaybackPanels();
    void stopAllTimers();
    void showStatus(QLabel* line, TRecordingTask task, bool lit);
    void moveGaugePair(int firstGauge, int leftLevel, int rightLevel);
    void showQueuedHiFiLevels();
    void tenthTimerFired();
    bool blinkTickChangesScreen(int count);
    int ticksToNextScreenChange();
    // Sets the cycle's timer to wake at the next tick that changes the screen.
    void planTenthTimer();
    // Whether the window can be seen (shown and not minimised).
    bool screenShown() const;
    // The status lines of one half of the blinking cycle, and the allocation warning's colour.
    void showBlinkPhase(bool lit);
    void showClock();
    // What the screen shows brought up to date after the window could not be seen.
    void catchUpScreen();
    void endProgram(int code);

    TSorvaneServices& s_;
    // The window's places, drawn for the default font, spread out for a larger one (the browser in
    // the play area spreads out by as much).
    const platform::ScaledPlaces px_;
    std::recursive_mutex portLock_;
    std::unique_ptr<TMainWindowTarget> target_;
    std::unique_ptr<TKVRAbout> aboutBox_;
    std::unique_ptr<IRecordingTaskStopper> stopper_;
    std::unique_ptr<TProgramShutdown> shutdown_;
    std::unique_ptr<IPlaybackPanels> playback_;
    TSystemControl* systemControl_ = nullptr;
    std::array<TKVRGauge*, 6> gauges_{};
    int tenthCount_ = 0;
    bool clockStarted_ = false; // the date and time panels have been due once
    QDate clockDate_; // the date Panel4 shows
    int plannedTicks_ = 1;      // the ticks the cycle's timer is set to cover
    QElapsedTimer sinceTick_;   // since the cycle's timer last fired
    bool ended_ = false;
    bool closeAccepted_ = false;

    QTimer waveAssessTimer_;
    QTimer versionDispTimer_;
    QTimer startTimer_;
    QTimer tenthTimer_;
    QTimer recordPanelTimer_;

    QWidget* plMain_ = nullptr;
    QWidget* playArea_ = nullptr;
    QWidget* plMeters_ = nullptr;
    QLabel* plLogMsg_ = nullptr;
    QLabel* plHiFiMsg_ = nullptr;
    QLabel* plOnScreen_ = nullptr;
    QLabel* plTaskAllocWarn_ = nullptr;
    QLabel* panel4_ = nullptr;
    QLabel* panel5_ = nullptr;
    QLabel* lbVicHW_ = nullptr;
    QLabel* lbRaFlavour_ = nullptr;
    QLabel* lbPCMFormat_ = nullptr;
    QLabel* lbPlayFormat_ = nullptr;
    QPushButton* btSystemControl_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
};

} // namespace sorvane
