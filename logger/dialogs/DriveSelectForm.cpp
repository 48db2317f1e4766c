#include "logger/dialogs/DriveSelectForm.h"

#include "logger/KVRDriveSelect.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolTip>

namespace sorvane {

namespace {

constexpr int kColumnWidths[IDriveSelectForm::kColumns] = {34, 64, 64, 64, 64, 64, 64, 64};
constexpr int kGridLeft = 28;
constexpr int kGridTop = 52;
constexpr const char* kAllocatedDigitsOnly = "Type digits only: the allocation is a whole number of MB, at most 999999.";

// The Allocated column takes at most six digits (the edit mask "999999;0;").
class AllocatedCellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9 ]{0,6}")), line));
            // A key the cell refuses is answered at the cell, not dropped without a word.
            QObject::connect(line, &QLineEdit::inputRejected, line, [line] {
                QToolTip::showText(line->mapToGlobal(QPoint(0, line->height())), kAllocatedDigitsOnly, line);
            });
        }
        return editor;
    }
};

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

TDriveSelect::TDriveSelect(TKVRDriveSelect& selector, QWidget* parent) : QDialog(parent), selector_(selector)
{
    setObjectName(QStringLiteral("DriveSelect"));
    setFixedSize(597, 277);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // The layout's places were made for a small dialog font; a common desktop font is wider.
    QFont small = font();
    small.setPointSizeF(8);
    setFont(small);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    grid_ = new QTableWidget(1, kColumns, this);
    grid_->setObjectName(QStringLiteral("StringGrid1"));
    grid_->setGeometry(kGridLeft, kGridTop, 512, 107);
    grid_->horizontalHeader()->hide();
    grid_->verticalHeader()->hide();
    grid_->verticalHeader()->setDefaultSectionSize(20);
    grid_->setShowGrid(true);
    grid_->setFont(fixed);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    grid_->setItemDelegateForColumn(kAllocatedColumn, new AllocatedCellDelegate(grid_));
    for (int c = 0; c < kColumns; ++c)
        grid_->setColumnWidth(c, kColumnWidths[c]);
    setRowItems(0);

    // Headings: one panel per column above the grid, the Allocated one yellow.
    int left = kGridLeft + 2;
    for (int c = 0; c < kColumns; ++c) {
        auto* heading = new QLabel(this);
        heading->setObjectName(QStringLiteral("HeaderLabel%1").arg(c));
        heading->setGeometry(left, kGridTop - 35, kColumnWidths[c], 30);
        heading->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        heading->setAlignment(Qt::AlignCenter);
        heading->setWordWrap(true);
        heading->setTextFormat(Qt::PlainText);
        heading->setAutoFillBackground(true);
        QPalette palette = heading->palette();
        palette.setColor(QPalette::Window, c == kAllocatedColumn ? QColor(Qt::yellow) : QColor(Qt::cyan));
        palette.setColor(QPalette::WindowText, Qt::black);
        heading->setPalette(palette);
        QFont smaller = heading->font();
        smaller.setPointSizeF(7);
        heading->setFont(smaller);
        headings_[c] = heading;
        left += kColumnWidths[c] + 1;
    }
    grid_->setCurrentCell(0, kAllocatedColumn);

    bevel_ = new QFrame(this);
    bevel_->setObjectName(QStringLiteral("Bevel1"));
    bevel_->setGeometry(28, 175, 205, 50);
    bevel_->setFrameStyle(QFrame::Box | QFrame::Sunken);
    path_ = new QLabel(this);
    path_->setObjectName(QStringLiteral("lbPath"));
    path_->setGeometry(36, 180, 189, 18);
    path_->setTextFormat(Qt::PlainText);
    bitrate_ = new QLabel(this);
    bitrate_->setObjectName(QStringLiteral("lbBitrate"));
    bitrate_->setGeometry(36, 204, 189, 18);
    bitrate_->setTextFormat(Qt::PlainText);

    spaceMode_ = new QGroupBox(QStringLiteral("Allocate Space To"), this);
    spaceMode_->setObjectName(QStringLiteral("rgSpaceMode"));
    spaceMode_->setGeometry(248, 175, 105, 50);
    aboveSettings_ = new QRadioButton(QStringLiteral("Above Settings"), spaceMode_);
    aboveSettings_->setObjectName(QStringLiteral("rbAboveSettings"));
    aboveSettings_->setGeometry(6, 16, 97, 16);
    maxPossible_ = new QRadioButton(QStringLiteral("Max. Possible"), spaceMode_);
    maxPossible_->setObjectName(QStringLiteral("rbMaxPossible"));
    maxPossible_->setGeometry(6, 32, 97, 16);
    QFont radioFont = aboveSettings_->font();
    radioFont.setPointSizeF(7.5);
    aboveSettings_->setFont(radioFont);
    maxPossible_->setFont(radioFont);

    auto* hoursLabel = new QLabel(QStringLiteral("Total Hrs"), this);
    hoursLabel->setObjectName(QStringLiteral("lbTotalHrs"));
    hoursLabel->move(400, 172);
    hoursLabel->adjustSize();
    totalHours_ = new QLineEdit(this);
    totalHours_->setObjectName(QStringLiteral("edTotalHrs"));
    totalHours_->setGeometry(455, 168, 69, 21);
    totalHours_->setReadOnly(true);
    totalHours_->setFont(fixed);
    auto* daysLabel = new QLabel(QStringLiteral("Total Days"), this);
    daysLabel->setObjectName(QStringLiteral("lbTotalDays"));
    daysLabel->move(400, 204);
    daysLabel->adjustSize();
    totalDays_ = new QLineEdit(this);
    totalDays_->setObjectName(QStringLiteral("edTotalDays"));
    totalDays_->setGeometry(455, 200, 69, 21);
    totalDays_->setReadOnly(true);
    totalDays_->setFont(fixed);

    driveGroup_ = new QGroupBox(QStringLiteral("Choose Drive(s)"), this);
    driveGroup_->setObjectName(QStringLiteral("gbDrive"));
    driveGroup_->setGeometry(256, 232, 93, 56);
    drive_ = new QComboBox(driveGroup_);
    drive_->setObjectName(QStringLiteral("cbDrive"));
    drive_->setGeometry(8, 20, 77, 24);
    QFont bold = drive_->font();
    bold.setBold(true);
    drive_->setFont(bold);
    driveGroup_->hide();

    apply_ = new QPushButton(QStringLiteral("Apply"), this);
    apply_->setObjectName(QStringLiteral("btApply"));
    apply_->setGeometry(372, 240, 66, 25);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("bbCancel"));
    cancel_->setGeometry(448, 240, 66, 25);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("bbOK"));
    ok_->setGeometry(524, 240, 66, 25);
    ok_->setDefault(true);

    connect(grid_, &QTableWidget::currentCellChanged, this, &TDriveSelect::onCurrentCellChanged);
    connect(grid_, &QTableWidget::itemChanged, this, [this] {
        if (programmaticChanges_ == 0)
            selector_.OnCellEdited();
    });
    connect(apply_, &QPushButton::clicked, this, [this] {
        commitEdit();
        selector_.OnApplyClick();
    });
    // A click, not a toggle: choosing the mode from the program runs no handler.
    connect(aboveSettings_, &QRadioButton::clicked, this, [this] {
        commitEdit();
        selector_.OnSpaceModeClick();
    });
    connect(maxPossible_, &QRadioButton::clicked, this, [this] {
        commitEdit();
        selector_.OnSpaceModeClick();
    });
    connect(drive_, &QComboBox::activated, this, [this] { selector_.OnDriveComboChange(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok_, &QPushButton::clicked, this, [this] {
        commitEdit();
        accept();
    });
}

void TDriveSelect::setRowItems(int row)
{
    ++programmaticChanges_;
    for (int c = 0; c < kColumns; ++c) {
        auto* item = new QTableWidgetItem();
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (c == kAllocatedColumn && gridEditable_)
            flags |= Qt::ItemIsEditable;
        item->setFlags(flags);
        item->setForeground(gridEditable_ ? QColor(Qt::black) : QColor(192, 192, 192));
        grid_->setItem(row, c, item);
    }
    --programmaticChanges_;
}

void TDriveSelect::commitEdit()
{
    // Leaving an open cell editor hands its text to the grid before a handler reads the cells.
    QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && grid_->isAncestorOf(focus)) {
        QWidget* target = ok_->isVisible() ? static_cast<QWidget*>(ok_) : static_cast<QWidget*>(this);
        target->setFocus(Qt::OtherFocusReason);
    }
}

void TDriveSelect::onCurrentCellChanged(int row, int column, int previousRow, int previousColumn)
{
    if (programmaticChanges_ > 0 || row < 0)
        return;
    if (selector_.OnGridSelectCell(column, row))
        return;
    ++programmaticChanges_;
    grid_->setCurrentCell(previousRow, previousColumn);
    --programmaticChanges_;
}

void TDriveSelect::SetCaption(const std::string& caption)
{
    setWindowTitle(qs(caption));
}

void TDriveSelect::SetHeadings(const std::array<std::string, kColumns>& headings)
{
    for (int c = 0; c < kColumns; ++c)
        headings_[c]->setText(qs(headings[c]));
}

void TDriveSelect::SetPathText(const std::string& text)
{
    // A long folder is elided in its middle, so its end (the task folder) stays; the hint has it whole.
    path_->setText(path_->fontMetrics().elidedText(qs(text), Qt::ElideMiddle, path_->contentsRect().width()));
    path_->setToolTip(qs(text));
}

void TDriveSelect::SetBitrateText(const std::string& text)
{
    bitrate_->setText(qs(text));
}

void TDriveSelect::SetChangesAllowed(bool allowed)
{
    spaceMode_->setEnabled(allowed);
    apply_->setEnabled(allowed);
    ok_->setEnabled(allowed);
    drive_->setEnabled(allowed);
    QPalette palette = driveGroup_->palette();
    palette.setColor(QPalette::WindowText, allowed ? QColor(Qt::black) : QColor(Qt::gray));
    driveGroup_->setPalette(palette);
}

void TDriveSelect::ShowOnlyMaxSpaceLayout()
{
    spaceMode_->hide();
    apply_->hide();
    cancel_->hide();
    ok_->setEnabled(true);
    escapePressesOk_ = true;
    driveGroup_->move(driveGroup_->x(), bevel_->y() - 5);
    driveGroup_->show();
}

void TDriveSelect::SetMaxPossibleSelected(bool maxPossible)
{
    (maxPossible ? maxPossible_ : aboveSettings_)->setChecked(true);
}

bool TDriveSelect::MaxPossibleSelected() const
{
    return maxPossible_->isChecked();
}

void TDriveSelect::SetGridEditable(bool editable)
{
    gridEditable_ = editable;
    ++programmaticChanges_;
    for (int r = 0; r < grid_->rowCount(); ++r)
        for (int c = 0; c < kColumns; ++c) {
            QTableWidgetItem* item = grid_->item(r, c);
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            if (c == kAllocatedColumn && editable)
                flags |= Qt::ItemIsEditable;
            item->setFlags(flags);
            item->setForeground(editable ? QColor(Qt::black) : QColor(192, 192, 192));
        }
    --programmaticChanges_;
}

void TDriveSelect::SetGridEnabled(bool enabled)
{
    grid_->setEnabled(enabled);
}

void TDriveSelect::ClearGrid()
{
    ++programmaticChanges_;
    grid_->setRowCount(0);
    grid_->setRowCount(1);
    setRowItems(0);
    hideEmptyLastRow();
    grid_->setCurrentCell(0, kAllocatedColumn);
    --programmaticChanges_;
}

void TDriveSelect::hideEmptyLastRow()
{
    // The grid's model keeps an empty row after the drives; the operator is not shown it.
    for (int r = 0; r < grid_->rowCount(); ++r)
        grid_->setRowHidden(r, r == grid_->rowCount() - 1);
}

int TDriveSelect::RowCount() const
{
    return grid_->rowCount();
}

void TDriveSelect::AddRow()
{
    ++programmaticChanges_;
    grid_->setRowCount(grid_->rowCount() + 1);
    setRowItems(grid_->rowCount() - 1);
    hideEmptyLastRow();
    --programmaticChanges_;
}

void TDriveSelect::SetCell(int column, int row, const std::string& text)
{
    ++programmaticChanges_;
    grid_->item(row, column)->setText(qs(text));
    --programmaticChanges_;
}

std::string TDriveSelect::Cell(int column, int row) const
{
    const QTableWidgetItem* item = grid_->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

void TDriveSelect::SetRowHint(int row, const std::string& hint)
{
    ++programmaticChanges_;
    for (int c = 0; c < kColumns; ++c)
        grid_->item(row, c)->setToolTip(qs(hint));
    --programmaticChanges_;
}

int TDriveSelect::CurrentColumn() const
{
    return grid_->currentColumn();
}

int TDriveSelect::CurrentRow() const
{
    return grid_->currentRow();
}

void TDriveSelect::SetTotals(const std::string& hours, const std::string& days)
{
    totalHours_->setText(qs(hours));
    totalDays_->setText(qs(days));
}

void TDriveSelect::SetDriveChoices(const std::vector<std::string>& items, int selected)
{
    drive_->clear();
    for (const std::string& item : items)
        drive_->addItem(qs(item));
    drive_->setCurrentIndex(selected);
}

std::string TDriveSelect::SelectedDriveChoice() const
{
    return drive_->currentIndex() < 0 ? std::string() : drive_->currentText().toStdString();
}

IDriveSelectForm::Result TDriveSelect::ShowModal()
{
    return exec() == QDialog::Accepted ? Result::OK : Result::Cancel;
}

void TDriveSelect::CloseWith(Result result)
{
    closingWithoutQuery_ = true;
    done(result == Result::OK ? QDialog::Accepted : QDialog::Rejected);
}

void TDriveSelect::done(int result)
{
    if (!closingWithoutQuery_ && !selector_.OnCloseQuery(result != QDialog::Accepted))
        return;
    closingWithoutQuery_ = false;
    QDialog::done(result);
}

void TDriveSelect::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && escapePressesOk_) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

DriveSelectFormFactory driveSelectFormFactory(QWidget* parent)
{
    return [parent](TKVRDriveSelect& selector) -> std::unique_ptr<IDriveSelectForm> {
        return std::make_unique<TDriveSelect>(selector, parent);
    };
}

} // namespace sorvane
