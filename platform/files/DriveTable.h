#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace sorvane::platform {

// Size and free space of one drive, in bytes (free = what the calling user may still write).
struct DriveSpace {
    std::uint64_t sizeBytes = 0;
    std::uint64_t freeBytes = 0;
};

// The fixed drives C: to Z:. Drive letters stay the identity everywhere (settings keys, dialog rows,
// messages, the order drives are used in); each letter maps to a folder, its drive root. A letter is
// a fixed drive when its root exists, is a directory, lies on a local file system (not network or
// FUSE), not on a removable or optical device, and not on the same file system as a lower letter.
// Letters are upper case 'A'..'Z'; A and B are never fixed drives. Main thread only.
class IDriveTable {
public:
    virtual ~IDriveTable() = default;

    // Re-reads the mapping and the drives' state; the other calls answer from the last refresh
    // except spaceOf, which asks the file system each time.
    virtual void refresh() = 0;
    virtual bool isFixedDrive(char letter) const = 0;
    // The fixed drive letters in A..Z order, run together ("CD").
    virtual std::string fixedDriveLetters() const = 0;
    // The drive root folder without trailing slash ("/srv/rec1"); empty when the letter is not mapped.
    virtual std::string rootOf(char letter) const = 0;
    // Size and free space now; nullopt when the letter is not a fixed drive or the query fails.
    virtual std::optional<DriveSpace> spaceOf(char letter) const = 0;
};

// A task folder written the original way ("\Logger\Audio\") as a Linux folder below a drive root:
// root + "/Logger/Audio/" (always ending in "/").
std::string taskDirectory(const std::string& driveRoot, const std::string& taskFolder);

// The first folder on the way from a drive root to its task folder (each folder below the root,
// the task folder itself included) that lies on another file system than the root: a link to
// another file system, or a folder with another file system mounted on it. Deleting files there
// would make no room on the drive. Empty when every folder on the way that exists lies on the root's
// file system (folders still to be made will be made there), or when the root cannot be read.
std::string folderOffRootFileSystem(const std::string& driveRoot, const std::string& taskFolder);

} // namespace sorvane::platform
