#pragma once
#include <QAbstractTableModel>
#include <QColor>

#include <vector>

#include "playback/DayList.h"
#include "playback/PlayArrayThd.h"

namespace sorvane {

// The hour grid's rows (one per recording, ten columns) for a table view.
class TPlayGridModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void SetRows(std::vector<TPlayGridRow> rows);
    const std::vector<TPlayGridRow>& Rows() const { return rows_; }
    void SetTextColour(const QColor& colour);
    QColor TextColour() const { return colour_; }

private:
    std::vector<TPlayGridRow> rows_;
    QColor colour_ = Qt::black;
};

// The day grid's rows (one per recorded day, five columns).
class TDayGridModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void SetRows(std::vector<TDayRow> rows);
    // Fills the date columns of one row (they are formatted row by row, with progress).
    void SetRow(std::size_t row, TDayRow value);
    const std::vector<TDayRow>& Rows() const { return rows_; }

private:
    std::vector<TDayRow> rows_;
};

} // namespace sorvane
