#pragma once
#include "platform/files/DriveTable.h"
#include "platform/files/IniFile.h"

#include <array>
#include <string>
#include <sys/types.h>

namespace sorvane::platform {

// The drive letters of this machine, mapped to folders in the section "Drives" of the settings file
// ("C=/home/op", "D=/srv/rec1"). Without that section, C is the home folder of the user who runs the
// program, and the section is written back so the operator sees the mapping. Main thread only.
class LinuxDriveTable final : public IDriveTable {
public:
    static constexpr const char* kSection = "Drives";

    struct Options {
        // The folder that C maps to when the settings file has no "Drives" section; empty: the home
        // folder of the user who runs the program.
        std::string defaultHome;
        // Where the kernel's sysfs is mounted; tests give a prepared tree.
        std::string sysfsRoot = "/sys";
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

    IniFile settings_;
    Options options_;
    std::array<Drive, 26> drives_{};
};

} // namespace sorvane::platform
