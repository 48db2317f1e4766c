/*
 * Works out what a planned wave copy will take and whether its target may be written, and words
 * the messages about both. Size, times and free space come from plain functions that keep no
 * state. The two system probes return nothing on failure, and their signatures suit the callbacks
 * that the target lookup takes. For the overwrite check, a guard is filled first with the task
 * folders and the played and recorded files, then each candidate name is resolved and tested
 * against it.
 */
#include "playback/WaveCopyFigures.h"

#include "platform/files/DriveTable.h"
#include "platform/files/LinuxDriveTable.h"
#include "platform/files/NumberFormat.h"
#include "playback/BrowserTexts.h"
#include "recordings/FilesBeingWritten.h"
#include "recordings/RecordingFileName.h"
#include "recordings/TaskFolders.h"

#include <cmath>
#include <filesystem>
#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace sorvane {

namespace {

std::string folderOf(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // "/x/a.wav" gives "/x". A file directly under the root needs its own case, because "/a.wav"
    // would otherwise give an empty folder.
    return slash == 0 ? "/" : fileName.substr(0, slash);
}

// printf "%-3.1f": one decimal, at least three characters, padded on the right.
std::string leftOneDecimal(double value)
{
    std::string text = platform::formatFixed(value, 1);
    if (text.size() < 3)
        text.append(3 - text.size(), ' ');
    return text;
}

namespace fs = std::filesystem;

// The path with every existing part resolved (links, ".", ".."); what does not exist yet is kept
// as written, normalised. No trailing separator.
fs::path RealPathOf(const std::string& path)
{
    std::error_code error;
    fs::path real = fs::weakly_canonical(fs::absolute(fs::path(path), error), error);
    if (error)
        real = fs::absolute(fs::path(path)).lexically_normal();
    // A path written with a closing slash ends in an empty file name: "/x/y/" becomes "/x/y" here,
    // so that it compares equal to the parent_path() of a file in that folder.
    if (!real.has_filename() && real.has_parent_path())
        real = real.parent_path();
    return real;
}

// Only the list's side is resolved here, so real must already have come through RealPathOf. Empty
// entries match nothing.
bool SamePath(const fs::path& real, const std::vector<std::string>& paths)
{
    for (const std::string& p : paths)
        if (!p.empty() && RealPathOf(p) == real)
            return true;
    return false;
}

std::string RefusalText(const std::string& fileName, const std::string& what)
{
    return "Sorry, the copy cannot be written to" + std::string("\r\r") + fileName + "\r\r" + what
           + "\r\rPlease choose another file name with the FILE button.";
}

} // namespace

// Kilobits per second over 8 give KB per second, and the duration is in days, hence 86400. 128
// kbit/s for one hour (1/24 day) is 16 * 3600 = 57600 KB. A zero or negative product gives 0,
// which also keeps a negative value out of the unsigned cast.
std::uint64_t CopySizeKB(double kbitPerSec, double markRemainDays)
{
    const float kbPerSecond = static_cast<float>(kbitPerSec / 8);
    const double kb = std::nearbyint(static_cast<double>(kbPerSecond) * markRemainDays * 86400);
    return kb > 0 ? static_cast<std::uint64_t>(kb) : 0;
}

std::string CopySizeText(std::uint64_t copySizeKB)
{
    const double mb = static_cast<double>(copySizeKB) / 1024;
    // 10240 KB reads "10.0MB" alone, while 5120 KB reads "5120KB  /  5.0MB". The test uses the
    // unrounded value, so 10239 KB still shows both figures.
    if (mb >= 10)
        return leftOneDecimal(mb) + "MB";
    return std::to_string(copySizeKB) + "KB  /  " + leftOneDecimal(mb) + "MB";
}

TCopyTimes CopyTimes(double playPosTime, double endMarkTime, double markRemain, const IBrowserLocale& locale)
{
    return {FormatDaySerial("dd/mm/yy  h:nn:ss am/pm", playPosTime, locale),
            FormatDaySerial("dd/mm/yy  h:nn:ss am/pm", endMarkTime, locale),
            FormatDaySerial("hh:nn:ss", markRemain, locale)};
}

std::optional<std::uint64_t> StatvfsFreeBytes(const std::string& folder)
{
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Both are
    // widened before multiplying so that the product is formed in 64 bits.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

std::optional<long> StatfsFileSystemType(const std::string& folder)
{
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0)
        return std::nullopt;
    return static_cast<long>(fs.f_type);
}

TCopyTarget CopyTargetOf(const std::string& fileName, const platform::IDriveTable* drives,
                         const TFolderSpace& freeBytes, const TFolderFileSystemType& fileSystemType)
{
    const std::string folder = folderOf(fileName);
    TCopyTarget target;
    target.Drive = folder;
    if (drives)
        for (char letter = 'C'; letter <= 'Z'; ++letter) {
            std::string root = drives->rootOf(letter);
            if (root.empty())
                continue;
            if (root.back() != '/')
                root += '/';
            // Both sides end in "/", so a root "/mnt/d" matches the folder "/mnt/d" itself but not
            // "/mnt/data". The first matching letter wins; with no match, Drive stays the folder
            // text.
            if ((folder + "/").rfind(root, 0) == 0) {
                target.Drive = std::string(1, letter);
                break;
            }
        }
    const std::optional<long> type = fileSystemType ? fileSystemType(folder) : std::nullopt;
    // For an unknown or non-local file system FreeKB keeps its initial value and the space is not
    // asked for. A local one whose space cannot be read gets 0 instead.
    if (!type || !platform::LinuxDriveTable::isLocalFileSystemType(*type))
        return target;
    const std::optional<std::uint64_t> bytes = freeBytes ? freeBytes(folder) : std::nullopt;
    target.FreeKB = bytes ? static_cast<std::int64_t>(*bytes / 1024) : 0;
    return target;
}

// The units differ: freeKB is divided by 1024 here, copySizeMB is printed as given.
std::string NotEnoughSpaceText(const std::string& drive, std::int64_t freeKB, double copySizeMB)
{
    return "Sorry, there will not be enough space on drive " + drive + "." + "\r" + "\r" + "The free space is "
           + leftOneDecimal(static_cast<double>(freeKB) / 1024) + "MB" + "\r" + "\r" + "but the file size would be "
           + leftOneDecimal(copySizeMB) + "MB." + "\r" + "\r" + "Either choose another drive, shorten the duration,"
           + "\r" + "or change the audio format.";
}

std::string NoSuchFolderText(const std::string& folder)
{
    return "Sorry, the folder" + std::string("\r\r") + folder + "\r\rdoes not exist."
           + "\r\rPlease choose an existing folder with the FILE button.";
}

TCopyGuard CopyGuardOf(const platform::IDriveTable* drives, std::vector<std::string> playedFiles,
                       std::vector<std::string> recordedFiles)
{
    TCopyGuard guard;
    if (drives)
        for (char letter = 'C'; letter <= 'Z'; ++letter) {
            const std::string root = drives->rootOf(letter);
            if (root.empty())
                continue;
            for (TRecordingTask task : {TRecordingTask::Log, TRecordingTask::HiFi})
                guard.TaskFolders.push_back(TaskDirectory(root, task));
        }
    guard.PlayedFiles = std::move(playedFiles);
    guard.RecordedFiles = std::move(recordedFiles);
    return guard;
}

TCopyTargetCheck CheckCopyTarget(const std::string& fileName, const TCopyGuard& guard)
{
    TCopyTargetCheck check;
    const fs::path real = RealPathOf(fileName);
    check.RealPath = real.string();
    // Fills in the shared result and returns a copy of it, so a refusal also carries RealPath.
    auto refuse = [&](const std::string& what) {
        check.Kind = TCopyTargetCheck::Refused;
        check.Refusal = RefusalText(fileName, what);
        return check;
    };
    if (SamePath(real, guard.PlayedFiles))
        return refuse("It is the recording being played.");
    std::error_code error;
    const fs::file_status status = fs::status(real, error);
    // Only a plain file is probed for a writer's lock: opening a device may do something.
    const bool regular = status.type() == fs::file_type::regular;
    if (SamePath(real, guard.RecordedFiles) || (regular && IsLockedForWriting(check.RealPath)))
        return refuse("It is a recording being made now.");
    // Tested before existence, so a recording's name inside a task folder is refused even when no
    // such file is there yet.
    if (IsRecordingName(real.filename().string()) && SamePath(real.parent_path(), guard.TaskFolders))
        return refuse("It is a recording. Recordings are never overwritten.");
    // status() follows links, so a dangling link also counts as not found. The link test therefore
    // looks at fileName itself through symlink_status().
    if (status.type() == fs::file_type::not_found) {
        // A link that leads nowhere is no name the copy can create.
        if (fs::is_symlink(fs::symlink_status(fileName, error)))
            return refuse("It is a link to a file that does not exist.");
        return check;
    }
    // Folders and devices end here, as does a path whose status could not be read.
    if (!regular)
        return refuse("It is not a file.");
    check.Kind = TCopyTargetCheck::Existing;
    return check;
}

std::string ReplaceFileQuestion(const std::string& fileName)
{
    return fileName + " already exists." + std::string("\r\r") + "Do you want to replace it?";
}

} // namespace sorvane
