#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sorvane {

class TKVRDriveSelect;

// The drive-space allocation dialog as its logic sees it: one task's figures as a grid of eight
// columns, one row per fixed drive and an empty row after them, the "Allocate Space To" choice, the
// totals and the single-drive box. The selector (TKVRDriveSelect) fills and reads it; the form only
// shows and forwards what the operator does to the selector's handlers (OnGridSelectCell,
// OnApplyClick, OnSpaceModeClick, OnDriveComboChange, OnCellEdited, OnCloseQuery). Changes made
// through this interface never call a handler. Main thread only.
class IDriveSelectForm {
public:
    enum class Result { OK, Cancel };
    static constexpr int kColumns = 8;
    static constexpr int kAllocatedColumn = 5;

    virtual ~IDriveSelectForm() = default;

    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetHeadings(const std::array<std::string, kColumns>& headings) = 0;
    // The path label's text, also its hint.
    virtual void SetPathText(const std::string& text) = 0;
    virtual void SetBitrateText(const std::string& text) = 0;
    // False disables the mode choice, Apply, OK and the drive box, and greys the drive group's text.
    virtual void SetChangesAllowed(bool allowed) = 0;
    // The view-only layout: no mode choice, no Apply, no Cancel; OK enabled and pressed by Escape; the
    // drive group shown.
    virtual void ShowOnlyMaxSpaceLayout() = 0;
    virtual void SetMaxPossibleSelected(bool maxPossible) = 0;
    virtual bool MaxPossibleSelected() const = 0;
    // Editing in the grid allowed (black text) or forbidden (silver text); a disabled grid takes no input.
    virtual void SetGridEditable(bool editable) = 0;
    virtual void SetGridEnabled(bool enabled) = 0;

    // Empties the grid to a single row.
    virtual void ClearGrid() = 0;
    virtual int RowCount() const = 0;
    virtual void AddRow() = 0;
    virtual void SetCell(int column, int row, const std::string& text) = 0;
    virtual std::string Cell(int column, int row) const = 0;
    // A hint for a whole row (the drive letter's folder).
    virtual void SetRowHint(int row, const std::string& hint) = 0;
    virtual int CurrentColumn() const = 0;
    virtual int CurrentRow() const = 0;

    virtual void SetTotals(const std::string& hours, const std::string& days) = 0;
    virtual void SetDriveChoices(const std::vector<std::string>& items, int selected) = 0;
    // The selected item of the drive box; empty when nothing is selected.
    virtual std::string SelectedDriveChoice() const = 0;

    // Shows the form modally and returns how it was closed.
    virtual Result ShowModal() = 0;
    // Closes an open form with that result (no close query).
    virtual void CloseWith(Result result) = 0;
};

// Makes the form for one selector's dialog; the application supplies the Qt one, tests a fake.
using DriveSelectFormFactory = std::function<std::unique_ptr<IDriveSelectForm>(TKVRDriveSelect&)>;

} // namespace sorvane
