#pragma once
#include "platform/files/DriveTable.h"
#include "platform/files/IniFile.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sorvane::platform {

class IUserNotices;

// One line of /proc/self/mountinfo: where a file system is mounted, its type and its source.
struct MountEntry {
    std::string mountPoint;
    std::string fileSystemType;
    std::string source;
};

// The drive letters of this machine, mapped to folders in the section "Drives" of the settings file
// ("C=/home/op", "D=/srv/rec1"). Without that section, C is the home folder of the user who runs the
// program, and the section is written back so the operator sees the mapping. A settings file that is
// there but cannot be read (no descriptor left, a failing disk) leaves the table as it was, told once
// until it can be read again.
//
// Besides the rules of IDriveTable: a RAM file system (tmpfs, ramfs) is no fixed drive, since its
// recordings go with the next power cut; two letters whose mounts share one source (btrfs
// subvolumes, bind mounts) are one file system, whatever their device numbers; and the file system a
// letter's root lay on when the letter was first a fixed drive is remembered in the section "Drive
// File Systems" ("D=ef53:1a2b3c4d5e6f7081"). A letter whose root later lies on another file system
// (its disk unmounted, so the root is the empty mount-point folder of the disk below) is no fixed
// drive, and the operator is told once how to accept the change: remove the letter's line from that
// section. A mapped letter that is no fixed drive for any other reason (its folder missing, a file,
// on a network, pseudo or RAM file system, on a removable medium, on a lower letter's file system)
// is told once per letter and reason, naming its folder and the reason, until it is a fixed drive
// again. Main thread only.
class LinuxDriveTable final : public IDriveTable {
public:
    static constexpr const char* kSection = "Drives";
    static constexpr const char* kFileSystemSection = "Drive File Systems";

    struct Options {
        // The folder that C maps to when the settings file has no "Drives" section; empty: the home
        // folder of the user who runs the program.
        std::string defaultHome;
        // Where the kernel's sysfs is mounted; tests give a prepared tree.
        std::string sysfsRoot = "/sys";
        // The mount table of this process; tests give a prepared one.
        std::string mountInfoPath = "/proc/self/mountinfo";
        // Where the operator is told of a letter refused for lying on another file system than it
        // first did (optional), and the caption.
        IUserNotices* notices = nullptr;
        std::string applicationTitle = "Sorvane";
    };

    // Both constructors refresh at once (which may write the default mapping to the settings file).
    explicit LinuxDriveTable(std::string settingsPath);
    LinuxDriveTable(std::string settingsPath, Options options);

    void refresh() override;
    bool isFixedDrive(char letter) const override;
    std::string fixedDriveLetters() const override;
    std::string rootOf(char letter) const override;
    std::optional<DriveSpace> spaceOf(char letter) const override;

    // Whether a file system of this statfs f_type can hold recordings: not a network, FUSE, optical
    // or kernel pseudo file system.
    static bool isLocalFileSystemType(long fileSystemType);
    // Whether a file system of this statfs f_type lives in memory only (tmpfs, ramfs).
    static bool isRamFileSystemType(long fileSystemType);
    // The entries of a mountinfo text; lines that do not parse are left out.
    static std::vector<MountEntry> parseMountInfo(const std::string& text);
    // The entry the path lies in: the last mounted of those with the longest mount point that holds
    // the (resolved) path.
    static std::optional<MountEntry> mountOf(const std::string& resolvedPath, const std::vector<MountEntry>& mounts);
    // The network or FUSE mount (by its mount-table type) that an absolute path leads onto, its links
    // followed: each link is read only where the path up to it lies on none of those mounts, so no
    // call is made on one. Empty when it leads onto none, or when a link cannot be read or loops (the
    // calls on the folder then tell).
    static std::optional<MountEntry> networkMountOnTheWay(const std::string& path, const std::vector<MountEntry>& mounts);
    // The identity of the file system a folder lies on, stable across restarts: its statfs type and
    // file-system id in hex ("ef53:1a2b3c4d5e6f7081"), or its device numbers when the id is 0.
    static std::string fileSystemIdentity(const std::string& folder);
    // Whether the block device behind a file system is removable or optical (sr*, or a loop device
    // whose backing file lies on such a device); false when sysfs knows no block device for it.
    static bool isRemovableOrOptical(dev_t device, const std::string& sysfsRoot);
    // The home folder of the user who runs the program (the password database, else $HOME).
    static std::string userHomeFolder();

private:
    struct Drive {
        std::string root;
        bool fixed = false;
    };
    static std::size_t indexOf(char letter);

    // Whether the letter's root still lies on the file system it was first seen on; tells the
    // operator once when it does not.
    bool onRememberedFileSystem(char letter, const std::string& identity);

    enum class DropReason { NotAbsolute, Missing, Unreadable, NotAFolder, NotLocal, RamFileSystem, Removable,
                            SameFileSystem, NoDriveLetter };
    // Tells the operator, once per letter and reason, why a mapped letter is no fixed drive.
    void dropped(char letter, DropReason reason, const std::string& why);

    IniFile settings_;
    Options options_;
    std::array<Drive, 26> drives_{};
    std::string reportedLetters_; // letters refused for another file system, already told
    std::array<std::set<DropReason>, 26> toldDrops_; // reasons already told, per letter
    bool toldUnreadable_ = false;                     // the settings file could not be read, and that was told
};

} // namespace sorvane::platform
