/*
 * Maps drive letters to folders and decides which of them count as fixed drives that may take
 * recordings. A refresh reads the letter section of the settings file, then takes the mapped
 * letters from C to Z through a chain of checks: mount table, folder, file system type, removable
 * medium, remembered file system and lower letters. The first check that fails refuses the letter,
 * and the operator is told through the notices. The queries answer from the table the last refresh
 * left behind; free space alone is measured anew at the call. The free helpers read sysfs and
 * mount-table text for these checks.
 */
#include "platform/files/LinuxDriveTable.h"

#include "platform/messages/UserNotices.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <vector>

namespace sorvane::platform {

namespace {

// statfs f_type values (linux/magic.h and the file systems' own sources).
constexpr long kNfs = 0x6969;
constexpr long kSmb = 0x517B;
constexpr long kCifs = 0xFF534D42;
constexpr long kSmb2 = 0xFE534D42;
constexpr long kFuse = 0x65735546;
constexpr long kFuseCtl = 0x65735543;
constexpr long kAfs = 0x5346414F;
constexpr long kAfsFs = 0x6B414653;
constexpr long kCoda = 0x73757245;
constexpr long kV9fs = 0x01021997;
constexpr long kCeph = 0x00C36400;
constexpr long kNcp = 0x564C;
constexpr long kLustre = 0x0BD00BD0;
constexpr long kOrangeFs = 0x20030528;
constexpr long kVboxSf = 0x786F4256;
constexpr long kIso9660 = 0x9660;
constexpr long kUdf = 0x15013346;
constexpr long kProc = 0x9FA0;
constexpr long kSysfs = 0x62656572;
constexpr long kDevpts = 0x1CD1;
constexpr long kCgroup = 0x27E0EB;
constexpr long kCgroup2 = 0x63677270;
constexpr long kDebugfs = 0x64626720;
constexpr long kTmpfs = 0x01021994;
constexpr long kRamfs = static_cast<long>(0x858458F6);

// The name of a file system type that is no fixed drive, for the operator's message.
std::string fileSystemTypeName(long type)
{
    // A type that isLocalFileSystemType refuses needs a case here as well, or the operator reads a
    // bare hex number in the message.
    switch (type) {
    case kNfs: return "NFS";
    case kSmb: case kCifs: case kSmb2: return "SMB/CIFS";
    case kFuse: case kFuseCtl: return "FUSE";
    case kAfs: case kAfsFs: return "AFS";
    case kCoda: return "Coda";
    case kV9fs: return "9P";
    case kCeph: return "Ceph";
    case kNcp: return "NCP";
    case kLustre: return "Lustre";
    case kOrangeFs: return "OrangeFS";
    case kVboxSf: return "VirtualBox shared folder";
    case kIso9660: return "ISO 9660 (CD/DVD)";
    case kUdf: return "UDF (optical disc)";
    case kProc: return "proc";
    case kSysfs: return "sysfs";
    case kDevpts: return "devpts";
    case kCgroup: case kCgroup2: return "cgroup";
    case kDebugfs: return "debugfs";
    case kTmpfs: return "tmpfs";
    case kRamfs: return "ramfs";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(type));
        // The buffer is copied into the returned string, so nothing points to it after the return.
        // "0x", 16 hex digits and the end mark take 19 of its 32 characters.
        return text;
    }
    }
}

// The name of a network or FUSE file system type of the mount table ("nfs4", "fuse.sshfs") for the
// operator's message, as fileSystemTypeName gives it; empty for any other type.
std::string networkMountTypeName(const std::string& type)
{
    // An empty answer from this function means "not a network mount" to networkMountOnTheWay, so a
    // type added to the table is refused before the folder is touched.
    struct Kind {
        const char* type;
        const char* name;
    };
    static constexpr Kind kKinds[] = {
        {"nfs", "NFS"},       {"nfs4", "NFS"},        {"cifs", "SMB/CIFS"},   {"smb3", "SMB/CIFS"},
        {"smbfs", "SMB/CIFS"}, {"fuse", "FUSE"},       {"fuseblk", "FUSE"},    {"9p", "9P"},
        {"ceph", "Ceph"},     {"afs", "AFS"},         {"coda", "Coda"},       {"ncpfs", "NCP"},
        {"ncp", "NCP"},       {"lustre", "Lustre"},   {"orangefs", "OrangeFS"},
        {"vboxsf", "VirtualBox shared folder"},
    };
    // rfind with position 0 compares the start of the string alone: "fuse.sshfs" matches, while
    // "fusectl" does not and finds no entry in the table either.
    if (type.rfind("fuse.", 0) == 0)
        return "FUSE";
    for (const Kind& kind : kKinds)
        if (type == kind.type)
            return kind.name;
    return {};
}

std::string readFirstLine(const std::string& path)
{
    // A file that is missing or empty gives an empty line, so a caller comparing with "1" takes it
    // as not set. getline also drops the newline that ends a sysfs value.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string resolved(const std::string& path)
{
    std::string result;
    // With a null buffer realpath allocates the result itself, so it has to be freed here. A path
    // that cannot be resolved gives an empty string, which callers take as "no such device" or "no
    // such folder".
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        result = real;
        std::free(real);
    }
    return result;
}

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // A folder directly below the root has the root as its parent: "/a/b" gives "/a", and "/a"
    // gives "/" instead of an empty string.
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Checks one sysfs block device folder (a disk or a partition), following loop devices to the device
// of their backing file and stacked devices (device mapper, md) to the devices below them.
bool blockDeviceIsRemovable(const std::string& deviceFolder, const std::string& sysfsRoot, int depth)
{
    // Folders at depths 0 to 8 are looked at; the limit ends the recursion should the chain of
    // loop and stacked devices run deeper. An empty folder is what resolved gives for a link that
    // leads nowhere.
    if (depth > 8 || deviceFolder.empty())
        return false;
    const std::string name = baseName(deviceFolder);
    if (name.rfind("sr", 0) == 0)
        return true; // optical drive
    if (readFirstLine(deviceFolder + "/removable") == "1")
        return true;
    // A partition has no "removable" of its own; its disk is the folder above it.
    if (access((deviceFolder + "/partition").c_str(), F_OK) == 0) {
        // This holds because deviceFolder is a resolved path: ".../block/sdb/sdb1" has the disk
        // "sdb" above it. Through the unresolved link in dev/block the folder above would be
        // "block", which has no "removable" file.
        const std::string disk = parentOf(deviceFolder);
        if (readFirstLine(disk + "/removable") == "1" || baseName(disk).rfind("sr", 0) == 0)
            return true;
    }
    if (name.rfind("loop", 0) == 0) {
        const std::string backing = readFirstLine(deviceFolder + "/loop/backing_file");
        struct stat st{};
        if (!backing.empty() && ::stat(backing.c_str(), &st) == 0) {
            // st_dev is the device of the file system that holds the image file. An image on
            // device 8:17 is followed to "/sys/dev/block/8:17", and the same questions are asked
            // of that device.
            const std::string below = resolved(sysfsRoot + "/dev/block/" + std::to_string(major(st.st_dev)) + ":"
                                               + std::to_string(minor(st.st_dev)));
            if (blockDeviceIsRemovable(below, sysfsRoot, depth + 1))
                return true;
        }
    }
    const std::string slaves = deviceFolder + "/slaves";
    if (access(slaves.c_str(), F_OK) == 0) {
        // The children are collected first and visited after closedir, so no directory stays open
        // while the recursion goes down. One removable device below is enough: "dm-0" built on a
        // fixed disk and a USB stick counts as removable.
        std::vector<std::string> below;
        if (auto* dir = ::opendir(slaves.c_str())) {
            while (auto* entry = ::readdir(dir)) {
                const std::string child = entry->d_name;
                if (child != "." && child != "..")
                    below.push_back(resolved(slaves + "/" + child));
            }
            ::closedir(dir);
        }
        for (const std::string& folder : below) {
            if (blockDeviceIsRemovable(folder, sysfsRoot, depth + 1))
                return true;
        }
    }
    return false;
}

std::string wholeText(const std::string& path)
{
    // The stream is read to its end without asking for a size, since files under /proc report a
    // size of 0. A file that cannot be opened gives an empty text.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// mountinfo writes blanks, tabs, newlines and backslashes of paths as octal escapes ("\040").
std::string unescapedMountField(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // All three digits must lie within the field, and must be octal, before the backslash
        // counts as an escape; otherwise it is copied as it stands. "/mnt/my\040disk" becomes
        // "/mnt/my disk", as octal 040 is 32, the blank.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool pathIsBelow(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return !path.empty() && path.front() == '/';
    // The character after the prefix must end a path component. "/srv/rec10" starts with
    // "/srv/rec1" but has '0' at index 9, so it is not below it; "/srv/rec1/a" has '/' there and
    // is. The root folder is handled above because its own slash already is that separator.
    return path.rfind(folder, 0) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string withoutTrailingSlash(std::string path)
{
    // The size test keeps "/" whole, and an empty root stays empty, which refresh reads as "not
    // mapped". "/srv/rec1//" becomes "/srv/rec1".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

LinuxDriveTable::LinuxDriveTable(std::string settingsPath) : LinuxDriveTable(std::move(settingsPath), Options{}) {}

LinuxDriveTable::LinuxDriveTable(std::string settingsPath, Options options)
    : settings_(std::move(settingsPath)), options_(std::move(options))
{
    // The letters, told reasons and flags have their initial values by now, so refresh may read
    // and change them. The class is final, so the virtual call made here cannot miss an override.
    refresh();
}

std::size_t LinuxDriveTable::indexOf(char letter)
{
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z')
        return 26;
    return static_cast<std::size_t>(letter - 'A');
}

bool LinuxDriveTable::isLocalFileSystemType(long fileSystemType)
{
    switch (fileSystemType) {
    case kNfs: case kSmb: case kCifs: case kSmb2: case kFuse: case kFuseCtl: case kAfs: case kAfsFs:
    case kCoda: case kV9fs: case kCeph: case kNcp: case kLustre: case kOrangeFs: case kVboxSf:
    case kIso9660: case kUdf:
    case kProc: case kSysfs: case kDevpts: case kCgroup: case kCgroup2: case kDebugfs:
        return false;
    // A type not listed counts as local. That includes tmpfs and ramfs: refresh asks
    // isRamFileSystemType right after this, so they are refused with a reason of their own.
    default:
        return true;
    }
}

bool LinuxDriveTable::isRamFileSystemType(long fileSystemType)
{
    return fileSystemType == kTmpfs || fileSystemType == kRamfs;
}

std::vector<MountEntry> LinuxDriveTable::parseMountInfo(const std::string& text)
{
    // "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
    std::vector<MountEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> fields;
        std::size_t at = start;
        while (at < end) {
            // The search may run past this line's end into the next line, or find nothing; the
            // minimum with end cuts both cases back to the line.
            const std::size_t blank = std::min(text.find(' ', at), end);
            if (blank > at)
                fields.push_back(text.substr(at, blank - at));
            at = blank + 1;
        }
        // Moved on before the checks below, so a line left out with continue cannot be read again
        // without end.
        start = end + 1;
        // Optional fields start at index 6 and vary in number, so the "-" that closes them has to
        // be searched for. In the example above it is field 7, which puts the type "ext3" at 8 and
        // the source "/dev/root" at 9; the mount point is field 4.
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        if (fields.size() < 5 || dash + 2 >= fields.size())
            continue;
        entries.push_back({unescapedMountField(fields[4]), fields[dash + 1], unescapedMountField(fields[dash + 2])});
    }
    return entries;
}

std::optional<MountEntry> LinuxDriveTable::mountOf(const std::string& resolvedPath, const std::vector<MountEntry>& mounts)
{
    std::optional<MountEntry> best;
    for (const MountEntry& mount : mounts) {
        // Equal length replaces the earlier entry because a later mount on the same folder covers
        // the one before it. With "/" and "/srv" mounted, "/srv/rec1" gets "/srv".
        if (pathIsBelow(resolvedPath, mount.mountPoint) &&
            (!best || mount.mountPoint.size() >= best->mountPoint.size()))
            best = mount;
    }
    return best;
}

std::optional<MountEntry> LinuxDriveTable::networkMountOnTheWay(const std::string& path,
                                                                const std::vector<MountEntry>& mounts)
{
    constexpr int kMaxLinks = 40; // as the kernel's own limit
    auto onNetwork = [&](const std::string& at) -> std::optional<MountEntry> {
        if (auto mount = mountOf(at, mounts); mount && !networkMountTypeName(mount->fileSystemType).empty())
            return mount;
        return std::nullopt;
    };
    auto components = [](const std::string& text) {
        std::deque<std::string> parts;
        // Iterating a path gives "/" for its root and an empty part for a trailing slash; both are
        // dropped along with ".". The ".." parts stay, since they can be applied only once the
        // links before them are followed.
        for (const auto& part : std::filesystem::path(text))
            if (const std::string name = part.string(); !name.empty() && name != "/" && name != ".")
                parts.push_back(name);
        return parts;
    };
    std::filesystem::path done = "/"; // followed so far: no link in it
    // An example: "/srv/rec" is a link to "../mnt/nas", an NFS mount. At "rec", done is "/srv" and
    // the target's parts go into rest; ".." takes done back to "/", then "/mnt" passes and
    // "/mnt/nas" is found in the mount table and returned.
    std::deque<std::string> rest = components(path);
    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part == "..") {
            done = done.parent_path();
            continue;
        }
        const std::filesystem::path next = done / part;
        // This has to come before lstat: the mount table answers from memory, whereas a call on a
        // path inside a dead network mount could block.
        if (auto mount = onNetwork(next.string()))
            return mount;
        struct stat st{};
        if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            done = next; // a folder, or nothing there yet: the rest is taken as written
            continue;
        }
        // The extra byte shows a link that was changed to a longer one after lstat: readlink then
        // fills the buffer, and the length test below gives up instead of using a cut target. A
        // reported size of 0 falls back to PATH_MAX.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || ++links > kMaxLinks)
            return std::nullopt;
        target.resize(static_cast<std::size_t>(length));
        std::deque<std::string> parts = components(target);
        // The target's parts go in front of what is left of the path, as they replace the link
        // itself. For a relative target done stays at the folder holding the link; an absolute one
        // starts again at "/".
        rest.insert(rest.begin(), parts.begin(), parts.end());
        if (target.front() == '/')
            done = "/";
    }
    // The loop checks a path before entering it but never "/" itself, so this covers a path that
    // ends at the root, for instance through ".." or a link to "/".
    return onNetwork(done.string());
}

std::string LinuxDriveTable::fileSystemIdentity(const std::string& folder)
{
    struct statfs fs{};
    struct stat st{};
    if (::statfs(folder.c_str(), &fs) != 0 || ::stat(folder.c_str(), &st) != 0)
        return {};
    // The members of f_fsid have no portable name, so its bytes are copied into two ints; the
    // assertion stops the build where the sizes differ.
    int id[2] = {};
    static_assert(sizeof(fs.f_fsid) == sizeof(id));
    std::memcpy(id, &fs.f_fsid, sizeof(id));
    char text[64];
    // The text is stored in the settings file and compared as a whole, so a change of format would
    // make remembered letters look moved. Ids 0x1a2b3c4d and 0x5e6f7081 on type ef53 give
    // "ef53:1a2b3c4d5e6f7081"; without an id, device 8:1 gives "ef53:dev 8:1".
    if (id[0] != 0 || id[1] != 0)
        std::snprintf(text, sizeof text, "%lx:%08x%08x", static_cast<unsigned long>(fs.f_type),
                      static_cast<unsigned>(id[0]), static_cast<unsigned>(id[1]));
    else
        std::snprintf(text, sizeof text, "%lx:dev %u:%u", static_cast<unsigned long>(fs.f_type), major(st.st_dev),
                      minor(st.st_dev));
    return text;
}

bool LinuxDriveTable::onRememberedFileSystem(char letter, const std::string& identity)
{
    const std::string key(1, letter);
    const std::string remembered = settings_.readString(kFileSystemSection, key, "");
    // Nothing remembered means first use, or that the operator removed the line to accept a
    // change; refresh then stores the new identity once the letter has passed its other checks.
    // Forgetting the letter in reportedLetters_ lets a later change be told again.
    if (remembered.empty() || remembered == identity) {
        if (const std::size_t at = reportedLetters_.find(letter); at != std::string::npos)
            reportedLetters_.erase(at, 1);
        return true;
    }
    if (reportedLetters_.find(letter) == std::string::npos) {
        reportedLetters_ += letter;
        if (options_.notices) {
            const std::string root = drives_[indexOf(letter)].root;
            options_.notices->showMessage(
                options_.applicationTitle,
                "Drive " + key + " is not used: its folder " + root + " now lies on another file system than when " +
                    key + " was first used. Was its disk unmounted? Recordings there would fill the disk below " +
                    "and be hidden when the disk comes back.\r\rIf the change is meant, remove the line \"" + key +
                    "=" + remembered + "\" from the section \"" + kFileSystemSection + "\" of the settings file " +
                    settings_.path() + "; drive " + key + " is then taken as it is now.",
                NoticeIcon::Warning);
        }
    }
    return false;
}

bool LinuxDriveTable::isRemovableOrOptical(dev_t device, const std::string& sysfsRoot)
{
    const std::string link = sysfsRoot + "/dev/block/" + std::to_string(major(device)) + ":"
                             + std::to_string(minor(device));
    // The entry in dev/block is a link, and blockDeviceIsRemovable needs the real folder because
    // it looks at the device's name and at the folder above it.
    const std::string folder = resolved(link);
    if (folder.empty())
        return false; // no block device (tmpfs, btrfs subvolumes, overlays): nothing to remove
    return blockDeviceIsRemovable(folder, sysfsRoot, 0);
}

std::string LinuxDriveTable::userHomeFolder()
{
    // The password database comes first, so a changed HOME does not move C as long as the user has
    // an entry there. Returning a string copies pw_dir out of storage that a later getpwuid call
    // may overwrite.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return pw->pw_dir;
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    return {};
}

void LinuxDriveTable::refresh()
{
    // The letters A to Z (A and B are never drives, but a folder given to them is told), read in one
    // reading of the file. A file that is there but cannot be read now still has its "Drives"
    // section: taken for a file without one, it would move C to the home folder and the recordings
    // with it, and a key read on its own could miss a letter for the hour.
    std::vector<std::string> keys;
    // The values are picked further down by letter - 'A', so the keys must stay in this order
    // without a gap, A and B included.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        keys.emplace_back(1, letter);
    std::string problem;
    const auto reading = settings_.readSectionOnce(kSection, keys, problem);
    if (!reading) {
        if (!toldUnreadable_ && options_.notices)
            options_.notices->showMessage(options_.applicationTitle,
                                          "The settings file " + settings_.path() + " cannot be read (" + problem +
                                              "), so the drives stay as they were until it can be read again.",
                                          NoticeIcon::Warning);
        toldUnreadable_ = true;
        // Leaving before drives_ is cleared is what keeps the previous roots and fixed flags in
        // force.
        return;
    }
    toldUnreadable_ = false;
    if (!reading->exists) {
        const std::string home = options_.defaultHome.empty() ? userHomeFolder() : options_.defaultHome;
        // Written back so the operator sees (and can change) the mapping; a file that cannot be written
        // still gives the mapping for this run.
        if (!home.empty())
            settings_.writeString(kSection, "C", home);
        drives_ = {};
        drives_[indexOf('C')].root = withoutTrailingSlash(home);
    } else {
        // Clearing resets the fixed flags too, so a letter must pass the checks again at each
        // successful reading. One that fails keeps its root but stays not fixed.
        drives_ = {};
        for (char letter = 'C'; letter <= 'Z'; ++letter)
            drives_[indexOf(letter)].root = withoutTrailingSlash(reading->values[static_cast<std::size_t>(letter - 'A')]);
        // A and B are never drives; a folder given to them would otherwise go unused without a word.
        for (const char letter : {'A', 'B'}) {
            const std::string& root = reading->values[static_cast<std::size_t>(letter - 'A')];
            if (!root.empty())
                dropped(letter, DropReason::NoDriveLetter,
                        "the drives are the letters C to Z; give its folder " + root + " one of them.");
        }
    }

    // Read once, so the letters of this refresh are judged by the same state of the mount table.
    const std::vector<MountEntry> mounts = parseMountInfo(wholeText(options_.mountInfoPath));
    std::vector<dev_t> fixedDevices;
    std::vector<std::string> fixedSources;
    std::string fixedLetters; // in the order of fixedDevices and fixedSources
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        Drive& drive = drives_[indexOf(letter)];
        if (drive.root.empty())
            continue; // not mapped: no drive, nothing to say
        const std::string& root = drive.root;
        if (root.front() != '/') {
            dropped(letter, DropReason::NotAbsolute, "its folder \"" + root + "\" is no absolute path.");
            continue; // relative roots would depend on the working folder
        }
        // A root on a network or FUSE mount is refused from the mount table alone, before any call
        // on it: such a call waits in the kernel for as long as the server or daemon does not answer
        // (an NFS "hard" mount whose server went away), and this runs on the main thread at the
        // start and at every hour's drive choice. A root that leads there through links is refused
        // too; only the links on local file systems are read on the way.
        if (const auto mount = networkMountOnTheWay(root, mounts)) {
            dropped(letter, DropReason::NotLocal,
                    "its folder " + root + " lies on a " + networkMountTypeName(mount->fileSystemType) +
                        " file system, which is no local disk.");
            continue;
        }
        struct stat st{};
        if (::stat(root.c_str(), &st) != 0) {
            // errno is saved at once, since building the message may allocate memory and change
            // it.
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR)
                dropped(letter, DropReason::Missing, "its folder " + root + " does not exist.");
            else
                dropped(letter, DropReason::Unreadable,
                        "its folder " + root + " cannot be read (" + std::strerror(error) + ").");
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            dropped(letter, DropReason::NotAFolder, root + " is a file, not a folder.");
            continue;
        }
        struct statfs fs{};
        if (::statfs(root.c_str(), &fs) != 0) {
            const int error = errno;
            dropped(letter, DropReason::Unreadable,
                    "the file system of its folder " + root + " cannot be read (" + std::strerror(error) + ").");
            continue;
        }
        const long type = static_cast<long>(fs.f_type);
        if (!isLocalFileSystemType(type)) {
            dropped(letter, DropReason::NotLocal,
                    "its folder " + root + " lies on a " + fileSystemTypeName(type) +
                        " file system, which is no local disk.");
            continue;
        }
        if (isRamFileSystemType(type)) {
            dropped(letter, DropReason::RamFileSystem,
                    "its folder " + root + " lies on a RAM file system (" + fileSystemTypeName(type) +
                        "), whose recordings would be lost at the next power cut.");
            continue;
        }
        if (isRemovableOrOptical(st.st_dev, options_.sysfsRoot)) {
            dropped(letter, DropReason::Removable, "its folder " + root + " lies on a removable or optical medium.");
            continue;
        }
        // This check stands before the comparison with lower letters: a letter refused here is not
        // entered in the fixed lists, so a higher letter on the same file system can still become
        // the drive.
        const std::string identity = fileSystemIdentity(root);
        if (!onRememberedFileSystem(letter, identity))
            continue;
        // Mounts of one source share one pool of space even where their device numbers differ.
        std::string source;
        if (const auto mount = mountOf(resolved(root), mounts))
            source = mount->fileSystemType + " " + mount->source;
        char lowerLetter = 0;
        // Letters are visited in ascending order, so a match is a lower letter. If D and E are two
        // subvolumes with device numbers 0:40 and 0:41 but both have the source "btrfs /dev/sdb1",
        // D stays and E is dropped.
        for (std::size_t i = 0; i < fixedLetters.size() && lowerLetter == 0; ++i)
            if (fixedDevices[i] == st.st_dev || (!source.empty() && fixedSources[i] == source))
                lowerLetter = fixedLetters[i];
        if (lowerLetter != 0) { // the lower letter already stands for this file system
            dropped(letter, DropReason::SameFileSystem,
                    "its folder " + root + " lies on the same file system as drive " + lowerLetter + "'s folder " +
                        drives_[indexOf(lowerLetter)].root + ", and one file system is one drive.");
            continue;
        }
        drive.fixed = true;
        toldDrops_[indexOf(letter)].clear(); // a later drop is told again
        // The three lists are read with one index and must grow together.
        fixedDevices.push_back(st.st_dev);
        fixedSources.push_back(source);
        fixedLetters += letter;
        const std::string key(1, letter);
        if (settings_.readString(kFileSystemSection, key, "").empty() && !identity.empty())
            settings_.writeString(kFileSystemSection, key, identity); // the letter's first use
    }
}

void LinuxDriveTable::dropped(char letter, DropReason reason, const std::string& why)
{
    // insert reports false when the reason is already in the letter's set, which keeps the hourly
    // refresh from repeating a message. Different reasons are told separately, and refresh empties
    // the set once the letter is fixed.
    if (!toldDrops_[indexOf(letter)].insert(reason).second || !options_.notices)
        return;
    options_.notices->showMessage(options_.applicationTitle,
                                  "Drive " + std::string(1, letter) + " is not used: " + why +
                                      "\r\rThe drive letters' folders are set in the section \"" + kSection +
                                      "\" of the settings file " + settings_.path() + ".",
                                  NoticeIcon::Warning);
}

bool LinuxDriveTable::isFixedDrive(char letter) const
{
    const std::size_t i = indexOf(letter);
    return i < drives_.size() && drives_[i].fixed;
}

std::string LinuxDriveTable::fixedDriveLetters() const
{
    std::string letters;
    // Ascending order comes from this loop, giving for example "CDF". A and B cannot appear,
    // because refresh sets the fixed flag from C upwards.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (isFixedDrive(letter))
            letters += letter;
    }
    return letters;
}

std::string LinuxDriveTable::rootOf(char letter) const
{
    const std::size_t i = indexOf(letter);
    // A mapped letter gives its root even when it was refused as a drive, so callers that mean to
    // record need isFixedDrive as well. An unmapped letter or another character gives an empty
    // string.
    return i < drives_.size() ? drives_[i].root : std::string();
}

std::optional<DriveSpace> LinuxDriveTable::spaceOf(char letter) const
{
    if (!isFixedDrive(letter))
        return std::nullopt;
    struct statvfs vfs{};
    if (::statvfs(rootOf(letter).c_str(), &vfs) != 0)
        return std::nullopt;
    DriveSpace space;
    // statvfs counts blocks in units of f_frsize; f_bsize stands in where that is 0. Widening
    // before the multiplication avoids overflow where these types have 32 bits: 2,000,000 blocks
    // of 4096 bytes are 8,192,000,000 bytes.
    const auto fragment = static_cast<std::uint64_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    space.sizeBytes = static_cast<std::uint64_t>(vfs.f_blocks) * fragment;
    // f_bavail leaves out the blocks reserved for the superuser, so free and used space need not
    // add up to the size.
    space.freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * fragment;
    return space;
}

} // namespace sorvane::platform
