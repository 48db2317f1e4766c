/*
 * Holds the rows of the hour grid and the day grid and serves them to table views as text. SetRows
 * replaces a whole list inside a model reset, while SetTextColour and TDayGridModel::SetRow keep
 * the rows in place and report just the cells that changed.
 */
#include "playback/ui/PlayGridModels.h"

namespace sorvane {

int TPlayGridModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent yields 0.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TPlayGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(kPlayGridColumns); }

QVariant TPlayGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= rows_.size())
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(rows_[static_cast<std::size_t>(index.row())].Cell(static_cast<std::size_t>(index.column())));
    if (role == Qt::ForegroundRole)
        return colour_;
    return {};
}

void TPlayGridModel::SetRows(std::vector<TPlayGridRow> rows)
{
    // The reset must enclose the swap: views drop their old indexes, and with them the selection
    // and current row.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void TPlayGridModel::SetTextColour(const QColor& colour)
{
    colour_ = colour;
    // An empty grid has no cells to name in the signal; the colour is still kept for later rows.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, static_cast<int>(kPlayGridColumns) - 1), {Qt::ForegroundRole});
}

int TDayGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TDayGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant TDayGridModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || static_cast<std::size_t>(index.row()) >= rows_.size())
        return {};
    const TDayRow& r = rows_[static_cast<std::size_t>(index.row())];
    // The order here is the column order, and the entry count must match columnCount(), since
    // index.column() is used unchecked.
    const std::string* cells[] = {&r.Day, &r.DayName, &r.DayOfMonth, &r.Month, &r.Year};
    return QString::fromStdString(*cells[index.column()]);
}

void TDayGridModel::SetRows(std::vector<TDayRow> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void TDayGridModel::SetRow(std::size_t row, TDayRow value)
{
    // A row beyond the present list is ignored.
    if (row >= rows_.size())
        return;
    rows_[row] = std::move(value);
    emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), 4));
}

} // namespace sorvane
