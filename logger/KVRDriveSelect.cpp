/*
 * Works out, drive letter by drive letter, how much disk space one recording task may use, and
 * keeps its allocations in an ini file. SetTaskName loads the task's section; RefreshDrive then
 * gathers the room the group's other selectors still need and passes it, through the stored
 * OtherTasks figure, to computeDrive, which measures drive and task folder and derives the rest.
 * The warning and save methods read those stored records and measure nothing, so they are as fresh
 * as the last computation. Task name, interval length and a bit rate other than zero must be set
 * before a fixed drive is computed.
 */
#include "logger/KVRDriveSelect.h"

#include "platform/files/DriveTable.h"
#include "platform/files/IniFile.h"
#include "platform/messages/UserNotices.h"

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdexcept>
#include <system_error>

namespace sorvane {

namespace {

constexpr const char* kTaskNameNotSet = "KVRDriveSelect - TaskName not set!";
constexpr const char* kBitrateZero = "KVRDriveSelect - Bitrate must not be Zero!";
constexpr const char* kKeyUseMaxSpace = "UseMaxSpace";
// The trailing space is part of the key: letter C is stored as "AllocMB Drive C".
constexpr const char* kKeyAllocPrefix = "AllocMB Drive ";
constexpr const char* kKeySingleDrive = "SingleDrive";
constexpr std::uint64_t kBytesPerMB = 1024 * 1024;

// Half to even, as the rest of the program rounds.
std::int64_t roundHalfEven(long double x)
{
    // nearbyint follows the current rounding mode, which by default takes halves to the even
    // neighbour: 112.5 gives 112, 113.5 gives 114.
    return static_cast<std::int64_t>(std::nearbyint(x));
}

std::string allocKey(char letter)
{
    return std::string(kKeyAllocPrefix) + letter;
}

std::string withoutExtension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // The last test also covers a path without a slash: npos + 1 wraps to 0, so a bare name
    // starting with its only dot is kept whole, as is "/opt/a.b/prog", whose dot belongs to a
    // folder.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return path;
    return path.substr(0, dot);
}

std::string fileNamePart(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

TKVRDriveSelectGroup::~TKVRDriveSelectGroup()
{
    // Members outlive the group here, so their back pointers are cleared; otherwise their
    // destructors would erase themselves from a list that is gone. A detached selector then counts
    // no other tasks.
    for (TKVRDriveSelect* member : members_)
        member->owner_ = nullptr;
}

// programName_ is built from settingsBase_, so settingsBase_ must stay declared before it in the
// class. "/opt/x/logger.bin" gives the base "/opt/x/logger" and the name "logger".
TKVRDriveSelect::TKVRDriveSelect(TKVRDriveSelectGroup* owner, platform::IDriveTable& drives,
                                 platform::IUserNotices& notices, const std::string& programPath,
                                 std::string applicationTitle)
    : owner_(owner), driveTable_(drives), notices_(notices), applicationTitle_(std::move(applicationTitle)),
      settingsBase_(withoutExtension(programPath)), programName_(fileNamePart(settingsBase_))
{
    // Another selector may ask FiguresValid of this one before its own OtherTasksMB has run;
    // starting at false would make that selector's figures invalid too.
    otherTasksValid_.fill(true);
    if (owner_ != nullptr)
        owner_->members_.push_back(this);
}

TKVRDriveSelect::~TKVRDriveSelect()
{
    if (owner_ != nullptr)
        std::erase(owner_->members_, this);
}

// Every access to the per-letter arrays goes through this check: 'C' gives 2, while a lower-case
// letter or the ' ' of "all drives" throws instead of indexing outside the 26 entries.
std::size_t TKVRDriveSelect::indexOf(char letter)
{
    if (letter < 'A' || letter > 'Z')
        throw std::invalid_argument(std::string("KVRDriveSelect - not a drive letter: \"") + letter + "\"");
    return static_cast<std::size_t>(letter - 'A');
}

void TKVRDriveSelect::SetTaskName(const std::string& name)
{
    taskName_ = name;
    LoadSettings();
    CheckSingleDrive(singleDrive_);
}

// Set the interval length first: MBPerInterval reads it here, and repeating the same rate returns
// early. At 256 kbit/s and 60 minutes a file takes 256 / 8 * 60 * 60 / 1024 = 112.5 MB, so two
// files add 225 and the minimums become 925 MB for C and 325 MB for the others.
void TKVRDriveSelect::SetKbPerSec(double kbPerSec)
{
    if (kbPerSec == kbPerSec_)
        return;
    kbPerSec_ = kbPerSec;
    intervalMB_ = MBPerInterval();
    const auto twoFiles = static_cast<int>(roundHalfEven(2.0L * intervalMB_));
    minSpaceC_ = twoFiles + kDefaultMinSpaceC;
    minSpaceOthers_ = twoFiles + kDefaultMinSpaceOthers;
}

void TKVRDriveSelect::SetOnlyMaxSpace(bool only)
{
    onlyMaxSpace_ = only;
    if (only) {
        allowChanges_ = false;
        useMaxSpace_ = true;
    } else {
        SaveSettings();
    }
}

double TKVRDriveSelect::MBPerInterval() const
{
    if (kbPerSec_ == 0)
        throw std::runtime_error(kBitrateZero);
    const long double minutes = static_cast<std::uint32_t>(intervalMins_);
    return static_cast<double>(static_cast<long double>(kbPerSec_) / 8 * 60 * minutes / 1024);
}

double TKVRDriveSelect::MBPerHour() const
{
    if (kbPerSec_ == 0)
        throw std::runtime_error(kBitrateZero);
    return static_cast<double>(static_cast<long double>(kbPerSec_) / 8 * 60 * 60 / 1024);
}

// Turns "Logger\Audio" into "\Logger\Audio\". A lone "\" passes both tests, being first and last
// character at once, and is not doubled.
void TKVRDriveSelect::normaliseTaskPath()
{
    if (taskPath_.empty()) {
        taskPath_.assign(1, '\\');
        return;
    }
    if (taskPath_.front() != '\\')
        taskPath_.insert(taskPath_.begin(), '\\');
    if (taskPath_.back() != '\\')
        taskPath_.push_back('\\');
}

// DT_UNKNOWN has to pass the first test because some file systems do not fill in d_type; the mode
// from fstatat then decides. The size is the file's length, not the blocks it occupies.
std::optional<std::uint64_t> TaskFolderFileBytes(int folderFd, const char* name, unsigned char type)
{
    // Regular files only: no folders, and no symbolic links (whatever they point to, inside the
    // folder or out of it, is not the task's recording). An entry the directory already names as
    // something else is not measured at all.
    if (type != DT_REG && type != DT_UNKNOWN)
        return std::nullopt;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        return std::nullopt;
    struct stat info {};
    if (::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::uint64_t> TaskFolderBytes(const std::string& folder)
{
    // One pass over the folder, each entry measured relative to the folder's descriptor: no path
    // walk per file. 64-bit sums throughout.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // From here the directory stream owns the descriptor and closedir closes it; only when
    // fdopendir fails must it be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::uint64_t bytes = 0;
    while (const dirent* entry = ::readdir(dir))
        bytes += TaskFolderFileBytes(::dirfd(dir), entry->d_name, entry->d_type).value_or(0);
    ::closedir(dir);
    return bytes;
}

std::string TKVRDriveSelect::TaskFolderOn(const std::string& driveRoot) const
{
    return platform::taskDirectory(driveRoot, taskPath_);
}

std::int64_t TKVRDriveSelect::usedMBOf(char letter) const
{
    const std::string root = driveTable_.rootOf(letter);
    if (root.empty())
        return 0;
    // A folder that is absent or cannot be read counts as 0 MB used. Dividing the sum rather than
    // each file keeps the loss from rounding down below 1 MB for the whole folder.
    return static_cast<std::int64_t>(TaskFolderBytes(TaskFolderOn(root)).value_or(0) / kBytesPerMB);
}

// Calls each member's ComputeDrive, not its RefreshDrive: the members would otherwise call back
// into one another without end. A member's Room therefore rests on the OtherTasks it stored
// earlier. If a member throws, for want of a task name or bit rate, this selector's own figures
// stay as they were.
void TKVRDriveSelect::OtherTasksMB(char letter)
{
    const std::size_t i = indexOf(letter);
    std::int64_t other = 0;
    bool valid = true;
    if (owner_ != nullptr) {
        // A copy: a member's ComputeDrive cannot change the group, but the list is the owner's.
        const std::vector<TKVRDriveSelect*> members = owner_->members_;
        for (TKVRDriveSelect* member : members) {
            if (member == this)
                continue;
            member->ComputeDrive(letter);
            other += member->drives_[i].Room;
            valid = valid && member->FiguresValid(letter);
        }
    }
    drives_[i].OtherTasks = other;
    otherTasksValid_[i] = valid;
}

void TKVRDriveSelect::RefreshDrive(char letter)
{
    // Must come first, since computeDrive subtracts the stored OtherTasks from the available
    // space.
    OtherTasksMB(letter);
    ComputeDrive(letter);
}

void TKVRDriveSelect::RefreshDrive(char letter, std::uint64_t taskFolderBytes)
{
    OtherTasksMB(letter);
    ComputeDrive(letter, taskFolderBytes);
}

bool TKVRDriveSelect::FiguresValid(char letter) const
{
    const std::size_t i = indexOf(letter);
    return spaceValid_[i] && otherTasksValid_[i];
}

void TKVRDriveSelect::ComputeDrive(char letter)
{
    computeDrive(letter, nullptr);
}

void TKVRDriveSelect::ComputeDrive(char letter, std::uint64_t taskFolderBytes)
{
    computeDrive(letter, &taskFolderBytes);
}

// A null taskFolderBytes means the folder is to be read here. The steps build on one another:
// Available feeds Alloc, and the final Alloc feeds Hours, Spare, Room and Excess.
void TKVRDriveSelect::computeDrive(char letter, const std::uint64_t* taskFolderBytes)
{
    const std::size_t i = indexOf(letter);
    if (taskName_.empty())
        throw std::runtime_error(kTaskNameNotSet);
    normaliseTaskPath();
    TDriveSpaceRec& d = drives_[i];
    d.Used = 0;
    if (!driveTable_.isFixedDrive(letter)) {
        spaceValid_[i] = false;
        return;
    }
    const auto space = driveTable_.spaceOf(letter);
    spaceValid_[i] = space.has_value();
    d.Size = space ? static_cast<std::int64_t>(space->sizeBytes / kBytesPerMB) : 0;
    d.Free = space ? static_cast<std::int64_t>(space->freeBytes / kBytesPerMB) : 0;
    d.Used = taskFolderBytes ? static_cast<std::int64_t>(*taskFolderBytes / kBytesPerMB) : usedMBOf(letter);
    // The task's own files count as available to it, so recording 100 MB moves that amount from
    // Free to Used and leaves this sum unchanged.
    d.Available = d.Free + d.Used - d.OtherTasks;
    const std::int64_t minimum = minSpaceOf(letter);
    // In this mode the allocation is derived anew each time, over any loaded or typed value. With
    // 10000 MB free, 500 used, no other tasks, a minimum of 325 and files of 112.5 MB it is 10500
    // - 325 - 112 = 10063.
    if (useMaxSpace_)
        d.Alloc = d.Available - minimum - roundHalfEven(intervalMB_);
    if (allowSingleDrives_ && singleDrive_ != ' ' && singleDrive_ != letter)
        d.Alloc = 0;
    // Clamped before the figures below are derived, so a drive with too little space, or one ruled
    // out by the single drive, enters them as 0 and not as a negative allocation.
    if (d.Alloc < 0)
        d.Alloc = 0;
    // Two files' worth is held back from the allocation: 10063 - 225 = 9838 MB.
    const std::int64_t usable = d.Alloc - roundHalfEven(2.0L * MBPerInterval());
    const long double minutes = static_cast<std::uint32_t>(intervalMins_);
    // Counts whole files, then turns them back into hours. With 30-minute files at 112.5 MB an
    // hour, 100 MB usable is 1.78 files, cut to 1, hence 0.5 hours.
    long double hours = std::trunc(static_cast<long double>(usable) / MBPerHour() * 60 / minutes) * minutes / 60;
    d.Hours = static_cast<float>(hours);
    if (d.Hours < 0)
        d.Hours = 0;
    // Negative when a fixed allocation exceeds what is available: 11000 allocated of 10500 gives
    // -500 and puts the letter in TaskAllocWarnDrives.
    d.Spare = d.Available - d.Alloc;
    d.SpareNegative = d.Spare < 0;
    const long double twoFiles = 2.0L * intervalMB_;
    d.Room = d.Alloc - d.Used;
    d.RoomLow = static_cast<long double>(d.Room) < twoFiles;
    if (d.Room < 0)
        d.Room = 0;
    d.Excess = d.Used - usable;
    d.FreeLow = static_cast<long double>(d.Free) < twoFiles + minimum;
    d.Shortfall = static_cast<std::int64_t>(std::trunc(twoFiles)) + minimum - d.Free;
}

std::string TKVRDriveSelect::TaskAllocWarnDrives() const
{
    std::string letters;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (!rec(letter).SpareNegative)
            continue;
        if (!letters.empty())
            letters += ", ";
        letters += letter;
    }
    return letters;
}

std::string TKVRDriveSelect::HardDriveLetters() const
{
    std::string letters;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (driveTable_.isFixedDrive(letter))
            letters += letter;
    return letters;
}

// Refreshes fixedDrives_ on every call, even for a valid letter. The message is built before the
// reset because it quotes the rejected letter.
void TKVRDriveSelect::CheckSingleDrive(char& letter)
{
    fixedDrives_ = HardDriveLetters();
    if (letter == ' ' || fixedDrives_.find(letter) != std::string::npos)
        return;
    const std::string text = std::string("KVRDriveSelect Error - function CheckSingleDrive\r\r")
                             + "The specified drive \"" + letter + "\" is not valid on this machine.\r\r"
                             + applicationTitle_ + " can find only hard drives \"" + fixedDrives_ + "\".\r\r"
                             + "Note - ALL DRIVES are now marked for use by " + taskName_ + "!";
    notices_.showMessage(applicationTitle_, text, platform::NoticeIcon::Warning);
    letter = ' ';
}

void TKVRDriveSelect::LoadSettings()
{
    const platform::IniFile ini(SettingsFile());
    const std::string sec = section();
    // A missing key leaves the current choice in place, whereas a missing allocation below becomes
    // 0, so nothing carries over from the task loaded before.
    useMaxSpace_ = ini.readBool(sec, kKeyUseMaxSpace, useMaxSpace_);
    // The allocations are Integer keys: a value beyond the 32-bit range (2 PiB) is no allocation the
    // settings can hold and reads as the key's default, which also keeps every sum of the figures
    // far from the 64-bit limits.
    constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::int64_t mb = ini.readInteger(sec, allocKey(letter), 0);
        rec(letter).Alloc = mb >= lowest && mb <= highest ? mb : 0;
    }
    const std::string single = ini.readString(sec, kKeySingleDrive, "");
    if (onlyMaxSpace_)
        useMaxSpace_ = true;
    // SaveSettings writes one space for "all drives"; read back as a space or as an empty string,
    // it ends as ' ' here.
    singleDrive_ = single.empty() ? ' ' : single.front();
    CheckSingleDrive(singleDrive_);
}

bool TKVRDriveSelect::SaveSettings()
{
    platform::IniFile ini(SettingsFile());
    const std::string sec = section();
    bool ok = ini.writeBool(sec, kKeyUseMaxSpace, useMaxSpace_);
    // Letters whose size was never read are skipped, so the allocation stored for a drive that is
    // absent at the moment is not overwritten.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (rec(letter).Size > 0)
            ok = ini.writeInteger(sec, allocKey(letter), rec(letter).Alloc) && ok;
    // The write stands before "&& ok" so that it still runs after an earlier one failed; the other
    // way round, the first failure would skip the remaining keys.
    ok = ini.writeString(sec, kKeySingleDrive, std::string(1, singleDrive_)) && ok;
    if (!allowSingleDrives_)
        ok = ini.deleteKey(sec, kKeySingleDrive) && ok;
    return ok;
}

} // namespace sorvane
