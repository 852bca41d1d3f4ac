// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "keycodes/KeyTable.h"

#include <QStyledItemDelegate>

#include <functional>
#include <optional>

class QKeyEvent;
class QTableWidget;

// The main window's string grid as the view of the key table: key n is table row n - 1, the
// horizontal header holds the column headers and column 0 the key numbers.
namespace KeyGrid {

// Columns, headers, widths, key numbers, colours and the editing options of the grid.
void setup(QTableWidget* grid);

int rowOfKey(int key);
int keyOfRow(int row);

QString cell(const QTableWidget* grid, int key, int column);
void setCell(QTableWidget* grid, int key, int column, const QString& text);

// The table the grid shows (columns 1 to 4 of keys 1 to 70).
KeyTable read(const QTableWidget* grid);
// Shows a table; only cells whose text differs are touched.
void write(QTableWidget* grid, const KeyTable& table);

// Selects a key's cell in a column.
void select(QTableWidget* grid, int key, int column);
// The key of the selected row; 1 when nothing is selected.
int selectedKey(const QTableWidget* grid);

// Marks over a key's row, each with its note in the code cell's tool tip. The row's colour is
// that of the strongest mark: a key the key test just received, a key the receiver holds otherwise
// than written, a key whose code and delimiter another key has too.
enum Mark
{
    Duplicate = 1,
    Differs = 2,
    Lit = 4,
};
void setMark(QTableWidget* grid, int key, Mark mark, bool on, const QString& note = QString());
// The marks a key's row carries (Mark bits).
int marks(const QTableWidget* grid, int key);
// The key test's check mark in the key number cell: checked once the key was received, unchecked
// before; none while no test runs. The count of presses is the cell's tool tip.
void setPressed(QTableWidget* grid, int key, std::optional<int> presses);
std::optional<bool> pressed(const QTableWidget* grid, int key);

} // namespace KeyGrid

// The grid's cells and their editor. A cell holds its text as the table does (bytes that are no
// printable text included) and shows it, and is edited, in the form TextRules::toDisplay() gives,
// so a control byte or a byte that is no CP932 text is seen as "⟦1B⟧" and comes back as itself.
// Every key typed into the editor also reaches the grid's key handler, as the key presses of the
// grid itself do; Enter is committed first, so the handler sees the new text.
class KeyGridDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant& value, const QLocale& locale) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    // An escape left incomplete changes nothing.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

    // Called for each key press that carries a character; true when the key was taken.
    std::function<bool(QWidget* editor, QKeyEvent* event)> keyPressed;

    // Takes the editor's text into the cell and closes the editor, at once.
    void commitAndClose(QWidget* editor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
