#pragma once
#include "logger/DriveSelectForm.h"

#include <QDialog>

#include <array>
#include <vector>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace sorvane {

class TKVRDriveSelect;

// The drive-space allocation dialog ("DriveSelect"): shows one task's grid and forwards every
// operator action to its selector, which holds all the logic. Controls carry the names the tests
// find them by: StringGrid1, rgSpaceMode (with rbAboveSettings, rbMaxPossible), lbPath, lbBitrate,
// edTotalHrs, edTotalDays, gbDrive, cbDrive, btApply, bbCancel, bbOK.
class TDriveSelect final : public QDialog, public IDriveSelectForm {
    Q_OBJECT
public:
    TDriveSelect(TKVRDriveSelect& selector, QWidget* parent);

    // IDriveSelectForm
    void SetCaption(const std::string& caption) override;
    void SetHeadings(const std::array<std::string, kColumns>& headings) override;
    void SetPathText(const std::string& text) override;
    void SetBitrateText(const std::string& text) override;
    void SetChangesAllowed(bool allowed) override;
    void ShowOnlyMaxSpaceLayout() override;
    void SetMaxPossibleSelected(bool maxPossible) override;
    bool MaxPossibleSelected() const override;
    void SetGridEditable(bool editable) override;
    void SetGridEnabled(bool enabled) override;
    void ClearGrid() override;
    int RowCount() const override;
    void AddRow() override;
    void SetCell(int column, int row, const std::string& text) override;
    std::string Cell(int column, int row) const override;
    void SetRowHint(int row, const std::string& hint) override;
    int CurrentColumn() const override;
    int CurrentRow() const override;
    void SetTotals(const std::string& hours, const std::string& days) override;
    void SetDriveChoices(const std::vector<std::string>& items, int selected) override;
    std::string SelectedDriveChoice() const override;
    Result ShowModal() override;
    void CloseWith(Result result) override;

    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onCurrentCellChanged(int row, int column, int previousRow, int previousColumn);
    void commitEdit();
    void setRowItems(int row);
    void hideEmptyLastRow();

    TKVRDriveSelect& selector_;
    QTableWidget* grid_;
    std::array<QLabel*, kColumns> headings_{};
    QFrame* bevel_;
    QLabel* path_;
    QLabel* bitrate_;
    QGroupBox* spaceMode_;
    QRadioButton* aboveSettings_;
    QRadioButton* maxPossible_;
    QLineEdit* totalHours_;
    QLineEdit* totalDays_;
    QGroupBox* driveGroup_;
    QComboBox* drive_;
    QPushButton* apply_;
    QPushButton* cancel_;
    QPushButton* ok_;
    bool gridEditable_ = true;
    bool escapePressesOk_ = false;
    bool closingWithoutQuery_ = false;
    int programmaticChanges_ = 0;
};

// The factory the application hands the selectors: the form as a child of `parent`.
DriveSelectFormFactory driveSelectFormFactory(QWidget* parent);

} // namespace sorvane
