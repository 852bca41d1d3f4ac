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
        label->setFlags(Qt::ItemIsEnabled);
        label->setBackground(fixedColour);
        label->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->setItem(rowOfKey(key), KeyTable::ColKeyNo, label);
        for (int column = KeyTable::ColCode; column < KeyTable::ColumnCount; ++column)
            grid->setItem(rowOfKey(key), column, new QTableWidgetItem);
    }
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
    const int key = keyOfRow(grid->currentRow());
    return KeyTable::isKey(key) ? key : 1;
}

} // namespace KeyGrid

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
        if (editor && !key->text().isEmpty() && keyPressed(editor, key))
            return true;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

void KeyGridDelegate::commitAndClose(QWidget* editor)
{
    emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}
