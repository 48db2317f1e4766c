/*
 * Checks the disk space arithmetic, the task grouping and the stored settings of TKVRDriveSelect
 * without touching real drives. The fixture builds a temporary folder tree, registers folders in
 * it as drive roots in a fake drive table with invented sizes, and hands that table to the
 * selectors it makes. A test then fills task folders, refreshes a letter and compares the figures
 * in that letter's record. Selectors from makeLog and makeHiFi share one group, so refreshing one
 * recomputes the other first. Settings travel through an ini file beside a pretend program path,
 * and messages land in a recorder.
 */
#include "logger/KVRDriveSelect.h"

#include "platform/files/fakes/FakeDriveTable.h"
#include "platform/files/IniFile.h"
#include "platform/messages/UserNotices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>
#include <vector>

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

// The drive table and the file sizes are in bytes while the selector's figures are in MB, so this
// factor links the two. It is 64 bits wide so that the products for terabyte drives do not
// overflow.
constexpr std::uint64_t MiB = 1024ull * 1024ull;

// Keeps messages in order instead of displaying them, so a test can check both the wording and
// that no message appeared at all.
class RecordedNotices final : public platform::IUserNotices {
public:
    struct Notice {
        std::string caption;
        std::string text;
        platform::NoticeIcon icon;
    };
    void showMessage(const std::string& caption, const std::string& text, platform::NoticeIcon icon) override
    {
        notices.push_back({caption, text, icon});
    }
    std::vector<Notice> notices;
};

// A temporary program folder with drive roots below it, a fake drive table over them and a
// selector factory. Files in task folders are sparse, so gigabytes cost no disk.
class DriveSelectTest : public ::testing::Test {
protected:
    // The process id and the test name in the folder name keep tests that run at the same time
    // apart. Removing the folder first matters because a process id can be reused, and a leftover
    // ini file would be loaded as settings by the first selector.
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base_ = fs::temp_directory_path()
                / ("sorvane-drvsel-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::remove_all(base_);
        fs::create_directories(base_ / "program");
        // No program file is created here. The path only serves to derive the ini file name and
        // the program name.
        programPath_ = (base_ / "program" / "Sorvane").string();
    }
    void TearDown() override { fs::remove_all(base_); }

    // Maps a letter to a fresh root with the given size and free space in MB.
    fs::path addDrive(char letter, std::uint64_t sizeMB, std::uint64_t freeMB)
    {
        // Calling this again for a letter changes its space but keeps the files already below its
        // root, so a test that reuses a letter has to clear them itself.
        const fs::path root = base_ / (std::string("drive") + letter);
        fs::create_directories(root);
        drives_.setRoot(letter, root.string());
        drives_.setSpace(letter, sizeMB * MiB, freeMB * MiB);
        return root;
    }
    // A sparse file of the given size below a drive root.
    void addFile(const fs::path& dir, const std::string& name, std::uint64_t bytes)
    {
        fs::create_directories(dir);
        // The file has to exist before resize_file can extend it, and it is closed first so that
        // no open stream is left on it.
        std::ofstream(dir / name).close();
        fs::resize_file(dir / name, bytes);
    }
    fs::path logFolder(char letter) const { return base_ / (std::string("drive") + letter) / "Logger" / "Audio"; }
    fs::path hifiFolder(char letter) const { return base_ / (std::string("drive") + letter) / "Logger" / "HiFiAudio"; }

    // The order of the setters matters: naming the task loads its stored section, so the flag set
    // before it acts as a default that a stored "UseMaxSpace" replaces. Setting the flag after the
    // name would hide what was loaded.
    std::unique_ptr<TKVRDriveSelect> makeSelector(TKVRDriveSelectGroup* group, const std::string& taskName,
                                                  const std::string& taskPath, double kbPerSec, bool useMaxSpace)
    {
        auto selector = std::make_unique<TKVRDriveSelect>(group, drives_, notices_, programPath_, "Sorvane");
        selector->SetUseMaxSpace(useMaxSpace);
        selector->SetTaskPath(taskPath);
        selector->SetTaskName(taskName);
        // SetKbPerSec throws for zero, so a zero here means that the selector is left without a
        // bit rate.
        if (kbPerSec != 0)
            selector->SetKbPerSec(kbPerSec);
        return selector;
    }
    std::unique_ptr<TKVRDriveSelect> makeLog(double kbPerSec = 32, bool useMaxSpace = true)
    {
        return makeSelector(&group_, "Std Logging", "\\Logger\\Audio", kbPerSec, useMaxSpace);
    }
    std::unique_ptr<TKVRDriveSelect> makeHiFi(double kbPerSec = 1411.2, bool useMaxSpace = false)
    {
        return makeSelector(&group_, "HiFi Logging", "\\Logger\\HiFiAudio", kbPerSec, useMaxSpace);
    }
    // Opens the ini file anew on each call, so a check made after a save does not depend on a
    // reader created earlier.
    platform::IniFile settings() const { return platform::IniFile(programPath_ + ".ini"); }

    fs::path base_;
    std::string programPath_;
    platform::FakeDriveTable drives_;
    RecordedNotices notices_;
    TKVRDriveSelectGroup group_;
};

// The cases fill this by position, so the order of the fields has to match the numbers in the
// tables. Apart from Hours and the two flags, the values are in MB.
struct Expected {
    std::int64_t Available, Alloc;
    float Hours;
    std::int64_t Spare, Room;
    bool RoomLow;
    std::int64_t Excess;
    bool FreeLow;
    std::int64_t Shortfall;
};

void expectFigures(const TDriveSpaceRec& d, const Expected& e, const std::string& what)
{
    EXPECT_EQ(d.Available, e.Available) << what;
    EXPECT_EQ(d.Alloc, e.Alloc) << what;
    EXPECT_FLOAT_EQ(d.Hours, e.Hours) << what;
    EXPECT_EQ(d.Spare, e.Spare) << what;
    // The flag is derived from the expected Spare, so the two cannot disagree in a table row.
    EXPECT_EQ(d.SpareNegative, e.Spare < 0) << what;
    EXPECT_EQ(d.Room, e.Room) << what;
    EXPECT_EQ(d.RoomLow, e.RoomLow) << what;
    EXPECT_EQ(d.Excess, e.Excess) << what;
    EXPECT_EQ(d.FreeLow, e.FreeLow) << what;
    EXPECT_EQ(d.Shortfall, e.Shortfall) << what;
}

// Traces the formulas. In the first case one hour at 32 kbit/s takes 14.0625 MB. Available is
// 10000 free + 500 used = 10500, and Max. Possible allocates 10500 - 728 - 14 = 9758. Spare is
// 10500 - 9758 = 742 and Room is 9758 - 500 = 9258. Hours is 9758 / 14.0625 less two files, cut to
// 691.
TEST_F(DriveSelectTest, WorkedFiguresOfOneTask)
{
    struct Case {
        const char* what;
        double kbPerSec;
        char letter;
        std::uint64_t sizeMB, freeMB, usedMB;
        bool useMaxSpace;
        std::int64_t storedAlloc;
        Expected expected;
    };
    // Two files take 28 MB at 32 kbit/s. Excess is 28 - Room, so a Room of 20 gives 8 and sets
    // RoomLow. Shortfall is 28 plus the minimum free space less Free: on D with 120 MB free it is
    // 28 + 128 - 120 = 36, which sets FreeLow. With 100 MB free, Max. Possible would come to 100 -
    // 128 - 14, below zero, so the allocation stops at 0.
    const Case cases[] = {
        {"32 kbit/s, Max. Possible on C", 32, 'C', 20000, 10000, 500, true, 0,
         {10500, 9758, 691.0f, 742, 9258, false, -9230, false, -9244}},
        {"allocation below two files", 32, 'D', 20000, 10000, 0, false, 20,
         {10000, 20, 0.0f, 9980, 20, true, 8, false, 28 + 128 - 10000}},
        {"free space below two files plus minimum", 32, 'D', 20000, 120, 0, false, 5000,
         {120, 5000, 353.0f, -4880, 5000, false, -4972, true, 36}},
        {"Max. Possible on a nearly full drive", 32, 'D', 20000, 100, 0, true, 0,
         {100, 0, 0.0f, 100, 0, true, 28, true, 56}},
        {"CD-quality task, Above Settings", 1411.2, 'D', 400000, 200000, 0, false, 50000,
         {200000, 50000, 78.0f, 150000, 50000, false, -48760, false, 1240 + 1340 - 200000}},
        {"3 TiB drive, Max. Possible", 32, 'D', 3ull << 20, 3ull << 20, 0, true, 0,
         {3145728, 3145586, 223684.0f, 142, 3145586, false, -3145558, false, 28 + 128 - 3145728}},
        {"8 PiB drive, beyond 32-bit MB", 32, 'E', 8ull << 30, 8ull << 30, 0, true, 0,
         {8589934592, 8589934450, 610839808.0f, 142, 8589934450, false, -8589934422, false,
          28 + 128 - 8589934592}},
    };
    for (const auto& c : cases) {
        const fs::path root = addDrive(c.letter, c.sizeMB, c.freeMB);
        // Several cases use D, and files left by an earlier one would be counted as used space.
        fs::remove_all(root / "Logger");
        if (c.usedMB > 0)
            addFile(logFolder(c.letter), "38000.5 ABC x.rm", c.usedMB * MiB);
        auto log = makeLog(c.kbPerSec, c.useMaxSpace);
        // With Max. Possible the refresh replaces this value. In the other cases it has to come
        // through unchanged, even when it exceeds the available space, as 5000 against 120 does.
        log->SetAllocatedMB(c.letter, c.storedAlloc);
        log->RefreshDrive(c.letter);
        const TDriveSpaceRec& d = log->Drive(c.letter);
        EXPECT_EQ(d.Size, static_cast<std::int64_t>(c.sizeMB)) << c.what;
        EXPECT_EQ(d.Free, static_cast<std::int64_t>(c.freeMB)) << c.what;
        EXPECT_EQ(d.Used, static_cast<std::int64_t>(c.usedMB)) << c.what;
        EXPECT_EQ(d.OtherTasks, 0) << c.what;
        expectFigures(d, c.expected, c.what);
        EXPECT_EQ(log->AllocatedMB(c.letter), c.expected.Alloc) << c.what;
        EXPECT_EQ(log->RoomMB(c.letter), c.expected.Room) << c.what;
        EXPECT_EQ(log->RoomLow(c.letter), c.expected.RoomLow) << c.what;
        EXPECT_EQ(log->FreeLow(c.letter), c.expected.FreeLow) << c.what;
        EXPECT_EQ(log->Excess(c.letter), c.expected.Excess) << c.what;
        EXPECT_EQ(log->Shortfall(c.letter), c.expected.Shortfall) << c.what;
        EXPECT_TRUE(log->FiguresValid(c.letter)) << c.what;
        // Takes the letter away again so that the next case starts with its own drive alone.
        drives_.removeDrive(c.letter);
    }
}

// A file's size is the bit rate times the interval: 32 * 3600 / 8 / 1024 = 14.0625 MB for an hour.
// The minimum free spaces are 700 and 100 plus two files cut to whole MB, so 1411.2 kbit/s adds
// 1240 and gives 1940 and 1340. Halving the interval halves the file but leaves the MB per hour
// alone.
TEST_F(DriveSelectTest, BitRateSetsFileSizeAndMinimumFreeSpaces)
{
    struct Case {
        double kbPerSec;
        int intervalMins;
        double intervalMB, mbPerHour;
        int minC, minOthers;
    };
    const Case cases[] = {
        {32, 60, 14.0625, 14.0625, 728, 128},
        {1411.2, 60, 620.15625, 620.15625, 1940, 1340},
        {512, 60, 225, 225, 1150, 550},
        {32, 30, 7.03125, 14.0625, 714, 114},
    };
    for (const auto& c : cases) {
        TKVRDriveSelect selector(nullptr, drives_, notices_, programPath_, "Sorvane");
        // Before a bit rate is set, the minimums hold the bare bases without room for files.
        EXPECT_EQ(selector.MinSpaceC(), 700);
        EXPECT_EQ(selector.MinSpaceOthers(), 100);
        selector.SetIntervalMins(c.intervalMins);
        selector.SetKbPerSec(c.kbPerSec);
        EXPECT_DOUBLE_EQ(selector.IntervalMB(), c.intervalMB) << c.kbPerSec;
        EXPECT_DOUBLE_EQ(selector.MBPerInterval(), c.intervalMB) << c.kbPerSec;
        EXPECT_DOUBLE_EQ(selector.MBPerHour(), c.mbPerHour) << c.kbPerSec;
        EXPECT_EQ(selector.MinSpaceC(), c.minC) << c.kbPerSec;
        EXPECT_EQ(selector.MinSpaceOthers(), c.minOthers) << c.kbPerSec;
    }
}

// Setting a bit rate recomputes the minimum free spaces, but setting the same one again must not,
// or it would discard a minimum the caller chose. The value 5 would turn back into 728 if the
// second call recomputed.
TEST_F(DriveSelectTest, SameBitRateTwiceChangesNothingAndZeroIsRefused)
{
    TKVRDriveSelect selector(nullptr, drives_, notices_, programPath_, "Sorvane");
    EXPECT_THROW(selector.MBPerInterval(), std::runtime_error);
    EXPECT_THROW(selector.MBPerHour(), std::runtime_error);
    selector.SetKbPerSec(32);
    selector.SetMinSpaceC(5);
    selector.SetKbPerSec(32);
    EXPECT_EQ(selector.MinSpaceC(), 5);
    try {
        selector.SetKbPerSec(0);
        ADD_FAILURE() << "a zero bit rate was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "KVRDriveSelect - Bitrate must not be Zero!");
    }
    // The zero is stored before the exception is raised, while the file size and the minimums keep
    // the values of the last valid rate. Later calls therefore still see a zero rate.
    EXPECT_EQ(selector.KbPerSec(), 0);
    EXPECT_DOUBLE_EQ(selector.IntervalMB(), 14.0625);
    EXPECT_EQ(selector.MinSpaceC(), 5);
    EXPECT_EQ(selector.MinSpaceOthers(), 128);
}

// Covers what a failed computation leaves behind. A missing task name stops it before anything
// changes, whereas a zero bit rate stops it halfway and leaves a record with new and old figures
// mixed.
TEST_F(DriveSelectTest, ComputeDriveErrors)
{
    addDrive('C', 20000, 10000);
    TKVRDriveSelect unnamed(nullptr, drives_, notices_, programPath_, "Sorvane");
    unnamed.SetTaskPath("Logger\\Audio");
    unnamed.SetKbPerSec(32);
    try {
        unnamed.RefreshDrive('C');
        ADD_FAILURE() << "computed without a task name";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "KVRDriveSelect - TaskName not set!");
    }
    EXPECT_EQ(unnamed.TaskPath(), "Logger\\Audio"); // nothing changed
    EXPECT_EQ(unnamed.Drive('C').Free, 0);

    // Zero bit rate: the figures up to the allocation are updated, the later ones keep theirs.
    auto log = makeLog(32, true);
    log->RefreshDrive('C');
    EXPECT_EQ(log->Drive('C').Alloc, 9258);
    // Changing the free space makes the updated fields tell themselves apart: a figure based on
    // 9000 is new, one based on 10000 is old.
    drives_.setFreeBytes('C', 9000 * MiB);
    EXPECT_THROW(log->SetKbPerSec(0), std::runtime_error);
    try {
        log->ComputeDrive('C');
        ADD_FAILURE() << "computed a fixed drive with a zero bit rate";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "KVRDriveSelect - Bitrate must not be Zero!");
    }
    const TDriveSpaceRec& d = log->Drive('C');
    EXPECT_EQ(d.Free, 9000);
    EXPECT_EQ(d.Available, 9000);
    EXPECT_EQ(d.Alloc, 9000 - 728 - 14); // with the last IntervalMB
    EXPECT_EQ(d.Spare, 742);              // from the earlier computation
    EXPECT_EQ(d.Room, 9258);
    // A letter that is not a fixed drive raises nothing, even with a zero bit rate.
    EXPECT_NO_THROW(log->ComputeDrive('Q'));
    // Letters must be upper case from A to Z. A lower case letter is refused rather than
    // converted, and '@' is the character just before 'A', so it tests the lower bound.
    EXPECT_THROW(log->ComputeDrive('c'), std::invalid_argument);
    EXPECT_THROW((void)log->AllocatedMB('@'), std::invalid_argument);
}

// The path is kept as given until a computation needs it, and then receives a leading and a
// trailing backslash where they are missing. The second computation shows that normalising twice
// adds no further backslashes.
TEST_F(DriveSelectTest, TaskPathIsNormalisedOnFirstUse)
{
    const fs::path root = addDrive('C', 20000, 10000);
    // The two files differ in size so that Used tells which folder was measured: 3 MB for the
    // root, 2 MB for the task folder.
    addFile(root, "in the root", 3 * MiB);
    addFile(logFolder('C'), "38000.5 a.rm", 2 * MiB);
    struct Case {
        const char* given;
        const char* normalised;
        std::int64_t used;
    };
    const Case cases[] = {
        {"\\Logger\\Audio", "\\Logger\\Audio\\", 2},
        {"Logger\\Audio\\", "\\Logger\\Audio\\", 2},
        {"Logger\\Audio", "\\Logger\\Audio\\", 2},
        {"\\Logger\\Audio\\", "\\Logger\\Audio\\", 2},
        {"", "\\", 3}, // the drive's root folder is measured
    };
    for (const auto& c : cases) {
        auto selector = makeSelector(nullptr, "Std Logging", c.given, 32, false);
        EXPECT_EQ(selector->TaskPath(), c.given);
        selector->ComputeDrive('C');
        EXPECT_EQ(selector->TaskPath(), c.normalised) << c.given;
        EXPECT_EQ(selector->Drive('C').Used, c.used) << c.given;
        selector->ComputeDrive('C');
        EXPECT_EQ(selector->TaskPath(), c.normalised) << c.given;
    }
}

// The two direct files make 3072 + 2560 = 5632 MB, a sum past the 32-bit byte range. Following a
// link or entering the sub-folder would raise it: the file in "sub" alone would add 1024, and the
// link to "outside" 4096.
TEST_F(DriveSelectTest, UsedCountsRegularFilesOnlyIn64Bits)
{
    const fs::path root = addDrive('C', 20000, 10000);
    const fs::path folder = logFolder('C');
    addFile(folder, "38000.5 a.rm", 3ull << 30);          // 3 GiB
    addFile(folder, "38000.6 a.rm", (5ull << 30) / 2);    // 2.5 GiB
    addFile(folder / "sub", "38000.7 a.rm", 1ull << 30);  // inside a sub-folder: not the task's
    addFile(root, "outside", 4ull << 30);
    fs::create_symlink(root / "outside", folder / "38000.8 link.rm");
    fs::create_symlink(folder / "38000.5 a.rm", folder / "38000.9 self.rm");
    fs::create_directory_symlink(root, folder / "rootlink");
    auto log = makeLog(32, false);
    log->ComputeDrive('C');
    EXPECT_EQ(log->Drive('C').Used, 5632);
    // No task folder: nothing used.
    fs::remove_all(root / "Logger");
    log->ComputeDrive('C');
    EXPECT_EQ(log->Drive('C').Used, 0);
}

// A letter that was never a fixed drive keeps an all-zero record, while one that loses its fixed
// state keeps old figures. FiguresValid is false in both cases, so callers need it to tell live
// figures from stale or empty ones.
TEST_F(DriveSelectTest, LettersWithoutAFixedDrive)
{
    addDrive('C', 20000, 10000);
    const fs::path d = addDrive('D', 30000, 20000);
    addFile(logFolder('D'), "38000.5 a.rm", 10 * MiB);
    addDrive('E', 1000, 1000);
    drives_.setFixed('E', false); // network, removable or optical
    auto log = makeLog(32, true);
    EXPECT_EQ(log->HardDriveLetters(), "CD");
    log->RefreshDrive('E');
    EXPECT_EQ(log->Drive('E').Size, 0);
    EXPECT_EQ(log->Drive('E').Alloc, 0);
    EXPECT_FALSE(log->FiguresValid('E'));
    log->RefreshDrive('Q'); // no drive at all
    EXPECT_EQ(log->Drive('Q').Free, 0);
    EXPECT_FALSE(log->FiguresValid('Q'));
    // A drive that stops being fixed keeps its last figures, but its use is no longer known.
    log->RefreshDrive('D');
    const std::int64_t alloc = log->Drive('D').Alloc;
    EXPECT_GT(alloc, 0);
    drives_.setFixed('D', false);
    log->RefreshDrive('D');
    EXPECT_EQ(log->Drive('D').Alloc, alloc);
    EXPECT_EQ(log->Drive('D').Free, 20000);
    EXPECT_EQ(log->Drive('D').Used, 0);
    EXPECT_FALSE(log->FiguresValid('D'));
    EXPECT_EQ(log->HardDriveLetters(), "C");
}

// A failed query counts as zero size and zero free space. The allocation then stops at 0 and
// FreeLow is set, just as on a full drive, which leaves FiguresValid to tell a failure from a full
// drive.
TEST_F(DriveSelectTest, FailedSpaceQueryIsReportedAsInvalidFigures)
{
    addDrive('D', 30000, 20000);
    auto log = makeLog(32, true);
    log->RefreshDrive('D');
    EXPECT_TRUE(log->FiguresValid('D'));
    // The drive stays fixed here, so this takes a different path from a letter that has no drive.
    drives_.setSpaceQueryFails('D', true);
    log->RefreshDrive('D');
    const TDriveSpaceRec& d = log->Drive('D');
    EXPECT_EQ(d.Size, 0);
    EXPECT_EQ(d.Free, 0);
    EXPECT_EQ(d.Alloc, 0);
    EXPECT_TRUE(d.FreeLow);
    EXPECT_FALSE(log->FiguresValid('D'));
    drives_.setSpaceQueryFails('D', false);
    log->RefreshDrive('D');
    EXPECT_TRUE(log->FiguresValid('D'));
}

// A letter is listed when its allocation exceeds what is available. With 5000 allocated, D has
// 1000 - 5000 = -4000 spare and E has 2000 - 5000 = -3000, while C still has 5000 to spare.
TEST_F(DriveSelectTest, AllocationWarningLettersAndSingleDriveConfinement)
{
    addDrive('C', 20000, 10000);
    addDrive('D', 20000, 1000);
    addDrive('E', 20000, 2000);
    auto log = makeLog(32, false);
    for (char letter : {'C', 'D', 'E'})
        log->SetAllocatedMB(letter, 5000);
    // The list rests on computed figures, so it is empty until the letters have been refreshed.
    EXPECT_EQ(log->TaskAllocWarnDrives(), "");
    for (char letter : {'C', 'D', 'E'})
        log->RefreshDrive(letter);
    EXPECT_EQ(log->TaskAllocWarnDrives(), "D, E");
    // Confined to D, the other drives get no allocation.
    log->SetAllowSingleDrives(true);
    log->SetSingleDrive('D');
    // The confinement reaches the allocations through a refresh, so all three letters are computed
    // again before the checks.
    for (char letter : {'C', 'D', 'E'})
        log->RefreshDrive(letter);
    EXPECT_EQ(log->AllocatedMB('C'), 0);
    EXPECT_EQ(log->AllocatedMB('D'), 5000);
    EXPECT_EQ(log->AllocatedMB('E'), 0);
    EXPECT_EQ(log->TaskAllocWarnDrives(), "D");
}

// Space that another task has been allocated but not yet filled is not available to this one. The
// HiFi task has 5000 allocated and 1000 used, so it still needs 4000, and the log task gets 10000
// free + 500 used - 4000 = 6500.
TEST_F(DriveSelectTest, OtherTasksLeaveOutWhatTheOtherTaskStillNeeds)
{
    addDrive('C', 40000, 10000);
    addFile(hifiFolder('C'), "38000.5 a.wav", 1000 * MiB);
    addFile(logFolder('C'), "38000.5 a.rm", 500 * MiB);
    auto log = makeLog(32, true);
    auto hifi = makeHiFi(1411.2, false);
    hifi->SetAllocatedMB('C', 5000);
    // Only the log selector is refreshed, yet the HiFi figures below are current, because a
    // refresh recomputes the other members first.
    log->RefreshDrive('C');
    EXPECT_EQ(hifi->RoomMB('C'), 4000);
    EXPECT_EQ(log->Drive('C').OtherTasks, 4000);
    EXPECT_EQ(log->Drive('C').Available, 6500);
}

// Two tasks that both take the maximum share the drive according to the order of refreshes. At
// first the other task claims 10000 - 142 = 9858, which leaves 142 for the refreshed one and,
// after the 142 held back, an allocation of 0. The result is not an even split, so changing the
// refresh order changes these numbers.
TEST_F(DriveSelectTest, TwoMaxPossibleSelectorsDependOnWhichRefreshedLast)
{
    addDrive('D', 40000, 10000);
    auto first = makeLog(32, true);
    auto second = makeSelector(&group_, "HiFi Logging", "\\Logger\\HiFiAudio", 32, true);
    first->RefreshDrive('D');
    EXPECT_EQ(second->Drive('D').Alloc, 10000 - 128 - 14); // recomputed first, with no other task
    EXPECT_EQ(first->Drive('D').OtherTasks, 9858);
    EXPECT_EQ(first->Drive('D').Alloc, 0);
    EXPECT_EQ(first->Drive('D').Spare, 142);
    // A refresh of one recomputes the other's figures for that letter first.
    drives_.setFreeBytes('D', 12000 * MiB);
    second->RefreshDrive('D');
    EXPECT_EQ(first->Drive('D').Free, 12000);
    // The first selector still sees the 9858 claimed earlier, so the 2000 MB of new space goes to
    // it before the second is computed.
    EXPECT_EQ(first->Drive('D').Alloc, 12000 - 9858 - 142);
    EXPECT_EQ(second->Drive('D').OtherTasks, 2000);
    EXPECT_EQ(second->Drive('D').Alloc, 12000 - 2000 - 142);
}

// Selectors enter the group when constructed and leave it when destroyed, so the group never holds
// a dangling pointer to b. The link works the other way too: a selector whose group is gone
// carries on as if it had no other tasks.
TEST_F(DriveSelectTest, GroupMembershipFollowsLifetimes)
{
    auto group = std::make_unique<TKVRDriveSelectGroup>();
    auto a = makeSelector(group.get(), "Std Logging", "\\Logger\\Audio", 32, true);
    {
        auto b = makeSelector(group.get(), "HiFi Logging", "\\Logger\\HiFiAudio", 32, true);
        EXPECT_EQ(group->Members().size(), 2u);
    }
    EXPECT_EQ(group->Members(), std::vector<TKVRDriveSelect*>{a.get()});
    group.reset(); // the selector outlives its group
    addDrive('D', 40000, 10000);
    a->RefreshDrive('D');
    EXPECT_EQ(a->Drive('D').OtherTasks, 0);
}

// Follows a section from saving through outside edits to reloading, and checks which keys are
// written, skipped or left alone.
TEST_F(DriveSelectTest, SettingsSectionSaveAndReload)
{
    addDrive('C', 20000, 10000);
    addDrive('D', 20000, 10000);
    {
        auto log = makeLog(32, false);
        log->SetAllocatedMB('C', 1234);
        log->SetAllocatedMB('D', 5678);
        log->SetAllocatedMB('F', 99); // no drive: not written
        // Max. Possible is on just while C is refreshed, so C takes 10000 - 742 = 9258 and D keeps
        // its entered 5678. The flag is off again by the time of the save.
        log->SetUseMaxSpace(true);
        log->RefreshDrive('C');       // Max. Possible: C becomes 9258
        log->SetUseMaxSpace(false);
        log->RefreshDrive('D');
        ASSERT_TRUE(log->SaveSettings());
    }
    platform::IniFile ini = settings();
    // The defaults differ from the expected values, so a missing key cannot pass for a stored one.
    EXPECT_EQ(ini.readInteger("Task Std Logging", "AllocMB Drive C", -1), 9258);
    EXPECT_EQ(ini.readInteger("Task Std Logging", "AllocMB Drive D", -1), 5678);
    EXPECT_FALSE(ini.valueExists("Task Std Logging", "AllocMB Drive F"));
    EXPECT_FALSE(ini.valueExists("Task Std Logging", "SingleDrive"));
    EXPECT_TRUE(ini.valueExists("Task Std Logging", "UseMaxSpace"));
    EXPECT_FALSE(ini.readBool("Task Std Logging", "UseMaxSpace", true));
    // Keys of letters without a drive stay as they are in the file.
    ini.writeInteger("Task Std Logging", "AllocMB Drive G", 777);
    ini.writeBool("Task Std Logging", "UseMaxSpace", true);
    // The factory passes false for the flag, so reading true afterwards proves that the stored
    // value replaced it.
    auto reloaded = makeLog(32, false); // naming the task loads the section
    EXPECT_TRUE(reloaded->UseMaxSpace());
    EXPECT_EQ(reloaded->AllocatedMB('C'), 9258);
    EXPECT_EQ(reloaded->AllocatedMB('D'), 5678);
    EXPECT_EQ(reloaded->AllocatedMB('G'), 777);
    EXPECT_EQ(reloaded->AllocatedMB('F'), 0);
    reloaded->RefreshDrive('C');
    reloaded->SaveSettings();
    EXPECT_EQ(settings().readInteger("Task Std Logging", "AllocMB Drive G", -1), 777);
    // The HiFi task keeps a section of its own; a missing "UseMaxSpace" keeps the value set.
    auto hifi = makeHiFi(1411.2, true);
    EXPECT_TRUE(hifi->UseMaxSpace());
    EXPECT_EQ(hifi->AllocatedMB('C'), 0);
    // The single drive is kept only when single drives are allowed.
    hifi->SetAllowSingleDrives(true);
    hifi->SetSingleDrive('D');
    hifi->SaveSettings();
    EXPECT_EQ(settings().readString("Task HiFi Logging", "SingleDrive", ""), "D");
    // Single drives are not switched on for this selector, but the stored letter is loaded all the
    // same.
    auto hifiAgain = makeHiFi(1411.2, false);
    EXPECT_EQ(hifiAgain->SingleDrive(), 'D');
    EXPECT_TRUE(notices_.notices.empty());
}

// A stored number outside the signed 32-bit range counts as no allocation, rather than being
// clamped to the nearest limit. Both limits themselves are accepted, 2147483647 and -2147483648,
// and one step beyond either gives 0. Hexadecimal text is read too.
TEST_F(DriveSelectTest, StoredAllocationsBeyondTheIntegerRangeReadAsNone)
{
    addDrive('C', 20000, 10000);
    platform::IniFile ini = settings();
    struct Case {
        char letter;
        const char* stored;
        std::int64_t alloc;
    };
    const Case cases[] = {
        {'C', "9223372036854775807", 0},
        {'D', "2147483648", 0},
        {'E', "2147483647", 2147483647},
        {'F', "-2147483648", -2147483648LL},
        {'G', "-2147483649", 0},
        {'H', "0x7FFFFFFF", 2147483647},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(ini.writeString("Task Std Logging", std::string("AllocMB Drive ") + c.letter, c.stored));
    ASSERT_TRUE(ini.writeString("Task HiFi Logging", "AllocMB Drive C", "9223372036854775807"));
    auto log = makeLog(32, false);
    auto hifi = makeHiFi(1411.2, false);
    for (const auto& c : cases)
        EXPECT_EQ(log->AllocatedMB(c.letter), c.alloc) << c.stored;
    EXPECT_EQ(hifi->AllocatedMB('C'), 0);
    // Two huge stored allocations on one drive once made the figures overflow.
    log->RefreshDrive('C');
    EXPECT_EQ(log->Drive('C').OtherTasks, 0);
    EXPECT_EQ(log->Drive('C').Available, 10000);
    EXPECT_EQ(log->Drive('C').Spare, 10000);
}

// While the restriction is on, Max. Possible is forced and changes are disallowed, and nothing is
// written. Lifting it saves the settings, with the flag still true.
TEST_F(DriveSelectTest, OnlyMaxSpaceForcesMaxPossibleOrSaves)
{
    addDrive('C', 20000, 10000);
    auto log = makeLog(32, false);
    log->SetOnlyMaxSpace(true);
    EXPECT_TRUE(log->UseMaxSpace());
    EXPECT_FALSE(log->AllowChanges());
    EXPECT_FALSE(fs::exists(programPath_ + ".ini"));
    log->LoadSettings(); // nothing stored: still forced
    EXPECT_TRUE(log->UseMaxSpace());
    log->SetOnlyMaxSpace(false);
    EXPECT_TRUE(settings().readBool("Task Std Logging", "UseMaxSpace", false));
}

// Loading a letter that is no fixed drive replaces it with a blank, which stands for all drives,
// and reports this once. The message joins the program name, the letters found and the task name,
// so it also depends on the name being known during the load.
TEST_F(DriveSelectTest, StoredSingleDriveThatIsNoFixedDrive)
{
    addDrive('C', 20000, 10000);
    addDrive('D', 20000, 10000);
    settings().writeString("Task Std Logging", "SingleDrive", "Q");
    auto log = makeLog(32, true);
    EXPECT_EQ(log->SingleDrive(), ' ');
    EXPECT_EQ(log->FixedDrives(), "CD");
    ASSERT_EQ(notices_.notices.size(), 1u);
    EXPECT_EQ(notices_.notices[0].caption, "Sorvane");
    EXPECT_EQ(notices_.notices[0].icon, platform::NoticeIcon::Warning);
    EXPECT_EQ(notices_.notices[0].text,
              "KVRDriveSelect Error - function CheckSingleDrive\r\r"
              "The specified drive \"Q\" is not valid on this machine.\r\r"
              "Sorvane can find only hard drives \"CD\".\r\r"
              "Note - ALL DRIVES are now marked for use by Std Logging!");
    // A fixed drive letter and a blank pass without a message.
    char letter = 'D';
    log->CheckSingleDrive(letter);
    EXPECT_EQ(letter, 'D');
    letter = ' ';
    log->CheckSingleDrive(letter);
    EXPECT_EQ(letter, ' ');
    EXPECT_EQ(notices_.notices.size(), 1u);
}

// An extension is cut from the last part of the path alone. The dot in "sor.vane" belongs to a
// folder and stays, and the leading dot of ".hidden" does not begin an extension.
TEST_F(DriveSelectTest, SettingsFileAndProgramNameFromTheProgramPath)
{
    struct Case {
        const char* programPath;
        const char* base;
        const char* name;
    };
    const Case cases[] = {
        {"/opt/sorvane/Sorvane", "/opt/sorvane/Sorvane", "Sorvane"},
        {"/opt/sorvane/Sorvane.bin", "/opt/sorvane/Sorvane", "Sorvane"},
        {"/opt/sor.vane/Sorvane", "/opt/sor.vane/Sorvane", "Sorvane"},
        {"/opt/sorvane/.hidden", "/opt/sorvane/.hidden", ".hidden"},
    };
    for (const auto& c : cases) {
        TKVRDriveSelect selector(nullptr, drives_, notices_, c.programPath, "Sorvane");
        EXPECT_EQ(selector.SettingsBase(), c.base) << c.programPath;
        EXPECT_EQ(selector.SettingsFile(), std::string(c.base) + ".ini") << c.programPath;
        EXPECT_EQ(selector.ProgramName(), c.name) << c.programPath;
        EXPECT_EQ(selector.IntervalMins(), 60);
        EXPECT_TRUE(selector.AllowChanges());
        EXPECT_FALSE(selector.UseMaxSpace());
        EXPECT_EQ(selector.SingleDrive(), ' ');
    }
}

} // namespace
