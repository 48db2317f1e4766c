/*
 * Checks how the letters in the settings file's "Drives" section become folders, fixed-drive
 * answers, space figures and notices to the operator. Most tests write that file into a temporary
 * folder, build a LinuxDriveTable on it and query it; some then change the folders, the mounts or
 * the file and call refresh(), which is when the table takes up the change. A second fixture puts
 * a made-up sysfs tree under the table, keyed by the real device number of the temporary folder.
 * Tests that need another file system mount one or use tmpfs, and cope or skip where the machine
 * offers none.
 */
#include "platform/files/fakes/FakeDriveTable.h"
#include "platform/files/IniFile.h"
#include "platform/files/LinuxDriveTable.h"
#include "platform/messages/fakes/RecordingUserNotices.h"
#include "platform/tests/support/DescriptorLimit.h"
#include "platform/tests/support/HangFsMount.h"
#include "platform/tests/support/LoopMount.h"
#include "platform/tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace sorvane::platform;
using sorvane::platform::testing::LoopMount;
using sorvane::platform::testing::readWholeFile;
using sorvane::platform::testing::TempDir;
using sorvane::platform::testing::writeWholeFile;
namespace fs = std::filesystem;

namespace {

// Follows links. A failed stat gives 0, so two paths that cannot be read compare as lying on one
// device.
dev_t deviceOf(const fs::path& path)
{
    // The struct keyword is needed: the function stat hides the type of the same name.
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A folder on another file system than the temporary folder (tmpfs /dev/shm), or empty.
class OtherFileSystemDir {
public:
    // Leaves path_ empty when no folder could be made or when it is on the reference's own file
    // system, so callers must test path().empty() before using it.
    explicit OtherFileSystemDir(const fs::path& reference)
    {
        // mkdtemp replaces the six X characters in place, so the template must be a writable
        // string and afterwards holds the real name.
        std::string pattern = "/dev/shm/sorvane-test-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return;
        // The temporary folder may itself lie on this tmpfs. The new folder is then no second file
        // system and is removed at once.
        if (deviceOf(pattern) != deviceOf(reference))
            path_ = pattern;
        else
            fs::remove_all(pattern, ec_);
    }
    ~OtherFileSystemDir()
    {
        if (!path_.empty())
            fs::remove_all(path_, ec_);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    // Selects the remove_all overload that reports a file system error here instead of throwing
    // it, which matters in the destructor. The value is not read.
    std::error_code ec_;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// folder and settings path.
class LinuxDriveTableTest : public ::testing::Test {
protected:
    TempDir dir;
    // Initialised from dir, so it has to stay declared after it.
    std::string settings = dir.file("Sorvane.ini");

    // Also makes the parent folders, as for "real/rec", and accepts a folder that is there
    // already.
    std::string makeFolder(const std::string& name)
    {
        fs::create_directories(dir.path() / name);
        return (dir.path() / name).string();
    }
    LinuxDriveTable::Options options() const
    {
        LinuxDriveTable::Options o;
        // Keeps a table without a "Drives" section away from the real home folder. The folder is
        // only named here; a test that needs it to exist makes it itself.
        o.defaultHome = (dir.path() / "home").string();
        return o;
    }
};

} // namespace

TEST_F(LinuxDriveTableTest, LettersMapToTheirFolders)
{
    LoopMount disk(dir.path() / "disk");
    if (!disk.mounted())
        GTEST_SKIP() << "no second local file system to map a second drive to: " << disk.why();
    OtherFileSystemDir ram(dir.path());
    const std::string c = makeFolder("c");
    writeWholeFile(dir.file("plain-file"), "x");
    // The mapping mixes valid and refused roots on purpose: C ends in a slash, the key for D is in
    // lower case, and A points at the same good folder as C, so only its letter can rule it out.
    writeWholeFile(settings, "[Drives]\nC=" + c + "/\nd=" + disk.path().string() + "\nE=" + dir.file("missing")
                                 + "\nF=" + dir.file("plain-file") + "\nH=relative/folder\nA=" + c
                                 + (ram.path().empty() ? "" : "\nI=" + ram.path().string()) + "\n");
    LinuxDriveTable drives(settings, options());

    // One string of capital letters in ascending order; the key "d" counts as D.
    EXPECT_EQ(drives.fixedDriveLetters(), "CD");
    EXPECT_EQ(drives.rootOf('C'), c); // without the trailing slash
    EXPECT_EQ(drives.rootOf('D'), disk.path().string());
    struct Case {
        char letter;
        bool fixed;
        const char* why;
    };
    for (const Case k : {Case{'C', true, "folder"}, Case{'D', true, "folder on a disk of its own"},
                         Case{'E', false, "missing root"}, Case{'F', false, "root is a file"},
                         Case{'G', false, "not mapped"}, Case{'H', false, "relative root"},
                         Case{'I', false, "folder on tmpfs, gone at the next power cut"},
                         Case{'A', false, "A is never fixed"}, Case{'c', true, "lower case letter"}}) {
        EXPECT_EQ(drives.isFixedDrive(k.letter), k.fixed) << k.letter << ": " << k.why;
        // Space figures exist exactly for the fixed letters, so a refused letter cannot add the
        // space of whatever disk lies under its path.
        EXPECT_EQ(drives.spaceOf(k.letter).has_value(), k.fixed) << k.letter << ": " << k.why;
    }
    EXPECT_EQ(drives.rootOf('E'), dir.file("missing")); // mapped, though not a fixed drive
    EXPECT_EQ(drives.rootOf('G'), "");
}

TEST_F(LinuxDriveTableTest, ALetterThatIsNoFixedDriveIsToldOnceWithItsFolderAndTheReason)
{
    OtherFileSystemDir ram(dir.path());
    const std::string c = makeFolder("c");
    const std::string file = dir.file("plain-file");
    writeWholeFile(file, "x");
    const std::string ramFolder = ram.path().string();
    const std::string a = makeFolder("a");
    writeWholeFile(settings, "[Drives]\nA=" + a + "\nC=" + c + "\nE=" + dir.file("missing") + "\nF=" + file +
                                 "\nG=/proc\nH=relative/folder\nJ=" + makeFolder("j") +
                                 (ramFolder.empty() ? "" : "\nI=" + ramFolder) + "\n");
    // Declared before the table because the options carry a plain pointer to it: locals are
    // destroyed in reverse order, so the notices outlive the table.
    RecordingUserNotices notices;
    LinuxDriveTable::Options o = options();
    o.notices = &notices;
    LinuxDriveTable drives(settings, o);
    ASSERT_EQ(drives.fixedDriveLetters(), "C");

    struct Case {
        char letter;
        std::string says;
    };
    std::vector<Case> cases{
        {'A', "the drives are the letters C to Z; give its folder " + a + " one of them."},
        {'E', "its folder " + dir.file("missing") + " does not exist."},
        {'F', file + " is a file, not a folder."},
        {'G', "its folder /proc lies on a proc file system, which is no local disk."},
        {'H', "its folder \"relative/folder\" is no absolute path."},
    };
    if (!ramFolder.empty())
        cases.push_back({'I', "its folder " + ramFolder + " lies on a RAM file system (tmpfs), whose recordings "
                                                          "would be lost at the next power cut."});
    // J has a good folder and loses only because C, the lower letter, already holds this file
    // system. The text given here is just the start of the notice.
    cases.push_back(
        {'J', "its folder " + (dir.path() / "j").string() + " lies on the same file system as drive C's folder " + c});
    const auto told = notices.notices();
    // Must stop the test on a mismatch, because the loop indexes told by the positions in cases.
    ASSERT_EQ(told.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string text = told[i].text;
        // rfind with position 0 can match only at the start, so a result of 0 means the text
        // begins with the expected words.
        EXPECT_EQ(text.rfind("Drive " + std::string(1, cases[i].letter) + " is not used: " + cases[i].says, 0), 0u)
            << text;
        EXPECT_NE(text.find("the section \"Drives\" of the settings file " + settings), std::string::npos) << text;
        EXPECT_EQ(told[i].icon, NoticeIcon::Warning);
    }

    // The hourly refresh says nothing new; a letter dropped for another reason is told again.
    drives.refresh();
    drives.refresh();
    EXPECT_EQ(notices.count(), cases.size()) << "once per letter and reason";
    // F's root changes from a file to a folder on C's file system. The letter stays refused but
    // the reason is new, which makes exactly one more notice; the unchanged reasons of the other
    // letters add none.
    fs::remove(file);
    fs::create_directories(file);
    drives.refresh();
    ASSERT_EQ(notices.count(), cases.size() + 1);
    EXPECT_EQ(notices.last().text.rfind("Drive F is not used: its folder " + file +
                                            " lies on the same file system as drive C's folder",
                                        0),
              0u)
        << notices.last().text;
}

TEST_F(LinuxDriveTableTest, ASecondLetterOnTheSameFileSystemIsRefused)
{
    const std::string a = makeFolder("a");
    const std::string b = makeFolder("b");
    // F names the same folder as D with a slash added, while E is a different folder beside it.
    // Both are refused, so what counts is the file system and not the path.
    writeWholeFile(settings, "[Drives]\nC=" + dir.file("missing") + "\nD=" + a + "\nE=" + b + "\nF=" + a + "/\n");
    LinuxDriveTable drives(settings, options());
    // C has no root, so D is the lowest letter on this file system and wins over E and F.
    EXPECT_EQ(drives.fixedDriveLetters(), "D");

    // Once C's root appears, a refresh gives the file system to C.
    fs::create_directories(dir.file("missing"));
    // The choice is made anew at each refresh and D has no claim from having been first: the
    // lowest letter with a usable root wins.
    drives.refresh();
    EXPECT_EQ(drives.fixedDriveLetters(), "C");
    EXPECT_FALSE(drives.spaceOf('D').has_value());
}

TEST_F(LinuxDriveTableTest, ALetterWhoseDiskWasUnmountedIsRefusedUntilTheOperatorAcceptsIt)
{
    // The mount point lies inside the temporary folder, so unmounting uncovers an ordinary empty
    // folder that would pass as a root if only its existence were checked.
    LoopMount disk(dir.path() / "disk");
    if (!disk.mounted())
        GTEST_SKIP() << "needs a disk of its own to unmount: " << disk.why();
    writeWholeFile(settings, "[Drives]\nC=" + dir.file("missing") + "\nD=" + disk.path().string() + "\n");
    RecordingUserNotices notices;
    LinuxDriveTable::Options o = options();
    o.notices = &notices;
    LinuxDriveTable drives(settings, o);
    ASSERT_EQ(drives.fixedDriveLetters(), "D");
    // Used for the whole test, so its reads have to show what the table and another IniFile write
    // to the file later on.
    const IniFile ini(settings);
    const std::string remembered = ini.readString("Drive File Systems", "D", "");
    // The table itself wrote this line when it was built. It is the value later refreshes compare
    // the root's file system with.
    EXPECT_EQ(remembered, LinuxDriveTable::fileSystemIdentity(disk.path().string())) << "remembered at first use";
    EXPECT_EQ(ini.readString("Drive File Systems", "C", ""), "") << "C has no root: nothing to remember";
    ASSERT_EQ(notices.count(), 1u) << "C's missing folder is told";
    // Starts the count again, so the next notice can only be about D. C's folder is still missing,
    // but that reason has been told.
    notices.clear();

    // The disk goes; its empty mount-point folder on the disk below takes the root's place.
    ASSERT_TRUE(disk.unmount());
    // D's path still exists but now lies on the temporary folder's file system, whose identity
    // differs from the remembered one.
    drives.refresh();
    EXPECT_EQ(drives.fixedDriveLetters(), "");
    EXPECT_FALSE(drives.spaceOf('D').has_value()) << "no figures of the disk below";
    ASSERT_EQ(notices.count(), 1u);
    const std::string text = notices.last().text;
    EXPECT_NE(text.find("Drive D is not used"), std::string::npos) << text;
    // The notice quotes the very line to remove, because removing it is how the operator accepts
    // the change.
    EXPECT_NE(text.find("\"D=" + remembered + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"Drive File Systems\""), std::string::npos) << text;
    EXPECT_NE(text.find(settings), std::string::npos) << text;
    EXPECT_EQ(notices.last().icon, NoticeIcon::Warning);
    drives.refresh();
    EXPECT_EQ(notices.count(), 1u) << "told once";
    // Had a refusing refresh stored the new identity, the next one would find a match and take D
    // back without anybody's consent.
    EXPECT_EQ(ini.readString("Drive File Systems", "D", ""), remembered) << "the remembered disk stays";

    // The operator accepts the change by removing the line: D is taken as it is now.
    IniFile(settings).deleteKey("Drive File Systems", "D");
    // With nothing remembered, this is a first use again: D is accepted and the identity of the
    // file system now under its path is written.
    drives.refresh();
    EXPECT_EQ(drives.fixedDriveLetters(), "D");
    EXPECT_EQ(ini.readString("Drive File Systems", "D", ""), LinuxDriveTable::fileSystemIdentity(disk.path().string()));
    EXPECT_NE(ini.readString("Drive File Systems", "D", ""), remembered);
}

TEST_F(LinuxDriveTableTest, LettersWhoseMountsShareOneSourceAreOneFileSystem)
{
    // Two btrfs subvolumes (or bind mounts) of one disk have device numbers of their own but one pool
    // of free space: counting both would count the space twice.
    LoopMount first(dir.path() / "first");
    LoopMount second(dir.path() / "second");
    if (!first.mounted() || !second.mounted())
        GTEST_SKIP() << "needs two file systems with device numbers of their own: " << first.why();
    // Precondition of the whole test: with equal device numbers D would be refused for that alone,
    // and the shared source would prove nothing.
    ASSERT_NE(deviceOf(first.path()), deviceOf(second.path()));
    writeWholeFile(settings, "[Drives]\nC=" + first.path().string() + "\nD=" + second.path().string() + "\n");
    // The control run with the machine's real mount table, in which the same two folders are
    // separate disks.
    EXPECT_EQ(LinuxDriveTable(settings, options()).fixedDriveLetters(), "CD") << "two disks of their own";

    const std::string mountInfo = dir.file("mountinfo");
    // Only the mount table is made up. The folders keep their different device numbers, so the
    // common source /dev/sdb2 in the last two lines is the one thing that can join them.
    writeWholeFile(mountInfo, "1 0 254:0 / / rw - ext4 /dev/vda rw\n"
                              "60 1 0:61 /@rec1 " + first.path().string() + " rw - btrfs /dev/sdb2 rw,subvol=/@rec1\n"
                              "61 1 0:62 /@rec2 " + second.path().string() + " rw - btrfs /dev/sdb2 rw,subvol=/@rec2\n");
    LinuxDriveTable::Options o = options();
    o.mountInfoPath = mountInfo;
    LinuxDriveTable shared(settings, o);
    // The lower letter keeps the shared pool, so its free space is counted once.
    EXPECT_EQ(shared.fixedDriveLetters(), "C");
    EXPECT_FALSE(shared.spaceOf('D').has_value());
}

TEST(LinuxDriveTableMounts, MountInfoLinesAndTheMountAPathLiesIn)
{
    const std::vector<MountEntry> mounts = LinuxDriveTable::parseMountInfo(
        "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "not a mountinfo line\n"
        "40 22 0:40 / /srv/rec\\040one rw,relatime - btrfs /dev/sdb2 rw,subvol=/rec\n"
        "41 22 8:17 / /srv/rec rw - xfs /dev/sdc1 rw\n"
        "42 22 8:33 / /srv/rec rw master:2 propagate_from:1 - ext4 UUID=1234 rw\n");
    // Five lines go in and the one that is no mountinfo line is dropped without ending the parse.
    // Index 1 is therefore the line with the escape and index 3 the last one.
    ASSERT_EQ(mounts.size(), 4u);
    // The kernel writes a space in a mount point as \040, octal for 32, because spaces separate
    // the fields.
    EXPECT_EQ(mounts[1].mountPoint, "/srv/rec one") << "octal escapes undone";
    EXPECT_EQ(mounts[1].fileSystemType, "btrfs");
    EXPECT_EQ(mounts[1].source, "/dev/sdb2");
    // This line has two optional fields and the first has one, so the type and source must be
    // found from the lone "-" and not by a fixed column.
    EXPECT_EQ(mounts[3].source, "UUID=1234") << "optional fields before the separator";
    struct Case {
        const char* path;
        const char* source;
    };
    // Two mounts share /srv/rec, and the later one covers the earlier, hence UUID=1234 and not
    // /dev/sdc1. /srv/record starts with the same characters but is no folder below /srv/rec, so
    // it falls through to the root mount.
    for (const Case c : {Case{"/srv/rec/Logger", "UUID=1234"}, Case{"/srv/rec", "UUID=1234"},
                         Case{"/srv/rec one/x", "/dev/sdb2"}, Case{"/srv/record", "/dev/vda"}, Case{"/", "/dev/vda"}}) {
        const auto mount = LinuxDriveTable::mountOf(c.path, mounts);
        ASSERT_TRUE(mount.has_value()) << c.path;
        EXPECT_EQ(mount->source, c.source) << c.path << ": the last of the longest mount points that hold it";
    }
    EXPECT_FALSE(LinuxDriveTable::mountOf("/x", {}).has_value());
}

TEST_F(LinuxDriveTableTest, FiguresComeFromStatvfsIn64Bits)
{
    const std::string c = makeFolder("c");
    writeWholeFile(settings, "[Drives]\nC=" + c + "\n");
    LinuxDriveTable drives(settings, options());
    const auto space = drives.spaceOf('C');
    struct statvfs vfs{};
    ASSERT_EQ(::statvfs(c.c_str(), &vfs), 0);
    ASSERT_TRUE(space.has_value());
    // f_blocks counts units of f_frsize, not f_bsize. The cast comes before the multiplication so
    // that the product is formed in 64 bits even where the fields are narrower.
    const std::uint64_t size = std::uint64_t(vfs.f_blocks) * vfs.f_frsize;
    // f_bavail is what an ordinary user may still write; it leaves out the blocks reserved for
    // root, which f_bfree would include.
    const std::uint64_t avail = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
    EXPECT_EQ(space->sizeBytes, size);
    // Other processes write to the same disk meanwhile: free space agrees to within 1 GiB.
    const std::uint64_t slack = 1ULL << 30;
    // The slack is added on either side rather than subtracted, because an unsigned difference
    // would wrap round on a disk with less than 1 GiB free.
    EXPECT_LE(space->freeBytes, avail + slack);
    EXPECT_GE(space->freeBytes + slack, avail);
    EXPECT_LE(space->freeBytes, space->sizeBytes);

    // The root vanishing after the refresh makes the query fail rather than report stale figures.
    fs::remove_all(c);
    // No refresh comes between the removal and this call, so spaceOf has to ask the file system
    // each time it is called.
    EXPECT_FALSE(drives.spaceOf('C').has_value());
}

TEST_F(LinuxDriveTableTest, WithoutADrivesSectionCIsTheHomeFolderWrittenBack)
{
    // Creates the folder that options() names as the default home; without it C would have a root
    // but be no fixed drive.
    const std::string home = makeFolder("home");
    writeWholeFile(settings, "[General Settings]\nFullScreen=0\n");
    {
        LinuxDriveTable drives(settings, options());
        EXPECT_EQ(drives.fixedDriveLetters(), "C");
        EXPECT_EQ(drives.rootOf('C'), home);
    }
    IniFile ini(settings);
    EXPECT_EQ(ini.readString("Drives", "C", ""), home);
    // Writing the default back adds to the file and leaves the other sections standing.
    EXPECT_EQ(ini.readString("General Settings", "FullScreen", ""), "0");

    // The operator's own mapping is never overwritten by the default.
    const std::string other = makeFolder("other");
    ASSERT_TRUE(ini.writeString("Drives", "C", other));
    LinuxDriveTable again(settings, options());
    EXPECT_EQ(again.rootOf('C'), other);
    EXPECT_EQ(ini.readString("Drives", "C", ""), other);

    // With no home given, the user's home folder from the password database.
    LinuxDriveTable::Options byUser;
    // A separate folder, since the first settings file already maps C and the default would not be
    // used.
    TempDir second;
    LinuxDriveTable fromUser(second.file("Sorvane.ini"), byUser);
    // Only the mapping is compared, not isFixedDrive: which file system holds the user's home
    // folder depends on the machine.
    EXPECT_EQ(fromUser.rootOf('C'), LinuxDriveTable::userHomeFolder());
    EXPECT_FALSE(LinuxDriveTable::userHomeFolder().empty());
}

// A settings file that is there but cannot be read for a while (the process out of descriptors, a
// failing disk) is not a file without a "Drives" section: the letters keep their folders, so no
// recording goes to the home folder meanwhile, the file is left as it was, and the operator is told
// once until it can be read again.
TEST_F(LinuxDriveTableTest, ASettingsFileThatCannotBeReadLeavesTheDrivesAsTheyWere)
{
    // The default home exists here, so a wrong fallback to it would succeed and show up as a
    // changed root.
    makeFolder("home");
    const std::string recordings = makeFolder("recordings");
    writeWholeFile(settings, "[Drives]\nC=" + recordings + "\n");
    RecordingUserNotices notices;
    LinuxDriveTable::Options o = options();
    o.notices = &notices;
    LinuxDriveTable drives(settings, o);
    ASSERT_EQ(drives.rootOf('C'), recordings);
    ASSERT_TRUE(drives.isFixedDrive('C'));
    // Kept to compare the whole content later: a table that took the unreadable file for an empty
    // one would write a default C into it.
    const std::string before = readWholeFile(settings);

    // No descriptor left: every open fails with EMFILE, as at a station that ran out of them.
    sorvane::platform::testing::DescriptorLimit limit;
    ASSERT_TRUE(limit.exhaust());
    drives.refresh();
    // A second failed read in the same spell must add no notice.
    drives.refresh(); // the next hour's look
    // Has to come before the checks, because readWholeFile below needs a descriptor of its own.
    limit.restore();

    EXPECT_EQ(drives.rootOf('C'), recordings);
    EXPECT_TRUE(drives.isFixedDrive('C'));
    EXPECT_EQ(readWholeFile(settings), before);
    ASSERT_EQ(notices.count(), 1u);
    // The words in brackets are the system's text for EMFILE, so the operator sees the actual
    // cause.
    EXPECT_EQ(notices.last().text, "The settings file " + settings +
                                       " cannot be read (Too many open files), so the drives stay as they were "
                                       "until it can be read again.");

    // Readable again: the file's mapping as before, and a later spell is told again.
    drives.refresh();
    // This successful refresh ends the spell. Without it the next failure would belong to the
    // first one and the count below would stay at 1.
    EXPECT_EQ(drives.rootOf('C'), recordings);
    ASSERT_TRUE(limit.exhaust());
    drives.refresh();
    limit.restore();
    EXPECT_EQ(notices.count(), 2u);
}

TEST(LinuxDriveTableTypes, NetworkFuseAndOpticalFileSystemsAreNotLocal)
{
    struct Case {
        long type;
        bool local;
        const char* name;
    };
    for (const Case& ram : {Case{0x01021994, true, "tmpfs"}, Case{static_cast<long>(0x858458F6), true, "ramfs"}})
        EXPECT_TRUE(LinuxDriveTable::isRamFileSystemType(ram.type)) << ram.name;
    // The counterpart: file systems on disk (ext4, xfs, btrfs) must not be taken for RAM, or their
    // letters would be refused.
    for (const long disk : {0xEF53L, 0x58465342L, 0x9123683EL})
        EXPECT_FALSE(LinuxDriveTable::isRamFileSystemType(disk));
    // Being local and being in RAM are separate questions: tmpfs counts as local here, and a
    // letter on it is refused through isRamFileSystemType instead.
    const Case cases[] = {
        {0xEF53, true, "ext4"},          {0x58465342, true, "xfs"},      {0x9123683E, true, "btrfs"},
        {0x01021994, true, "tmpfs"},     {0x4D44, true, "vfat"},         {0x5346544E, true, "ntfs"},
        {0x6969, false, "nfs"},          {0x517B, false, "smb"},         {0xFF534D42, false, "cifs"},
        {0xFE534D42, false, "smb2"},     {0x65735546, false, "fuse"},    {0x5346414F, false, "afs"},
        {0x73757245, false, "coda"},     {0x01021997, false, "9p"},      {0x00C36400, false, "ceph"},
        {0x9660, false, "iso9660"},      {0x15013346, false, "udf"},     {0x9FA0, false, "proc"},
        {0x62656572, false, "sysfs"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinuxDriveTable::isLocalFileSystemType(c.type), c.local) << c.name;
}

// A sysfs tree made by the test: the block device behind the temporary folder's file system is
// whatever the case says.
class FakeSysfsTest : public LinuxDriveTableTest {
protected:
    // Initialised from dir, which belongs to the base class and so exists already; devices in turn
    // is built from sys, so the two must keep this order.
    fs::path sys = dir.path() / "sys";
    fs::path devices = sys / "devices" / "pci0";

    // Makes the folder of a whole disk. The removable flag belongs to the disk; an empty string
    // leaves the flag file out.
    fs::path makeDevice(const std::string& relative, const std::string& removable)
    {
        const fs::path folder = devices / relative;
        fs::create_directories(folder);
        if (!removable.empty())
            writeWholeFile((folder / "removable").string(), removable + "\n");
        return folder;
    }
    // Marks the folder as a partition. It gets no removable flag, so the answer for a partition
    // has to be looked up in the disk folder above it.
    void makePartition(const fs::path& folder)
    {
        fs::create_directories(folder);
        writeWholeFile((folder / "partition").string(), "1\n");
    }
    void linkDevice(dev_t device, const fs::path& folder)
    {
        fs::create_directories(sys / "dev" / "block");
        // As in the real /sys/dev/block, the link is named major:minor, so device 8:17 gives
        // "8:17". A name that exists already makes this throw, so a test can link each device
        // number only once.
        fs::create_directory_symlink(folder, sys / "dev" / "block"
                                                 / (std::to_string(major(device)) + ":" + std::to_string(minor(device))));
    }
    // Rewrites the settings and builds a new table on the fake tree, so devices must be linked
    // before the call.
    bool cIsFixed(const std::string& root)
    {
        writeWholeFile(settings, "[Drives]\nC=" + root + "\n");
        LinuxDriveTable::Options o = options();
        o.sysfsRoot = sys.string();
        return LinuxDriveTable(settings, o).isFixedDrive('C');
    }
};

TEST_F(FakeSysfsTest, RemovableDiskOrItsPartitionIsNotFixed)
{
    const std::string root = makeFolder("root");
    const fs::path disk = makeDevice("usb/block/sdb", "1");
    makePartition(disk / "sdb1");
    // The temporary folder's real device number now leads to sdb1, so the table takes this folder
    // to lie on the made-up stick.
    linkDevice(deviceOf(root), disk / "sdb1");
    EXPECT_FALSE(cIsFixed(root));
    EXPECT_TRUE(LinuxDriveTable::isRemovableOrOptical(deviceOf(root), sys.string()));
}

TEST_F(FakeSysfsTest, FixedDiskPartitionIsFixed)
{
    const std::string root = makeFolder("root");
    const fs::path disk = makeDevice("ata/block/sda", "0");
    makePartition(disk / "sda2");
    // The same layout as for the removable disk with only the flag changed, which shows that being
    // a partition does not rule a root out.
    linkDevice(deviceOf(root), disk / "sda2");
    EXPECT_TRUE(cIsFixed(root));
}

TEST_F(FakeSysfsTest, OpticalDriveIsNotFixed)
{
    const std::string root = makeFolder("root");
    // With the flag at 0, the name sr0 is all that sets this device apart from a fixed disk.
    linkDevice(deviceOf(root), makeDevice("ata/block/sr0", "0")); // some drives report 0
    EXPECT_FALSE(cIsFixed(root));
}

TEST_F(FakeSysfsTest, LoopDeviceOnOpticalMediaIsNotFixed)
{
    // The image needs a device number of its own: root's number leads to the loop device and the
    // image's to the optical drive, and one number cannot carry both links.
    OtherFileSystemDir other(dir.path());
    if (other.path().empty())
        GTEST_SKIP() << "no second file system for the loop device's backing file";
    const std::string image = (other.path() / "disc.iso").string();
    writeWholeFile(image, "iso");
    const std::string root = makeFolder("root");
    const fs::path loop = makeDevice("virtual/block/loop0", "0");
    fs::create_directories(loop / "loop");
    // The lookup goes from root to loop0, from there through this file to the image, and from the
    // image's device to sr1. The loop device alone looks like a fixed disk.
    writeWholeFile((loop / "loop" / "backing_file").string(), image + "\n");
    linkDevice(deviceOf(root), loop);
    linkDevice(deviceOf(image), makeDevice("ata/block/sr1", "0"));
    EXPECT_FALSE(cIsFixed(root));
}

TEST_F(FakeSysfsTest, NoBlockDeviceMeansNotRemovable)
{
    const std::string root = makeFolder("root");
    // The folder of links exists but is empty, as for a file system whose device number belongs to
    // no block device.
    fs::create_directories(sys / "dev" / "block");
    EXPECT_TRUE(cIsFixed(root));
    // And on this machine's own sysfs, the temporary folder is not on removable media.
    EXPECT_FALSE(LinuxDriveTable::isRemovableOrOptical(deviceOf(root), "/sys"));
}

TEST(TaskDirectory, JoinsRootAndTaskFolder)
{
    struct Case {
        const char* root;
        const char* folder;
        const char* expected;
    };
    // Backslashes become slashes, exactly one slash joins the parts, and the result ends in one.
    // "/srv/rec1/" with "\Logger\Audio\" has a separator on both sides and keeps one; "/home/op"
    // with "Logger\Audio" has none and gains both; the root "/" gives no double slash.
    const Case cases[] = {
        {"/srv/rec1", "\\Logger\\Audio\\", "/srv/rec1/Logger/Audio/"},
        {"/srv/rec1", "\\Logger\\HiFiAudio\\", "/srv/rec1/Logger/HiFiAudio/"},
        {"/srv/rec1/", "\\Logger\\Audio\\", "/srv/rec1/Logger/Audio/"},
        {"/home/op", "/Logger/Audio/", "/home/op/Logger/Audio/"},
        {"/", "\\Logger\\Audio\\", "/Logger/Audio/"},
        {"/home/op", "Logger\\Audio", "/home/op/Logger/Audio/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(taskDirectory(c.root, c.folder), c.expected) << c.root << " + " << c.folder;
}

TEST(FakeDriveTable, ServesWhatTheTestSetsUp)
{
    FakeDriveTable drives;
    // 3 times 2 to the power of 40, which is 3298534883328 and needs 42 bits.
    const std::uint64_t threeTiB = 3ULL << 40;
    drives.setRoot('C', "/home/op/");
    drives.setRoot('D', "/srv/rec1");
    drives.setRoot('E', "/mnt/usb");
    // E keeps its folder but is no fixed drive, so rootOf still answers while the letter list and
    // spaceOf leave it out.
    drives.setFixed('E', false);
    drives.setSpace('C', threeTiB, threeTiB - 5);
    drives.setSpace('D', 100, 50);

    EXPECT_EQ(drives.fixedDriveLetters(), "CD");
    EXPECT_EQ(drives.rootOf('C'), "/home/op");
    EXPECT_EQ(drives.rootOf('E'), "/mnt/usb");
    EXPECT_EQ(drives.rootOf('F'), "");
    ASSERT_TRUE(drives.spaceOf('C').has_value());
    EXPECT_EQ(drives.spaceOf('C')->sizeBytes, threeTiB); // beyond 32 and 41 bits, unwrapped
    EXPECT_EQ(drives.spaceOf('C')->freeBytes, threeTiB - 5);
    EXPECT_FALSE(drives.spaceOf('E').has_value());

    drives.setSpaceQueryFails('D', true);
    EXPECT_FALSE(drives.spaceOf('D').has_value());
    EXPECT_TRUE(drives.isFixedDrive('D')); // still a fixed drive, only the query fails
    drives.setSpaceQueryFails('D', false);
    // Sets the free bytes alone; the size given by setSpace stays.
    drives.setFreeBytes('D', 7);
    EXPECT_EQ(drives.spaceOf('D')->freeBytes, 7u);

    drives.setRoot('A', "/floppy");
    // The fake follows the same rule as the real table: A is never fixed, even with a root set.
    EXPECT_FALSE(drives.isFixedDrive('A'));
    drives.removeDrive('D');
    EXPECT_EQ(drives.fixedDriveLetters(), "C");
    drives.refresh();
    EXPECT_EQ(drives.refreshCount(), 1);
}

// A letter mapped to a network or FUSE mount whose server or daemon has stopped answering (an NFS
// "hard" mount whose server went away; here the hanging-disk kit with every call held): the table
// refuses it from the mount table, with the same words as for an answering one, without a call on
// it that would wait with the mount. The other letter stays a fixed drive. So too where the letter's
// folder leads there through a link, or lies below a link to a folder that holds the mount (the
// link was followed, and the mount's root asked, on the main thread).
TEST_F(LinuxDriveTableTest, ALetterOnAHungNetworkMountIsRefusedWithoutWaitingForIt)
{
    namespace fs = std::filesystem;
    sorvane::platform::testing::HangFsMount share(dir.path() / "share-source", dir.path() / "share");
    if (!share.mounted())
        GTEST_SKIP() << share.why();
    // Made in the source folder beneath the mount and before any call is held, so it can be seen
    // through the mount afterwards.
    fs::create_directory(dir.path() / "share-source" / "rec");
    const std::string c = makeFolder("c");
    fs::create_directory_symlink(dir.path() / "share", dir.path() / "to-share");
    // A relative target is resolved from the folder that holds the link, not from the process's
    // current folder.
    fs::create_directory_symlink("share", dir.path() / "to-share-relative");
    fs::create_directory_symlink(dir.path(), dir.path() / "to-dir");
    fs::create_directory_symlink(dir.path() / "to-share", dir.path() / "to-link");
    const struct {
        const char* what;
        std::string d;
    } cases[] = {
        {"the mount itself", (dir.path() / "share").string()},
        {"a folder on it", (dir.path() / "share" / "rec").string()},
        {"a link to it", (dir.path() / "to-share").string()},
        {"a relative link to it", (dir.path() / "to-share-relative").string()},
        {"a link to a link to it", (dir.path() / "to-link").string()},
        {"below a link to its parent", (dir.path() / "to-dir" / "share" / "rec").string()},
        {"through a link and back up", (dir.path() / "to-share" / ".." / "share").string()},
    };
    for (const auto& [what, d] : cases) {
        SCOPED_TRACE(what);
        // Written before the hold, as are the links above: the table is then built with every call
        // on the mount already held.
        writeWholeFile(settings, "[Drives]\nC=" + c + "\nD=" + d + "\n");
        RecordingUserNotices notices;
        LinuxDriveTable::Options o = options();
        o.notices = &notices;
        share.Hold("all");
        // Runs on another thread so that a table that does wait on the mount cannot stop the test.
        // The table is built, asked and destroyed there, and the captured settings and options
        // outlive it because get() is called below.
        auto made = std::async(std::launch::async, [&] { return LinuxDriveTable(settings, o).fixedDriveLetters(); });
        const bool waited = made.wait_for(std::chrono::seconds(60)) != std::future_status::ready;
        // Must come before get(), which has no time limit and would otherwise wait for as long as
        // the mount is held.
        share.Release(); // only ends a hang
        EXPECT_FALSE(waited) << "the drive table waited on the hung mount";
        EXPECT_EQ(made.get(), "C");
        EXPECT_EQ(share.Held(), 0);
        ASSERT_EQ(notices.count(), 1u);
        // The whole text is compared. It names the folder as written in the settings, not the
        // target of the links, so the operator can find the line; each \r starts a new line of the
        // message.
        EXPECT_EQ(notices.last().text, "Drive D is not used: its folder " + d +
                                           " lies on a FUSE file system, which is no local disk.\r\rThe drive "
                                           "letters' folders are set in the section \"Drives\" of the settings file " +
                                           settings + ".");
    }
}

// The links followed on the way to the mount table's answer leave local folders as they were: a
// letter whose folder leads through links to a local folder stays a fixed drive.
TEST_F(LinuxDriveTableTest, ALetterThroughLinksToALocalFolderStaysAFixedDrive)
{
    namespace fs = std::filesystem;
    makeFolder("real/rec");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "to-real");
    // Together with the link above this makes a chain of two, the second relative, so one step of
    // following is not enough to reach the real folder.
    fs::create_directory_symlink("to-real", dir.path() / "to-to-real");
    // In the second path ".." comes after a link has been followed: to-real/rec is real/rec, its
    // parent is real, and rec below that is the local folder again.
    for (const fs::path& c : {dir.path() / "to-to-real", dir.path() / "to-real" / "rec" / ".." / "rec"}) {
        SCOPED_TRACE(c.string());
        writeWholeFile(settings, "[Drives]\nC=" + c.string() + "\n");
        LinuxDriveTable drives(settings, options());
        EXPECT_TRUE(drives.isFixedDrive('C')) << "a local folder behind links was refused";
    }
}
