// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyCodeFile.h"

#include "link/Codec.h"

namespace KeyCodeFile {

namespace {

// What a "KC:" line contributes; key is the number as read (may be out of range).
struct KeyLine
{
    int key = 1;
    KeyRow row;
};

KeyLine parseLine(QStringView line)
{
    KeyLine out;
    bool ok = false;
    const int key = line.mid(3, 2).trimmed().toInt(&ok, 10);
    out.key = ok ? key : 1;

    const qsizetype open = line.indexOf(u",\"");
    const qsizetype close = line.indexOf(u"\",");
    if (open >= 0 && close >= 0 && close > open + 2)
        out.row.code = line.sliced(open + 2, close - open - 2).toString();

    const auto digitAfter = [&](QStringView marker, int max) {
        const qsizetype at = line.indexOf(marker);
        if (at < 0 || at + marker.size() >= line.size())
            return 0;
        const QChar c = line.at(at + marker.size());
        const int value = c.unicode() >= '0' && c.unicode() <= '9' ? c.unicode() - '0' : 0;
        return value <= max ? value : 0;
    };
    out.row.delimiter = DelimiterNames[digitAfter(u"DLM:", 3)].toString();
    out.row.repeat = RepeatMarks[digitAfter(u"REP:", 1)].toString();

    const qsizetype comment = line.indexOf(u"CMT:");
    if (comment >= 0)
        out.row.comment = line.sliced(comment + 4).toString();
    return out;
}

} // namespace

KeyTable parse(QByteArrayView data, bool utf8)
{
    KeyTable table;
    qsizetype pos = 0;
    while (pos < data.size()) {
        // CR, LF and CR LF each end one line.
        qsizetype end = pos;
        while (end < data.size() && data.at(end) != '\r' && data.at(end) != '\n')
            ++end;
        const QByteArrayView bytes = data.sliced(pos, end - pos);
        pos = end + 1;
        if (end < data.size() && data.at(end) == '\r' && pos < data.size() && data.at(pos) == '\n')
            ++pos;

        if (!bytes.startsWith("KC:"))
            continue;
        const KeyLine line = parseLine(utf8 ? QString::fromUtf8(bytes) : Codec::fromLocal(bytes));
        if (line.key > KeyTable::KeyCount)
            break;
        if (!KeyTable::isKey(line.key) || line.row.code.isEmpty())
            continue;
        table.setRow(line.key, line.row);
    }
    return table;
}

QByteArray formatLine(int key, const KeyRow& row)
{
    QByteArray line = "KC:";
    line += QByteArray::number(key).rightJustified(2, '0');
    line += ",\"";
    if (!row.code.isEmpty()) {
        line += Codec::toLocal(row.code);
        line += "\",DLM:" + QByteArray::number(DelimiterCode(row.delimiter));
        line += ",REP:" + QByteArray::number(RepeatCode(row.repeat));
        line += ",CMT:" + Codec::toLocal(row.comment);
    } else {
        line += "\",DLM:0,REP:0,CMT:";
    }
    return line;
}

QByteArray format(const KeyTable& table)
{
    QByteArray out;
    const int last = table.lastKeyWithCode();
    for (int key = 1; key <= last; ++key) {
        out += formatLine(key, table.row(key));
        out += "\r\n";
    }
    return out;
}

ReadResult read(const QString& path, KeyTable& table)
{
    QByteArray data;
    ReadResult result = FileIo::readAll(path, &data, FileIo::TableFileCap);
    const bool bom = data.startsWith("\xEF\xBB\xBF");
    if (bom || Codec::looksLikeUtf8(data)) {
        // Saved by an editor that writes UTF-8: read as such when every character can be kept;
        // anything else would come back changed on the next save.
        const QByteArrayView text = QByteArrayView(data).sliced(bom ? 3 : 0);
        if (!Codec::isStorable(QString::fromUtf8(text))) {
            table = KeyTable{};
            return {ReadStatus::Unsupported,
                    QStringLiteral("UTF-8 text with characters that CP932 does not have: not loaded")};
        }
        table = parse(text, true);
        return result;
    }
    table = parse(data);
    return result;
}

bool write(const QString& path, KeyTable& table, QString* error)
{
    table.dropSettingsWithoutCode();
    return FileIo::writeAtomically(path, format(table), error);
}

} // namespace KeyCodeFile
