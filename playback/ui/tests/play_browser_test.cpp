// ctest-labels: threads
// The browser and the play panel on a week of recordings on two drives: listing by day and hour in
// time order with the grid's columns, the newest file loaded with its path, format and stamp verdict,
// files still being written or held by another process left out, the re-scan 5 s after a new-file
// report, the day tab, keys with Qt's auto-repeat, and the failures the operator sees.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include <gtest/gtest.h>

#include "recordings/DaySerial.h"
#include "recordings/NewRecordingMessage.h"
#include "recordings/RecordingFileName.h"
#include "platform/files/NumberFormat.h"
#include "platform/system/SystemLocaleTexts.h"
#include "platform/tests/support/RefusedThreads.h"
#include "platform/ui/tests/support/TextFit.h"
#include "support/BrowserRig.h"

using namespace sorvane;
using namespace sorvane::browsertest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Qt's event queue hands posted events to the main thread under its own locks, which
// ThreadSanitizer cannot see in the uninstrumented Qt libraries (the event is then delivered through
// Qt Widgets); races with Qt on the stack are not judged here. The browser's and player's own state
// stays checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\n";
}

namespace {

constexpr int kFirstDay = 38000;  // Wed 14 Jan 2004
constexpr int kDays = 7;

double LogStart(int i) { return kFirstDay + (i / 4) + (i % 4) * 0.25 + 0.00004; }
double HiFiStart(int i) { return kFirstDay + i / 24.0 + 0.00004; }

// A week of recordings made once: Log files every six hours, WAV files every hour.
struct Library {
    playtest::TempFolder folder;
    std::vector<std::string> logNames, wavNames;
    std::string error;
    Library()
    {
        for (int i = 0; i < kDays * 4 && error.empty(); ++i) {
            logNames.push_back(RecordingName(LogStart(i), ".rm"));
            error = MakeLogRecording(folder.file(logNames.back()), 1.0);
        }
        for (int i = 0; i < kDays * 24; ++i) {
            wavNames.push_back(RecordingName(HiFiStart(i), ".wav"));
            WriteWavFile(folder.file(wavNames.back()), 0.2);
        }
    }
    static Library& get()
    {
        static Library library;
        return library;
    }
};

class PlayBrowser : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override
    {
        ASSERT_EQ(Library::get().error, "");
        rig = std::make_unique<BrowserRig>();
        ASSERT_TRUE(rig->browser->InitPlayerEngine());
    }
    void TearDown() override { rig.reset(); }

    // Copies the week into the task folders, alternating drives C and D.
    void InstallWeek()
    {
        auto& lib = Library::get();
        for (std::size_t i = 0; i < lib.logNames.size(); ++i)
            fs::copy_file(lib.folder.file(lib.logNames[i]), rig->logDir(i % 2 ? 'D' : 'C') + lib.logNames[i]);
        for (std::size_t i = 0; i < lib.wavNames.size(); ++i)
            fs::copy_file(lib.folder.file(lib.wavNames[i]), rig->hifiDir(i % 2 ? 'D' : 'C') + lib.wavNames[i]);
    }
    void SetUpFolders()
    {
        for (char d : {'C', 'D'}) {
            fs::create_directories(rig->logDir(d));
            fs::create_directories(rig->hifiDir(d));
        }
    }
    std::string LogPath(std::size_t i) { return rig->logDir(i % 2 ? 'D' : 'C') + Library::get().logNames[i]; }
    TSelectDaysForm& browser() { return *rig->browser; }
    std::vector<std::string> ListedPaths()
    {
        std::vector<std::string> paths;
        for (const auto& row : static_cast<TPlayGridModel*>(browser().PlayGrid->model())->Rows())
            paths.push_back(row.Path());
        return paths;
    }
    QString Cell(QTableView* grid, int row, int column)
    {
        return grid->model()->index(row, column).data().toString();
    }
    void SendKey(QEvent::Type type, int key, bool autoRepeat, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(type, key, modifiers, QString(), autoRepeat);
        QApplication::sendEvent(browser().TrackBarMse1, &event);
    }

    std::unique_ptr<BrowserRig> rig;
};

} // namespace

TEST_F(PlayBrowser, ListsAWeekOfLogRecordingsOnTwoDrivesByDayAndHour)
{
    SetUpFolders();
    InstallWeek();
    rig->playPanel->show();
    rig->playPanel->btPlayLog->click();

    ASSERT_TRUE(browser().isVisible());
    EXPECT_FALSE(rig->playPanel->isVisible());
    EXPECT_EQ(browser().parentWidget(), &rig->mainWindow);
    EXPECT_EQ(browser().pos(), QPoint(15, 155));
    EXPECT_FALSE(rig->scanWait->isVisible());
    EXPECT_TRUE(browser().FilesFound);

    // Every recording of both drives, oldest first.
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < Library::get().logNames.size(); ++i)
        expected.push_back(LogPath(i));
    EXPECT_EQ(ListedPaths(), expected);

    // The visible columns of the first row and their widths; columns 0 to 3 hidden.
    QTableView* grid = browser().PlayGrid;
    const QString first[] = {"ABC", "Wed", "14", "Jan", "2004", " 12_00 AM"};
    for (int c = 4; c < 10; ++c) {
        EXPECT_EQ(Cell(grid, 0, c), first[c - 4]) << c;
        EXPECT_FALSE(grid->isColumnHidden(c));
    }
    EXPECT_EQ(Cell(grid, 2, 9), " 12_00 PM");
    EXPECT_EQ(Cell(grid, 4, 5), "Thu");
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(grid->isColumnHidden(c)) << c;
    // Every column as wide as its texts need.
    const auto misfits = platform::testing::FindTextMisfits(*grid);
    EXPECT_TRUE(misfits.empty()) << platform::testing::DescribeMisfits(misfits);
    EXPECT_EQ(Cell(grid, 0, 3), QString::number(kFirstDay));

    // The day grid: one row per day, in order.
    QTableView* days = browser().DayGrid;
    ASSERT_EQ(days->model()->rowCount(), kDays);
    const char* names[] = {"Wed", "Thu", "Fri", "Sat", "Sun", "Mon", "Tue"};
    for (int d = 0; d < kDays; ++d) {
        EXPECT_EQ(Cell(days, d, 0), QString::number(kFirstDay + d));
        EXPECT_EQ(Cell(days, d, 1), names[d]);
        EXPECT_EQ(Cell(days, d, 2), QString::number(14 + d));
        EXPECT_EQ(Cell(days, d, 3), "Jan");
        EXPECT_EQ(Cell(days, d, 4), "2004");
    }

    // The newest recording is selected and loaded, not playing; its stamp verified.
    EXPECT_EQ(browser().SelectedRow(), static_cast<int>(expected.size()) - 1);
    EXPECT_EQ(browser().RaPlayer().CurrentFile, expected.back());
    EXPECT_EQ(browser().RaPlayer().PlayState, 1);
    EXPECT_EQ(browser().lbFilePath->FullText().toStdString(), expected.back());
    // The long path shows elided in its middle, its file name's end in sight, and whole in its hint.
    const QString shownPath = browser().lbFilePath->text();
    EXPECT_TRUE(shownPath.contains(QChar(0x2026))) << shownPath.toStdString();
    EXPECT_TRUE(shownPath.endsWith(" PM.rm")) << shownPath.toStdString();
    EXPECT_TRUE(browser().lbFilePath->toolTip().contains(QString::fromStdString(expected.back())));
    EXPECT_FALSE(browser().lbRaFlavor->text().isEmpty());
    EXPECT_EQ(rig->playFormats.back(), browser().lbRaFlavor->text().toStdString());
    EXPECT_EQ(browser().FileInfoText.rfind("File name and contents verified OK.\r\rTITLE - Log Channel 1\r", 0), 0u)
        << browser().FileInfoText;
    EXPECT_EQ(browser().FilePathColour(), QColor(Qt::white));
    EXPECT_EQ(rig->notices.count(), 0u);
    EXPECT_EQ(browser().plDayDate->text(), "Tuesday 20 Jan 2004");
    EXPECT_EQ(browser().plStartTime->text(), "6:00 pm");
    EXPECT_EQ(browser().plEndTime->text(), "6:00 pm");  // one second long
    EXPECT_EQ(browser().plTime->text(), "6:00:03 PM");
    EXPECT_GT(rig->meterRepaints, 0);

    // A right click on the path repeats the file information.
    QTest::mouseRelease(browser().lbFilePath, Qt::RightButton);
    ASSERT_EQ(rig->notices.count(), 1u);
    EXPECT_EQ(rig->notices.last().text, expected.back() + "\r\r" + browser().FileInfoText);

    // Closing shows the play panel and clears the format texts.
    browser().BitExit->click();
    EXPECT_FALSE(browser().isVisible());
    EXPECT_TRUE(rig->playPanel->isVisible());
    EXPECT_EQ(rig->playFormats.back(), "");
    EXPECT_TRUE(browser().lbRaFlavor->text().isEmpty());
}

// Names made under other locales: day and month names with blanks (Catalan, Vietnamese), a time text
// with a "." (Bulgarian), AM/PM before the hour (Korean) and a name of 254 bytes in many-byte
// characters. Each is listed in its columns, and the newest, the long one, plays with its stamp
// verified.
TEST_F(PlayBrowser, NamesMadeUnderOtherLocalesAreListedInTheirColumnsAndPlay)
{
    SetUpFolders();
    // Qt's texts, as Qt 6.4 has them: "dc. 14 de gen. 2004  6_00", "Th 5 15 thg 1 2004  06_00",
    // "пт 16 яну 2004  6_00 ч.", "토 17 1월 2004  PM 6_00".
    struct Case {
        const char* locale;
        double start;
    } cases[] = {
        {"ca_ES", kFirstDay + 0.25004},
        {"vi_VN", kFirstDay + 1.25004},
        {"bg_BG", kFirstDay + 2.25004},
        {"ko_KR", kFirstDay + 3.75004},
    };
    // The longest file ID of Japanese characters the Korean locale's names leave room for.
    const platform::SystemLocaleTexts korean{QLocale(QStringLiteral("ko_KR"))};
    std::string longId;
    while (!FileIDProblem(longId + "\u65E5", korean))
        longId += "\u65E5";
    while (!FileIDProblem(longId + "X", korean))
        longId += "X";

    std::vector<std::string> expected;
    std::vector<std::array<std::string, 6>> cells; // columns 4 to 9
    for (const Case& c : cases) {
        const platform::SystemLocaleTexts locale{QLocale(QString::fromLatin1(c.locale))};
        const std::string fileId = &c == &cases[3] ? longId : "ABC";
        const std::string stamp = MakeDateStamp(c.start, locale);
        const std::string name = platform::formatFixed(c.start, 6) + " " + fileId + " " + stamp + ".rm";
        expected.push_back(rig->logDir('C') + name);
        ASSERT_EQ(MakeLogRecording(expected.back(), 1.0), "") << name;
        const TLocalDateTime t = DecodeDaySerial(c.start);
        cells.push_back({fileId, locale.shortDayName(t.DayOfWeek), std::to_string(t.Day),
                         locale.shortMonthName(t.Month), "2004", stamp.substr(stamp.find("  ") + 1)});
    }
    EXPECT_GT(fs::path(expected.back()).filename().string().size(), 240u);

    rig->playPanel->btPlayLog->click();
    ASSERT_TRUE(browser().isVisible());
    EXPECT_EQ(ListedPaths(), expected);
    QTableView* grid = browser().PlayGrid;
    for (int row = 0; row < 4; ++row)
        for (int c = 4; c < 10; ++c)
            EXPECT_EQ(Cell(grid, row, c).toStdString(), cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(c - 4)])
                << cases[row].locale << " column " << c;
    EXPECT_EQ(browser().DayGrid->model()->rowCount(), 4);

    EXPECT_EQ(browser().RaPlayer().CurrentFile, expected.back());
    EXPECT_EQ(browser().FileInfoText.rfind("File name and contents verified OK.", 0), 0u) << browser().FileInfoText;
    EXPECT_EQ(rig->notices.count(), 0u);
}

TEST_F(PlayBrowser, ListsTheHourlyWavRecordingsWithoutStampTexts)
{
    SetUpFolders();
    InstallWeek();
    rig->hifiRecording = true;
    rig->playPanel->btPlayHiFi->click();
    ASSERT_TRUE(browser().isVisible());
    const auto paths = ListedPaths();
    ASSERT_EQ(paths.size(), std::size_t{kDays * 24});
    EXPECT_EQ(paths.front(), rig->hifiDir('C') + Library::get().wavNames.front());
    EXPECT_EQ(paths[1], rig->hifiDir('D') + Library::get().wavNames[1]);
    EXPECT_EQ(Cell(browser().PlayGrid, 13, 9), " 1_00 PM");
    EXPECT_EQ(browser().DayGrid->model()->rowCount(), kDays);
    EXPECT_EQ(browser().lbRaFlavor->text(), "PCM 8000Hz Mono 128kb/s");
    EXPECT_TRUE(browser().miOptionsItem1->isEnabled());  // the HiFi task records
    EXPECT_EQ(browser().FilePathColour(), QColor(Qt::white));
    EXPECT_EQ(rig->notices.count(), 0u);
    QTest::mouseRelease(browser().lbFilePath, Qt::RightButton);
    EXPECT_EQ(rig->notices.count(), 0u);  // no file information for WAV files

    // "Current File" restarts the HiFi task only, after the question.
    browser().miOptionsItem1->trigger();
    EXPECT_EQ(rig->hifiRestarts, 1);
    EXPECT_EQ(rig->logRestarts, 0);
    ASSERT_EQ(rig->questions.size(), 1u);
    EXPECT_EQ(rig->questions[0].rfind("If you wish to play the file from the current hour,\r", 0), 0u);
    browser().close();
    EXPECT_FALSE(browser().miOptionsItem1->isEnabled());

    // Play Log while the Log task is stopped leaves "Current File" disabled.
    rig->playPanel->btPlayLog->click();
    EXPECT_FALSE(browser().miOptionsItem1->isEnabled());
}

namespace {
// A child process that holds LOCK_EX on a file until it is released.
struct LockingProcess {
    explicit LockingProcess(const std::string& path)
    {
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(path.c_str(), O_RDWR);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(release[0], &c, 1);
            ::_exit(0);
        }
        char ok = 0;
        locked = pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    }
    ~LockingProcess()
    {
        if (pid > 0) {
            (void)!::write(release[1], "x", 1);
            ::waitpid(pid, nullptr, 0);
        }
        for (int fd : {ready[0], ready[1], release[0], release[1]})
            if (fd >= 0)
                ::close(fd);
    }
    int ready[2] = {-1, -1}, release[2] = {-1, -1};
    pid_t pid = -1;
    bool locked = false;
};
} // namespace

TEST_F(PlayBrowser, FilesStillBeingWrittenOrHeldElsewhereAreNotOffered)
{
    SetUpFolders();
    InstallWeek();
    const std::size_t n = Library::get().logNames.size();
    // The newest file is being written by our own Log recorder, the one before it is held by
    // another process.
    rig->beingWritten.Set(TRecordingTask::Log, LogPath(n - 1));
    auto holder = std::make_unique<LockingProcess>(LogPath(n - 2));
    ASSERT_TRUE(holder->locked);
    rig->playPanel->btPlayLog->click();
    auto paths = ListedPaths();
    ASSERT_EQ(paths.size(), n - 2);
    EXPECT_EQ(paths.back(), LogPath(n - 3));
    EXPECT_EQ(browser().RaPlayer().CurrentFile, LogPath(n - 3));

    // Once written and released they are offered; the selected file stays selected.
    holder.reset();
    rig->beingWritten.Clear(TRecordingTask::Log);
    browser().RebuildFileList();
    paths = ListedPaths();
    ASSERT_EQ(paths.size(), n);
    EXPECT_EQ(browser().SelectedRow(), static_cast<int>(n - 3));
}

TEST_F(PlayBrowser, FollowsANewRecordingFiveSecondsAfterTheReport)
{
    SetUpFolders();
    InstallWeek();
    rig->playPanel->btPlayLog->click();
    const std::size_t n = Library::get().logNames.size();
    ASSERT_EQ(ListedPaths().size(), n);
    const int rebuilds = browser().RebuildCount();
    const std::string next = rig->logDir('C') + RecordingName(kFirstDay + kDays + 0.00004, ".rm");
    fs::copy_file(LogPath(0), next);

    // A HiFi file while Log is browsed and a Log-only report while HiFi is not: the Log browser
    // re-scans on wParam 0 only.
    browser().Target().postMessage(WM_NEW_REC_FILE, 1, 0);
    rig->PumpFor(50ms);
    EXPECT_FALSE(browser().PlayGridDelayTimer->isActive());
    browser().Target().postMessage(WM_NEW_REC_FILE, 0, 0);
    rig->PumpFor(50ms);
    EXPECT_TRUE(browser().PlayGridDelayTimer->isActive());
    EXPECT_EQ(browser().PlayGridDelayTimer->interval(), 5000);
    EXPECT_EQ(ListedPaths().size(), n);  // not before the timer fires
    ASSERT_TRUE(rig->PumpUntil([&] { return browser().RebuildCount() > rebuilds; }, 15s));
    EXPECT_FALSE(browser().PlayGridDelayTimer->isActive());
    const auto paths = ListedPaths();
    ASSERT_EQ(paths.size(), n + 1);
    EXPECT_EQ(paths.back(), next);
    EXPECT_EQ(browser().SelectedRow(), static_cast<int>(n - 1));  // the loaded file stays selected
    EXPECT_FALSE(rig->scanWait->isVisible());
    EXPECT_TRUE(browser().PlayGrid->isEnabled());
    EXPECT_FALSE(browser().plEnabled->isVisible());
    EXPECT_EQ(browser().DayGrid->model()->rowCount(), kDays + 1);

    // A report while the grid is disabled (a rebuild or start under way) is dropped.
    browser().PlayGrid->setEnabled(false);
    browser().NewRecordingFile(0);
    EXPECT_FALSE(browser().PlayGridDelayTimer->isActive());
}

TEST_F(PlayBrowser, ARescanWithoutAThreadKeepsTheListAndSaysWhy)
{
    SetUpFolders();
    InstallWeek();
    rig->playPanel->btPlayLog->click();
    const std::size_t n = Library::get().logNames.size();
    ASSERT_EQ(ListedPaths().size(), n);
    const std::size_t notices = rig->notices.count();
    const std::string next = rig->logDir('C') + RecordingName(kFirstDay + kDays + 0.00004, ".rm");
    fs::copy_file(LogPath(0), next);

    // The re-scan after an hour's new file, when no thread can be made for the scan: the program
    // goes on, the list stays as it was and usable, and the operator is told why it is not new.
    {
        sorvane::testing::TRefusedThreads noThreads;
        EXPECT_NO_THROW(browser().RebuildFileList());
    }
    EXPECT_EQ(ListedPaths().size(), n);
    EXPECT_TRUE(browser().PlayGrid->isEnabled());
    EXPECT_FALSE(browser().plEnabled->isVisible());
    ASSERT_EQ(rig->notices.count(), notices + 1);
    EXPECT_EQ(rig->notices.last().text,
              "Sorvane could not list the recordings: Resource temporarily unavailable.");

    // The next re-scan, with threads again, lists the new file.
    browser().RebuildFileList();
    const auto paths = ListedPaths();
    ASSERT_EQ(paths.size(), n + 1);
    EXPECT_EQ(paths.back(), next);
}

TEST_F(PlayBrowser, ARebuildAskedForDuringARebuildRunsAfterIt)
{
    SetUpFolders();
    InstallWeek();
    rig->playPanel->btPlayLog->click();
    const int before = browser().RebuildCount();
    int depth = 0, deepest = 0, asked = 0;
    rig->onRepaintMeters = [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        if (asked++ == 0)
            browser().RebuildFileList();  // as a timer could while the first one waits
        --depth;
    };
    browser().RebuildFileList();
    EXPECT_EQ(browser().RebuildCount(), before + 2);
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(ListedPaths().size(), Library::get().logNames.size());
}

TEST_F(PlayBrowser, TheDayTabSelectsTheDayAndADayClickLoadsItsFirstFile)
{
    SetUpFolders();
    InstallWeek();
    rig->playPanel->btPlayLog->click();
    browser().PageControl1->setCurrentWidget(browser().DaySheet);
    EXPECT_EQ(browser().DayGrid->currentIndex().row(), kDays - 1);
    EXPECT_EQ(browser().SelectedRow(), (kDays - 1) * 4);  // that day's first file, loaded
    EXPECT_EQ(browser().RaPlayer().CurrentFile, LogPath((kDays - 1) * 4));
    browser().PageControl1->setCurrentWidget(browser().HourSheet);

    // A mouse click on the second day.
    browser().PageControl1->setCurrentWidget(browser().DaySheet);
    QTableView* days = browser().DayGrid;
    const QRect cell = days->visualRect(days->model()->index(1, 1));
    QTest::mouseClick(days->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(days->currentIndex().row(), 1);
    EXPECT_EQ(browser().SelectedRow(), 4);
    EXPECT_EQ(browser().RaPlayer().CurrentFile, LogPath(4));
    EXPECT_EQ(browser().RaPlayer().PlayState, 1);  // loaded, not playing
}

TEST_F(PlayBrowser, ARebuildKeepsTheSelectedDaySoTheDayTabStopsNothing)
{
    SetUpFolders();
    const auto wav = [&](double serial, double seconds) {
        const std::string path = rig->hifiDir('C') + RecordingName(serial, ".wav");
        WriteWavFile(path, seconds);
        return path;
    };
    const std::string oldest = wav(kFirstDay + 0.5, 0.2);
    wav(kFirstDay + 1.5, 0.2);
    const std::string lastDayFirst = wav(kFirstDay + 2.25, 0.2);
    const std::string playing = wav(kFirstDay + 2.5, 60);
    rig->playPanel->btPlayHiFi->click();
    ASSERT_EQ(browser().RaPlayer().CurrentFile, playing);
    EXPECT_EQ(browser().DayGrid->currentIndex().row(), 0) << "the first day is selected at first";

    // The first visit of the Day tab moves it to the day of the selected hour: STOP, and that day's
    // first file loaded.
    browser().PageControl1->setCurrentWidget(browser().DaySheet);
    EXPECT_EQ(browser().DayGrid->currentIndex().row(), 2);
    EXPECT_EQ(browser().RaPlayer().CurrentFile, lastDayFirst);
    browser().PageControl1->setCurrentWidget(browser().HourSheet);
    browser().SelectRow(3);
    browser().btPlayClick();
    ASSERT_TRUE(rig->PumpUntil([&] { return browser().RaPlayer().PlayState == 4; }));

    // The oldest day recycled and a new hour recorded: a rebuild, then the Day tab again.
    fs::remove(oldest);
    wav(kFirstDay + 3.5, 0.2);
    browser().RebuildFileList();
    ASSERT_EQ(ListedPaths().size(), 4u);
    EXPECT_EQ(browser().SelectedRow(), 2) << "the playing file stays selected";
    EXPECT_EQ(browser().DayGrid->currentIndex().row(), 1) << "the same day, one row up";
    browser().PageControl1->setCurrentWidget(browser().DaySheet);
    EXPECT_EQ(browser().RaPlayer().CurrentFile, playing);
    EXPECT_EQ(browser().RaPlayer().PlayState, 4) << "the day did not change: playback goes on";
    EXPECT_EQ(browser().DayGrid->currentIndex().row(), 1);
}

TEST_F(PlayBrowser, PageKeysMoveTheSelectionAndPlayHalfASecondAfterTheRealRelease)
{
    SetUpFolders();
    InstallWeek();
    rig->playPanel->btPlayLog->click();
    const std::size_t n = Library::get().logNames.size();
    browser().SelectRow(0);
    // Held: press, then two auto-repeat pairs, then the real release.
    SendKey(QEvent::KeyPress, Qt::Key_PageDown, false);
    SendKey(QEvent::KeyRelease, Qt::Key_PageDown, true);
    SendKey(QEvent::KeyPress, Qt::Key_PageDown, true);
    EXPECT_EQ(browser().SelectedRow(), 2);
    EXPECT_FALSE(browser().PgUpDnTimer->isActive());  // an auto-repeat release is no release
    EXPECT_EQ(browser().RaPlayer().CurrentFile, LogPath(n - 1));  // nothing loaded yet
    SendKey(QEvent::KeyRelease, Qt::Key_PageDown, false);
    EXPECT_TRUE(browser().PgUpDnTimer->isActive());
    EXPECT_EQ(browser().PgUpDnTimer->interval(), 500);
    ASSERT_TRUE(rig->PumpUntil([&] { return browser().RaPlayer().CurrentFile == LogPath(2); }));
    EXPECT_FALSE(browser().AutoAdvance);
    ASSERT_TRUE(rig->PumpUntil([&] { return browser().AutoAdvance; }));  // the start was clean
    EXPECT_TRUE(rig->PumpUntil([&] { return browser().RaPlayer().PlayState == 4; }));

    // Page Up on the first row and Page Down on the last do nothing; other keys are not taken.
    browser().btStopClick();
    browser().SelectRow(0);
    SendKey(QEvent::KeyPress, Qt::Key_PageUp, false);
    EXPECT_EQ(browser().SelectedRow(), 0);
    EXPECT_FALSE(browser().FormKeyDown(Qt::Key_F5, Qt::NoModifier));
}

TEST_F(PlayBrowser, AHeldArrowKeySeeksOnceWhenReallyReleased)
{
    SetUpFolders();
    fs::copy_file(Library::get().folder.file(Library::get().logNames[0]), rig->logDir('C') + Library::get().logNames[0]);
    // A longer file so that the steps stay inside it.
    const std::string longer = rig->logDir('C') + RecordingName(kFirstDay + 0.5, ".rm");
    ASSERT_EQ(MakeLogRecording(longer, 20.0), "");
    rig->playPanel->btPlayLog->click();
    ASSERT_EQ(browser().RaPlayer().CurrentFile, longer);
    EXPECT_EQ(browser().TrackBarMse1->maximum(), 200);
    SendKey(QEvent::KeyPress, Qt::Key_Right, false, Qt::ControlModifier);  // 100 units
    SendKey(QEvent::KeyRelease, Qt::Key_Right, true, Qt::ControlModifier);
    SendKey(QEvent::KeyPress, Qt::Key_Right, true);  // 20 units
    EXPECT_EQ(browser().TrackBarMse1->value(), 120);
    EXPECT_TRUE(browser().PositionHeld);
    EXPECT_EQ(browser().plTime->text(), "12:00:12 PM");  // the panels follow the held bar
    SendKey(QEvent::KeyRelease, Qt::Key_Right, false);
    EXPECT_FALSE(browser().PositionHeld);
    ASSERT_TRUE(rig->PumpUntil([&] { return browser().RaPlayer().PlayState == 4; }));
    ASSERT_TRUE(rig->PumpUntil([&] { return browser().TrackBarMse1->value() >= 121; }));
    EXPECT_LT(browser().TrackBarMse1->value(), 160);  // playing on from 12 s, not from 0
    browser().btStopClick();
    EXPECT_EQ(browser().RaPlayer().PlayState, 2);
    EXPECT_EQ(browser().TrackBarMse1->value(), 0);
    EXPECT_EQ(rig->gaugeSteps, 20);
}

TEST_F(PlayBrowser, NothingToListTellsTheOperatorAndThePlayPanelReturns)
{
    rig->playPanel->show();
    rig->playPanel->btPlayLog->click();
    EXPECT_FALSE(browser().isVisible());
    EXPECT_TRUE(rig->playPanel->isVisible());
    EXPECT_FALSE(rig->scanWait->isVisible());
    EXPECT_FALSE(browser().FilesFound);
    ASSERT_EQ(rig->notices.count(), 1u);
    EXPECT_EQ(rig->notices.last().caption, "Sorvane");
    EXPECT_EQ(rig->notices.last().text, "Sorvane cannot find any complete audio files to play on this machine.");
    EXPECT_EQ(browser().PlayGrid->model()->rowCount(), 1);
    EXPECT_TRUE(browser().PlayGrid->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A chosen directory without recordings: its own message, and the browser shows.
    const std::string dir = rig->drivesFolder.path() + "/empty/";
    fs::create_directories(dir);
    browser().ApplyPlayDirectory(dir, true);
    EXPECT_EQ(rig->notices.last().text, "Sorry, no matching Sorvane files of type *.r?\r are visible on the path " + dir);
    EXPECT_TRUE(browser().isVisible());
}

TEST_F(PlayBrowser, AStampThatDoesNotMatchWarnsAndThePathBlinks)
{
    SetUpFolders();
    const std::string renamed = rig->logDir('C') + RecordingName(kFirstDay + 0.25, ".rm");
    fs::copy_file(Library::get().folder.file(Library::get().logNames[0]), renamed);
    rig->playPanel->btPlayLog->click();
    ASSERT_EQ(rig->notices.count(), 1u);
    const auto warning = rig->notices.last();
    EXPECT_EQ(warning.icon, platform::NoticeIcon::Warning);
    EXPECT_EQ(warning.text.rfind("Possible security problem with file - \r\r" + renamed +
                                     "\r\rThe file name appears to have been altered.",
                                 0),
              0u)
        << warning.text;
    EXPECT_NE(browser().FileInfoText.find("ORIGINAL NAME -  " + Library::get().logNames[0] + "\r"), std::string::npos);
    EXPECT_TRUE(browser().FileWarnTimer->isActive());
    EXPECT_EQ(browser().FileWarnTimer->interval(), 1000);
    const QColor before = browser().FilePathColour();
    ASSERT_TRUE(rig->PumpUntil([&] { return browser().FilePathColour() != before; }, 5s));
    browser().close();
    EXPECT_FALSE(browser().FileWarnTimer->isActive());
    EXPECT_EQ(browser().FilePathColour(), QColor(Qt::white));
}

TEST_F(PlayBrowser, TheHiddenBrowserIgnoresAClipEnd)
{
    SetUpFolders();
    InstallWeek();
    rig->playPanel->btPlayLog->click();
    browser().SelectRow(0);
    browser().btPlayClick();
    ASSERT_TRUE(rig->PumpUntil([&] { return browser().AutoAdvance; }));
    browser().close();  // the player stops; an end report already posted must not start the next file
    browser().Target().postMessage(WM_CLIP_ENDED, 0, 0);
    rig->PumpFor(300ms);
    EXPECT_EQ(browser().RaPlayer().CurrentFile, LogPath(0));
    EXPECT_NE(browser().RaPlayer().PlayState, 4);
    EXPECT_EQ(browser().SelectedRow(), 0);
}

TEST_F(PlayBrowser, TheEngineThatCannotStartEndsTheProgramWithItsMessage)
{
    rig.reset();
    rig = std::make_unique<BrowserRig>();
    rig->registry.writeValue(TKVRRealAudioG2Play::kRegistryRoot, TKVRRealAudioG2Play::kEngineKey, "",
                             rig->drivesFolder.path() + "/no-engine/");
    EXPECT_FALSE(rig->browser->InitPlayerEngine());
    ASSERT_GE(rig->notices.count(), 1u);
    EXPECT_EQ(rig->notices.last().text.rfind("Sorvane had problems initialising RealPlayer.\rThis is what happened....\r\r", 0),
              0u);
    EXPECT_NE(rig->notices.last().text.find("\r\rTembrill requires RealPlayer version 8 or later."), std::string::npos);
    EXPECT_EQ(rig->playPanelClosed, 1);
    EXPECT_GE(rig->terminateRequests, 1);
}

TEST_F(PlayBrowser, ThePlayPanelChecksTheDeviceAndShowsTheAboutBox)
{
    SetUpFolders();
    InstallWeek();
    rig->plMain->move(10, 20);
    rig->playPanel->show();
    EXPECT_EQ(rig->playPanel->pos(), QPoint(125, 240));
    EXPECT_EQ(rig->playPanel->size(), QSize(456, 120));
    EXPECT_EQ(rig->playPanel->btPlayLog->text(), "Play Log");
    EXPECT_EQ(rig->playPanel->btPlayHiFi->toolTip(), "Listen to Wave (PCM) files.");

    rig->playPanel->btAbout->click();
    EXPECT_EQ(rig->aboutShown, 1);
    EXPECT_EQ(rig->aboutAt, rig->plMain->mapToGlobal(QPoint(16, 159)));

    rig->devices.devices = {{"Old card", false}};
    rig->playPanel->btPlayLog->click();
    EXPECT_TRUE(rig->playPanel->isVisible());
    EXPECT_FALSE(browser().isVisible());
    ASSERT_EQ(rig->notices.count(), 1u);
    EXPECT_NE(rig->notices.last().text.find("cannot play this type of audio!"), std::string::npos);
}

TEST_F(PlayBrowser, FileNamesAndInformationShowAsPlainText)
{
    SetUpFolders();
    const std::string path = rig->hifiDir('C') + "38000.5 <i>A&amp;B Wed 14 Jan 2004  12_00 PM.wav";
    WriteWavFile(path, 0.2);
    rig->playPanel->btPlayHiFi->click();
    ASSERT_EQ(browser().RaPlayer().CurrentFile, path);
    EXPECT_EQ(browser().lbFilePath->textFormat(), Qt::PlainText);
    EXPECT_EQ(browser().lbFilePath->FullText().toStdString(), path);
    const QString tip = browser().lbFilePath->toolTip();
    EXPECT_TRUE(tip.contains("&lt;i&gt;A&amp;amp;B")) << tip.toStdString();
    EXPECT_FALSE(tip.contains("<i>"));
    EXPECT_EQ(Cell(browser().PlayGrid, 0, 4), "<i>A&amp;B");
}
