#pragma once

#include <QString>

class QPlainTextEdit;

// Lines held by a monitor (an empty monitor holds none).
int MonitorLineCount(const QPlainTextEdit* memo);
// Appends a line; a monitor that already holds more than limit lines is cleared first.
void AppendMonitorLine(QPlainTextEdit* memo, const QString& line, int limit);
