// The playback directory chooser, off-screen: a chosen local folder's recordings reach the browser,
// a network file system is refused by its type, a folder without recordings keeps the chooser open,
// the mouse cannot act on the tree or the list, and "Dir" pressed twice reuses the open chooser.
#include "playback/ui/PlayDirSelForm.h"
#include "playback/ui/tests/support/BrowserRig.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileSystemModel>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <filesystem>

using namespace sorvane;
using namespace sorvane::browsertest;
namespace fs = std::filesystem;

namespace {

// Drives the real browser through the chooser, with the outside answers replaced by the fixture.
// Each test gets a fresh BrowserRig and an empty Backup folder; services() then fixes the
// file-system type and records what the chooser hands on before passing it to the browser. A
// choice travels from the tree's SetPath to the path panel, then through OK to the type check and
// ApplyPlayDirectory, whose result decides whether the chooser closes. The last test skips
// services() and opens the rig's own chooser with the browser's "Dir" button.
constexpr long kNfs = 0x6969;
constexpr long kExt4 = 0xEF53;

class PlayDirChooser : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override
    {
        rig = std::make_unique<BrowserRig>();
        // A failed ASSERT here makes GoogleTest skip the test body, so no test runs against a
        // browser without an engine.
        ASSERT_TRUE(rig->browser->InitPlayerEngine());
        backup = rig->drivesFolder.path() + "/Backup";
        fs::create_directories(backup);
    }
    void TearDown() override { rig.reset(); }

    // The callback captures the fixture, so a chooser using these services must not outlive the
    // test. The type is captured by value and returned for every path.
    TPlayDirSel::Services services(long fileSystemType = kExt4)
    {
        TPlayDirSel::Services s;
        s.Notices = &rig->notices;
        s.ApplyPlayDirectory = [this](const std::string& directory) {
            // Recorded before the browser is called, so an empty list proves that the browser was
            // never asked.
            applied.push_back(directory);
            rig->browser->ApplyPlayDirectory(directory, true);
            return rig->browser->FilesFound;
        };
        s.FileSystemTypeOf = [fileSystemType](const std::string&) -> std::optional<long> { return fileSystemType; };
        return s;
    }
    // Chooses the folder in the tree, then presses OK.
    void chooseAndConfirm(TPlayDirSel& chooser, const std::string& folder)
    {
        chooser.KVRShellTreeView1->SetPath(folder);
        // The panel shows the path after one blank. If it never does, ASSERT_TRUE leaves only this
        // helper: OK is not pressed, and the calling test goes on to its own checks.
        ASSERT_TRUE(rig->PumpUntil([&] { return chooser.plPath->FullText() == QString::fromStdString(" " + folder); }));
        chooser.bbOK->click();
    }

    // Whether the chooser was freed (deferred deletes run as the program's event loop runs them).
    bool freed(const QPointer<TPlayDirSel>& chooser)
    {
        // Deferred deletes are flushed explicitly because nested event processing can leave them
        // queued; the QPointer turns null once the form is destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return chooser.isNull();
    }

    std::unique_ptr<BrowserRig> rig;
    std::string backup;
    std::vector<std::string> applied;
};

TEST_F(PlayDirChooser, ALocalFolderOfRecordingsIsListedAndTheChooserCloses)
{
    // The fraction is the time of day: 0.5 is noon and 0.541666 x 24 is 12.99998 hours, just short
    // of 13:00. The names therefore differ and the grid must show two rows.
    MakeLogRecording(backup + "/" + RecordingName(38000.5, ".rm"), 2);
    MakeLogRecording(backup + "/" + RecordingName(38000.541666, ".rm"), 2);
    rig->browser->SetPlayTask(kLogPlayFolder, kLogPlayMask);
    TPlayDirChooser chooser(services());
    // A QPointer, since an accepted chooser is deleted and a plain pointer would then dangle.
    QPointer<TPlayDirSel> open = chooser.Open(rig->browser.get(), "Sorvane - Choose Playback Directory");
    EXPECT_EQ(open->windowTitle(), "Sorvane - Choose Playback Directory");
    EXPECT_EQ(open->size(), QSize(589, 199));
    chooseAndConfirm(*open, backup);
    ASSERT_TRUE(rig->PumpUntil([&] { return freed(open); })) << "an accepted chooser is freed";
    // The tree was given the folder without a final slash; the chooser adds it before handing the
    // folder on.
    EXPECT_EQ(applied, std::vector<std::string>{backup + "/"});
    EXPECT_EQ(rig->browser->UserPlayDir, backup + "/");
    EXPECT_TRUE(rig->browser->FilesFound);
    EXPECT_EQ(rig->browser->PlayGrid->model()->rowCount(), 2);
}

TEST_F(PlayDirChooser, ANetworkFileSystemIsRefusedAndTheChooserStaysOpen)
{
    TPlayDirChooser chooser(services(kNfs));
    TPlayDirSel* open = chooser.Open(rig->browser.get(), "x");
    chooseAndConfirm(*open, backup);
    EXPECT_TRUE(applied.empty()) << "the browser is not asked";
    EXPECT_FALSE(open->isHidden()) << "shown again over the browser";
    EXPECT_EQ(rig->notices.last().text, "Sorry, Sorvane is only able to access local drives.");
    open->bbCancel->click();
}

TEST_F(PlayDirChooser, AFolderWithoutRecordingsKeepsItOpenAndCancelThenCloses)
{
    rig->browser->SetPlayTask(kLogPlayFolder, kLogPlayMask);
    TPlayDirChooser chooser(services());
    QPointer<TPlayDirSel> open = chooser.Open(rig->browser.get(), "x");
    chooseAndConfirm(*open, backup);
    // Unlike the network case, the browser was asked once; it is its false result that keeps the
    // chooser open.
    EXPECT_EQ(applied.size(), 1u);
    EXPECT_FALSE(open->isHidden()) << "shown again over the browser";
    // rfind from position 0 equal to 0 means "starts with", so the file type that follows is not
    // compared.
    EXPECT_EQ(rig->notices.last().text.rfind("Sorry, no matching Sorvane files of type ", 0), 0u);
    open->bbCancel->click();
    ASSERT_TRUE(rig->PumpUntil([&] { return freed(open); }));
    EXPECT_EQ(rig->browser->UserPlayDir, backup + "/") << "the browser keeps the empty folder";
}

TEST_F(PlayDirChooser, TheMouseCannotActOnTheTreeOrTheListAndDirTwiceReusesTheChooser)
{
    // Gives the list exactly one row, the target of the double click below.
    fs::create_directories(backup + "/Sub");
    TPlayDirChooser chooser(services());
    TPlayDirSel* open = chooser.Open(rig->browser.get(), "x");
    EXPECT_EQ(chooser.Open(rig->browser.get(), "x"), open) << "one chooser at a time";
    open->KVRShellTreeView1->SetPath(backup);
    ASSERT_TRUE(rig->PumpUntil([&] { return open->plPath->FullText() == QString::fromStdString(" " + backup); }));

    QTreeView* tree = open->KVRShellTreeView1->View();
    // The parent of Backup, so a right click that did select would change Path().
    const QModelIndex other = open->KVRShellTreeView1->Model()->index(QString::fromStdString(rig->drivesFolder.path()));
    // visualRect is relative to the viewport; a row scrolled out of it could not be hit by the
    // click.
    tree->scrollTo(other);
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, tree->visualRect(other).center());
    EXPECT_EQ(open->KVRShellTreeView1->Path(), backup) << "a right click selects nothing";
    EXPECT_FALSE(open->KVRShellTreeView1->Model()->flags(tree->currentIndex()) & Qt::ItemIsEditable)
        << "folders cannot be renamed";

    QListView* list = open->KVRShellListView1->View();
    // QFileSystemModel reads folders in the background, so the row count starts at 0 and has to be
    // awaited.
    ASSERT_TRUE(rig->PumpUntil([&] { return list->model()->rowCount(list->rootIndex()) == 1; }));
    const QModelIndex sub = list->model()->index(0, 0, list->rootIndex());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(sub).center());
    EXPECT_EQ(list->rootIndex(), open->KVRShellListView1->View()->rootIndex());
    EXPECT_EQ(open->KVRShellTreeView1->Path(), backup) << "a double click in the list opens nothing";
    open->bbCancel->click();
}

TEST_F(PlayDirChooser, OpensAsAWindowAtTheFolderInUseAndItsArrowKeysMoveItsSelectionNotThePlayer)
{
    // With Audio, this gives Logger two subfolders, so the Down key has a neighbour to move to.
    fs::create_directories(rig->hifiDir('C'));
    MakeLogRecording(rig->logDir('C') + RecordingName(38000.5, ".rm"), 2);
    rig->playPanel->btPlayLog->click();
    TSelectDaysForm& browser = *rig->browser;
    ASSERT_TRUE(browser.isVisible());

    browser.bbPlayDir->click();
    const std::uint8_t stopped = browser.RaPlayer().PlayState;  // "Dir" pressed STOP: paused at 0
    // State 4 is playing. Were it already playing, the later comparison could not show that Space
    // started nothing.
    ASSERT_NE(stopped, 4);
    QPointer<TPlayDirSel> chooser = rig->directories->Current();
    ASSERT_TRUE(chooser);
    EXPECT_TRUE(chooser->isWindow()) << "a window of its own, not an overlay on the browser";
    EXPECT_FALSE(chooser->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(chooser->isModal());
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_EQ(chooser->windowTitle(), "Sorvane - Choose Playback Directory");
    EXPECT_TRUE(browser.UserPlayDir.empty());

    // At the loaded file's folder, expanded down to it and selected.
    const std::string audio = rig->root('C') + "/Logger/Audio";
    const std::string hifi = rig->root('C') + "/Logger/HiFiAudio";
    QTreeView* tree = chooser->KVRShellTreeView1->View();
    EXPECT_EQ(chooser->KVRShellTreeView1->Path(), audio);
    // Starts at the parent, as the chosen folder itself need not be expanded, and ends at the
    // invalid index above the top row.
    for (QModelIndex up = tree->currentIndex().parent(); up.isValid(); up = up.parent())
        EXPECT_TRUE(tree->isExpanded(up)) << up.data().toString().toStdString();
    EXPECT_EQ(chooser->plPath->FullText().toStdString(), " " + audio);

    // In sight once the folders above it are read.
    QFileSystemModel* model = chooser->KVRShellTreeView1->Model();
    // Rows arriving late can push the selected one away, so its place is judged only after both
    // siblings are there.
    ASSERT_TRUE(rig->PumpUntil([&] { return model->rowCount(tree->currentIndex().parent()) == 2; }));
    const auto inSight = [&] {
        const QRect row = tree->visualRect(tree->currentIndex());
        // QRect::bottom() is top + height - 1, so "less than the height" means the whole row
        // shows. The left edge must also lie in the left half, which catches a tree scrolled
        // sideways.
        return row.top() >= 0 && row.bottom() < tree->viewport()->height() && row.left() >= 0 &&
               row.left() < tree->viewport()->width() / 2;
    };
    EXPECT_TRUE(rig->PumpUntil(inSight)) << "the chosen folder is in sight";

    // Its arrow keys go to its tree.
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(chooser->KVRShellTreeView1->Path(), hifi);
    EXPECT_EQ(chooser->plPath->FullText().toStdString(), " " + hifi);
    QTest::keyClick(tree, Qt::Key_Up);
    EXPECT_EQ(chooser->KVRShellTreeView1->Path(), audio);
    QTest::keyClick(tree, Qt::Key_Space);
    // Leaves time for a playback start that would only show up later through the event loop.
    rig->PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(browser.RaPlayer().PlayState, stopped) << "no key of the chooser plays or stops";
    EXPECT_FALSE(browser.RaPlayer().FileResultPending());
    chooser->bbCancel->click();
}

} // namespace
