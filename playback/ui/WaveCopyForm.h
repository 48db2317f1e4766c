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
class TFilesBeingWritten;
class TKVRRealAudioG2Play;

// What the copy window takes from the browser and the program.
struct TWavCopyServices {
    TKVRRealAudioG2Play* Player = nullptr;   // required: the browser's player, its copier prepared
    const IBrowserLocale* Locale = nullptr;  // none: the browser's
    platform::IUserNotices* Notices = nullptr;
    const platform::IDriveTable* Drives = nullptr;  // names the target's drive letter; its task folders are guarded
    const TFilesBeingWritten* BeingWritten = nullptr; // the recordings being made: never a target
    std::string ApplicationTitle = "Sorvane";
    // The folder the save dialog starts in, kept from one copy to the next (empty: the home
    // folder); the window writes the chosen file's folder back. None: the home folder each time.
    std::string* LastFolder = nullptr;
    // The stretch: the playback position, the End Mark and their distance, in day serials.
    double PlayPosTime = 0, EndMarkTime = 0, MarkRemain = 0;
    // The save dialog, opened in the given folder: the chosen file, empty when cancelled. None: Qt's
    // save dialog.
    std::function<std::string(const std::string& startFolder)> ChooseFile;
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
    // The start folder of the save dialog: the last folder used, else the home folder.
    std::string startFolder() const;
    // Whether the copy may go to the file: never onto a recording or the file being played; an
    // existing other file only when the operator agrees to replace it (asked once per file).
    bool acceptTarget(const std::string& fileName, bool& replace);
    bool ask(const std::string& question);
    // Gives the format text the lines it needs, moving what lies below it down.
    void fitFormatText();

    TWavCopyServices s_;
    std::string fileName_;
    bool replaceConfirmed_ = false; // the operator agreed to replace the existing fileName_
    std::uint64_t copySizeKB_ = 0;
    bool closingAtEndMark_ = false;
    QWidget* plCopyFormat_ = nullptr;
    QLabel* lbSize_ = nullptr;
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
    std::string lastFolder_; // the folder of the last file chosen, for the next save dialog
};

} // namespace sorvane
