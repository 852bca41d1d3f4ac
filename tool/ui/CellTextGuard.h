// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/TextRules.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QAbstractItemView;
class QLabel;
class QLineEdit;
class QWidget;

// The notice (objectName "lblRefused") that says beside a field why an input did not enter.
class RefusalNotice : public QObject
{
    Q_OBJECT
public:
    // The notice lives in host and stays inside it.
    explicit RefusalNotice(QWidget* host);
    QLabel* label() const { return m_label; }
    // Shows the reason right of the field's rectangle (in host's coordinates), else left of it,
    // else below or above it: never over the text being edited. Hidden after five seconds.
    void show(const QRect& field, const QString& reason);
    void hide();

private:
    QWidget* m_host;
    QLabel* m_label;
    QTimer m_hide;
};

// Refuses, where it is typed or pasted, cell text that cannot be sent to the receiver or stored
// in a file as it is (TextRules), and says why in a notice beside the cell. Nothing is changed
// silently: the refused input simply does not enter.
class CellTextGuard : public QObject
{
    Q_OBJECT
public:
    enum Display
    {
        Plain,   // the editors hold the cell's text as it is
        Escaped, // the editors hold it as TextRules::toDisplay() shows it
    };
    // Guards the line editors the view opens in its cells; every column takes comments.
    explicit CellTextGuard(QAbstractItemView* view);
    // The rules of each column's text.
    CellTextGuard(QAbstractItemView* view, std::function<TextRules::Kind(int column)> kindOf,
                  Display display);

    // The notice beside the cell (objectName "lblRefused"); hidden until an input is refused.
    QLabel* notice() const;
    void refuse(QLineEdit* editor, const QString& reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractItemView* m_view;
    std::function<TextRules::Kind(int)> m_kindOf;
    Display m_display;
    RefusalNotice* m_notice;
    const QObject* m_noticeFor = nullptr; // the editor whose input the notice refused
};

// The same for a line edit whose text goes out as one command (a send line, a setup field): a
// line break, an ETX or a character CP932 does not have is refused as typed, the reason beside
// the edit in its window.
class LineTextGuard : public QObject
{
    Q_OBJECT
public:
    explicit LineTextGuard(QLineEdit* edit, TextRules::Kind kind = TextRules::Kind::Command);
    QLabel* notice() const;

private:
    RefusalNotice* m_notice;
};
