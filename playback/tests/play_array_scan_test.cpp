// ctest-labels: threads
// The file-list worker: drives from the drive table, masks, the recording test, time order across
// drives, the grid's columns, the locked tail, progress reports and the worker thread itself.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "recordings/FileListEntry.h"
#include "recordings/FilesBeingWritten.h"
#include "platform/files/fakes/FakeDriveTable.h"
#include "playback/DayList.h"
#include "playback/PlayArrayThd.h"
#include "support/PlayerTestKit.h"

using namespace sorvane;
using namespace sorvane::playtest;
namespace fs = std::filesystem;

namespace {

// Keeps every synchronous message with the thread it came from.
class RecordingProgress final : public platform::ISyncMessageTarget {
public:
    struct Message {
        std::uint32_t message;
        std::intptr_t wParam;
    };
    void postMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t) override
    {
        std::lock_guard lock(mutex_);
        messages_.push_back({message, wParam});
    }
    // Takes no lock of its own, because postMessage locks mutex_ and a std::mutex must not be
    // locked twice by one thread. The sender gets 0 as the answer to each message.
    std::intptr_t sendMessage(std::uint32_t message, std::intptr_t wParam, std::intptr_t lParam) override
    {
        postMessage(message, wParam, lParam);
        return 0;
    }
    // Returns a copy made under the lock, in the order of arrival, so the caller can walk through
    // it while a worker goes on reporting.
    std::vector<Message> of(std::uint32_t message) const
    {
        std::lock_guard lock(mutex_);
        std::vector<Message> out;
        for (const auto& m : messages_)
            if (m.message == message)
                out.push_back(m);
        return out;
    }
    std::vector<Message> all() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    // Mutable so that the const readers can lock it as well.
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
};

// Creates the missing parent folders first, since an ofstream would otherwise fail without a word
// and leave no file. The stream is a temporary and closes at the end of its statement, so no
// descriptor stays open on the file.
void touch(const std::string& path)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}

// Drive roots below one temporary folder, mapped in a fake drive table.
struct ScanFixture : ::testing::Test {
    TempFolder base;
    platform::FakeDriveTable table;
    std::string root(char letter) { return base.path() + "/drive" + letter; }
    // Ends with a slash because the tests append file names directly. It must lead to the same
    // folder as kLogPlayFolder does below a root, or a default request would find nothing.
    std::string logDir(char letter) { return root(letter) + "/Logger/Audio/"; }
    // A drive mapped this way counts as fixed until a test calls setFixed for it.
    void mapDrive(char letter)
    {
        fs::create_directories(root(letter));
        table.setRoot(letter, root(letter));
    }
    // Takes the drives from the table, so map them and change their kind before calling this.
    TPlayScanRequest request(const std::string& folder = kLogPlayFolder, const std::string& mask = kLogPlayMask)
    {
        TPlayScanRequest r;
        r.PlayFolder = folder;
        r.PlayMask = mask;
        r.TakeDrives(table);
        return r;
    }
    // Calls Execute directly on the test's own thread: no message loop is needed, and the rows are
    // complete when it returns. The progress target may be null for tests that do not look at
    // messages.
    std::vector<TPlayGridRow> scan(const TPlayScanRequest& r, RecordingProgress* progress = nullptr)
    {
        TPlayArrayThread worker(r, TPlayScanSettings{std::chrono::milliseconds(0), false}, {progress, {}});
        worker.Execute();
        return worker.TakeRows();
    }
    // Drops the folders, for tests in which the expected files all come from one folder.
    static std::vector<std::string> names(const std::vector<TPlayGridRow>& rows)
    {
        std::vector<std::string> out;
        for (const auto& row : rows)
            out.push_back(row.Name);
        return out;
    }
};

} // namespace

// The mask must cover the whole name. In "*.r?" the question mark stands for exactly one
// character, so "x.rm" matches while "x.r" and "x.rmx" do not. A star may also stand for nothing,
// as ".wav" and the empty name show.
TEST(PlayFileMask, MatchesWithoutRegardToCase)
{
    struct Case {
        const char* name;
        const char* mask;
        bool matches;
    } cases[] = {
        {"38000.5 x.rm", "*.r?", true},   {"38000.5 x.RM", "*.r?", true},   {"38000.5 x.ra", "*.r?", true},
        {"38000.5 x.r", "*.r?", false},   {"38000.5 x.rmx", "*.r?", false}, {"38000.5 x.wav", "*.wav", true},
        {"38000.5 x.WAV", "*.wav", true}, {"38000.5 x.wave", "*.wav", false}, {"x.rm.wav", "*.wav", true},
        {"a.wav.rm", "*.wav", false},     {".wav", "*.wav", true},          {"", "*", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesFileMask(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
}

// The name is cut at its last dot only, so " Kl_ 14.00.rm" keeps " Kl_ 14.00". Of the two blanks
// before the time, the second stays in the last column. A name without a date, like "38000.5 ABC
// x.rm", leaves the four date columns empty and puts "x" in the last one; the name without an
// extension expects an empty last column.
TEST(PlayGridRow, SplitsANameIntoTheGridColumns)
{
    struct Case {
        const char* name;
        std::array<const char*, 8> cells;  // columns 2 to 9
    } cases[] = {
        {"37999.916713 ABC Tue 13 Jan 2004  10_00 PM.rm",
         {"37999.916713", "37999", "ABC", "Tue", "13", "Jan", "2004", " 10_00 PM"}},
        {"38000.5 ABC x.rm", {"38000.5", "38000", "ABC", "", "", "", "", "x"}},
        {"38000 ABC Wed 14 Jan 2004  2_00 PM", {"38000", "38000", "ABC", "Wed", "14", "Jan", "2004", ""}},
        // A name holding ",," keeps its directory apart.
        {"38000.5 A,,B Wed 14 Jan 2004  2_00 PM.rm", {"38000.5", "38000", "A,,B", "Wed", "14", "Jan", "2004", " 2_00 PM"}},
        // Locales whose short day or month names hold blanks (Catalan, Vietnamese, Hebrew, Levantine
        // Arabic) or whose time text holds a "." after the replaced separator (Bulgarian, Low German).
        {"46057.583373 ABC dc. 04 de febr. 2026  14_00.rm",
         {"46057.583373", "46057", "ABC", "dc.", "04", "de febr.", "2026", " 14_00"}},
        {"46057.583373 ABC Th 4 04 thg 12 2026  14_00.wav",
         {"46057.583373", "46057", "ABC", "Th 4", "04", "thg 12", "2026", " 14_00"}},
        {"46057.583373 ABC \u05D9\u05D5\u05DD \u05D3\u05F3 04 \u05E4\u05D1\u05E8\u05F3 2026  14_00.rm",
         {"46057.583373", "46057", "ABC", "\u05D9\u05D5\u05DD \u05D3\u05F3", "04", "\u05E4\u05D1\u05E8\u05F3", "2026", " 14_00"}},
        {"46057.583373 ABC \u0441\u0440 04 \u0444\u0435\u0432 2026  14_00 \u0447..rm",
         {"46057.583373", "46057", "ABC", "\u0441\u0440", "04", "\u0444\u0435\u0432", "2026", " 14_00 \u0447."}},
        {"46057.583373 ABC Mi. 04 Feb. 2026  Kl_ 14.00.rm",
         {"46057.583373", "46057", "ABC", "Mi.", "04", "Feb.", "2026", " Kl_ 14.00"}},
    };
    for (const auto& c : cases) {
        // The folder itself holds ",,", the text that joins name and folder in an entry. With the
        // name "38000.5 A,,B ..." the entry holds it three times, so neither the first nor the
        // last one marks the border, and the row must still tell both parts apart.
        const TPlayGridRow row = MakePlayGridRow(c.name, "/srv/d,,x/Logger/Audio/");
        EXPECT_EQ(row.Cell(pgEntry), std::string(c.name) + ",,/srv/d,,x/Logger/Audio/");
        EXPECT_EQ(row.Cell(pgPath), std::string("/srv/d,,x/Logger/Audio/") + c.name);
        EXPECT_EQ(row.Path(), row.Cell(pgPath));
        EXPECT_EQ(row.Directory(), "/srv/d,,x/Logger/Audio/");
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(row.Cell(i + 2), c.cells[i]) << c.name << " column " << i + 2;
    }
}

TEST_F(ScanFixture, ListsRecordingsOfFixedDrivesFromCInTimeOrder)
{
    mapDrive('C');
    mapDrive('D');
    mapDrive('E');
    table.setFixed('E', false);  // a CD or a network drive
    mapDrive('B');               // never searched
    touch(logDir('D') + "38000.583373 ABC Wed 14 Jan 2004  2_00 PM.rm");
    touch(logDir('C') + "37999.916713 ABC Tue 13 Jan 2004  10_00 PM.RM");
    touch(logDir('E') + "38000.1 ABC x.rm");
    touch(logDir('B') + "38000.2 ABC x.rm");
    // No recordings: other mask, no serial, serial too small, a folder.
    touch(logDir('C') + "readme.txt");
    touch(logDir('C') + "Copy of 38000.5 x.rm");
    touch(logDir('C') + "25000.5 x.rm");
    touch(logDir('C') + "38000.3 x.wav");
    // A folder whose name would pass as a recording: the name alone is not enough, the entry must
    // be a file.
    fs::create_directories(logDir('C') + "38000.4 x.rm");

    RecordingProgress progress;
    const auto rows = scan(request(), &progress);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Path(), logDir('C') + "37999.916713 ABC Tue 13 Jan 2004  10_00 PM.RM");
    EXPECT_EQ(rows[1].Path(), logDir('D') + "38000.583373 ABC Wed 14 Jan 2004  2_00 PM.rm");
    const auto drives = progress.of(WM_SCAN_DRIVE);
    // Only searched drives are reported, each with its letter in wParam. E is mapped but not
    // fixed, and B lies before C, so neither sends a message.
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].wParam, 'C');
    EXPECT_EQ(drives[1].wParam, 'D');
}

TEST_F(ScanFixture, OddNamesAreNoRecordingsAndTheRestMakeTheDayList)
{
    mapDrive('C');
    // Each sorts before the recordings and, listed first, would give the day list a day number that
    // is no day's own text.
    const char* odd[] = {
        "+38000.5 ABC Wed 14 Jan 2004  12_00 PM.rm",  // a sign
        "038000.5 ABC Wed 14 Jan 2004  12_00 PM.rm",  // a leading zero
        "-1 ABC x.rm",
        "1e9 ABC x.rm",                                // an exponent
        "nan ABC x.rm",
        " 38000.5 ABC x.rm",                           // an empty number
        "29999.9 ABC x.rm",                            // too early
        "38000.5x ABC x.rm",
    };
    for (const char* name : odd)
        touch(logDir('C') + name);
    touch(logDir('C') + "38000.583373 ABC Wed 14 Jan 2004  2_00 PM.rm");
    touch(logDir('C') + "38002.5 ABC Fri 16 Jan 2004  12_00 PM.rm");

    const auto rows = scan(request());
    EXPECT_EQ(names(rows), (std::vector<std::string>{"38000.583373 ABC Wed 14 Jan 2004  2_00 PM.rm",
                                                     "38002.5 ABC Fri 16 Jan 2004  12_00 PM.rm"}));
    const auto days = RecordedDays(rows);
    // Must be an ASSERT: the next check reads through the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(days.has_value()) << "the day list is built";
    // A day is the whole part of the serial, 38000.583373 giving 38000. Day 38001 has no recording
    // and is not filled in.
    EXPECT_EQ(*days, (std::vector<std::int64_t>{38000, 38002}));
}

TEST_F(ScanFixture, ANameWithALongerNumberSortsAmongTheRecordingsAndEveryDayIsStillListed)
{
    mapDrive('C');
    // A file named by a date ("20231015 ...") begins with a number, so it is listed; by its text it
    // sorts before or among the recordings, whose day numbers all have five digits.
    touch(logDir('C') + "38000.583373 ABC Wed 14 Jan 2004  2_00 PM.rm");
    touch(logDir('C') + "38002.5 ABC Fri 16 Jan 2004  12_00 PM.rm");
    touch(logDir('C') + "20231015 interview.rm");
    touch(logDir('C') + "380015 notes.rm");

    const auto rows = scan(request());
    // Rows are ordered by text. "2" comes before "3", which puts 20231015 first, and the fifth
    // characters 0, 1 and 2 put 380015 between 38000 and 38002.
    EXPECT_EQ(names(rows), (std::vector<std::string>{"20231015 interview.rm", "38000.583373 ABC Wed 14 Jan 2004  2_00 PM.rm",
                                                     "380015 notes.rm", "38002.5 ABC Fri 16 Jan 2004  12_00 PM.rm"}));
    const auto days = RecordedDays(rows);
    ASSERT_TRUE(days.has_value()) << "the day list is built";
    // Days are ordered by number instead, so 380015 follows 38002 and 20231015 comes last, unlike
    // in the rows above.
    EXPECT_EQ(*days, (std::vector<std::int64_t>{38000, 38002, 380015, 20231015}))
        << "the recordings' days are listed whatever sorts first or last";
}

TEST_F(ScanFixture, HiFiMaskAndUserDirectory)
{
    mapDrive('C');
    touch(root('C') + "/Logger/HiFiAudio/38000.5 ABC a.WAV");
    // Begins with a valid serial and lies in the right folder, so only the mask can keep it out.
    touch(root('C') + "/Logger/HiFiAudio/38000.6 ABC b.rm");
    const auto hifi = scan(request(kHiFiPlayFolder, kHiFiPlayMask));
    EXPECT_EQ(names(hifi), std::vector<std::string>{"38000.5 ABC a.WAV"});

    // A user directory alone, without its trailing slash, and no drive messages.
    const std::string dir = base.path() + "/chosen";
    touch(dir + "/38001.5 ABC c.rm");
    // Would be found by a search of the drives. Its absence from the rows shows that a user
    // directory replaces the drives and does not add to them.
    touch(logDir('C') + "38002.5 ABC d.rm");
    TPlayScanRequest r = request();
    r.UserPlayDir = dir;
    RecordingProgress progress;
    const auto rows = scan(r, &progress);
    ASSERT_EQ(rows.size(), 1u);
    // The slash missing from the chosen directory must be put in between folder and name.
    EXPECT_EQ(rows[0].Path(), dir + "/38001.5 ABC c.rm");
    EXPECT_TRUE(progress.of(WM_SCAN_DRIVE).empty());
}

TEST_F(ScanFixture, LongPathsAreListedWhole)
{
    std::string deep = base.path();
    // Length is gained by nesting: each round adds 26 characters, so no single folder name comes
    // near the file system's limit for one name.
    while (deep.size() < 400)
        deep += "/a-rather-long-folder-name";
    fs::create_directories(deep);
    // Set directly, because mapDrive would use the short folder from root().
    table.setRoot('C', deep);
    touch(deep + "/Logger/Audio/38000.5 ABC x.rm");
    const auto rows = scan(request());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Path(), deep + "/Logger/Audio/38000.5 ABC x.rm");
    // The path cell must name the real file; a text cut short would not exist on disk.
    EXPECT_TRUE(fs::exists(rows[0].Cell(pgPath)));
}

namespace {
// Holds LOCK_EX on a file through its own open file description, as a writer does.
struct WriteLock {
    // A flock lock belongs to the open file description, so it also conflicts with another open of
    // the file in this same process. That lets a test hold locks here while the scan runs in the
    // same program.
    explicit WriteLock(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_CLOEXEC))
    {
        // EXPECT and not ASSERT, since ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_GE(fd, 0);
        // LOCK_NB makes a file that is already locked fail at once instead of hanging the test.
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the only descriptor of this open file also ends the lock.
    ~WriteLock() { ::close(fd); }
    int fd;
};
} // namespace

TEST_F(ScanFixture, DropsTheNewestFilesStillBeingWritten)
{
    mapDrive('C');
    std::vector<std::string> paths;
    // Gives 38000.5 to 38005.5, so a higher index means a newer file. The cases below name the
    // files by this index.
    for (int i = 0; i < 6; ++i) {
        paths.push_back(logDir('C') + "3800" + std::to_string(i) + ".5 ABC x.rm");
        touch(paths.back());
    }
    // Files are dropped from the newest end until one is free. With 5, 4 and 1 locked, 5 and 4 go,
    // 3 is free and ends it, and the locked 1 stays listed. The player's own file is kept but does
    // not end it: with 5 playing and 4 locked, 4 still goes and 3 ends it.
    struct Case {
        const char* what;
        std::vector<int> locked;        // held with LOCK_EX
        std::vector<int> beingWritten;  // in the recorders' list
        int playerFile;                 // -1: none
        std::vector<int> listed;
    } cases[] = {
        {"nothing written", {}, {}, -1, {0, 1, 2, 3, 4, 5}},
        {"two newest locked, an older locked one stays", {5, 4, 1}, {}, -1, {0, 1, 2, 3}},
        {"the recorders' list", {}, {5}, -1, {0, 1, 2, 3, 4}},
        {"lock and list together", {5}, {4}, -1, {0, 1, 2, 3}},
        {"the player's file stays, the locked one before it goes", {5, 4}, {}, 5, {0, 1, 2, 3, 5}},
        {"every file written", {0, 1, 2, 3, 4, 5}, {}, -1, {}},
    };
    for (const auto& c : cases) {
        // Held by pointer because a copy of a WriteLock made when the vector grows would share the
        // descriptor, and destroying the old one would close it and lose the lock.
        std::vector<std::unique_ptr<WriteLock>> locks;
        for (int i : c.locked)
            locks.push_back(std::make_unique<WriteLock>(paths[static_cast<std::size_t>(i)]));
        TFilesBeingWritten writing;
        // Odd indexes are entered for Log and even ones for HiFi. The cases use 5 and 4, so a file
        // of either task has to be left out.
        for (int i : c.beingWritten)
            writing.Set(i % 2 ? TRecordingTask::Log : TRecordingTask::HiFi, paths[static_cast<std::size_t>(i)]);
        TPlayScanRequest r = request();
        r.TakeFilesBeingWritten(writing);
        if (c.playerFile >= 0)
            r.PlayerCurrentFile = paths[static_cast<std::size_t>(c.playerFile)];
        std::vector<std::string> expected;
        for (int i : c.listed)
            expected.push_back(paths[static_cast<std::size_t>(i)]);
        std::vector<std::string> listed;
        for (const auto& row : scan(r))
            listed.push_back(row.Path());
        EXPECT_EQ(listed, expected) << c.what;
    }
}

TEST_F(ScanFixture, AFileAnotherProcessHoldsIsNotOffered)
{
    mapDrive('C');
    touch(logDir('C') + "38000.5 ABC x.rm");
    const std::string held = logDir('C') + "38001.5 ABC x.rm";
    touch(held);
    // The child says through ready that it holds the lock, and waits on release until the scan is
    // done. Without the first the scan could run too early, without the second the lock could be
    // gone too soon.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened after the fork: a descriptor inherited from the parent would share one open file
        // description, and the lock would then belong to both processes.
        const int fd = ::open(held.c_str(), O_RDWR);
        // Sends "n" if opening or locking failed, so the parent gets an answer in either case
        // instead of waiting for one.
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(names(scan(request())), std::vector<std::string>{"38000.5 ABC x.rm"});
    (void)!::write(release[1], "x", 1);
    // The child must have ended before the second scan, because its lock goes only when its
    // descriptor is closed at exit. Waiting also keeps it from remaining as a zombie.
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
    EXPECT_EQ(scan(request()).size(), 2u);
}

TEST_F(ScanFixture, ReportsProgressInAboutTenSteps)
{
    mapDrive('C');
    // With 25 files a step covers two files: files 0, 2, up to 24 give positions 0 to 12, and 24 /
    // 2 = 12 is the maximum. With 5 files each file is a step, so the maximum is 4. A max of -1
    // stands for no message at all, as expected when nothing is found.
    struct Case {
        int files;
        std::intptr_t max;
        std::vector<std::intptr_t> positions;
    } cases[] = {
        {25, 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {5, 4, {0, 1, 2, 3, 4}},
        {0, -1, {}},
    };
    for (const auto& c : cases) {
        // The cases share one folder, so files of the case before must go. For the case with no
        // files the folder itself is missing during the scan, which must end normally.
        fs::remove_all(logDir('C'));
        for (int i = 0; i < c.files; ++i)
            touch(logDir('C') + std::to_string(38000 + i) + ".5 ABC x.rm");
        RecordingProgress progress;
        int repaints = 0;
        // Built here and not through scan(), which passes no repaint callback. Execute runs on
        // this thread, so a plain int is enough for the count.
        TPlayArrayThread worker(request(), TPlayScanSettings{std::chrono::milliseconds(0), false},
                                {&progress, [&] { ++repaints; }});
        worker.Execute();
        const auto max = progress.of(WM_SCAN_MAX);
        if (c.max < 0) {
            EXPECT_TRUE(max.empty());
        } else {
            ASSERT_EQ(max.size(), 1u);
            EXPECT_EQ(max[0].wParam, c.max);
        }
        std::vector<std::intptr_t> positions;
        for (const auto& m : progress.of(WM_SCAN_FILE_POS))
            positions.push_back(m.wParam);
        EXPECT_EQ(positions, c.positions) << c.files << " files";
        // One repaint for each position message, and none when there are no files.
        EXPECT_EQ(repaints, static_cast<int>(c.positions.size()));
    }
}

TEST_F(ScanFixture, TheWorkerThreadReportsItsEndOnTheMainThread)
{
    // Must come before the loop is used, since Qt's event processing needs an application object.
    EnsureCoreApplication();
    platform::QtMainThreadLoop loop;
    mapDrive('C');
    touch(logDir('C') + "38000.5 ABC x.rm");
    RecordingProgress progress;
    TPlayArrayThread worker(request(), TPlayScanSettings{std::chrono::milliseconds(0), true}, {&progress, {}});
    // Plain variables are enough because the end report is expected on this thread, from within
    // processMessages. The thread check in the callback confirms that.
    bool done = false;
    const auto mainThread = std::this_thread::get_id();
    bool onMain = false;
    worker.Start(loop, [&] {
        done = true;
        onMain = std::this_thread::get_id() == mainThread;
    });
    // Waits for at least five seconds before giving up, so a lost end report fails the test
    // instead of hanging it.
    for (int i = 0; i < 5000 && !done; ++i) {
        loop.processMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stops here if no end was reported, because the rows may only be taken once the worker is
    // done with them.
    ASSERT_TRUE(done);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(worker.Finished());
    EXPECT_EQ(worker.TakeRows().size(), 1u);
}

// Names alone would give a wrong order, because in the entry text ",," follows the name. "!" sorts
// before "," and "2" after it, so "x.rm!" comes before "x.rm" and "x.rm2" after it. The ten files
// give nine entries: "/D/" differs from "/d/" in case only, and the one added first stays.
TEST(PlayFileSort, OrdersAsTheEntryTextsWithoutRegardToCase)
{
    // Names that start alike, differ in case only, or sit in folders that start alike.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"38000.5 x.rm", "/d/"},   {"38000.5 x.rm!", "/d/"}, {"38000.5 x.rm2", "/d/"}, {"38000.5 X.RM", "/e/"},
        {"38000.5 x.rm", "/D/"},   {"38000.5 x.r", "/d/"},   {"37999.9 z.rm", "/z/"},  {"38000.5 x.rm", "/d,/"},
        {"38000.5 x.rm,", "/d/"},  {"38000.5 x.rm", "/d//"},
    };
    std::vector<TPlayArrayThread::FoundFile> found;
    // Each file gets its own folder string, even where the text is the same, so the sort has to
    // compare the texts and not the pointers.
    for (const auto& [name, dir] : files)
        found.push_back({name, std::make_shared<const std::string>(dir)});
    const auto sorted = TPlayArrayThread::SortFiles(found);

    // The reference: whole entry texts in a sorted list that ignores an entry equal to one present.
    TSortedFileList reference;
    for (const auto& [name, dir] : files)
        reference.Add(TFileListEntry::Make(name, dir));
    std::vector<std::string> entries;
    for (const auto& f : sorted)
        entries.push_back(TFileListEntry::Make(f.Name, *f.Folder));
    // An exact comparison, case included: of two entries that count as equal, the sort must also
    // keep the same spelling as the reference.
    EXPECT_EQ(entries, reference.Entries());
}
