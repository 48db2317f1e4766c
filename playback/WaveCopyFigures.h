#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvane {

namespace platform {
class IDriveTable;
}
class IBrowserLocale;

// The figures and texts of copying a marked stretch into a WAV file (no widgets).

// The estimated size of the copy in KB: the bit rate's kilobytes per second (single precision)
// times the stretch, rounded to the nearest whole number.
std::uint64_t CopySizeKB(double kbitPerSec, double markRemainDays);
// "12.3MB" from 10 MB on, else "523KB  /  0.5MB".
std::string CopySizeText(std::uint64_t copySizeKB);

// The copy window's three times: start and end as "dd/mm/yy  h:nn:ss am/pm", the length as "hh:nn:ss".
struct TCopyTimes {
    std::string From, To, Duration;
};
TCopyTimes CopyTimes(double playPosTime, double endMarkTime, double markRemain, const IBrowserLocale& locale);

// Where the copy goes, as the space check names it and measures it.
struct TCopyTarget {
    std::string Drive;      // the drive letter whose root holds the file, else the file's folder
    std::int64_t FreeKB = 0; // free space for the caller, 64-bit; 0 on a network or FUSE file system
};
// statvfs of the file's folder; the file system type decides locality (statfs f_type).
using TFolderSpace = std::function<std::optional<std::uint64_t>(const std::string& folder)>;
using TFolderFileSystemType = std::function<std::optional<long>(const std::string& folder)>;
std::optional<std::uint64_t> StatvfsFreeBytes(const std::string& folder);
std::optional<long> StatfsFileSystemType(const std::string& folder);
TCopyTarget CopyTargetOf(const std::string& fileName, const platform::IDriveTable* drives,
                         const TFolderSpace& freeBytes, const TFolderFileSystemType& fileSystemType);

// The box of a target without room for the copy.
std::string NotEnoughSpaceText(const std::string& drive, std::int64_t freeKB, double copySizeMB);
// The box of a target whose folder does not exist.
std::string NoSuchFolderText(const std::string& folder);

// What a copy must never write over: the recordings of either task on any drive (a file in a task
// folder whose name is a recording's) and the files the program holds (the one being played, the
// ones being recorded).
struct TCopyGuard {
    std::vector<std::string> TaskFolders; // every task folder of every mapped drive
    std::vector<std::string> PlayedFiles;  // the file open in the player
    std::vector<std::string> RecordedFiles; // the files the recorders are writing
};
// The task folders of both tasks below every drive root the table maps, with the given files.
TCopyGuard CopyGuardOf(const platform::IDriveTable* drives, std::vector<std::string> playedFiles,
                       std::vector<std::string> recordedFiles);

// What the chosen target is. Paths are compared as real paths (links followed, "." and ".."
// resolved), so neither a link nor another spelling of a folder can lead the copy onto a recording.
struct TCopyTargetCheck {
    enum TKind {
        Fresh,    // nothing of that name: the copy creates it
        Existing, // another file of that name: replaced only once the operator agreed
        Refused,  // a recording, the file being played, or something that is no file: never written
    };
    TKind Kind = Fresh;
    std::string RealPath; // the file the name leads to
    std::string Refusal;  // the box's text of a refused target
};
TCopyTargetCheck CheckCopyTarget(const std::string& fileName, const TCopyGuard& guard);
// The question before an existing file is replaced.
std::string ReplaceFileQuestion(const std::string& fileName);

} // namespace sorvane
