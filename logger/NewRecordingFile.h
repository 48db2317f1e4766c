#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "recordings/FilesBeingWritten.h"
#include "recordings/NewRecordingMessage.h"
#include "logger/RecordingTaskState.h"

namespace sorvane {

namespace platform {
class IClock;
class IDriveTable;
class ILocaleTexts;
class IUserNotices;
} // namespace platform

class TDriveAnswers;

inline constexpr const char* kLogDisabledText = "Log Recording Disabled";
inline constexpr const char* kHiFiDisabledText = "HiFi Recording Disabled";
inline constexpr const char* kLogCannotRecordText =
    "Sorvane cannot record!\rNo drives with adequate allocated space\rare available for Std Log recording!";
inline constexpr const char* kHiFiCannotRecordText =
    "Sorvane HiFi cannot record!\rNo drives with adequate allocated space\rare available for HiFi recording!";
// The copyright sign of the Log copyright, in UTF-8 as every text handed to the recorder.
inline constexpr const char* kCopyrightSign = "\xC2\xA9";

// The site's identity strings that go into names and Log metadata.
struct TRecordingIdentity {
    std::string FileID;   // in every file name and Log title
    std::string OnScreen; // in the Log author
    std::string UserName; // in the Log copyright
};

// Short tones that do not make the caller wait.
class IRecordingBeeps {
public:
    virtual ~IRecordingBeeps() = default;
    virtual void AsyncBeepTone(int frequencyHz, int durationMs) = 0;
};

// What the windows do for the new-file routine: re-arm the main window's record-panel timer, and the
// playback browser, which is told of new files while it is showing.
class INewFileView {
public:
    virtual ~INewFileView() = default;
    virtual void RearmRecordPanelTimer() = 0;
    virtual void SetHourglass(bool busy) = 0;
    virtual bool BrowserShowing() = 0;
    virtual void PostToBrowser(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) = 0;
};

// The scheduler's moments, in day serials; 0 until first set.
struct TSchedulerTimes {
    double NextRotationTime = 0;
    double NextPrepareTime = 0;
    double LastTickTime = 0;
};

// Listing a task's recordings on every fixed drive, and starting a task's next hourly file: on the
// chosen drive or, when none has room, in place of the task's oldest recordings, which are deleted
// until the new file fits. Oldest first means: those found on the drives, by name, and then those
// this program started, in the order it started them, whatever the clock said. A file being written
// whose deletion would make the room takes the new file beside it in its folder instead.
//
// What is never deleted: a file either task is writing (TFilesBeingWritten, and any file another
// open file holds a write lock on); a file this process holds open (the one being played); anything
// but a regular file; a file whose size cannot be read for another reason than that it has vanished;
// a file on a drive whose space figures cannot be read; anything outside the task folder (symbolic
// links are not followed); anything in a task folder that lies on another file system than its
// drive's root; any recording on a drive where deleting all of the task's finished recordings would
// still not make room for the new file. Main thread only.
class TNewRecordingFile {
public:
    struct Services {
        const platform::IClock& Clock;
        const platform::ILocaleTexts& Locale;
        platform::IDriveTable& Drives;
        IRecordingBeeps& Beeps;
        INewFileView& View;
        TFilesBeingWritten& BeingWritten;
        TSchedulerTimes& Times;
        const TRecordingIdentity& Identity;
        // Stops the task (StopLogRecording / StopHiFiRecording) when no drive has room.
        std::function<void(TRecordingTask)> StopTask;
        std::function<void(const std::string&)> Log; // optional: notes on kept files
        // Where the operator is told of a drive not used for the task (optional), and the caption.
        platform::IUserNotices* Notices;
        std::string ApplicationTitle;
        // Asks whether a drive answers before anything on it is touched (optional: without it,
        // every drive is taken to answer). Outlives the routine.
        TDriveAnswers* Answers = nullptr;
    };

    explicit TNewRecordingFile(Services services);

    // Rebuilds the task's list from its folder on every fixed drive where it has an allocation
    // (every fixed drive's figures are refreshed first). While startupScan is on it also deletes the
    // regular files in those folders whose names do not begin with a number.
    void ScanTaskFiles(TRecordingTaskState& task, bool startupScan);

    // Adds to the task's list the recordings of each fixed drive that was no fixed drive when the
    // list was last built or added to: a disk that was unmounted (or not yet mounted when the task
    // started) and is back. Its recordings are then recycled in their turn, oldest first, instead of
    // filling its allocation for good. Called after each refresh of the drive table.
    void ListReturnedDrives(TRecordingTaskState& task);

    // Names the task's next file, places it, hands it to the recorder and lists it. Throws
    // std::runtime_error with the message the callers show.
    void StartNewFile(TRecordingTaskState& task);
    // How many of the task's files this program remembers having started, for the recycler's order:
    // at most what the task's list holds.
    std::size_t StartedFilesRemembered(TRecordingTask task) const;

    // Whether the task folder on a drive, and every folder on the way to it, lies on the drive root's
    // file system. When it does not (a link or a mount), deleting there would make no room on the
    // drive: the drive is not used for the task, nothing there is deleted, and the operator is told
    // once, naming the folder, until it lies on the drive again.
    bool TaskFolderOnDrive(char letter, TRecordingTask task);

    // Whether a new file can be made in the task folder on a drive now. A file system that a disk
    // error turned read-only, or a folder without write permission, keeps its figures and stays a
    // fixed drive, but a file started there fails and stops the task: such a drive is not used for
    // the task, nothing there is deleted, and the operator is told once, naming the folder and the
    // system's reason, until files can be made there again. A full disk is no such drive (its room
    // is the figures' business), and neither is a folder not made yet.
    bool TaskFolderTakesFiles(char letter, TRecordingTask task);

    // Whether the task folder on a drive answers file-system calls now (Services::Answers). One that
    // does not (a dying disk, a network mount whose server went away) is not used for the task and
    // nothing there is touched: no figures, no listing, no deletion, no new file. The operator is
    // told once, naming the folder, until it answers again.
    bool DriveAnswers(char letter, TRecordingTask task);

    // The fixed drive whose task directory is `directory`; 0 when none is.
    char DriveOfDirectory(const std::string& directory, TRecordingTask task) const;

    // The selector's figures for a letter, recomputed; false when they cannot be read. A failure of
    // another task's selector (one whose bit rate is not yet known) does not stop this task's choice.
    // taskFolderBytes, when given, is the selector's task folder use as the caller just measured it.
    static bool RefreshDriveFigures(TKVRDriveSelect& selector, char letter,
                                    std::optional<std::uint64_t> taskFolderBytes = std::nullopt);
    // The same figures from the drive's space and the given use alone, the other tasks' use as last read.
    static bool ComputeDriveFigures(TKVRDriveSelect& selector, char letter,
                                    std::optional<std::uint64_t> taskFolderBytes);

private:
    struct Placement {
        std::string Directory;
        std::string Path;
        // Without a path: each drive where deleting the task's recordings could not make room, with
        // the space needed and the space deleting would free there ("\r" between drives).
        std::string NoRoom;
    };
    Placement RecycleForNewFile(TRecordingTaskState& task, const std::string& name);
    // One fixed drive's part of ScanTaskFiles: its figures refreshed, its recordings into `found`.
    void scanDrive(TRecordingTaskState& task, char letter, bool startupScan, std::vector<std::string>& found);
    void note(const std::string& line) const;
    std::map<std::string, std::uint64_t>& startedHere(const TRecordingTaskState& task);

    Services s_;
    std::set<std::string> reportedFolders_; // folders off their drive's file system, already told
    std::set<std::string> reportedUnwritable_; // folders that took no new file, already told
    std::set<std::string> reportedSilent_;     // folders that did not answer, already told
    std::array<std::string, 2> listedDrives_;   // per task (Log, HiFi): the fixed drives its list was built from
    // Per task (Log, HiFi): the list entries of the files this program started, with the how-manieth
    // each was: the recycler's order for them, which the clock cannot change. Kept over the task's
    // stops and starts, for the entries still in the task's list (an hour's file a day for months).
    std::array<std::map<std::string, std::uint64_t>, 2> startedHere_;
    std::uint64_t startedFiles_ = 0;
};

} // namespace sorvane
