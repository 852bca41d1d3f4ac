// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "ui/Monitor.h"

#include <QPlainTextEdit>

// An empty document still has one block, so blockCount() alone would give 1.
int MonitorLineCount(const QPlainTextEdit* memo)
{
    return memo->document()->isEmpty() ? 0 : memo->document()->blockCount();
}

// The count is checked before appending: with a limit of 2 the monitor grows to 3 lines, and the
// next call clears it and leaves 1.
void AppendMonitorLine(QPlainTextEdit* memo, const QString& line, int limit)
{
    if (MonitorLineCount(memo) > limit)
        memo->clear();
    memo->appendPlainText(line);
}

QString FormatMonitorLine(const MonitorEntry& entry, bool timeStamps, bool hex)
{
    QString line;
    if (timeStamps)
        line = entry.time.toString(QStringLiteral("hh:mm:ss.zzz")) + QStringLiteral("  ");
    line += entry.text;
    if (hex)
        line += QStringLiteral("   | ") + QString::fromLatin1(entry.raw.toHex(' ').toUpper());
    return line;
}
