#pragma once
#include "logger/DriveSelectForm.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvane {

namespace platform {
class IDriveTable;
class IUserNotices;
} // namespace platform

// One task's figures on one drive letter, in whole MB (2^20 bytes). 64-bit throughout: a drive
// of several TiB, or a task folder holding more than 2 GiB, never wraps.
struct TDriveSpaceRec {
    std::int64_t Size = 0;       // drive size
    std::int64_t Free = 0;       // free space for the calling user
    std::int64_t Alloc = 0;      // allocated to this task (settings, dialog or "Max. Possible")
    std::int64_t Used = 0;       // taken by the regular files of the task folder
    std::int64_t Room = 0;       // Alloc - Used, not below 0
    std::int64_t OtherTasks = 0; // the other selectors' Room on this drive
    std::int64_t Available = 0;  // Free + Used - OtherTasks
    std::int64_t Spare = 0;      // Available - Alloc
    bool SpareNegative = false;  // other data has grown into this task's allocation
    float Hours = 0;             // whole recording files in the usable allocation, in hours
    bool RoomLow = false;        // Room below two files
    std::int64_t Excess = 0;     // use beyond the usable allocation (negative when below)
    bool FreeLow = false;        // free space below two files plus the drive's minimum
    std::int64_t Shortfall = 0;  // missing to have two files plus the minimum free (negative: more free)
};

class TKVRDriveSelect;

// What one entry of a task folder adds to the task's use: the size of a regular file, measured
// relative to the open folder without following a symbolic link; nothing (nullopt) for folders,
// links, anything else and an entry that cannot be measured. `type` is the entry's d_type.
std::optional<std::uint64_t> TaskFolderFileBytes(int folderFd, const char* name, unsigned char type);
// The task's use of a folder: TaskFolderFileBytes summed over its entries in one pass; nullopt when
// the folder cannot be read.
std::optional<std::uint64_t> TaskFolderBytes(const std::string& folder);

// The drive selectors of one owner, in the owner's order. A selector's figures leave out the
// room the group's other selectors still need on the drive. The group does not own the selectors:
// each joins on construction and leaves on destruction; a group that goes first detaches them.
class TKVRDriveSelectGroup {
public:
    TKVRDriveSelectGroup() = default;
    ~TKVRDriveSelectGroup();
    TKVRDriveSelectGroup(const TKVRDriveSelectGroup&) = delete;
    TKVRDriveSelectGroup& operator=(const TKVRDriveSelectGroup&) = delete;

    const std::vector<TKVRDriveSelect*>& Members() const { return members_; }

private:
    friend class TKVRDriveSelect;
    std::vector<TKVRDriveSelect*> members_;
};

// The disk space of one recording task on the fixed drives: per drive letter what is allocated to
// the task, what its files use, what the owner's other tasks still need, and the three results the
// rest of the program acts on (the drive to record on, whether old files must go, allocation
// warnings). Allocations persist in the settings file, section "Task " + TaskName.
//
// Main thread only: ComputeDrive of one selector also recomputes the group's other selectors for
// that letter, so selectors of one group must not be used from different threads. The drive
// table is refreshed by its owner; a selector only asks it.
class TKVRDriveSelect {
public:
    static constexpr int kDefaultMinSpaceC = 700;
    static constexpr int kDefaultMinSpaceOthers = 100;

    // programPath is the program's own path; the settings file is that path less its extension
    // plus ".ini". applicationTitle is the caption of the selector's message boxes.
    TKVRDriveSelect(TKVRDriveSelectGroup* owner, platform::IDriveTable& drives, platform::IUserNotices& notices,
                    const std::string& programPath, std::string applicationTitle);
    ~TKVRDriveSelect();
    TKVRDriveSelect(const TKVRDriveSelect&) = delete;
    TKVRDriveSelect& operator=(const TKVRDriveSelect&) = delete;

    // --- Settings and properties ---
    const std::string& SettingsBase() const { return settingsBase_; }
    void SetSettingsBase(std::string base) { settingsBase_ = std::move(base); }
    std::string SettingsFile() const { return settingsBase_ + ".ini"; }
    const std::string& ProgramName() const { return programName_; }
    const std::string& SelectFormCaption() const { return selectFormCaption_; }
    void SetSelectFormCaption(std::string caption) { selectFormCaption_ = std::move(caption); }

    const std::string& TaskName() const { return taskName_; }
    // Stores the name, loads the task's settings section and checks its single drive.
    void SetTaskName(const std::string& name);
    // The task folder without drive ("\Logger\Audio"); made to begin and end with "\" on use.
    const std::string& TaskPath() const { return taskPath_; }
    void SetTaskPath(std::string path) { taskPath_ = std::move(path); }

    int IntervalMins() const { return intervalMins_; }
    void SetIntervalMins(int minutes) { intervalMins_ = minutes; }
    double KbPerSec() const { return kbPerSec_; }
    // A new bit rate recomputes IntervalMB and the minimum free spaces (each then holds room for
    // two more files). Setting 0 stores it, then throws "KVRDriveSelect - Bitrate must not be Zero!".
    void SetKbPerSec(double kbPerSec);
    double IntervalMB() const { return intervalMB_; }
    double TotalHours() const { return totalHours_; }
    void SetTotalHours(double hours) { totalHours_ = hours; }
    double TotalDays() const { return totalDays_; }
    void SetTotalDays(double days) { totalDays_ = days; }
    int MinSpaceC() const { return minSpaceC_; }
    void SetMinSpaceC(int mb) { minSpaceC_ = mb; }
    int MinSpaceOthers() const { return minSpaceOthers_; }
    void SetMinSpaceOthers(int mb) { minSpaceOthers_ = mb; }

    bool Applied() const { return applied_; }
    void SetApplied(bool applied) { applied_ = applied; }
    bool UseMaxSpace() const { return useMaxSpace_; }
    void SetUseMaxSpace(bool use) { useMaxSpace_ = use; }
    bool OnlyMaxSpace() const { return onlyMaxSpace_; }
    // True forces "Max. Possible" and forbids changes; false saves the settings.
    void SetOnlyMaxSpace(bool only);
    bool AllowChanges() const { return allowChanges_; }
    void SetAllowChanges(bool allow) { allowChanges_ = allow; }
    bool MustApply() const { return mustApply_; }
    void SetMustApply(bool must) { mustApply_ = must; }
    // A drive letter the task is confined to, ' ' for all drives (honoured only with AllowSingleDrives).
    char SingleDrive() const { return singleDrive_; }
    void SetSingleDrive(char letter) { singleDrive_ = letter; }
    bool AllowSingleDrives() const { return allowSingleDrives_; }
    void SetAllowSingleDrives(bool allow) { allowSingleDrives_ = allow; }
    const std::string& FixedDrives() const { return fixedDrives_; }

    // --- Figures ---
    // OtherTasksMB then ComputeDrive for the letter.
    void RefreshDrive(char letter);
    // The same for a caller that has just read the letter's task folder (TaskFolderOn) itself:
    // taskFolderBytes, the sum of TaskFolderFileBytes over its entries, stands in for the selector's
    // own pass over the folder.
    void RefreshDrive(char letter, std::uint64_t taskFolderBytes);
    // Recomputes the letter's OtherTasks from the group's other selectors (each recomputes its own
    // figures for the letter first).
    void OtherTasksMB(char letter);
    // Recomputes the letter's figures. A letter that is not a fixed drive keeps its previous
    // figures (all zero unless it once was one). Throws "KVRDriveSelect - TaskName not set!"
    // before changing anything, and "KVRDriveSelect - Bitrate must not be Zero!" for a fixed drive
    // while KbPerSec is 0.
    void ComputeDrive(char letter);
    void ComputeDrive(char letter, std::uint64_t taskFolderBytes);
    // The folder whose regular files are the task's use on a drive with that root (with a trailing "/").
    std::string TaskFolderOn(const std::string& driveRoot) const;

    // Stored values of the last computation; they compute nothing.
    std::int64_t AllocatedMB(char letter) const { return rec(letter).Alloc; }
    std::int64_t RoomMB(char letter) const { return rec(letter).Room; }
    bool RoomLow(char letter) const { return rec(letter).RoomLow; }
    bool FreeLow(char letter) const { return rec(letter).FreeLow; }
    std::int64_t Excess(char letter) const { return rec(letter).Excess; }
    std::int64_t Shortfall(char letter) const { return rec(letter).Shortfall; }
    const TDriveSpaceRec& Drive(char letter) const { return rec(letter); }
    // The dialog's allocation edits.
    void SetAllocatedMB(char letter, std::int64_t mb) { rec(letter).Alloc = mb; }
    // Whether the letter's last computation read real figures: it was a fixed drive whose size and
    // free space could be read, and so could every other selector's for the letter. A failed
    // query leaves Size and Free at 0 MB; a caller that deletes files to make room must skip a drive
    // whose figures are not valid instead of taking the 0 as "the drive is full".
    bool FiguresValid(char letter) const;

    // MB of one recording file and of one hour, afresh from KbPerSec and IntervalMins. Throw
    // "KVRDriveSelect - Bitrate must not be Zero!" while KbPerSec is 0.
    double MBPerInterval() const;
    double MBPerHour() const;

    // Letters with negative spare space joined by ", " ("C, D"); empty when none.
    std::string TaskAllocWarnDrives() const;
    // The fixed drive letters run together ("CD").
    std::string HardDriveLetters() const;
    // Resets a letter that is not a fixed drive to ' ', with a message box saying so.
    void CheckSingleDrive(char& letter);

    void LoadSettings();
    // False when a write to the settings file failed.
    bool SaveSettings();

    // --- The allocation dialog (the form only shows and forwards; see DriveSelectForm.h) ---
    void SetFormFactory(DriveSelectFormFactory factory) { formFactory_ = std::move(factory); }
    // The asynchronous tone of the negative-spare warning (frequency Hz, duration ms); none by default.
    void SetBeeper(std::function<void(int, int)> beepTone) { beepTone_ = std::move(beepTone); }
    // Builds, shows modally and evaluates the dialog; true when it was closed with OK. Cancel leaves
    // the allocations and "Max. Possible" choice that were in force when it opened, in memory and in
    // the settings file. Throws the bit-rate error before the form is shown.
    bool ShowDialog(bool mustApply);
    // Closes an open dialog as cancelled (the Settings window closes).
    void CloseDialog();
    bool DialogOpen() const { return form_ != nullptr; }

    // The dialog's steps, on the open form. Errors are raised as exceptions carrying their text.
    void FillGridRow(int row, char letter);
    void RefreshGrid();
    void GridSelectCell(int column, int row, bool& maySelect);
    void ApplyAllocation();
    void SpaceModeClick() { ApplyAllocation(); }
    void DriveComboChange();
    void DialogCloseQuery(bool cancelling, bool& mayClose);
    // Errors that block an allocation; marks the Allocated and Spare cells of each failing drive's row.
    std::string ValidateAllocation();
    // Cautions about an allocation.
    std::string ShowWarnings();

    // The form's entry points: each runs its step and shows an error it raises in the application's
    // error box (the application's title, the error icon).
    bool OnGridSelectCell(int column, int row);
    void OnApplyClick();
    void OnSpaceModeClick();
    void OnDriveComboChange();
    // The operator changed a cell: an allocation applied before must be validated again.
    void OnCellEdited() { applied_ = false; }
    bool OnCloseQuery(bool cancelling);

private:
    static std::size_t indexOf(char letter);
    TDriveSpaceRec& rec(char letter) { return drives_[indexOf(letter)]; }
    const TDriveSpaceRec& rec(char letter) const { return drives_[indexOf(letter)]; }
    std::string section() const { return "Task " + taskName_; }
    int minSpaceOf(char letter) const { return letter == 'C' ? minSpaceC_ : minSpaceOthers_; }
    void normaliseTaskPath();
    std::int64_t usedMBOf(char letter) const;
    void computeDrive(char letter, const std::uint64_t* taskFolderBytes);

    TKVRDriveSelectGroup* owner_;
    platform::IDriveTable& driveTable_;
    platform::IUserNotices& notices_;
    std::string applicationTitle_;

    std::string settingsBase_;
    std::string programName_;
    std::string selectFormCaption_;
    std::string taskName_;
    std::string taskPath_;
    int intervalMins_ = 60;
    double kbPerSec_ = 0;
    double intervalMB_ = 0;
    double totalHours_ = 0;
    double totalDays_ = 0;
    int minSpaceC_ = kDefaultMinSpaceC;
    int minSpaceOthers_ = kDefaultMinSpaceOthers;
    bool applied_ = false;
    bool useMaxSpace_ = false;
    bool onlyMaxSpace_ = false;
    bool allowChanges_ = true;
    bool mustApply_ = false;
    char singleDrive_ = ' ';
    bool allowSingleDrives_ = false;
    std::string fixedDrives_;
    std::array<TDriveSpaceRec, 26> drives_{};
    std::array<bool, 26> spaceValid_{};
    std::array<bool, 26> otherTasksValid_{};

    // The dialog while it is open, and what was in force when it opened.
    std::vector<std::int64_t> allocationsInForce() const;
    void restoreInForce(const std::vector<std::int64_t>& allocations, bool useMaxSpace);
    int rowOf(char letter) const;
    // The path label: the task's real folder on the drive of the grid's row (the first drive's
    // when the row holds none).
    void showPathOfRow(int row);
    void showTotals();
    void showError(const std::exception& error);
    DriveSelectFormFactory formFactory_;
    std::function<void(int, int)> beepTone_;
    IDriveSelectForm* form_ = nullptr;

    friend class TKVRDriveSelectGroup;
};

} // namespace sorvane
