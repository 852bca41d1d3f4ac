// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class QPlainTextEdit;

// Lines held by a monitor (an empty monitor holds none).
int MonitorLineCount(const QPlainTextEdit* memo);
// Appends a line; a monitor that already holds more than limit lines is cleared first.
void AppendMonitorLine(QPlainTextEdit* memo, const QString& line, int limit);

// One monitor line as received: when, the text shown, and the bytes behind it.
struct MonitorEntry
{
    QDateTime time;
    QString text;
    QByteArray raw;
};
// The line as the monitor shows it: "hh:mm:ss.zzz  " before the text when stamped, the bytes
// in hex after it when asked ("text   | 4F 4B 0D 0A").
QString FormatMonitorLine(const MonitorEntry& entry, bool timeStamps, bool hex);
