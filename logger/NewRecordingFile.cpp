#include "logger/NewRecordingFile.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "recordings/DaySerial.h"
#include "logger/KVRDriveSelect.h"
#include "recordings/RecordingFileName.h"
#include "platform/system/Clock.h"
#include "platform/files/DriveTable.h"
#include "platform/messages/UserNotices.h"
#include "recorders/KVRAudioRec.h"

namespace sorvane {

namespace {

constexpr double kBytesPerMB = 1048576.0;
constexpr int kRecycleBeepHz = 2000;
constexpr int kLogBeepHz = 880;
constexpr int kHiFiBeepHz = 1000;
constexpr int kBeepMs = 20;

// Opens the task folder below the drive root without following a symbolic link on the way, so what
// is deleted through it lies in the task folder itself. -1 when that cannot be done.
int openTaskFolderNoFollow(const std::string& root, TRecordingTask task) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string_view folder = TaskFolderOf(task).Folder;
    std::size_t start = 0;
    while (fd >= 0 && start < folder.size()) {
        std::size_t end = folder.find('\\', start);
        if (end == std::string_view::npos)
            end = folder.size();
        if (end > start) {
            const std::string component(folder.substr(start, end - start));
            const int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        start = end + 1;
    }
    return fd;
}

// Names tried after a taken one: 1000 steps of 86.4 ms.
constexpr int kMaxNameSteps = 1000;

// Whether a new file of the name cannot be created in the directory: a file (or anything else) of
// that name is there, or the task's list knows a file of that name on another drive, which the
// readers, ordering files by name alone, would not tell apart.
bool NameTaken(const TRecordingTaskState& task, const std::string& directory, const std::string& name) {
    struct stat info {};
    return ::lstat((directory + name).c_str(), &info) == 0 || task.FileList.HasName(name);
}

bool isWholeWord(const std::string& name) { return name != "." && name != ".."; }

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

TNewRecordingFile::TNewRecordingFile(Services services) : s_(std::move(services)) {}

void TNewRecordingFile::note(const std::string& line) const {
    if (s_.Log)
        s_.Log(line);
}

bool TNewRecordingFile::RefreshDriveFigures(TKVRDriveSelect& selector, char letter,
                                            std::optional<std::uint64_t> taskFolderBytes) {
    try {
        if (taskFolderBytes)
            selector.RefreshDrive(letter, *taskFolderBytes);
        else
            selector.RefreshDrive(letter);
        return selector.FiguresValid(letter);
    } catch (const std::exception&) {
        // Most likely another task's selector without a bit rate: this task's own figures still count.
    }
    try {
        if (taskFolderBytes)
            selector.ComputeDrive(letter, *taskFolderBytes);
        else
            selector.ComputeDrive(letter);
    } catch (const std::exception&) {
        return false;
    }
    return selector.Drive(letter).Size > 0;
}

bool TNewRecordingFile::TaskFolderOnDrive(char letter, TRecordingTask task) {
    const std::string root = s_.Drives.rootOf(letter);
    const std::string directory = TaskDirectory(root, task);
    const std::string off = platform::folderOffRootFileSystem(root, std::string(TaskFolderOf(task).Folder));
    if (off.empty()) {
        reportedFolders_.erase(directory);
        return true;
    }
    note(std::string("Drive ") + letter + " not used for " + std::string(TaskFolderOf(task).DriveSelectName) + ": " +
         off + " lies on another file system than " + root);
    if (reportedFolders_.insert(directory).second && s_.Notices)
        s_.Notices->showMessage(
            s_.ApplicationTitle,
            std::string("Drive ") + letter + " is not used for " + std::string(TaskFolderOf(task).DriveSelectName) +
                " recordings.\r\rThe folder " + off + " lies on another file system than the drive's folder " + root +
                " (it is a link, or another disk is mounted on it), so deleting old recordings there would make no "
                "room on drive " + letter + ". Nothing in it is deleted.\r\rMove the folder onto the drive, or give "
                "that file system a drive letter of its own in the section \"Drives\" of the settings file.",
            platform::NoticeIcon::Warning);
    return false;
}

char TNewRecordingFile::DriveOfDirectory(const std::string& directory, TRecordingTask task) const {
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if (!s_.Drives.isFixedDrive(letter))
            continue;
        const std::string root = s_.Drives.rootOf(letter);
        if (!root.empty() && TaskDirectory(root, task) == directory)
            return letter;
    }
    return 0;
}

void TNewRecordingFile::ScanTaskFiles(TRecordingTaskState& task, bool startupScan) {
    task.FileList.Clear();
    s_.View.SetHourglass(true);
    // Gathered first and added in order: the sorted list then only ever appends.
    std::vector<std::string> found;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if (!s_.Drives.isFixedDrive(letter))
            continue;
        const std::string root = s_.Drives.rootOf(letter);
        if (root.empty()) {
            RefreshDriveFigures(task.Selector, letter);
            continue;
        }
        const std::string directory = TaskDirectory(root, task.Task);
        if (!platform::folderOffRootFileSystem(root, std::string(TaskFolderOf(task.Task).Folder)).empty()) {
            RefreshDriveFigures(task.Selector, letter);
            if (task.Selector.AllocatedMB(letter) > 0)
                TaskFolderOnDrive(letter, task.Task); // tells the operator
            continue; // neither listed nor cleaned: its files are not on this drive
        }

        int fd = openTaskFolderNoFollow(root, task.Task);
        const bool mayDelete = startupScan && fd >= 0;
        if (fd < 0)
            fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); // a linked folder: list only
        const std::unique_ptr<DIR, int (*)(DIR*)> openFolder(fd >= 0 ? ::fdopendir(fd) : nullptr, &::closedir);
        if (fd >= 0 && !openFolder)
            ::close(fd);
        DIR* const folder = openFolder.get();

        // One pass over the folder finds its recordings and measures its use for the drive figures.
        std::vector<std::string> recordings;
        std::vector<std::string> notRecordings; // regular files whose names are no number
        std::uint64_t useBytes = 0;
        while (const dirent* entry = folder ? ::readdir(folder) : nullptr) {
            const std::optional<std::uint64_t> fileBytes =
                TaskFolderFileBytes(::dirfd(folder), entry->d_name, entry->d_type);
            useBytes += fileBytes.value_or(0);
            const std::string name = entry->d_name;
            if (!isWholeWord(name))
                continue;
            const std::optional<double> start = ParseStartSerial(name);
            if (IsRecordingName(name))
                recordings.push_back(TFileListEntry::Make(name, directory));
            else if (!start && mayDelete && fileBytes)
                notRecordings.push_back(name); // a number, though no recording, stays
        }

        // Under "Max. Possible" the allocation depends on the drive's present figures, so every fixed
        // drive is refreshed before its allocation is read. Where the selector measures this very
        // folder, the pass above stands in for its own.
        if (folder && task.Selector.TaskFolderOn(root) == directory)
            RefreshDriveFigures(task.Selector, letter, useBytes);
        else
            RefreshDriveFigures(task.Selector, letter);

        if (folder && task.Selector.AllocatedMB(letter) > 0) {
            std::move(recordings.begin(), recordings.end(), std::back_inserter(found));
            for (const std::string& name : notRecordings) {
                struct stat info {};
                if (::fstatat(::dirfd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(info.st_mode) && !s_.BeingWritten.Contains(directory + name) &&
                    !IsLockedForWriting(directory + name)) // another program is writing it
                    ::unlinkat(::dirfd(folder), name.c_str(), 0);
            }
        }
    }
    // Sorted on lower-cased copies: plain byte order of those is the list's order without regard to
    // case, and compares far faster than folding case at every comparison.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        keys.emplace_back(lowerAscii(found[i]), i);
    std::sort(keys.begin(), keys.end());
    for (const auto& [key, index] : keys)
        task.FileList.Add(found[index]);
    s_.View.SetHourglass(false);
}

TNewRecordingFile::Placement TNewRecordingFile::RecycleForNewFile(TRecordingTaskState& task, const std::string& name) {
    std::size_t index = 0;
    std::string unreadableDrives; // figures asked for once per drive and call
    std::string unusableDrives;   // another file system, or names too long for it: nothing deleted
    std::string checkedDrives;
    while (index < task.FileList.Count()) {
        const std::optional<TFileListEntry> entry = TFileListEntry::Read(task.FileList[index]);
        if (!entry) {
            task.FileList.Delete(index);
            continue;
        }
        const std::string oldPath = entry->Path();
        const char letter = DriveOfDirectory(entry->Directory, task.Task);
        if (letter == 0) {
            note("Recycling keeps " + oldPath + ": its folder is no task folder of a fixed drive now");
            task.FileList.Delete(index);
            continue;
        }
        if (checkedDrives.find(letter) == std::string::npos) {
            checkedDrives += letter;
            if (!TaskFolderOnDrive(letter, task.Task)) {
                unusableDrives += letter;
            } else if (auto problem = FileIDProblem(s_.Identity.FileID, s_.Locale, NameMaxOf(entry->Directory))) {
                unusableDrives += letter;
                note(std::string("Recycling skips drive ") + letter + ": " + *problem);
            }
        }
        if (unusableDrives.find(letter) != std::string::npos) {
            ++index; // kept, and still listed for when the drive can take the new file again
            continue;
        }
        struct stat info {};
        if (::lstat(oldPath.c_str(), &info) != 0) {
            const int error = errno;
            task.FileList.Delete(index);
            if (error != ENOENT && error != ENOTDIR)
                note("Recycling keeps " + oldPath + ": its size cannot be read (" + std::strerror(error) + ")");
            continue; // a vanished file is just dropped from the list
        }
        if (!S_ISREG(info.st_mode)) {
            task.FileList.Delete(index);
            continue;
        }
        if (s_.BeingWritten.Contains(oldPath) || IsLockedForWriting(oldPath)) {
            ++index; // stays listed: it is recycled once it is finished
            continue;
        }
        if (unreadableDrives.find(letter) != std::string::npos || !RefreshDriveFigures(task.Selector, letter)) {
            if (unreadableDrives.find(letter) == std::string::npos) {
                unreadableDrives += letter;
                note(std::string("Recycling skips drive ") + letter + ": its space figures cannot be read");
            }
            ++index; // nothing is deleted on a drive whose figures cannot be read
            continue;
        }
        if (info.st_size == 0) { // nothing to measure: it goes without a test
            task.FileList.Delete(index);
            ::unlink(oldPath.c_str());
            continue;
        }
        task.FileList.Delete(index);
        const double sizeMB = static_cast<double>(info.st_size) / kBytesPerMB;
        const double fileMB = task.Selector.MBPerInterval();
        const double excess = static_cast<double>(task.Selector.Excess(letter));
        const double shortfall = static_cast<double>(task.Selector.Shortfall(letter));
        if (excess - sizeMB + fileMB <= fileMB / 2 && shortfall - sizeMB + fileMB <= fileMB / 2) {
            ::unlink(oldPath.c_str());
            return {entry->Directory, entry->Directory + name};
        }
        if (::unlink(oldPath.c_str()) == 0)
            s_.Beeps.AsyncBeepTone(kRecycleBeepHz, kBeepMs);
    }
    return {};
}

void TNewRecordingFile::StartNewFile(TRecordingTaskState& task) {
    // First, before anything can fail: a tick inside this routine must not start a second rotation.
    s_.Times.NextRotationTime = NextRotationTime(s_.Clock.now());

    const bool isLog = task.Task == TRecordingTask::Log;
    if (!task.EnabledChecked)
        throw std::runtime_error(isLog ? kLogDisabledText : kHiFiDisabledText);
    task.CurrentFile.clear();

    // The longest name the file ID can give under the locale must fit, before anything is deleted
    // to make room: a name that fits now but not at a later hour ("9_00 AM", then "10_00 AM") would
    // otherwise stop the task an hour later. The chosen folder's own limit counts too (eCryptfs
    // takes 143 bytes); the recycler skips folders whose limit is too small.
    if (auto problem = FileIDProblem(s_.Identity.FileID, s_.Locale))
        throw std::runtime_error(*problem);
    TRecordingFileName fileName = TRecordingFileName::Make(s_.Clock, s_.Identity.FileID, task.Task, s_.Locale);
    std::string name = fileName.Name();

    Placement placement;
    if (!task.DriveLetter.empty()) {
        const std::string root = s_.Drives.rootOf(task.DriveLetter[0]);
        if (!root.empty() && TaskFolderOnDrive(task.DriveLetter[0], task.Task)) {
            placement.Directory = TaskDirectory(root, task.Task);
            placement.Path = placement.Directory + name;
            if (auto problem = FileIDProblem(s_.Identity.FileID, s_.Locale, NameMaxOf(placement.Directory)))
                throw std::runtime_error(*problem);
        }
    }
    if (placement.Path.empty())
        placement = RecycleForNewFile(task, name);
    if (!placement.Path.empty()) {
        // Recording files are always new: a name that is taken already (the clock set back to the
        // start of a finished recording) gives way to the next free one in time order.
        for (int step = 0; step < kMaxNameSteps && NameTaken(task, placement.Directory, name); ++step) {
            fileName.StartSerial = NextStartSerial(fileName.StartSerial);
            name = fileName.Name();
        }
        placement.Path = placement.Directory + name;
    }
    if (placement.Path.empty()) {
        if (s_.StopTask)
            s_.StopTask(task.Task);
        throw std::runtime_error(isLog ? kLogCannotRecordText : kHiFiCannotRecordText);
    }

    if (isLog) {
        task.CurrentFile = placement.Path;
        task.Recorder.SetTitle(1, s_.Identity.FileID + " " + fileName.DateStamp);
        task.Recorder.SetAuthor(1, "Sorvane Audio Logger - " + s_.Identity.OnScreen);
        const TLocalDateTime now = DecodeDaySerial(s_.Clock.now());
        task.Recorder.SetCopyright(1, std::string(kCopyrightSign) + " " + s_.Identity.UserName + " " +
                                          std::to_string(now.Year));
    } else {
        task.CurrentFile = placement.Path;
    }

    std::string recorderError;
    try {
        if (!task.Recorder.StartFile(1, placement.Path))
            recorderError = "The recorder could not start the file.";
    } catch (const std::exception& error) {
        recorderError = error.what();
    }
    if (!recorderError.empty()) {
        if (isLog)
            throw std::runtime_error("Error starting Log RealAudio file - \r" + placement.Path + "\r" +
                                     "The system said - " + "\r" + "\"" + recorderError + "\"");
        throw std::runtime_error("Error starting HiFi wave file - \r" + placement.Path + "\r\r" +
                                 "The system said - " + "\r\r" + "\"" + recorderError + "\"");
    }
    s_.BeingWritten.Set(task.Task, placement.Path); // the previous file is closed by now

    s_.Beeps.AsyncBeepTone(isLog ? kLogBeepHz : kHiFiBeepHz, kBeepMs);
    task.StatusText = "REC " + task.CurrentFile;
    task.StatusMessage = task.StatusText;

    task.FileList.Add(TFileListEntry::Make(name, placement.Directory));
    s_.View.RearmRecordPanelTimer();
    if (s_.View.BrowserShowing()) {
        s_.View.PostToBrowser(WM_NEW_REC_FILE, 0, 0);
        if (!isLog && s_.View.BrowserShowing())
            s_.View.PostToBrowser(WM_NEW_REC_FILE, 1, 0);
    }
}

} // namespace sorvane
