#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

} // namespace sorvane
