#pragma once
#include "playback/WaveCopyFigures.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class QGroupBox;
class QLabel;
class QPushButton;

namespace sorvane {

namespace platform {
class IDriveTable;
class IUserNotices;
} // namespace platform
class IBrowserLocale;
class TKVRRealAudioG2Play;

// What the copy window takes from the browser and the program.
struct TWavCopyServices {
    TKVRRealAudioG2Play* Player = nullptr;   // required: the browser's player, its copier prepared
    const IBrowserLocale* Locale = nullptr;  // required
    platform::IUserNotices* Notices = nullptr;
    const platform::IDriveTable* Drives = nullptr;  // names the target's drive letter
    std::string ApplicationTitle = "Sorvane";
    // The stretch: the playback position, the End Mark and their distance, in day serials.
    double PlayPosTime = 0, EndMarkTime = 0, MarkRemain = 0;
    // The save dialog: the chosen file, empty when cancelled. None: Qt's save dialog.
    std::function<std::string()> ChooseFile;
    // A Yes/No question; true for Yes. None: Qt's question box.
    std::function<bool(const std::string& text)> Confirm;
    TFolderSpace FreeBytes = StatvfsFreeBytes;
    TFolderFileSystemType FileSystemType = StatfsFileSystemType;
    // The browser: its position bar in tenths of a second, its PLAY and PAUSE, the bar's focus.
    std::function<std::uint32_t()> TrackBarPosition;
    std::function<void()> ClickPlay, ClickPause, FocusTrackBar;
};

// The copy-to-WAV window ("WavCopy"): the stretch's times, the output format and the estimated size,
// the format and file choice with a free-space check, and Start, which plays the stretch with the
// copy running; closing it stops the copy. Main thread only.
class TWavCopy final : public QDialog {
    Q_OBJECT
public:
    TWavCopy(TWavCopyServices services, QWidget* parent);

    void ShowCopyInfo();
    void CheckTargetSpace();
    void btCopyFormatClick();
    void bbFileClick();
    void bbStartClick();
    // The browser closes the window at the End Mark: no question, the copy ends with what it wrote.
    void CloseAtEndMark();
    // The browser's time refresh: the time left to the End Mark.
    void SetRemainText(const std::string& text);
    const std::string& FileName() const { return fileName_; }
    std::uint64_t CopySizeKB() const { return copySizeKB_; }

    void done(int result) override;

    QGroupBox* gbCopyTime;
    QLabel *plFrom, *plTo, *plDuration, *plRemain, *lbRemain;
    QGroupBox* gbFormat;
    QLabel *lbFormatDesc, *plCopySize;
    QPushButton *btCopyFormat, *bbFile, *bbCancel, *bbStart;

private:
    bool closeQuery();
    void showError(const std::string& text);

    TWavCopyServices s_;
    std::string fileName_;
    std::uint64_t copySizeKB_ = 0;
    bool closingAtEndMark_ = false;
};

class TSelectDaysForm;

// Runs the copy window for a browser: the browser's "Copy To Wave" (OpenWaveCopy), its refresh of
// the remaining time (SetCopyRemain), the stop just before the End Mark (StopWaveCopy) and the close
// at the mark (AbortWaveCopy) call these. A copy that runs into a recording of another layout closes
// the window and says why. Main thread only; lives as long as the browser.
class TWaveCopyLauncher {
public:
    // `services` holds the program's parts (save dialog, question, free space, drives, notices);
    // the launcher adds the browser's player, stretch and transport at each opening.
    TWaveCopyLauncher(TSelectDaysForm& browser, TWavCopyServices services);
    ~TWaveCopyLauncher();
    TWaveCopyLauncher(const TWaveCopyLauncher&) = delete;
    TWaveCopyLauncher& operator=(const TWaveCopyLauncher&) = delete;

    void Open();
    void SetRemain(const std::string& text);
    void StopNearMark();
    void AbortAtMark();
    TWavCopy* Window() const { return window_; }

private:
    TSelectDaysForm& browser_;
    TWavCopyServices services_;
    TWavCopy* window_ = nullptr;
    QObject context_; // the deferred box runs in its name, so it goes with the launcher
};

} // namespace sorvane
