// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

#include <array>

// A grid of text without widgets: a fixed number of rows numbered from 1, a label column 0 and
// one QString member of Row per further column. Row 0 is the header (Table::header()), so the
// windows' grids mirror it cell for cell. Numbers outside the rows read as empty and are ignored
// by every setter. Table lists Row's members in column order in Table::Columns.
template <typename Table, typename Row, int Rows>
class FixedRowTable
{
public:
    static constexpr int RowCount = Rows;

    static bool isRow(int row) { return row >= 1 && row <= Rows; }
    // Label of column 0: the row number right-aligned in six characters ("%6d").
    static QString rowLabel(int row) { return QStringLiteral("%1").arg(row, 6); }

    const Row& row(int row) const
    {
        static const Row empty;
        return isRow(row) ? m_rows[row - 1] : empty;
    }
    void setRow(int row, const Row& cells)
    {
        if (isRow(row))
            m_rows[row - 1] = cells;
    }

    // Cell text by grid coordinates: column 0 gives rowLabel(), row 0 the header.
    QString cell(int row, int column) const
    {
        if (row == 0)
            return Table::header(column);
        if (!isRow(row))
            return {};
        if (column == 0)
            return rowLabel(row);
        const auto member = memberOf(column);
        return member ? m_rows[row - 1].*member : QString();
    }
    // Sets one of the text columns; column 0 and columns past the last are ignored.
    void setCell(int row, int column, const QString& text)
    {
        const auto member = memberOf(column);
        if (isRow(row) && member)
            m_rows[row - 1].*member = text;
    }

    // Every text cell of every row becomes empty.
    void clear() { m_rows.fill(Row{}); }
    // Highest row with any non-empty text cell; 0 when there is none.
    int lastUsedRow() const
    {
        for (int row = Rows; row >= 1; --row) {
            if (!m_rows[row - 1].isEmpty())
                return row;
        }
        return 0;
    }

    friend bool operator==(const FixedRowTable&, const FixedRowTable&) = default;

protected:
    std::array<Row, Rows> m_rows;

private:
    using Member = QString Row::*;
    static Member memberOf(int column)
    {
        return column >= 1 && column <= int(Table::Columns.size()) ? Table::Columns[column - 1] : nullptr;
    }
};
