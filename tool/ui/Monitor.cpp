#include "ui/Monitor.h"

#include <QPlainTextEdit>

int MonitorLineCount(const QPlainTextEdit* memo)
{
    return memo->document()->isEmpty() ? 0 : memo->document()->blockCount();
}

void AppendMonitorLine(QPlainTextEdit* memo, const QString& line, int limit)
{
    if (MonitorLineCount(memo) > limit)
        memo->clear();
    memo->appendPlainText(line);
}
