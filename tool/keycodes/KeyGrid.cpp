// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyGrid.h"

#include "link/TextRules.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableWidget>

namespace KeyGrid {

namespace {
// Maps a key table onto a table widget and keeps the key marks inside the widget's own items.
// read() and write() copy the table out and in through cell() and setCell(), which turn a key
// number into a row. Mark bits and their notes are held in user roles of the code cell, so
// setMark() and marks() need no other store, while the key number cell's check state holds the key
// test result. setup() has to run first, because it creates the rows, the columns and the key
// number cells. The delegate converts between the stored text and its displayed form, and passes
// typed characters on to a callback.
QTableWidgetItem* itemAt(QTableWidget* grid, int key, int column)
{
    if (!KeyTable::isKey(key) || column < KeyTable::ColCode || column >= KeyTable::ColumnCount)
        return nullptr;
    QTableWidgetItem* item = grid->item(rowOfKey(key), column);
    if (!item) {
        item = new QTableWidgetItem;
        grid->setItem(rowOfKey(key), column, item);
    }
    return item;
}
} // namespace

void setup(QTableWidget* grid)
{
    grid->setColumnCount(KeyTable::ColumnCount);
    grid->setRowCount(KeyTable::KeyCount);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(18);
    grid->verticalHeader()->setMinimumSectionSize(10);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->horizontalHeader()->setSectionsClickable(false);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
    grid->setTabKeyNavigation(false);
    grid->setWordWrap(false);
    grid->setShowGrid(true);
    // The rules select by the object name sGrid, so a table widget with another name gets none of
    // these colours or fonts.
    grid->setStyleSheet(
        QStringLiteral("QTableWidget#sGrid { background-color: #fffbf0; color: black; "
                       "font-family: Tahoma, \"DejaVu Sans\", sans-serif; font-size: 13px; "
                       "gridline-color: #c8c0a8; selection-background-color: #4f7cac; "
                       "selection-color: white; }"
                       "QTableWidget#sGrid QLineEdit { background-color: white; color: black; }"));
    for (int column = 0; column < KeyTable::ColumnCount; ++column) {
        grid->setHorizontalHeaderItem(column, new QTableWidgetItem(KeyTable::header(column)));
        grid->setColumnWidth(column, KeyTable::defaultWidth(column));
    }
    const QColor fixedColour(0xe4, 0xe0, 0xd4);
    for (int key = 1; key <= KeyTable::KeyCount; ++key) {
        // The key number is a fixed cell: shown, never selected or edited.
        auto* label = new QTableWidgetItem(KeyTable::keyLabel(key));
        // Leaving out the selectable and editable flags is what makes the cell fixed; being
        // enabled alone keeps it from being drawn greyed out.
        label->setFlags(Qt::ItemIsEnabled);
        label->setBackground(fixedColour);
        label->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->setItem(rowOfKey(key), KeyTable::ColKeyNo, label);
        for (int column = KeyTable::ColCode; column < KeyTable::ColumnCount; ++column)
            grid->setItem(rowOfKey(key), column, new QTableWidgetItem);
    }
    // This comes after the items exist, so that any handler of the cell change finds a filled row.
    grid->setCurrentCell(rowOfKey(1), KeyTable::ColCode);
}

int rowOfKey(int key)
{
    return key - 1;
}

int keyOfRow(int row)
{
    return row + 1;
}

QString cell(const QTableWidget* grid, int key, int column)
{
    if (!KeyTable::isKey(key))
        return {};
    const QTableWidgetItem* item = grid->item(rowOfKey(key), column);
    return item ? item->text() : QString();
}

// Column 0 and keys out of range are ignored, because itemAt() gives null for them; the key
// numbers cannot be overwritten here. Comparing first avoids a change signal from the widget when
// the text is already right.
void setCell(QTableWidget* grid, int key, int column, const QString& text)
{
    if (QTableWidgetItem* item = itemAt(grid, key, column); item && item->text() != text)
        item->setText(text);
}

KeyTable read(const QTableWidget* grid)
{
    KeyTable table;
    for (int key = 1; key <= KeyTable::KeyCount; ++key) {
        for (int column = KeyTable::ColCode; column < KeyTable::ColumnCount; ++column)
            table.setCell(key, column, cell(grid, key, column));
    }
    return table;
}

// Only texts change. Marks and tool tips stay on their rows, even when another key's data now
// stands there, until setMark() changes them.
void write(QTableWidget* grid, const KeyTable& table)
{
    for (int key = 1; key <= KeyTable::KeyCount; ++key) {
        for (int column = KeyTable::ColCode; column < KeyTable::ColumnCount; ++column)
            setCell(grid, key, column, table.cell(key, column));
    }
}

void select(QTableWidget* grid, int key, int column)
{
    if (KeyTable::isKey(key))
        grid->setCurrentCell(rowOfKey(key), column);
}

int selectedKey(const QTableWidget* grid)
{
    // With no current cell the row is -1, which becomes key 0. That is no key, so 1 is returned.
    const int key = keyOfRow(grid->currentRow());
    return KeyTable::isKey(key) ? key : 1;
}

namespace {
constexpr int MarksRole = Qt::UserRole + 1;
constexpr int NoteRole = Qt::UserRole + 2; // a QStringList, one note per mark bit

// The order of the tests is the priority: marks 5 (Lit and Duplicate) gives the Lit colour, and
// once Lit is taken off, the remaining 1 gives the Duplicate colour. No marks gives an invalid
// colour, which setMark() takes as "remove the background".
QColor markColour(int marks)
{
    if (marks & Lit)
        return QColor(0x9c, 0xe6, 0x8a);
    if (marks & Differs)
        return QColor(0xff, 0xb4, 0xb4);
    if (marks & Duplicate)
        return QColor(0xff, 0xdc, 0x8c);
    return {};
}

// Position of a mark's note in the NoteRole list; the bit values 1, 2 and 4 become 0, 1 and 2.
int bitIndex(Mark mark)
{
    return mark == Duplicate ? 0 : mark == Differs ? 1 : 2;
}
} // namespace

void setMark(QTableWidget* grid, int key, Mark mark, bool on, const QString& note)
{
    QTableWidgetItem* code = itemAt(grid, key, KeyTable::ColCode);
    if (!code)
        return;
    const int before = code->data(MarksRole).toInt();
    // Only the given bit changes: 1 with Differs set becomes 3, and 3 with Duplicate cleared
    // becomes 2.
    const int after = on ? before | mark : before & ~mark;
    QStringList notes = code->data(NoteRole).toStringList();
    // A cell that was never marked has an empty list, and the indexing below needs three entries.
    while (notes.size() < 3)
        notes << QString();
    const QString newNote = on ? note : QString();
    // Setting item data signals a change even for user roles, so a repeated call with the same
    // state stops here. The note is compared too, since it can change while the bit stays set.
    if (after == before && notes[bitIndex(mark)] == newNote)
        return;
    notes[bitIndex(mark)] = newNote;
    code->setData(MarksRole, after);
    // The list is stored with its empty entries, because a note is found by position. They are
    // removed afterwards from the local copy, for the tool tip alone.
    code->setData(NoteRole, notes);
    notes.removeAll(QString());
    code->setToolTip(notes.join(QLatin1Char('\n')));
    const QColor colour = markColour(after);
    for (int column = KeyTable::ColCode; column < KeyTable::ColumnCount; ++column) {
        QTableWidgetItem* item = itemAt(grid, key, column);
        // The colour covers the code to comment cells, not the key number. An invalid QVariant
        // removes the item's own background, so the style sheet's colour shows again.
        if (colour.isValid())
            item->setBackground(colour);
        else
            item->setData(Qt::BackgroundRole, QVariant());
    }
}

int marks(const QTableWidget* grid, int key)
{
    if (!KeyTable::isKey(key))
        return 0;
    const QTableWidgetItem* code = grid->item(rowOfKey(key), KeyTable::ColCode);
    return code ? code->data(MarksRole).toInt() : 0;
}

// Three states are kept apart: no value removes the check box, 0 shows it unchecked and a count
// above 0 shows it checked. The cell lacks the user-checkable flag, so a click does not alter the
// result.
void setPressed(QTableWidget* grid, int key, std::optional<int> presses)
{
    if (!KeyTable::isKey(key))
        return;
    QTableWidgetItem* label = grid->item(rowOfKey(key), KeyTable::ColKeyNo);
    if (!label)
        return;
    if (!presses) {
        label->setData(Qt::CheckStateRole, QVariant());
        label->setToolTip(QString());
        return;
    }
    label->setData(Qt::CheckStateRole, *presses > 0 ? Qt::Checked : Qt::Unchecked);
    label->setToolTip(*presses > 0 ? QStringLiteral("押下 %1 回").arg(*presses) : QStringLiteral("未押下"));
}

std::optional<bool> pressed(const QTableWidget* grid, int key)
{
    if (!KeyTable::isKey(key))
        return std::nullopt;
    const QTableWidgetItem* label = grid->item(rowOfKey(key), KeyTable::ColKeyNo);
    const QVariant state = label ? label->data(Qt::CheckStateRole) : QVariant();
    // The role is absent while no box is shown, which differs from a stored Unchecked.
    if (!state.isValid())
        return std::nullopt;
    return state.toInt() == Qt::Checked;
}

} // namespace KeyGrid

// Changes the painted text alone; the item keeps its raw text, which cell() and read() return.
QString KeyGridDelegate::displayText(const QVariant& value, const QLocale& locale) const
{
    if (value.typeId() == QMetaType::QString)
        return TextRules::toDisplay(value.toString());
    return QStyledItemDelegate::displayText(value, locale);
}

void KeyGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(TextRules::toDisplay(index.data(Qt::EditRole).toString()));
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void KeyGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    // When fromDisplay() gives no text, the model is not touched and the cell keeps its old
    // content.
    if (const auto text = TextRules::fromDisplay(line->text()))
        model->setData(index, *text, Qt::EditRole);
}

bool KeyGridDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* editor = qobject_cast<QWidget*>(watched);
        // The grid has no tab navigation: Tab ends the edit in its cell, it never opens the next one.
        if (editor && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
            commitAndClose(editor);
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress && keyPressed) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* editor = qobject_cast<QWidget*>(watched);
        // Keys without text, such as the arrows, skip the callback and go to the base class. So
        // does a key for which the callback returns false.
        if (editor && !key->text().isEmpty() && keyPressed(editor, key))
            return true;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

void KeyGridDelegate::commitAndClose(QWidget* editor)
{
    // The commit has to come first, as it reads the text from the editor that the next signal
    // closes. NoHint keeps the view from opening another editor.
    emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}
