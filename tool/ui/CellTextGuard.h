// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QAbstractItemView;
class QLabel;
class QLineEdit;

// Refuses, where it is typed or pasted, cell text that cannot be sent to the receiver or stored
// in a file as it is (a line break, a character that CP932 does not have), and says why in a
// notice beside the cell. Nothing is changed silently: the refused input simply does not enter.
class CellTextGuard : public QObject
{
    Q_OBJECT
public:
    // Guards the line editors the view opens in its cells.
    explicit CellTextGuard(QAbstractItemView* view);

    // The notice beside the cell (objectName "lblRefused"); hidden until an input is refused.
    QLabel* notice() const { return m_notice; }
    void refuse(QLineEdit* editor, const QString& reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractItemView* m_view;
    QLabel* m_notice;
    QTimer m_hide;
};
