// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// Text typed or pasted into a line edit that sends it (a send line, a setup field), and what the
// edit then says.

#include <QLabel>
#include <QLineEdit>

// Replaces the edit's text with input as typing or a paste does. Returns the reason a visible
// notice ("lblRefused") in the edit's window gives when the input was refused and the edit kept
// its text; empty when the input went in.
inline QString typedRefusal(QLineEdit* edit, const QString& input)
{
    for (QLabel* notice : edit->window()->findChildren<QLabel*>(QStringLiteral("lblRefused")))
        notice->hide();
    const QString before = edit->text();
    edit->selectAll();
    edit->insert(input);
    if (edit->text() != before || input == before)
        return QString();
    for (QLabel* notice : edit->window()->findChildren<QLabel*>(QStringLiteral("lblRefused"))) {
        if (notice->isVisibleTo(edit->window()))
            return notice->text();
    }
    return QStringLiteral("(refused without a notice)");
}
