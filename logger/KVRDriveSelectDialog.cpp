// The drive-space allocation dialog's logic: what TKVRDriveSelect does with its form.
#include "logger/KVRDriveSelect.h"

#include "platform/files/DriveTable.h"
#include "platform/files/NumberFormat.h"
#include "platform/messages/UserNotices.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace sorvane {

namespace {

constexpr const char* kOnlyAllocatedColumn = "Sorry - you can only edit the\r'Allocated' column!";
constexpr const char* kMaxPossibleSelected = "Space allocation cannot be altered\rwhile Max. Possible selected below.";
constexpr const char* kMarked = "   ****";
constexpr const char* kAllDrives = "ALL";

// Text already as wide as `width` or wider comes back whole, so a large figure loses no digits.
std::string padLeft(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.insert(0, width - text.size(), ' ');
    return text;
}

// printf "%6d" and "%7.1f" in the C locale.
std::string megabytes(std::int64_t mb)
{
    return padLeft(std::to_string(mb), 6);
}

std::string oneDecimal(double value, std::size_t width)
{
    return padLeft(platform::formatFixed(value, 1), width);
}

// A grid cell as a whole number of MB; anything else is 0.
std::int64_t cellMegabytes(const std::string& text)
{
    // Only blanks around the number are tolerated: "  120" gives 120, while "-5", "12.5" and the
    // **** mark fail the digit check and give 0.
    std::size_t begin = text.find_first_not_of(' ');
    std::size_t end = text.find_last_not_of(' ');
    if (begin == std::string::npos)
        return 0;
    const std::string digits = text.substr(begin, end - begin + 1);
    for (const char c : digits)
        if (c < '0' || c > '9')
            return 0;
    const auto value = platform::parseInteger(digits);
    return value.value_or(0);
}

// The letter a drive cell shows (" C"), or 0 for an empty cell.
char letterOfCell(const std::string& text)
{
    const std::size_t at = text.find_first_not_of(' ');
    return at == std::string::npos ? 0 : text[at];
}

// Clears the open form when ShowDialog ends, however it ends.
class OpenForm {
public:
    OpenForm(IDriveSelectForm*& slot, IDriveSelectForm* form) : slot_(slot) { slot_ = form; }
    ~OpenForm() { slot_ = nullptr; }
    OpenForm(const OpenForm&) = delete;
    OpenForm& operator=(const OpenForm&) = delete;

private:
    IDriveSelectForm*& slot_;
};

} // namespace

std::vector<std::int64_t> TKVRDriveSelect::allocationsInForce() const
{
    std::vector<std::int64_t> allocations;
    for (const TDriveSpaceRec& d : drives_)
        allocations.push_back(d.Alloc);
    return allocations;
}

// `allocations` must come from allocationsInForce with drives_ unchanged in length and order since
// then, because entries are matched by index alone.
void TKVRDriveSelect::restoreInForce(const std::vector<std::int64_t>& allocations, bool useMaxSpace)
{
    for (std::size_t i = 0; i < drives_.size(); ++i)
        drives_[i].Alloc = allocations[i];
    useMaxSpace_ = useMaxSpace;
    // The figures follow the restored allocations, so nothing reads what was cancelled.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (driveTable_.isFixedDrive(letter))
            RefreshDrive(letter);
}

int TKVRDriveSelect::rowOf(char letter) const
{
    if (form_ == nullptr)
        return -1;
    // The last row is left out because RefreshGrid keeps a blank one there. A drive without a row
    // gives -1, which callers must test before touching a cell.
    for (int row = 0; row + 1 < form_->RowCount(); ++row)
        if (letterOfCell(form_->Cell(0, row)) == letter)
            return row;
    return -1;
}

void TKVRDriveSelect::showPathOfRow(int row)
{
    // The range test comes before the cell is read. A blank or out-of-range row falls back to the
    // first row, and a grid with no more than one row gives an empty root.
    char letter = row >= 0 && row < form_->RowCount() ? letterOfCell(form_->Cell(0, row)) : 0;
    if (letter == 0 && form_->RowCount() > 1)
        letter = letterOfCell(form_->Cell(0, 0));
    const std::string root = letter != 0 ? driveTable_.rootOf(letter) : std::string();
    form_->SetPathText(std::string("PATH       ") + TaskFolderOn(root));
}

void TKVRDriveSelect::showTotals()
{
    form_->SetTotals(oneDecimal(totalHours_, 7), oneDecimal(totalDays_, 7));
}

void TKVRDriveSelect::showError(const std::exception& error)
{
    notices_.showMessage(applicationTitle_, error.what(), platform::NoticeIcon::Error);
}

void TKVRDriveSelect::FillGridRow(int row, char letter)
{
    const TDriveSpaceRec& d = rec(letter);
    form_->SetCell(0, row, std::string(" ") + letter);
    form_->SetCell(1, row, megabytes(d.Size));
    form_->SetCell(2, row, megabytes(d.Free));
    form_->SetCell(3, row, megabytes(d.OtherTasks));
    form_->SetCell(4, row, megabytes(d.Used));
    form_->SetCell(5, row, megabytes(d.Alloc));
    form_->SetCell(6, row, megabytes(d.Spare));
    form_->SetCell(7, row, oneDecimal(d.Hours, 7));
    form_->SetRowHint(row, TaskFolderOn(driveTable_.rootOf(letter)));
}

void TKVRDriveSelect::RefreshGrid()
{
    // Totals restart because each pass adds every letter again: 30 and 18 hours end as 48 hours
    // and 2 days. A drive fills the last row and then a new row is added, which leaves the blank
    // end row that rowOf and GridSelectCell skip.
    totalHours_ = 0;
    totalDays_ = 0;
    form_->ClearGrid();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        RefreshDrive(letter);
        totalHours_ += rec(letter).Hours;
        totalDays_ = totalHours_ / 24;
        if (rec(letter).Size > 0) {
            FillGridRow(form_->RowCount() - 1, letter);
            form_->AddRow();
        }
    }
    showTotals();
}

bool TKVRDriveSelect::ShowDialog(bool mustApply)
{
    // Each run starts unapplied, so an earlier run's successful check can't stand in for this one.
    applied_ = false;
    mustApply_ = mustApply;
    if (!formFactory_)
        throw std::logic_error("KVRDriveSelect - no dialog form");
    const std::unique_ptr<IDriveSelectForm> form = formFactory_(*this);
    // Declared after the form and so destroyed before it: form_ is null again before the form
    // object goes, on returns and exceptions alike.
    const OpenForm open(form_, form.get());
    // Taken before LoadSettings, so a Cancel also undoes whatever that call changes in the
    // allocations.
    const std::vector<std::int64_t> allocationsBefore = allocationsInForce();
    const bool useMaxSpaceBefore = useMaxSpace_;

    form->SetHeadings({"Drive", "Size", "Free Space", "Required by Other Tasks", "Used by " + taskName_,
                       "Allocated for " + taskName_, "Spare", "Allocated Hours"});
    form->SetCaption(selectFormCaption_.empty() ? "Drive Space Allocation in MB for " + taskName_
                                                : selectFormCaption_);
    normaliseTaskPath();
    form->SetBitrateText("BITRATE  " + oneDecimal(kbPerSec_, 3) + " kb/s" + " (" + oneDecimal(MBPerHour(), 3)
                         + " MB/Hr" + ")");
    if (!allowChanges_)
        form->SetChangesAllowed(false);
    // With onlyMaxSpace_ the settings are not loaded, and allowChanges_ stays off after this run
    // too, as ShowDialog never turns it back on.
    if (onlyMaxSpace_) {
        allowChanges_ = false;
        form->ShowOnlyMaxSpaceLayout();
    } else {
        LoadSettings();
    }
    form->SetMaxPossibleSelected(useMaxSpace_);
    form->SetGridEditable(allowChanges_ && !useMaxSpace_);
    RefreshGrid();
    showPathOfRow(form->CurrentRow());
    CheckSingleDrive(singleDrive_);

    std::vector<std::string> choices{kAllDrives};
    // Item 0 is ALL, so drives sit one place after their index: with C and D in fixedDrives_ and
    // singleDrive_ 'D', i is 1 and item 2 is selected. A blank singleDrive_ leaves ALL selected.
    int selected = 0;
    for (std::size_t i = 0; i < fixedDrives_.size(); ++i) {
        choices.emplace_back(1, fixedDrives_[i]);
        if (fixedDrives_[i] == singleDrive_)
            selected = static_cast<int>(i) + 1;
    }
    form->SetDriveChoices(choices, selected);

    const std::string warnDrives = TaskAllocWarnDrives();
    if (!warnDrives.empty()) {
        // Three rounds with rising tones: 440 and 256, 880 and 512, 1320 and 768. The pauses hold
        // this thread for at least 180 ms before the notice, even when no beepTone_ is set.
        for (int i = 1; i <= 3; ++i) {
            if (beepTone_)
                beepTone_(i * 440, 25);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (beepTone_)
                beepTone_(i * 256, 25);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        notices_.showMessage(applicationTitle_,
                             "PROBLEM!!!\r\rThe allocated space for " + taskName_ + " on drive(s) " + warnDrives + "\r"
                                 + " is being infringed by other data (Spare space is negative)." + "\r\r"
                                 + "Actual recording space & time will be less than indicated.",
                             platform::NoticeIcon::Warning);
    }

    const IDriveSelectForm::Result result = form->ShowModal();
    if (onlyMaxSpace_)
        return result == IDriveSelectForm::Result::OK;
    if (result == IDriveSelectForm::Result::Cancel) {
        restoreInForce(allocationsBefore, useMaxSpaceBefore);
        return false;
    }
    useMaxSpace_ = form->MaxPossibleSelected();
    try {
        // DialogCloseQuery may have applied the allocation already. In max-space mode
        // ApplyAllocation does not set applied_, so it can run again here, which just refreshes
        // the grid once more. The modal run is over by now, so a failure can't hold the window
        // open and is treated like a Cancel.
        if (!applied_)
            ApplyAllocation();
    } catch (const std::exception& error) {
        showError(error);
        restoreInForce(allocationsBefore, useMaxSpaceBefore);
        return false;
    }
    // A failed save is only reported: the new allocation stays in force in memory and the caller
    // still gets true.
    if (!SaveSettings())
        notices_.showMessage(applicationTitle_,
                             "The drive space allocation for " + taskName_ + " could not be saved in " + SettingsFile()
                                 + ".",
                             platform::NoticeIcon::Error);
    return true;
}

void TKVRDriveSelect::CloseDialog()
{
    if (form_ == nullptr)
        return;
    try {
        form_->CloseWith(IDriveSelectForm::Result::Cancel);
    } catch (...) {
    }
}

// Selecting a cell is also what commits typed figures: the Allocated text of each drive row is
// read into its record and the row is rewritten. Refusals are thrown; OnGridSelectCell turns them
// into a message and false, while ApplyAllocation passes them on to its own caller.
void TKVRDriveSelect::GridSelectCell(int column, int row, bool& maySelect)
{
    if (!allowChanges_)
        return;
    if (column != IDriveSelectForm::kAllocatedColumn || letterOfCell(form_->Cell(0, row)) == 0) {
        maySelect = false;
        throw std::runtime_error(kOnlyAllocatedColumn);
    }
    if (useMaxSpace_)
        throw std::runtime_error(kMaxPossibleSelected);
    totalHours_ = 0;
    totalDays_ = 0;
    for (int r = 0; r + 1 < form_->RowCount(); ++r) {
        const char letter = letterOfCell(form_->Cell(0, r));
        if (letter < 'A' || letter > 'Z')
            continue;
        // Alloc is set before RefreshDrive so that the figures shown by FillGridRow follow it; a
        // typed "12x" counts as 0.
        rec(letter).Alloc = cellMegabytes(form_->Cell(IDriveSelectForm::kAllocatedColumn, r));
        RefreshDrive(letter);
        FillGridRow(r, letter);
        totalHours_ += rec(letter).Hours;
        totalDays_ = totalHours_ / 24;
    }
    showTotals();
}

void TKVRDriveSelect::ApplyAllocation()
{
    // Read first, since GridSelectCell below throws while useMaxSpace_ is set. In max-space mode
    // the grid is worked out afresh, the checks are skipped and applied_ stays as it was.
    useMaxSpace_ = form_->MaxPossibleSelected();
    form_->SetGridEnabled(!useMaxSpace_);
    form_->SetGridEditable(!useMaxSpace_);
    if (useMaxSpace_) {
        RefreshGrid();
        return;
    }
    bool maySelect = true;
    // Passing the current cell commits the rows before the checks read the records. It also means
    // that, with changes allowed, Apply fails when the cursor is outside the Allocated column or
    // on the blank row.
    GridSelectCell(form_->CurrentColumn(), form_->CurrentRow(), maySelect);
    const std::string errors = ValidateAllocation();
    if (!errors.empty())
        throw std::runtime_error(errors);
    // Cautions don't block the allocation; errors from ValidateAllocation do, by leaving before
    // applied_ is set.
    const std::string cautions = ShowWarnings();
    if (!cautions.empty())
        notices_.showMessage(programName_, cautions, platform::NoticeIcon::Warning);
    applied_ = true;
}

void TKVRDriveSelect::DriveComboChange()
{
    const std::string choice = form_->SelectedDriveChoice();
    // A blank stands for all drives. restoreInForce does not cover singleDrive_, so this choice
    // outlasts a later Cancel.
    singleDrive_ = choice.empty() || choice == kAllDrives ? ' ' : choice.front();
    RefreshGrid();
    SaveSettings();
}

// A refusal comes as an exception from ApplyAllocation, not through mayClose, which is only set to
// true here. A plain cancel skips the checks, so wrong figures don't hold the operator in the
// dialog unless mustApply_ is set.
void TKVRDriveSelect::DialogCloseQuery(bool cancelling, bool& mayClose)
{
    mayClose = true;
    if (!allowChanges_ || onlyMaxSpace_)
        return;
    if (cancelling && !mustApply_)
        return;
    if (!applied_)
        ApplyAllocation();
}

std::string TKVRDriveSelect::ValidateAllocation()
{
    std::string text;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const TDriveSpaceRec& d = rec(letter);
        // A drive with nothing allocated is not checked, so a full drive that the task doesn't use
        // can't block the dialog.
        if (d.Size <= 0 || d.Alloc <= 0)
            continue;
        const int minimum = minSpaceOf(letter);
        // Either shortfall fails the drive. With 5000 MB Available and a minimum of 200, the text
        // offers 4800 as the largest allocation, but it offers no figure when Free itself is below
        // the minimum.
        if (d.Spare < minimum || d.Free < minimum) {
            text += "TOO DANGEROUS!";
            text += "\r\r";
            text += letter == 'C' ? std::string("There will be inadequate free or spare space on Drive C!")
                                  : "There will be inadequate free or spare space on Drive " + std::string(1, letter) + "!";
            // What would pass: the drive must keep its minimum both free and spare.
            const std::int64_t largest = d.Available - minimum;
            text += "\r";
            const std::string drive = "Drive " + std::string(1, letter);
            if (d.Free < minimum)
                text += "No allocation passes on " + drive + ": it has less than " + std::to_string(minimum)
                        + "MB free.";
            else if (largest <= 0)
                text += "No allocation passes on " + drive + ".";
            else
                text += "The largest allocation that passes on " + drive + " is " + std::to_string(largest) + "MB.";
            text += "\r\r";
        }
        // A separate test, not an else: with a minimum of zero or more, a negative Spare has
        // failed the check above too, and the drive gets both messages.
        if (d.Spare < 0) {
            // The marks go on the failing drive's own row.
            const int row = rowOf(letter);
            // Without a form or a row for the drive, the returned text is the only sign. A marked
            // Allocated cell that isn't retyped reads as 0 at the next commit.
            if (row >= 0) {
                form_->SetCell(IDriveSelectForm::kAllocatedColumn, row, kMarked);
                form_->SetCell(6, row, kMarked);
            }
            text += "NOT POSSIBLE!";
            text += "\r\r";
            text += "You have allocated " + std::to_string(d.Alloc) + "MB " + "for " + taskName_ + " on Drive "
                    + letter + "\r" + "but only " + std::to_string(d.Available) + "MB is actually available." + "\r\r";
        }
    }
    return text;
}

std::string TKVRDriveSelect::ShowWarnings()
{
    std::string text;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const TDriveSpaceRec& d = rec(letter);
        if (d.Size <= 0 || d.Alloc <= 0)
            continue;
        if (d.Used > d.Alloc)
            text += "CAUTION - you have allocated LESS space for " + taskName_ + "\r" + "on Drive " + letter
                    + " than the " + std::to_string(d.Used) + "MB currently used." + "\r"
                    + "Older files on this drive may be deleted" + "\r" + "when recording is re-started!" + "\r\r";
        // ApplyAllocation gets here after the minimum itself has passed, so this catches the band
        // just above it: with a minimum of 200 and intervalMB_ at 60.5, a Spare of 260 is
        // cautioned and 261 is not.
        if (static_cast<double>(d.Spare) < minSpaceOf(letter) + intervalMB_)
            text += (letter == 'C' ? std::string("CAUTION - the spare space on Drive C is ")
                                   : "CAUTION - the spare space on Drive " + std::string(1, letter) + " is ")
                    + "only " + std::to_string(d.Spare) + "MB." + "\r\r";
    }
    return text;
}

// Like the other On... methods, this ends standard exceptions in a message box, so they don't run
// on into the form that raised the event.
bool TKVRDriveSelect::OnGridSelectCell(int column, int row)
{
    bool maySelect = true;
    try {
        GridSelectCell(column, row, maySelect);
    } catch (const std::exception& error) {
        showError(error);
        return false;
    }
    if (maySelect)
        showPathOfRow(row);
    return maySelect;
}

void TKVRDriveSelect::OnApplyClick()
{
    try {
        ApplyAllocation();
    } catch (const std::exception& error) {
        showError(error);
    }
}

void TKVRDriveSelect::OnSpaceModeClick()
{
    try {
        SpaceModeClick();
    } catch (const std::exception& error) {
        showError(error);
    }
}

void TKVRDriveSelect::OnDriveComboChange()
{
    try {
        DriveComboChange();
    } catch (const std::exception& error) {
        showError(error);
    }
}

bool TKVRDriveSelect::OnCloseQuery(bool cancelling)
{
    bool mayClose = true;
    try {
        DialogCloseQuery(cancelling, mayClose);
    } catch (const std::exception& error) {
        showError(error);
        // Refusing the close after an error keeps the window open, so the figures can still be
        // corrected.
        return false;
    }
    return mayClose;
}

} // namespace sorvane
