#include "firmware/HexImage.h"

#include <QFile>

#include <algorithm>

namespace {

// Four hex digits of either case; anything else counts as 0.
quint16 hexWord(QByteArrayView field)
{
    quint16 value = 0;
    for (const char c : field) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return 0;
        value = quint16(value * 16 + digit);
    }
    return value;
}

QString statusText(const HexAnalysis& a)
{
    return QStringLiteral("LastAdrs[0x%1:%2] ErasePage:%3")
        .arg(QString::number(a.upper, 16).toUpper().rightJustified(4, u'0'),
             QString::number(a.lower, 16).toUpper().rightJustified(4, u'0'))
        .arg(a.erasePageCount, 3, 10, QLatin1Char('0'));
}

} // namespace

HexAnalysis AnalyseHexData(QByteArrayView data)
{
    HexAnalysis a;
    const qsizetype size = data.size();
    // Positions count from the record mark: 1-2 byte count, 3-6 load offset, 7-8 type, 9- data.
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] != ':')
            continue;
        if (i + 2 >= size)
            break;
        if (data[i + 1] == '0' && data[i + 2] == '0')
            break;
        if (i + 8 >= size)
            break;
        if (data[i + 8] == '4') {
            if (i + 12 >= size)
                break;
            a.upper = hexWord(data.sliced(i + 9, 4));
            i += 11;
        } else if (data[i + 8] == '0') {
            a.lower = hexWord(data.sliced(i + 3, 4));
            i += 5;
        }
    }
    a.lastAddress = ((quint32(a.upper) << 16) | a.lower) & 0x1FFFFu;
    a.erasePageCount = int(a.lastAddress / 1024) + 1;
    a.statusText = statusText(a);
    return a;
}

HexAnalysis AnalyseHexImage(const QString& path)
{
    QFile file(path);
    QByteArray data;
    bool ok = file.open(QIODevice::ReadOnly);
    if (ok) {
        data = file.readAll();
        ok = file.error() == QFileDevice::NoError;
    }
    if (!ok) {
        HexAnalysis a;
        a.readable = false;
        a.statusText = QStringLiteral("Can't open ... ") + path;
        return a;
    }
    return AnalyseHexData(data);
}

QList<HexSendLine> HexSendPlan(QByteArrayView data)
{
    QList<HexSendLine> lines;
    QByteArray upperText;
    qsizetype pos = 0;
    while (pos < data.size()) {
        qsizetype end = pos;
        while (end < data.size() && data.at(end) != '\r' && data.at(end) != '\n')
            ++end;
        HexSendLine line;
        line.text = data.sliced(pos, end - pos).toByteArray();
        pos = end + 1;
        if (end < data.size() && data.at(end) == '\r' && pos < data.size() && data.at(pos) == '\n')
            ++pos;
        line.endOffset = std::min(pos, data.size());

        if (line.text.contains(":00")) {
            line.kind = HexSendLine::EndOfFile;
        } else if (line.text.contains(":02000004")) {
            line.kind = HexSendLine::ExtendedLinearAddress;
            upperText = "0x" + line.text.mid(9, 4);
        } else if (line.text.size() > 8 && line.text.at(8) == '0') {
            line.kind = HexSendLine::Data;
            line.addressText = upperText + ':' + line.text.mid(3, 4);
        }
        const bool last = line.kind == HexSendLine::EndOfFile;
        lines.append(std::move(line));
        if (last)
            break;
    }
    return lines;
}
