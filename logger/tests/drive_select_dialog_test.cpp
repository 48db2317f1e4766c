// The drive-space allocation dialog's logic, driven through a scripted form: what the operator types,
// selects and clicks, and what the selector shows, validates, saves and restores.
#include "recordings/DaySerial.h"
#include "logger/DriveSelectForm.h"
#include "logger/NewRecordingFile.h"
#include "logger/tests/support/RecordingFakes.h"
#include "platform/files/IniFile.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

// A form without widgets: cells, choices and buttons in memory. ShowModal runs the test's script,
// which acts as the operator does, through the selector's handlers, and checks what the form shows
// (the form goes when the dialog ends).
class ScriptedForm final : public IDriveSelectForm {
public:
    using Script = std::function<void(ScriptedForm&)>;
    // The script is kept by value and runs later, inside ShowModal, while the selector is held by
    // reference and has to outlive the form.
    ScriptedForm(TKVRDriveSelect& selector, Script script) : selector_(selector), script_(std::move(script)) {}

    // --- what the operator does ---
    bool select(int column, int row)
    {
        // The selector is asked while CurrentRow and CurrentColumn still give the old cell, so it
        // can take over what was typed there before the move. A refusal leaves the position as it
        // was.
        if (!selector_.OnGridSelectCell(column, row))
            return false;
        column_ = column;
        row_ = row;
        return true;
    }
    // Types into a drive's Allocated cell (the cell must be current, as in the grid).
    void type(int row, const std::string& text)
    {
        // The row is not checked here, so it must be below RowCount(). OnCellEdited gets no
        // position, which is why the edited cell has to be the current one.
        cells_[row][kAllocatedColumn] = text;
        selector_.OnCellEdited();
    }
    void apply() { selector_.OnApplyClick(); }
    void clickMode(bool maxPossible)
    {
        // The choice changes before the handler runs, as with a real radio button, so
        // MaxPossibleSelected() already gives the new mode when the selector asks.
        maxPossible_ = maxPossible;
        selector_.OnSpaceModeClick();
    }
    // Returns whether the dialog would close. A refusal leaves closed_ as it was and the script
    // goes on, so a test can correct a value and try again.
    bool close(Result result)
    {
        // A disabled OK button cannot be clicked, so this refusal never reaches the selector and
        // raises no notice.
        if (result == Result::OK && !okEnabled)
            return false;
        // The argument tells the selector whether this is a Cancel; its answer false keeps the
        // dialog open.
        if (!selector_.OnCloseQuery(result == Result::Cancel))
            return false;
        closed_ = result;
        return true;
    }

    // --- IDriveSelectForm ---
    void SetCaption(const std::string& text) override { caption = text; }
    void SetHeadings(const std::array<std::string, kColumns>& texts) override { headings = texts; }
    void SetPathText(const std::string& text) override { pathText = text; }
    void SetBitrateText(const std::string& text) override { bitrateText = text; }
    void SetChangesAllowed(bool allowed) override { okEnabled = allowed; }
    void ShowOnlyMaxSpaceLayout() override { onlyMaxSpaceLayout = true; }
    // Only records the mode. Unlike clickMode() it does not call OnSpaceModeClick, so the selector
    // setting the button does not come back to it as a click.
    void SetMaxPossibleSelected(bool maxPossible) override { maxPossible_ = maxPossible; }
    bool MaxPossibleSelected() const override { return maxPossible_; }
    void SetGridEditable(bool editable) override { gridEditable = editable; }
    void SetGridEnabled(bool) override {}
    void ClearGrid() override
    {
        // One blank row always remains after clearing, and the current cell returns to the
        // Allocated column of row 0. With two drives and one AddRow more than that, RowCount()
        // reaches 3.
        cells_.assign(1, std::vector<std::string>(kColumns));
        row_ = 0;
        column_ = kAllocatedColumn;
    }
    int RowCount() const override { return static_cast<int>(cells_.size()); }
    void AddRow() override { cells_.emplace_back(kColumns); }
    void SetCell(int column, int row, const std::string& text) override { cells_[row][column] = text; }
    std::string Cell(int column, int row) const override { return cells_[row][column]; }
    void SetRowHint(int row, const std::string& hint) override { hints[row] = hint; }
    int CurrentColumn() const override { return column_; }
    int CurrentRow() const override { return row_; }
    void SetTotals(const std::string& h, const std::string& d) override
    {
        hours = h;
        days = d;
    }
    void SetDriveChoices(const std::vector<std::string>& items, int index) override
    {
        driveChoices = items;
        driveChoice = index;
    }
    // With no choice set the index is -1, which at() turns into a huge position and answers with
    // std::out_of_range instead of reading outside the list.
    std::string SelectedDriveChoice() const override { return driveChoices.at(driveChoice); }
    Result ShowModal() override
    {
        shown = true;
        // An empty std::function would throw when called, so a form without a script just closes.
        if (script_)
            script_(*this);
        // A script that ends without an accepted close counts as Cancel, so a test that only looks
        // at the form saves nothing by accident.
        return closed_.value_or(Result::Cancel);
    }
    void CloseWith(Result result) override { closed_ = result; }

    std::string caption, pathText, bitrateText, hours, days;
    std::array<std::string, kColumns> headings;
    std::map<int, std::string> hints;
    std::vector<std::string> driveChoices;
    int driveChoice = -1;
    bool okEnabled = true;
    bool onlyMaxSpaceLayout = false;
    bool gridEditable = true;
    bool shown = false;

private:
    TKVRDriveSelect& selector_;
    Script script_;
    // Indexed by row first, then column, the reverse of the argument order in Cell and SetCell. It
    // holds no rows until ClearGrid has run.
    std::vector<std::vector<std::string>> cells_;
    int row_ = 0;
    int column_ = kAllocatedColumn;
    bool maxPossible_ = false;
    // Empty until a close is accepted or the selector calls CloseWith.
    std::optional<Result> closed_;
};

constexpr const char* kOnlyAllocated = "Sorry - you can only edit the\r'Allocated' column!";

// Drive C (100,000 MB, 50,000 free) and D (20,000 MB, 3,000 free) with the Log task at 32 kbit/s
// (14.0625 MB a file; minimum spare 728 MB on C, 128 MB elsewhere).
class DriveSelectDialogTest : public RecordingDrivesFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up before any drive is added to it. C and D then appear as grid
        // rows 0 and 1, which the tests rely on.
        RecordingDrivesFixture::SetUp();
        addDrive('C', 100000, 50000);
        addDrive('D', 20000, 3000);
    }
    // Opens the Log task's dialog with the script; keeps the form's last state in `form`.
    bool run(ScriptedForm::Script script, bool mustApply = false, bool useMaxSpace = false)
    {
        // A selector the test has already made is kept, with its stored allocations and settings;
        // useMaxSpace then has no effect. Otherwise one is made for the Log task at 32 kbit/s.
        if (!selector_)
            selector_ = makeSelector(TRecordingTask::Log, 32, useMaxSpace);
        // The factory copies the script, so the form can run it whenever ShowDialog creates it. It
        // is set again on each run because every run may bring another script.
        selector_->SetFormFactory([this, script](TKVRDriveSelect& selector) {
            auto made = std::make_unique<ScriptedForm>(selector, script);
            return made;
        });
        return selector_->ShowDialog(mustApply);
    }
    std::vector<std::string> errors() const
    {
        std::vector<std::string> texts;
        // Cautions carry the Warning icon and are left out, so tests that count errors are not
        // disturbed by them.
        for (const auto& notice : notices_.notices())
            if (notice.icon == platform::NoticeIcon::Error)
                texts.push_back(notice.text);
        return texts;
    }
    // An allocation stored in the settings file, as an earlier dialog's OK leaves it.
    void storeAllocation(char letter, std::int64_t mb)
    {
        // Needs selector_ to be made already. The value is not validated on this path: a test
        // stores 5000 MB on D, which has only 3000 free, to open the dialog with a negative spare.
        selector_->SetAllocatedMB(letter, mb);
        selector_->RefreshDrive('C');
        selector_->RefreshDrive('D');
        // A failed ASSERT leaves only this helper, not the test that called it; the test is still
        // marked as failed.
        ASSERT_TRUE(selector_->SaveSettings());
    }
    std::optional<std::int64_t> storedAlloc(char letter) const
    {
        // The file is opened anew each time, so the result shows what was really written and not
        // what the selector holds in memory.
        const platform::IniFile ini(programPath_ + ".ini");
        // A missing key gives nullopt, which equals no number, so a drive never saved can be told
        // from one saved with 0.
        if (!ini.valueExists("Task Std Logging", std::string("AllocMB Drive ") + letter))
            return std::nullopt;
        return ini.readInteger("Task Std Logging", std::string("AllocMB Drive ") + letter, -1);
    }

    // Outlives the form, so tests can check after the dialog what was kept or restored.
    std::unique_ptr<TKVRDriveSelect> selector_;
};

TEST_F(DriveSelectDialogTest, OpensWithEveryFixedDriveAndThePartsTexts)
{
    run([&](ScriptedForm& f) {
        EXPECT_EQ(f.RowCount(), 3) << "C, D and one empty row";
        EXPECT_EQ(f.Cell(0, 0), " C");
        EXPECT_EQ(f.Cell(0, 1), " D");
        // Megabyte figures are right-aligned to six characters, so the leading spaces are part of
        // what is compared.
        EXPECT_EQ(f.Cell(1, 1), " 20000");
        EXPECT_EQ(f.Cell(2, 1), "  3000");
        EXPECT_EQ(f.Cell(5, 0), "     0");
        EXPECT_EQ(f.Cell(7, 0), "    0.0");
        EXPECT_EQ(f.Cell(0, 2), "");
        EXPECT_EQ(f.hours, "    0.0");
        EXPECT_EQ(f.days, "    0.0");
        EXPECT_EQ(f.caption, "Drive Space Allocation in MB for Std Logging");
        EXPECT_EQ(f.headings[4], "Used by Std Logging");
        EXPECT_EQ(f.headings[5], "Allocated for Std Logging");
        EXPECT_EQ(f.pathText, "PATH       " + folder('C', TRecordingTask::Log).string() + "/")
            << "the task's real folder on the current row's drive";
        // 32 kbit/s is 32 * 1024 / 8 * 3600 = 14,745,600 bytes an hour, which is 14.0625 MB and is
        // shown rounded as 14.1.
        EXPECT_EQ(f.bitrateText, "BITRATE  32.0 kb/s (14.1 MB/Hr)");
        EXPECT_EQ(f.driveChoices, (std::vector<std::string>{"ALL", "C", "D"}));
        EXPECT_EQ(f.driveChoice, 0);
        EXPECT_EQ(f.hints[1], folder('D', TRecordingTask::Log).string() + "/")
            << "each row shows the task's folder on its letter";
        ASSERT_TRUE(f.select(5, 1));
        EXPECT_EQ(f.pathText, "PATH       " + folder('D', TRecordingTask::Log).string() + "/");
        EXPECT_FALSE(f.select(2, 0));
        EXPECT_EQ(f.pathText, "PATH       " + folder('D', TRecordingTask::Log).string() + "/")
            << "a refused cell leaves the path of the row still selected";
        EXPECT_TRUE(f.gridEditable);
    });
}

TEST_F(DriveSelectDialogTest, OverAllocationFailsWithBothTextsAndMarksTheFailingDrivesRow)
{
    run([&](ScriptedForm& f) {
        ASSERT_TRUE(f.select(5, 1));
        f.type(1, "5000");
        ASSERT_TRUE(f.select(5, 0)) << "moving to C's cell takes the typed value over";
        // The spare column follows as soon as the value is taken over: 3000 free less 5000
        // allocated is -2000. No notice is due yet; that waits for Apply.
        EXPECT_EQ(f.Cell(6, 1), " -2000");
        f.apply();
        EXPECT_EQ(f.Cell(5, 1), "   ****");
        EXPECT_EQ(f.Cell(6, 1), "   ****");
        EXPECT_EQ(f.Cell(5, 0), "     0") << "the current row (C) passed and keeps its figures";
        f.close(IDriveSelectForm::Result::Cancel);
    });
    ASSERT_EQ(errors().size(), 1u);
    // Both checks fail and their texts share one box. The largest passing figure is 3000 free less
    // the 128 minimum, 2872, and the second text appears because 5000 is also more than the 3000
    // there is.
    EXPECT_EQ(errors()[0], "TOO DANGEROUS!\r\rThere will be inadequate free or spare space on Drive D!\r"
                           "The largest allocation that passes on Drive D is 2872MB.\r\r"
                           "NOT POSSIBLE!\r\rYou have allocated 5000MB for Std Logging on Drive D\r"
                           "but only 3000MB is actually available.\r\r");
    EXPECT_FALSE(selector_->Applied());
}

TEST_F(DriveSelectDialogTest, ValidationAndCautionsAsTable)
{
    struct Case {
        const char* what;
        char letter;
        const char* typed;
        std::uint64_t usedMBOnD;
        bool applies;
        const char* text; // the error, or the caution box's text
    };
    // On C, 49500 leaves 500 MB, under the 728 minimum, and is refused. 49265 leaves 735, which
    // passes, but is less than the 742.0625 needed for the minimum plus one more file, so it only
    // draws a caution. On D, 10 is less than the 20 MB already used.
    const Case cases[] = {
        {"C below its minimum spare", 'C', "49500", 0, false,
         "TOO DANGEROUS!\r\rThere will be inadequate free or spare space on Drive C!\r"
         "The largest allocation that passes on Drive C is 49272MB.\r\r"},
        {"C above the minimum but below one more file", 'C', "49265", 0, true,
         "CAUTION - the spare space on Drive C is only 735MB.\r\r"},
        {"less than the task already uses on D", 'D', "10", 20, true,
         "CAUTION - you have allocated LESS space for Std Logging\ron Drive D than the 20MB currently used.\r"
         "Older files on this drive may be deleted\rwhen recording is re-started!\r\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case expects exactly one notice, so those of the case before must go.
        notices_.clear();
        // Dropping the selector makes run() build a new one, so no allocation or applied state is
        // carried from case to case.
        selector_.reset();
        // Recordings from an earlier case would count as used space on D. Removing a folder that
        // does not exist is no error.
        fs::remove_all(folder('D', TRecordingTask::Log));
        if (c.usedMBOnD > 0)
            addFile('D', TRecordingTask::Log, "37000.500000 x.rm", c.usedMBOnD * kMiB);
        const int row = c.letter == 'C' ? 0 : 1;
        run([&](ScriptedForm& f) {
            ASSERT_TRUE(f.select(5, row));
            f.type(row, c.typed);
            f.apply();
            f.close(IDriveSelectForm::Result::Cancel);
        });
        EXPECT_EQ(selector_->Applied(), c.applies);
        // Stops the test here when there is no notice, since last() below needs one.
        ASSERT_EQ(notices_.count(), 1u);
        EXPECT_EQ(notices_.last().text, c.text);
        EXPECT_EQ(notices_.last().icon, c.applies ? platform::NoticeIcon::Warning : platform::NoticeIcon::Error);
        EXPECT_EQ(notices_.last().caption, c.applies ? "Sorvane" : "Sorvane") << "program name / application title";
    }
}

TEST_F(DriveSelectDialogTest, ADriveWithLessThanItsMinimumFreeSaysNoAllocationPasses)
{
    // Added before run() makes the selector, so E takes row 2 and the blank row moves to row 3.
    addDrive('E', 20000, 100);
    run([&](ScriptedForm& f) {
        ASSERT_TRUE(f.select(5, 2));
        f.type(2, "10");
        f.apply();
        f.close(IDriveSelectForm::Result::Cancel);
    });
    // E has 100 MB free, below the 128 minimum even with nothing allocated, so no largest figure
    // can be named. The 10 typed is less than the 100 free, so the text about unavailable space
    // does not join in.
    EXPECT_EQ(errors(), std::vector<std::string>{"TOO DANGEROUS!\r\rThere will be inadequate free or spare space on "
                                                 "Drive E!\rNo allocation passes on Drive E: it has less than "
                                                 "128MB free.\r\r"});
}

TEST_F(DriveSelectDialogTest, OnlyTheAllocatedColumnOfADriveRowCanBeSelected)
{
    run([&](ScriptedForm& f) {
        EXPECT_FALSE(f.select(2, 0)) << "Free Space column";
        EXPECT_FALSE(f.select(5, 2)) << "the empty last row";
        EXPECT_EQ(f.CurrentRow(), 0);
        EXPECT_EQ(f.CurrentColumn(), 5);
        EXPECT_TRUE(f.select(5, 1));
    });
    // One notice for each of the two refused cells; the accepted one adds none.
    EXPECT_EQ(errors(), (std::vector<std::string>{kOnlyAllocated, kOnlyAllocated}));
}

TEST_F(DriveSelectDialogTest, MaxPossibleRefusesEditsAndSwitchingBackTakesItsFiguresOver)
{
    run(
        [&](ScriptedForm& f) {
            EXPECT_FALSE(f.gridEditable);
            EXPECT_FALSE(f.select(5, 1));
            // 50,000 - 728 - 14.0625 is 49,257.94, shown as 49258. D works the same way: 3000 -
            // 128 - 14.0625 gives 2858.
            EXPECT_EQ(f.Cell(5, 0), " 49258") << "50,000 free less 728 minimum less one file";
            f.clickMode(false);
            EXPECT_TRUE(selector_->Applied()) << "the maximum figures validate at once";
            EXPECT_EQ(selector_->AllocatedMB('C'), 49258);
            EXPECT_EQ(selector_->AllocatedMB('D'), 2858);
            f.close(IDriveSelectForm::Result::OK);
        },
        false, true);
    // The only error comes from the refused cell; switching back to manual allocation raises none.
    EXPECT_EQ(errors(), std::vector<std::string>{"Space allocation cannot be altered\rwhile Max. Possible selected below."});
    EXPECT_FALSE(selector_->UseMaxSpace());
    EXPECT_EQ(storedAlloc('C'), 49258);
    EXPECT_EQ(storedAlloc('D'), 2858);
}

TEST_F(DriveSelectDialogTest, OkSavesWhatPassedAndAnEditAfterApplyIsValidatedAgain)
{
    const bool ok = run([&](ScriptedForm& f) {
        ASSERT_TRUE(f.select(5, 1));
        f.type(1, "1000");
        f.apply();
        EXPECT_TRUE(selector_->Applied());
        // No other cell is selected after this edit, so closing has to take the typed 5000 over by
        // itself; relying on the earlier Apply would let it through.
        f.type(1, "5000");
        EXPECT_FALSE(f.close(IDriveSelectForm::Result::OK)) << "the edit after Apply is checked again";
        f.type(1, "1500");
        EXPECT_TRUE(f.close(IDriveSelectForm::Result::OK));
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(storedAlloc('D'), 1500);
    // C was never typed into, yet its 0 is written too, so OK stores the drives that were left
    // alone as well.
    EXPECT_EQ(storedAlloc('C'), 0);
    EXPECT_EQ(selector_->AllocatedMB('D'), 1500);
}

TEST_F(DriveSelectDialogTest, CancelRestoresWhatWasInForceInMemoryAndOnFile)
{
    // Made here and not in run(), because storeAllocation needs a selector to write through.
    selector_ = makeSelector(TRecordingTask::Log, 32, false);
    storeAllocation('D', 2000);
    run([&](ScriptedForm& f) {
        ASSERT_TRUE(f.select(5, 1));
        f.type(1, "30");
        // Moving away takes the 30 over in memory, so Cancel has a changed allocation to undo, and
        // the click on the next line gives it a changed mode as well.
        ASSERT_TRUE(f.select(5, 0));
        f.clickMode(true);
        EXPECT_TRUE(selector_->UseMaxSpace());
        f.close(IDriveSelectForm::Result::Cancel);
    });
    EXPECT_EQ(selector_->AllocatedMB('D'), 2000);
    EXPECT_FALSE(selector_->UseMaxSpace());
    EXPECT_EQ(storedAlloc('D'), 2000);
}

TEST_F(DriveSelectDialogTest, MustApplyKeepsTheDialogOpenUntilAnAllocationPassesAndCancelStillSavesNothing)
{
    selector_ = makeSelector(TRecordingTask::Log, 32, false);
    storeAllocation('D', 500);
    run(
        [&](ScriptedForm& f) {
            ASSERT_TRUE(f.select(5, 1));
            f.type(1, "5000");
            // With mustApply even Cancel is refused while the allocation fails; 5000 is more than
            // the 2872 that D can give.
            EXPECT_FALSE(f.close(IDriveSelectForm::Result::Cancel));
            f.type(1, "1000");
            // 1000 passes and lets the dialog close, but it is still a Cancel: the 500 from before
            // remains in memory and on file.
            EXPECT_TRUE(f.close(IDriveSelectForm::Result::Cancel));
        },
        true);
    EXPECT_EQ(errors().size(), 1u);
    EXPECT_EQ(storedAlloc('D'), 500);
    EXPECT_EQ(selector_->AllocatedMB('D'), 500);
}

TEST_F(DriveSelectDialogTest, ViewOnlyWhileRecordingValidatesAndSavesNothing)
{
    selector_ = makeSelector(TRecordingTask::Log, 32, false);
    selector_->SetAllowChanges(false);
    run([&](ScriptedForm& f) {
        EXPECT_FALSE(f.okEnabled);
        EXPECT_FALSE(f.gridEditable);
        EXPECT_TRUE(f.select(2, 0)) << "nothing is checked while changes are not allowed";
        // Refused by the form's disabled OK button, so OnCloseQuery is not reached.
        EXPECT_FALSE(f.close(IDriveSelectForm::Result::OK));
        EXPECT_TRUE(f.close(IDriveSelectForm::Result::Cancel));
    });
    EXPECT_TRUE(notices_.notices().empty());
    // No settings were stored beforehand, so a file here could only come from the dialog.
    EXPECT_FALSE(fs::exists(programPath_ + ".ini"));
}

TEST_F(DriveSelectDialogTest, NegativeSpareAtOpeningBeepsSixTimesThenWarnsBeforeTheDialog)
{
    selector_ = makeSelector(TRecordingTask::Log, 32, false);
    storeAllocation('D', 5000);
    std::vector<std::pair<int, int>> tones;
    // Collects the tones as pairs of frequency and duration instead of sounding them, so their
    // order can be compared.
    selector_->SetBeeper([&](int hz, int ms) { tones.emplace_back(hz, ms); });
    std::size_t noticesWhenShown = 0;
    // Counts the notices at the moment the script runs, which proves that the warning came before
    // the form and not after it.
    run([&](ScriptedForm&) { noticesWhenShown = notices_.count(); });
    EXPECT_EQ(tones, (std::vector<std::pair<int, int>>{{440, 25}, {256, 25}, {880, 25}, {512, 25}, {1320, 25}, {768, 25}}));
    ASSERT_EQ(noticesWhenShown, 1u);
    EXPECT_EQ(notices_.notices()[0].text,
              "PROBLEM!!!\r\rThe allocated space for Std Logging on drive(s) D\r is being infringed by other data "
              "(Spare space is negative).\r\rActual recording space & time will be less than indicated.");
}

TEST_F(DriveSelectDialogTest, ZeroBitRateStopsBeforeTheFormIsShown)
{
    // Made outside the try block: a zero bit rate must be accepted at construction and refused
    // only by ShowDialog.
    selector_ = makeSelector(TRecordingTask::Log, 0, false);
    try {
        run([](ScriptedForm&) { ADD_FAILURE() << "shown"; });
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "KVRDriveSelect - Bitrate must not be Zero!");
    }
    // The exception must not leave the selector believing that its dialog is open.
    EXPECT_FALSE(selector_->DialogOpen());
}

TEST_F(DriveSelectDialogTest, DriveBoxConfinesTheTaskAndIsSavedAtOnce)
{
    selector_ = makeSelector(TRecordingTask::Log, 32, false);
    selector_->SetAllowSingleDrives(true);
    run([&](ScriptedForm& f) {
        // The handler takes no arguments and the choice is read from the form, so it is set first.
        // Index 2 is D in the list ALL, C, D.
        f.driveChoice = 2;
        selector_->OnDriveComboChange();
        f.close(IDriveSelectForm::Result::Cancel);
    });
    // The dialog was cancelled, yet the drive stays chosen, in memory and on file: this choice is
    // not among the things Cancel undoes.
    EXPECT_EQ(selector_->SingleDrive(), 'D');
    EXPECT_EQ(platform::IniFile(programPath_ + ".ini").readString("Task Std Logging", "SingleDrive", ""), "D");
}

// Cancel after typing a smaller allocation: the recycler acts on what was in force, so the
// recordings on the drive stay.
class DriveSelectCancelRecyclingTest : public DriveSelectDialogTest {};

TEST_F(DriveSelectCancelRecyclingTest, RecyclerKeepsEveryRecordingAfterACancelledSmallerAllocation)
{
    // One hour at 32 kbit/s in bytes, 14.0625 MB. The five files below take about 70 MB, which
    // fits the stored 500 but not the cancelled 30, so a leftover 30 would put recordings at risk.
    constexpr std::uint64_t kHour = 14745600;
    selector_ = makeSelector(TRecordingTask::Log, 32, false);
    storeAllocation('C', 500);
    std::vector<fs::path> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(addFile('C', TRecordingTask::Log,
                                std::to_string(37000 + i) + ".500000 ABC Mon 12 Jan 2004  9_00 AM.rm", kHour));
    run([&](ScriptedForm& f) {
        ASSERT_TRUE(f.select(5, 0));
        f.type(0, "30");
        ASSERT_TRUE(f.select(5, 1)) << "the smaller allocation is taken over in memory";
        EXPECT_EQ(selector_->AllocatedMB('C'), 30);
        f.close(IDriveSelectForm::Result::Cancel);
    });

    FakeRecorder recorder{kHour};
    TRecordingTaskState task(TRecordingTask::Log, recorder, *selector_);
    task.EnabledChecked = true;
    TFilesBeingWritten beingWritten;
    TSchedulerTimes times;
    const TRecordingIdentity identity{"ABC", "Studio 1", "Jo"};
    clock_.set(EncodeDaySerial(2004, 1, 14, 14, 0, 3, 456));
    TNewRecordingFile newFile(TNewRecordingFile::Services{clock_, locale_, drives_, beeps_, view_, beingWritten, times,
                                                          identity, [](TRecordingTask) {}, nullptr, nullptr, "Sorvane"});
    newFile.ScanTaskFiles(task, false);
    // The hour's drive choice: a drive with room under the allocation in force takes the file; with
    // none, the oldest recordings would make way.
    TNewRecordingFile::RefreshDriveFigures(*selector_, 'C');
    // The letter is set only when all three checks pass. Had the cancelled 30 stayed in force, the
    // 70 MB in use would be over the allocation.
    if (selector_->AllocatedMB('C') > 0 && !selector_->RoomLow('C') && !selector_->FreeLow('C'))
        task.DriveLetter = "C";
    newFile.StartNewFile(task);
    for (const auto& file : files)
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(selector_->AllocatedMB('C'), 500);
    // Shows that a new recording really started; without it the files could have survived simply
    // because nothing ran.
    EXPECT_EQ(recorder.started.size(), 1u);
}

} // namespace
