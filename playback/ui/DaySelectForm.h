#pragma once
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "playback/BrowserTransport.h"
#include "playback/DayList.h"
#include "playback/KVRRealAudioG2Play.h"
#include "playback/PlayArrayThd.h"
#include "playback/ui/ElidedPathLabel.h"
#include "playback/ui/PlayGridModels.h"
#include "playback/ui/TrackBarMse.h"

class QKeyEvent;

namespace sorvane {

namespace platform {
class IDriveTable;
class IUserNotices;
class QtMessageTarget;
} // namespace platform
class TFilesBeingWritten;
class TFileScanWait;
class TKVRBeeper;

// What the browser needs of the program around it. Everything but Player, Drives and Notices is
// optional; a missing callback does nothing.
struct TSelectDaysServices {
    TKVRPlayerServices Player;                   // the services of the browser's own player
    platform::IDriveTable* Drives = nullptr;     // fixed drives and their roots
    const TFilesBeingWritten* BeingWritten = nullptr;  // the recorders' files (not listed while written)
    platform::IUserNotices* Notices = nullptr;   // message boxes
    // An OK/Cancel question (exclamation icon); true for OK. None: the answer is Cancel.
    std::function<bool(const std::string& caption, const std::string& text)> Confirm;
    TKVRBeeper* Beeper = nullptr;                // the short warning tones
    const IBrowserLocale* Locale = nullptr;      // none: the system locale

    QWidget* MainWindow = nullptr;               // the browser becomes its child when first opened
    QWidget* MainPanel = nullptr;                // the main window's plMain (placement)
    TFileScanWait* ScanWait = nullptr;           // the scan-progress panel
    platform::IMessageTarget* LevelDest = nullptr;  // the main window: receives WM_PLAY_LEVELS
    std::function<void()> RepaintMeters;         // repaint the main window's plMeters now
    std::function<void()> ZeroPlayGauge;         // one release step of both playback gauges to 0
    std::function<void(const std::string&)> SetPlayFormat;  // the main window's lbPlayFormat
    std::function<void()> ShowPlayPanel;
    std::function<void()> ClosePlayPanel;        // the engine could not be started
    std::function<void()> TerminateApplication;  // the engine could not be started
    std::function<void()> RestartLogFile;        // "Current File" while the Log task is browsed
    std::function<void()> RestartHiFiFile;       // "Current File" while the HiFi task is browsed
    // Opens the directory chooser at the folder in use (its OK calls ApplyPlayDirectory); none: "Dir"
    // stays disabled.
    std::function<void(const std::string& folderInUse)> ChoosePlayDirectory;
    // The copy to a WAV file of the marked stretch, once the browser's checks passed: prepares the
    // player's copy and shows the copy window modally (the browser has set WavCopyOpen; the window
    // clears it when it closes). None: "Copy To Wave" stays disabled.
    std::function<void()> OpenWaveCopy;
    std::function<void(const std::string&)> SetCopyRemain;  // the copy window's remaining time
    std::function<void()> StopWaveCopy;                     // nearly at the mark: stop a running copy
    std::function<void()> AbortWaveCopy;                    // at the mark: close the copy window (abort)

    std::string ApplicationTitle = "Sorvane";
    TPlayScanSettings ScanSettings;
    std::chrono::milliseconds DayPause{10};       // per day row of the day list
    std::chrono::milliseconds NewFileDelay{5000}; // from a new-file report to the re-scan
};

// The playback browser: the day and hour grids of one task's recordings, the loaded file's path,
// format and stamp verdict, and the transport (PLAY, PAUSE, STOP, the position bar, the up-down
// button, keys, time panels and End Mark). It owns the program's one player.
//
// Threads: main thread only; the file-list worker of a rebuild reports through the scan panel.
// Keys: while the browser shows, the keys of every widget of its window are seen here first; Qt's
// auto-repeat presses act as presses (one row or step per repeat), its auto-repeat releases are no
// releases (a held arrow seeks once, when it is really let go).
class TSelectDaysForm final : public QWidget {
public:
    explicit TSelectDaysForm(TSelectDaysServices services);
    ~TSelectDaysForm() override;

    // Starts the player's engine; on failure shows the message, closes the play panel, asks the
    // application to end and returns false.
    bool InitPlayerEngine();
    // Shows the browser for the current task (SetPlayTask) or user directory.
    void OpenBrowser();
    void ApplyPlayDirectory(const std::string& directory, bool ok);
    // Rebuilds both grids (a rebuild asked for while one runs is queued and runs after it).
    void RebuildFileList();
    // The scheduler's new-file report (WM_NEW_REC_FILE's wParam): 0 any task, 1 a HiFi file.
    void NewRecordingFile(std::intptr_t wParam);
    void CloseBrowser();

    // What the play panel sets before opening.
    void SetPlayTask(const std::string& folder, const std::string& mask);
    void SetUserPlayDir(const std::string& directory) { UserPlayDir = directory; }
    bool LogBrowsed() const { return PlayFolder == kLogPlayFolder; }

    TKVRRealAudioG2Play& RaPlayer() { return *player_; }

    // The window is drawn 620 x 220 px for Debian's default font; a taller or wider font scales every
    // place and size by this much (1 or more), so that each text keeps its room.
    static constexpr int kWidth = 620, kHeight = 220;
    static double LayoutScaleFor(const QFont& font);
    const IBrowserLocale& Locale() const { return *locale_; }
    platform::IMessageTarget& Target();  // the browser's window, for WM_NEW_REC_FILE

    // Transport, time display and End Mark.
    void btPlayClick();
    void btPauseClick();
    void btStopClick();
    void bbMarkClick();
    void ClearEndMark();
    void StopMarkBlink();
    void UpdateTimePanels();
    // Opens the selected row's file in the player; a file no longer there is left alone unless
    // evenIfMissing (its open then fails with the player's text).
    void LoadCurrentFile(bool evenIfMissing = false);
    // The keys: true when the key was one of the browser's.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    bool FormKeyUp(int key, Qt::KeyboardModifiers modifiers);

    // State, visible for the program and tests.
    std::string PlayFolder = kLogPlayFolder;
    std::string PlayMask = kLogPlayMask;
    std::string UserPlayDir;
    bool FilesFound = false;
    double FileStartTime = 0;
    std::string FileInfoText;
    bool AutoAdvance = false;
    bool LastClipEnded = false;
    bool PositionHeld = false;
    bool SeekInProgress = false;
    bool UpDownStepping = false;
    std::uint32_t LastClipLength = 0;
    double PlayPosTime = 0;
    TEndMarkState Mark;
    std::string MarkCaption;
    bool WavCopyOpen = false;
    std::uint32_t UpDownMax = 0;       // the up-down button's range and position, in 5 bar units
    std::uint32_t UpDownPosition = 0;
    int RebuildCount() const { return rebuildCount_; }
    int SelectedRow() const;
    void SelectRow(int row);           // as the program changes the row: nothing is loaded
    QColor FilePathColour() const;

    // Controls, by their names.
    QFrame* Panel2;
    QFrame* plPageControl;
    QTabWidget* PageControl1;
    QWidget* DaySheet;
    QWidget* HourSheet;
    QTableView* DayGrid;
    QLabel* lbDayGrid;
    QTableView* PlayGrid;
    QFrame* plEnabled;
    QLabel* lbEnabled;
    QLabel* plRemain;
    QLabel* plDayDate;
    QLabel* Label6;
    QLabel* plStartTime;
    QLabel* plEndTime;
    TTrackBarMse* TrackBarMse1;
    QWidget* UpDown1;
    QToolButton* UpDown1Left;
    QToolButton* UpDown1Right;
    QPushButton* bbMark;
    QLabel* plTime;
    QPushButton* btPlay;
    QPushButton* btPause;
    QPushButton* btStop;
    QPushButton* bbPlayDir;
    QFrame* plFilePath;
    TElidedPathLabel* lbFilePath;
    QFrame* plRaFlavor;
    QLabel* lbRaFlavor;
    QPushButton* BitExit;
    QPushButton* btOptions;
    QFrame* plRealLogo;
    QLabel* Image2;
    QLabel* Label1;
    QMenu* puOptions;
    QAction* miWaveCopy;
    QAction* miOptionsItem1;
    QTimer* PlayGridDelayTimer;
    QTimer* PgUpDnTimer;
    QTimer* MarkTimer;
    QTimer* FileWarnTimer;

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;  // a new font: the places and column widths again
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void LayOut();         // every place and size at the font in use
    void FitGridColumns(); // each grid column as wide as its widest text
    void ShowFileInfo();
    void BuildDayList();
    void PlayGridClick(const QModelIndex& index);
    void DayGridClick();
    void PageControl1Change(int index);
    void miOptionsItem1Click();
    void bbPlayDirClick();
    // The folder the browser lists: the user's directory, else the loaded file's, else the task
    // folder of the first fixed drive; empty when there is none.
    std::string FolderInUse() const;
    void miWaveCopyClick();
    void PlayerPosLen(std::uint32_t pos, std::uint32_t len);
    void PlayerStop();
    void PlayerFileResult(const std::string& errMsg);
    void WMClipEnded();
    void WMEndMark(std::intptr_t wParam);
    void PlayNextFile();
    void EndOfLastClip();
    void TrackBarMse1MouseDown();
    void TrackBarMse1MouseUp();
    void UpDown1MouseDown();
    void UpDown1Click(int direction);  // one step of 20 units back (-1) or forward (1)
    void UpDown1MouseUp();
    void ZeroPlayGauges();
    void FocusBar();
    void SetHourglass(bool on);
    void SetFilePathColour(const QColor& colour);
    void SetGridEnabled(bool enabled);
    int VisibleRows(const QTableView* view) const;
    std::string SelectedPath() const;
    void ShowError(const std::string& text);
    void Beep(int frequency, int duration);
    bool Showing() const { return isVisible(); }

    TSelectDaysServices s_;
    std::unique_ptr<IBrowserLocale> ownLocale_;
    const IBrowserLocale* locale_;
    std::unique_ptr<TKVRRealAudioG2Play> player_;
    std::unique_ptr<platform::QtMessageTarget> target_;
    TPlayGridModel* playModel_;
    TDayGridModel* dayModel_;
    bool rebuilding_ = false;
    bool rebuildQueued_ = false;
    bool scanDone_ = false;
    int rebuildCount_ = 0;
    bool dayRowChanging_ = false;  // the day grid is filled or moved by the program
    bool dayClickHandled_ = false; // the press that changed the day row already handled it
    bool hourglass_ = false;
    QColor filePathColour_ = Qt::white;
};

} // namespace sorvane
