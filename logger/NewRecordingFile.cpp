#include "logger/NewRecordingFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "recordings/DaySerial.h"
#include "logger/DriveAnswers.h"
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

// Whether the task's recorder still writes its file (not ended by a failed write).
bool recorderWrites(TRecordingTaskState& task) {
    try {
        return task.Recorder.IsRecording(1);
    } catch (const std::exception&) {
        return false;
    }
}

// Why no new file can be made in the folder now (an errno), or 0 when one can. An unnamed file
// (O_TMPFILE) is made there and let go at once, so nothing is left in the folder; where the file
// system makes no unnamed files, the folder's write permission answers. Only what the folder's own
// file system or permissions refuse counts: a full disk (room is the recycler's work), a folder not
// made yet or a process out of descriptors is no reason to leave the drive.
int newFileRefusal(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    int error = errno;
    if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL)
        error = ::access(directory.c_str(), W_OK) == 0 ? 0 : errno;
    switch (error) {
    case EROFS: case EACCES: case EPERM: case EIO: case EUCLEAN:
        return error;
    default:
        return 0;
    }
}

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
    return ComputeDriveFigures(selector, letter, taskFolderBytes);
}

bool TNewRecordingFile::ComputeDriveFigures(TKVRDriveSelect& selector, char letter,
                                            std::optional<std::uint64_t> taskFolderBytes) {
    try {
        if (taskFolderBytes)
            selector.ComputeDrive(letter, *taskFolderBytes);
        else
            selector.ComputeDrive(letter);
    } catch (const std::exception&) {
        return false;
    }
    return selector.FiguresValid(letter) || selector.Drive(letter).Size > 0;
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

bool TNewRecordingFile::TaskFolderTakesFiles(char letter, TRecordingTask task) {
    const std::string root = s_.Drives.rootOf(letter);
    const std::string directory = TaskDirectory(root, task);
    const int refusal = newFileRefusal(directory);
    if (refusal == 0) {
        reportedUnwritable_.erase(directory);
        return true;
    }
    const std::string taskName(TaskFolderOf(task).DriveSelectName);
    note(std::string("Drive ") + letter + " not used for " + taskName + ": no file can be made in " + directory + " (" +
         std::strerror(refusal) + ")");
    if (reportedUnwritable_.insert(directory).second && s_.Notices)
        s_.Notices->showMessage(
            s_.ApplicationTitle,
            std::string("Drive ") + letter + " is not used for " + taskName +
                " recordings.\r\rNo file can be made in its folder " + directory + " (" + std::strerror(refusal) +
                "). A disk error may have turned its file system read-only: check the disk.\r\rDrive " + letter +
                " is used again once files can be made there. Nothing in it is deleted meanwhile.",
            platform::NoticeIcon::Warning);
    return false;
}

bool TNewRecordingFile::DriveAnswers(char letter, TRecordingTask task) {
    if (!s_.Answers)
        return true;
    const std::string root = s_.Drives.rootOf(letter);
    if (root.empty())
        return true; // nothing there to touch
    const std::string directory = TaskDirectory(root, task);
    if (s_.Answers->Answers(root, directory)) {
        reportedSilent_.erase(directory);
        return true;
    }
    const std::string taskName(TaskFolderOf(task).DriveSelectName);
    const std::string seconds = std::to_string(s_.Answers->Limit().count() / 1000);
    note(std::string("Drive ") + letter + " not used for " + taskName + ": " + directory + " does not answer (no answer within " +
         seconds + " s)");
    if (reportedSilent_.insert(directory).second && s_.Notices)
        s_.Notices->showMessage(
            s_.ApplicationTitle,
            std::string("Drive ") + letter + " is not used for " + taskName + " recordings.\r\rIts folder " + directory +
                " gave no answer within " + seconds + " s. Its disk may be failing, or its network share gone: check "
                "the disk.\r\rDrive " + letter + " is used again once it answers. Nothing in it is deleted meanwhile.",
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
    std::string& listed = listedDrives_[task.Task == TRecordingTask::Log ? 0 : 1];
    listed.clear();
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if (!s_.Drives.isFixedDrive(letter))
            continue;
        if (!DriveAnswers(letter, task.Task))
            continue; // listed once it answers (ListReturnedDrives)
        listed += letter;
        scanDrive(task, letter, startupScan, found);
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

void TNewRecordingFile::ListReturnedDrives(TRecordingTaskState& task) {
    std::string& listed = listedDrives_[task.Task == TRecordingTask::Log ? 0 : 1];
    std::string fixed;
    std::vector<std::string> found;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if (!s_.Drives.isFixedDrive(letter))
            continue;
        if (listed.find(letter) != std::string::npos) {
            fixed += letter;
            continue;
        }
        if (!DriveAnswers(letter, task.Task))
            continue; // listed once it answers
        fixed += letter;
        s_.View.SetHourglass(true);
        scanDrive(task, letter, false, found);
        s_.View.SetHourglass(false);
    }
    listed = fixed;
    for (const std::string& entry : found)
        task.FileList.Add(entry); // in its place by name; one listed already stays as it is
}

void TNewRecordingFile::scanDrive(TRecordingTaskState& task, char letter, bool startupScan,
                                  std::vector<std::string>& found) {
    const std::string root = s_.Drives.rootOf(letter);
    if (root.empty()) {
        RefreshDriveFigures(task.Selector, letter);
        return;
    }
    const std::string directory = TaskDirectory(root, task.Task);
    if (!platform::folderOffRootFileSystem(root, std::string(TaskFolderOf(task.Task).Folder)).empty()) {
        RefreshDriveFigures(task.Selector, letter);
        if (task.Selector.AllocatedMB(letter) > 0)
            TaskFolderOnDrive(letter, task.Task); // tells the operator
        return; // neither listed nor cleaned: its files are not on this drive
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

namespace {

// One listed recording the recycler may use: deleted to make room or, while it is being written,
// only the folder the new file goes to.
struct RecycleCandidate {
    std::string entry; // its list entry
    std::string directory;
    std::string path;
    char letter = 0;
    std::uint64_t bytes = 0;
    double sizeMB = 0;  // what deleting it takes off the task's use on the drive
    double freesMB = 0; // what deleting it adds to the drive's free space: nothing while another link holds it
    bool open = false;  // being written: never deleted
    std::uint64_t startedHere = 0; // the how-manieth file this program started, 0 for one found on a drive
};

// Whether the new file may take the place of a recording in its folder, the drive's figures being
// `excess` and `shortfall` now and usedFreed / spaceFreed what deleting that recording (and those
// deleted before it) takes off the task's use and adds to the free space.
bool roomInPlaceOf(double excess, double shortfall, double usedFreed, double spaceFreed, double fileMB) {
    return excess - usedFreed + fileMB <= fileMB / 2 && shortfall - spaceFreed + fileMB <= fileMB / 2;
}

// What recycling on one drive can come to from its figures now: going through its candidates in
// list order from `from` on, each finished one deleted in turn, whether one is met whose place the
// new file may take; and what deleting every finished one would free.
struct RoomOutlook {
    bool possible = false;
    double usedFreed = 0;
    double spaceFreed = 0;
    int deletable = 0;
};

RoomOutlook outlookOf(const std::vector<RecycleCandidate>& candidates, const std::vector<std::size_t>& onDrive,
                      std::size_t from, double excess, double shortfall, double fileMB) {
    RoomOutlook outlook;
    for (std::size_t k = from; k < onDrive.size(); ++k) {
        const RecycleCandidate& c = candidates[onDrive[k]];
        if (!c.open && c.bytes == 0)
            continue; // goes without a test and frees nothing
        if (roomInPlaceOf(excess, shortfall, outlook.usedFreed + c.sizeMB, outlook.spaceFreed + c.freesMB, fileMB))
            outlook.possible = true;
        if (!c.open) {
            outlook.usedFreed += c.sizeMB;
            outlook.spaceFreed += c.freesMB;
            ++outlook.deletable;
        }
    }
    return outlook;
}

// The task's candidates on one drive, and how far the recycler has gone through them.
struct DriveRecycling {
    std::vector<std::size_t> candidates; // indexes into the call's candidates, in list order
    std::size_t visited = 0;
    bool unreadable = false; // its space figures cannot be read: nothing there is touched
    bool hopeless = false;   // deleting there cannot make room: nothing more there is deleted
    int deleted = 0;
    std::string detail; // why a hopeless drive cannot take the file, for the task's message
    // The task folder's use, measured once and then less what the recycler deleted: reading the
    // folder again for every deletion makes a year of recordings cost minutes of the main thread.
    std::optional<std::uint64_t> folderBytes;
};

std::int64_t wholeMBUp(double mb) { return static_cast<std::int64_t>(std::ceil(mb - 1e-9)); }
std::int64_t wholeMBDown(double mb) { return static_cast<std::int64_t>(std::floor(mb + 1e-9)); }

// Why deleting on a drive cannot make room for the new file: the drive, the space a new file needs
// freed there and what deleting the task's finished recordings there would free.
std::string noRoomDetail(char letter, const std::string& root, const TKVRDriveSelect& selector,
                         const RoomOutlook& outlook, const DriveRecycling& drive, std::string_view taskName,
                         double fileMB) {
    const double excess = static_cast<double>(selector.Excess(letter));
    const double shortfall = static_cast<double>(selector.Shortfall(letter));
    // What must be freed for the new file to take a recording's place, by the allocation and by the
    // drive's free space; the one furthest from what deleting can free is the reason.
    const double neededForAllocation = excess + fileMB / 2;
    const double neededForSpace = shortfall + fileMB / 2;
    const bool byAllocation = neededForAllocation - outlook.usedFreed > neededForSpace - outlook.spaceFreed;
    const TDriveSpaceRec& figures = selector.Drive(letter);
    std::string text = std::string("Drive ") + letter + " (" + root + ", ";
    if (byAllocation)
        text += "allocation " + std::to_string(figures.Alloc) + " MB): a new file needs " +
                std::to_string(wholeMBUp(neededForAllocation)) + " MB more room in the allocation there";
    else
        text += std::to_string(figures.Free) + " MB free): a new file needs " +
                std::to_string(wholeMBUp(neededForSpace)) + " MB more free space there";
    const int finished = outlook.deletable; // those still there
    if (finished == 0)
        text += ", and no finished " + std::string(taskName) + " recording there is left to delete.";
    else
        text += ", and deleting the " + std::to_string(finished) + " older " + std::string(taskName) +
                (finished == 1 ? " recording" : " recordings") + " there would free only " +
                std::to_string(wholeMBDown(byAllocation ? outlook.usedFreed : outlook.spaceFreed)) + " MB.";
    if (drive.deleted > 0)
        text += " " + std::to_string(drive.deleted) + " had been deleted before that was clear.";
    else if (finished > 0)
        text += finished == 1 ? " It was kept." : " None of them was deleted.";
    return text;
}

} // namespace

TNewRecordingFile::Placement TNewRecordingFile::RecycleForNewFile(TRecordingTaskState& task, const std::string& name) {
    // First every listed recording is looked at, and nothing is deleted: on a drive where deleting
    // all of the task's finished recordings would still not make room for the new file (another
    // program filled the disk, the allocation is too small), deleting any of them is pure loss.
    // Only the task's own files count: what the other task's files would free is that task's.
    std::vector<RecycleCandidate> candidates;
    std::array<DriveRecycling, 26> drives{};
    std::string unusableDrives; // another file system, no new file there, or names too long for it: nothing deleted
    std::string checkedDrives;
    // The recordings of a drive that is no fixed drive now leave the list below: once it is one
    // again (the drive table may have been read while its disk was away for a moment), the next drive
    // choice lists them again.
    std::string& listed = listedDrives_[task.Task == TRecordingTask::Log ? 0 : 1];
    std::erase_if(listed, [this](char letter) { return !s_.Drives.isFixedDrive(letter); });
    // Read once for the pass: the player opens the file it plays from the main thread, as this runs.
    const std::set<std::string> openHere = FilesOpenInThisProcess();
    std::map<std::string, std::string> resolvedFolders; // each task folder as the kernel names its files
    std::size_t index = 0;
    while (index < task.FileList.Count()) {
        const std::string entryText = task.FileList[index];
        const std::optional<TFileListEntry> entry = TFileListEntry::Read(entryText);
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
        DriveRecycling& drive = drives[static_cast<std::size_t>(letter - 'A')];
        if (checkedDrives.find(letter) == std::string::npos) {
            checkedDrives += letter;
            if (!DriveAnswers(letter, task.Task) || !TaskFolderOnDrive(letter, task.Task) ||
                !TaskFolderTakesFiles(letter, task.Task)) {
                unusableDrives += letter;
            } else if (auto problem = FileIDProblem(s_.Identity.FileID, s_.Locale, NameMaxOf(entry->Directory))) {
                unusableDrives += letter;
                note(std::string("Recycling skips drive ") + letter + ": " + *problem);
            } else {
                if (task.Selector.TaskFolderOn(s_.Drives.rootOf(letter)) == entry->Directory)
                    drive.folderBytes = TaskFolderBytes(entry->Directory);
                if (!RefreshDriveFigures(task.Selector, letter, drive.folderBytes)) {
                    drive.unreadable = true;
                    note(std::string("Recycling skips drive ") + letter + ": its space figures cannot be read");
                }
            }
        }
        if (unusableDrives.find(letter) != std::string::npos || drive.unreadable) {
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
        RecycleCandidate candidate;
        candidate.entry = entryText;
        candidate.directory = entry->Directory;
        candidate.path = oldPath;
        candidate.letter = letter;
        candidate.bytes = static_cast<std::uint64_t>(info.st_size);
        candidate.sizeMB = static_cast<double>(info.st_size) / kBytesPerMB;
        candidate.freesMB = info.st_nlink <= 1 ? candidate.sizeMB : 0;
        // A file being written or played stays listed (it is recycled once it is let go of) and is
        // never deleted.
        auto [folderAt, unresolved] = resolvedFolders.try_emplace(entry->Directory);
        char* const real = unresolved ? ::realpath(entry->Directory.c_str(), nullptr) : nullptr;
        if (real != nullptr) {
            folderAt->second = std::string(real) + "/";
            std::free(real);
        }
        candidate.open = s_.BeingWritten.Contains(oldPath) || IsLockedForWriting(oldPath) ||
                         (!folderAt->second.empty() && openHere.count(folderAt->second + entry->Name) > 0);
        const auto started = startedHere(task).find(entryText);
        candidate.startedHere = started == startedHere(task).end() ? 0 : started->second;
        candidates.push_back(std::move(candidate));
        ++index;
    }
    if (candidates.empty())
        return {};
    // Oldest first: what was found on the drives was there before any file this program started, and
    // those are in the order it started them, whatever the clock said. Names give the order of the
    // found ones alone: a clock set back (by hand, or a flat clock battery at the start after a power
    // cut) names the new files before older ones, and by name the hour just recorded would go first.
    std::stable_sort(candidates.begin(), candidates.end(), [](const RecycleCandidate& a, const RecycleCandidate& b) {
        return a.startedHere < b.startedHere;
    });
    for (std::size_t i = 0; i < candidates.size(); ++i)
        drives[static_cast<std::size_t>(candidates[i].letter - 'A')].candidates.push_back(i);
    const double fileMB = task.Selector.MBPerInterval();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        DriveRecycling& drive = drives[static_cast<std::size_t>(letter - 'A')];
        if (drive.candidates.empty() || drive.unreadable)
            continue;
        const RoomOutlook outlook =
            outlookOf(candidates, drive.candidates, 0, static_cast<double>(task.Selector.Excess(letter)),
                      static_cast<double>(task.Selector.Shortfall(letter)), fileMB);
        if (!outlook.possible) {
            drive.hopeless = true;
            drive.detail = noRoomDetail(letter, s_.Drives.rootOf(letter), task.Selector, outlook, drive,
                                        TaskFolderOf(task.Task).DriveSelectName, fileMB);
        }
    }

    // Then, oldest first, as many are deleted as it takes: each one's drive figures are read afresh,
    // and the new file takes the place of the first one whose deletion makes room. A file being
    // written is never deleted: where its deletion would make the room, the new file goes into its
    // folder beside it, and the recorder finishes it there.
    for (const RecycleCandidate& candidate : candidates) {
        DriveRecycling& drive = drives[static_cast<std::size_t>(candidate.letter - 'A')];
        const std::size_t position = drive.visited++;
        if (drive.hopeless || drive.unreadable)
            continue;
        // The drive's space is read afresh; the task folder's use is what the recycler's own deletions
        // left of it, and the other tasks' use stays as read above (their files are not touched here).
        const bool figuresRead = drive.folderBytes
                                     ? ComputeDriveFigures(task.Selector, candidate.letter, drive.folderBytes)
                                     : RefreshDriveFigures(task.Selector, candidate.letter);
        if (!figuresRead) {
            drive.unreadable = true;
            note(std::string("Recycling skips drive ") + candidate.letter + ": its space figures cannot be read");
            continue;
        }
        auto unlist = [&] {
            if (const auto at = task.FileList.IndexOf(candidate.entry))
                task.FileList.Delete(*at);
            startedHere(task).erase(candidate.entry);
        };
        auto deleted = [&] {
            if (drive.folderBytes)
                *drive.folderBytes -= std::min(*drive.folderBytes, candidate.bytes);
        };
        if (!candidate.open && candidate.bytes == 0) { // nothing to measure: it goes without a test
            unlist();
            ::unlink(candidate.path.c_str());
            continue;
        }
        const double excess = static_cast<double>(task.Selector.Excess(candidate.letter));
        const double shortfall = static_cast<double>(task.Selector.Shortfall(candidate.letter));
        if (roomInPlaceOf(excess, shortfall, candidate.sizeMB, candidate.freesMB, fileMB)) {
            if (!candidate.open) {
                unlist();
                if (::unlink(candidate.path.c_str()) == 0)
                    deleted();
            }
            for (const DriveRecycling& other : drives) // recorded on elsewhere: only the log tells of them
                if (other.hopeless)
                    note("Recycling keeps recordings: " + other.detail);
            return {candidate.directory, candidate.directory + name, {}};
        }
        if (candidate.open)
            continue;
        // The figures read afresh may free less than foreseen (another program writes there, the
        // other task's allocation takes what is freed): nothing more is deleted where the rest
        // could not make room.
        const RoomOutlook outlook = outlookOf(candidates, drive.candidates, position, excess, shortfall, fileMB);
        if (!outlook.possible) {
            drive.hopeless = true;
            drive.detail = noRoomDetail(candidate.letter, s_.Drives.rootOf(candidate.letter), task.Selector, outlook,
                                        drive, TaskFolderOf(task.Task).DriveSelectName, fileMB);
            continue;
        }
        unlist();
        if (::unlink(candidate.path.c_str()) == 0) {
            deleted();
            ++drive.deleted;
            s_.Beeps.AsyncBeepTone(kRecycleBeepHz, kBeepMs);
        }
    }
    Placement none;
    for (const DriveRecycling& drive : drives)
        if (drive.hopeless)
            none.NoRoom += (none.NoRoom.empty() ? "" : "\r") + drive.detail;
    return none;
}

std::size_t TNewRecordingFile::StartedFilesRemembered(TRecordingTask task) const {
    return startedHere_[task == TRecordingTask::Log ? 0 : 1].size();
}

std::map<std::string, std::uint64_t>& TNewRecordingFile::startedHere(const TRecordingTaskState& task) {
    return startedHere_[task.Task == TRecordingTask::Log ? 0 : 1];
}

void TNewRecordingFile::StartNewFile(TRecordingTaskState& task) {
    // First, before anything can fail: a tick inside this routine must not start a second rotation.
    s_.Times.NextRotationTime = NextRotationTime(s_.Clock.now());

    const bool isLog = task.Task == TRecordingTask::Log;
    if (!task.EnabledChecked)
        throw std::runtime_error(isLog ? kLogDisabledText : kHiFiDisabledText);
    // A recording whose file lies on a drive that does not answer keeps that file: its recorder's
    // writer waits on that drive, so a new file anywhere would only wait behind it, and ending this
    // one would wait on the drive. The next hour's change tries again.
    if (task.Recording && !task.CurrentFile.empty() && recorderWrites(task)) {
        const std::size_t slash = task.CurrentFile.rfind('/');
        const char letter = slash == std::string::npos ? 0 : DriveOfDirectory(task.CurrentFile.substr(0, slash + 1), task.Task);
        if (letter != 0 && !DriveAnswers(letter, task.Task)) {
            note(std::string(TaskFolderOf(task.Task).DriveSelectName) + ": drive " + letter +
                 " does not answer; recording goes on in " + task.CurrentFile + " until a later change");
            return;
        }
    }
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
        if (!root.empty() && DriveAnswers(task.DriveLetter[0], task.Task) &&
            TaskFolderOnDrive(task.DriveLetter[0], task.Task)) {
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
        std::string message = isLog ? kLogCannotRecordText : kHiFiCannotRecordText;
        if (!placement.NoRoom.empty())
            message += "\r\r" + placement.NoRoom;
        throw std::runtime_error(message);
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

    const std::string entry = TFileListEntry::Make(name, placement.Directory);
    task.FileList.Add(entry);
    // Entries gone from the list (files removed by someone else, found missing by a scan or a
    // recycling pass) are forgotten here, so the record stays as long as the list, not the run.
    std::map<std::string, std::uint64_t>& started = startedHere(task);
    std::erase_if(started, [&task](const auto& item) { return !task.FileList.IndexOf(item.first); });
    started[entry] = ++startedFiles_;
    s_.View.RearmRecordPanelTimer();
    if (s_.View.BrowserShowing()) {
        s_.View.PostToBrowser(WM_NEW_REC_FILE, 0, 0);
        if (!isLog && s_.View.BrowserShowing())
            s_.View.PostToBrowser(WM_NEW_REC_FILE, 1, 0);
    }
}

} // namespace sorvane
