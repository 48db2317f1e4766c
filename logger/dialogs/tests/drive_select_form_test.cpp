// The drive-space allocation dialog's widgets, off-screen: what the operator sees and what a click,
// a cell change or a key reaches in the selector.
#include "logger/dialogs/DriveSelectForm.h"

#include "logger/tests/support/RecordingFakes.h"
#include "platform/files/IniFile.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

// Gives each test a fresh selector over two made-up drives and runs the real dialog against it. A
// test passes its actions to `run`, which carries them out inside the dialog's modal loop, then
// checks the selector or the settings file after the dialog has closed.
class DriveSelectFormTest : public RecordingDrivesFixture {
protected:
    static void SetUpTestSuite()
    {
        // QApplication keeps references to argc and argv for as long as it lives, so both are
        // static. The application is created once and shared, since a process can hold only one.
        static int argc = 1;
        static char name[] = "drive_select_form";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    void SetUp() override
    {
        RecordingDrivesFixture::SetUp();
        addDrive('C', 100000, 50000);
        // The 3000 is the figure the grid shows for D in column 2. The tests allocate on either
        // side of it: 1000 is accepted, 5000 is refused.
        addDrive('D', 20000, 3000);
        selector_ = makeSelector(TRecordingTask::Log, 32, false);
        selector_->SetFormFactory(driveSelectFormFactory(nullptr));
    }
    // Runs the dialog; `operate` acts on the open form once it shows.
    bool run(std::function<void(QDialog&)> operate, bool mustApply = false)
    {
        // Queued before ShowDialog because that call blocks until the dialog closes; the timer
        // fires once the modal loop is running. `operate` therefore has to close the dialog
        // itself, or `run` does not return.
        QTimer::singleShot(0, [operate] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->objectName() == "DriveSelect") {
                    operate(*dialog);
                    // Leaves after the first match, so the failure below is reached only when no
                    // open dialog has the expected name.
                    return;
                }
            ADD_FAILURE() << "no dialog";
        });
        return selector_->ShowDialog(mustApply);
    }
    template <class T>
    static T* find(QDialog& dialog, const char* name)
    {
        T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
        // A non-fatal check, as GoogleTest's fatal ones cannot be used in a function that returns
        // a value. It prints the name of the missing control.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    std::unique_ptr<TKVRDriveSelect> selector_;
};

TEST_F(DriveSelectFormTest, ShowsTheGridTextsAndControlsByName)
{
    run([this](QDialog& dialog) {
        EXPECT_EQ(dialog.size(), QSize(597, 277));
        EXPECT_EQ(dialog.windowTitle(), "Drive Space Allocation in MB for Std Logging");
        auto* grid = find<QTableWidget>(dialog, "StringGrid1");
        EXPECT_EQ(grid->geometry(), QRect(28, 52, 512, 107));
        EXPECT_EQ(grid->columnCount(), 8);
        // Two drives plus one spare row at the end.
        EXPECT_EQ(grid->rowCount(), 3);
        EXPECT_FALSE(grid->isRowHidden(1));
        EXPECT_TRUE(grid->isRowHidden(2)) << "the empty row after the drives is not shown";
        auto* path = find<QLabel>(dialog, "lbPath");
        const std::string folderC = folder('C', TRecordingTask::Log).string() + "/";
        EXPECT_EQ(path->toolTip().toStdString(), "PATH       " + folderC);
        EXPECT_TRUE(path->text().startsWith("PATH")) << path->text().toStdString();
        EXPECT_TRUE(path->text().endsWith("/Logger/Audio/")) << "elided in its middle: " << path->text().toStdString();
        // The label shows a shortened path that must fit its width, while the tooltip keeps the
        // full one.
        EXPECT_LE(path->fontMetrics().horizontalAdvance(path->text()), path->contentsRect().width());
        EXPECT_EQ(grid->item(1, 0)->text(), " D");
        EXPECT_EQ(grid->item(1, 2)->text(), "  3000");
        EXPECT_EQ(grid->currentColumn(), 5);
        EXPECT_EQ(find<QLabel>(dialog, "HeaderLabel5")->text(), "Allocated for Std Logging");
        // The figures agree when a kilobit is 1024 bits: 32 * 1024 / 8 = 4096 bytes a second,
        // times 3600 is 14745600 bytes an hour, which over 1048576 gives 14.06, shown as 14.1.
        EXPECT_EQ(find<QLabel>(dialog, "lbBitrate")->text(), "BITRATE  32.0 kb/s (14.1 MB/Hr)");
        EXPECT_EQ(find<QLineEdit>(dialog, "edTotalHrs")->text(), "    0.0");
        EXPECT_EQ(find<QGroupBox>(dialog, "rgSpaceMode")->title(), "Allocate Space To");
        EXPECT_TRUE(find<QRadioButton>(dialog, "rbAboveSettings")->isChecked());
        // isVisibleTo asks whether the box would show along with the dialog, so the answer does
        // not depend on the dialog's own visibility.
        EXPECT_FALSE(find<QGroupBox>(dialog, "gbDrive")->isVisibleTo(&dialog));
        EXPECT_EQ(find<QPushButton>(dialog, "btApply")->text(), "Apply");
        find<QPushButton>(dialog, "bbCancel")->click();
    });
}

TEST_F(DriveSelectFormTest, ARefusedCellKeepsTheSelectionAndTypedFiguresAreSavedOnOk)
{
    const bool ok = run([this](QDialog& dialog) {
        auto* grid = find<QTableWidget>(dialog, "StringGrid1");
        grid->setCurrentCell(0, 2);
        EXPECT_EQ(grid->currentColumn(), 5) << "only the Allocated column";
        EXPECT_EQ(notices_.last().text, "Sorry - you can only edit the\r'Allocated' column!");
        grid->setCurrentCell(1, 5);
        grid->item(1, 5)->setText("1000");
        grid->setCurrentCell(0, 5);
        // The figure was entered without padding; once the current cell has moved to another row
        // it reads back right-aligned to six characters.
        EXPECT_EQ(grid->item(1, 5)->text(), "  1000");
        find<QPushButton>(dialog, "bbOK")->click();
    });
    EXPECT_TRUE(ok);
    // Reads the file afresh after the close. The default of 0 differs from the expected 1000, so a
    // missing key fails the test.
    EXPECT_EQ(platform::IniFile(programPath_ + ".ini").readInteger("Task Std Logging", "AllocMB Drive D", 0), 1000);
}

TEST_F(DriveSelectFormTest, ALetterTypedIntoTheAllocatedCellIsRefusedWithAWord)
{
    run([](QDialog& dialog) {
        auto* grid = find<QTableWidget>(dialog, "StringGrid1");
        grid->setCurrentCell(1, 5);
        grid->editItem(grid->item(1, 5));
        // The in-place editor is a child of the table's viewport and exists only while a cell is
        // being edited, so it is looked up after editItem.
        auto* editor = grid->viewport()->findChild<QLineEdit*>();
        EXPECT_NE(editor, nullptr);
        if (editor) {
            editor->clear();
            // Keys go in one at a time: 1 and 2 are taken, k is dropped and brings up the tooltip.
            QTest::keyClicks(editor, "12k");
            EXPECT_EQ(editor->text(), "12");
            EXPECT_TRUE(QToolTip::isVisible());
            EXPECT_TRUE(QToolTip::text().startsWith("Type digits only")) << QToolTip::text().toStdString();
        }
        find<QPushButton>(dialog, "bbCancel")->click();
    });
}

TEST_F(DriveSelectFormTest, OkWithAnImpossibleAllocationStaysOpenAndCancelRestores)
{
    const bool ok = run([this](QDialog& dialog) {
        auto* grid = find<QTableWidget>(dialog, "StringGrid1");
        grid->setCurrentCell(1, 5);
        grid->item(1, 5)->setText("5000");
        find<QPushButton>(dialog, "bbOK")->click();
        EXPECT_TRUE(dialog.isVisible()) << "validation refused the close";
        EXPECT_EQ(grid->item(1, 5)->text(), "   ****");
        // The cell shows asterisks, yet the selector still holds the 5000 that was typed. Only
        // Cancel puts back the 0 from before the dialog opened.
        EXPECT_EQ(selector_->AllocatedMB('D'), 5000);
        find<QPushButton>(dialog, "bbCancel")->click();
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(selector_->AllocatedMB('D'), 0);
}

TEST_F(DriveSelectFormTest, WhileRecordingOnlyCancelWorks)
{
    // Has to precede `run`, which returns only after the dialog has closed.
    selector_->SetAllowChanges(false);
    run([](QDialog& dialog) {
        EXPECT_FALSE(find<QPushButton>(dialog, "bbOK")->isEnabled());
        EXPECT_FALSE(find<QPushButton>(dialog, "btApply")->isEnabled());
        EXPECT_FALSE(find<QGroupBox>(dialog, "rgSpaceMode")->isEnabled());
        EXPECT_FALSE(find<QTableWidget>(dialog, "StringGrid1")->item(0, 5)->flags() & Qt::ItemIsEditable);
        // With OK disabled, Escape must still end the dialog, and the check after it shows that no
        // settings file was written.
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    EXPECT_FALSE(std::filesystem::exists(programPath_ + ".ini"));
}

TEST_F(DriveSelectFormTest, ViewOnlyMaxSpaceShowsTheDriveBoxAndEscapePressesOk)
{
    selector_->SetOnlyMaxSpace(true);
    const bool ok = run([](QDialog& dialog) {
        EXPECT_FALSE(find<QGroupBox>(dialog, "rgSpaceMode")->isVisibleTo(&dialog));
        EXPECT_FALSE(find<QPushButton>(dialog, "bbCancel")->isVisibleTo(&dialog));
        auto* drives = find<QGroupBox>(dialog, "gbDrive");
        EXPECT_TRUE(drives->isVisibleTo(&dialog));
        EXPECT_EQ(drives->y(), 170);
        // One entry more than the fixture's two drives.
        EXPECT_EQ(find<QComboBox>(dialog, "cbDrive")->count(), 3);
        // Cancel is hidden in this layout, so Escape counts as OK and ShowDialog returns true.
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    EXPECT_TRUE(ok);
}

} // namespace
