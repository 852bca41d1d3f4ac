// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyTable.h"

#include "link/Codec.h"
#include "link/Commands.h"
#include "link/TextRules.h"

int DelimiterCode(QStringView text)
{
    for (int code = 0; code < int(DelimiterNames.size()); ++code) {
        if (text == DelimiterNames[code])
            return code;
    }
    return 0;
}

int RepeatCode(QStringView text)
{
    return text == RepeatMarks[1] ? 1 : 0;
}

ReceiverKey ReceiverKey::fromRow(const KeyRow& row)
{
    return {Codec::toLocal(row.code), DelimiterCode(row.delimiter), RepeatCode(row.repeat)};
}

KeyRow ReceiverKey::toRow(const QString& comment) const
{
    if (code.isEmpty())
        return {QString(), QString(), QString(), comment};
    return {Codec::fromLocal(code), DelimiterNames[delimiter].toString(), RepeatMarks[repeat].toString(),
            comment};
}

std::optional<KeyReplyKey> KeyFromReply(QByteArrayView line)
{
    const KeyReply reply = ParseKeyReply(line);
    if (!KeyTable::isKey(reply.key) || !reply.hasDlm)
        return std::nullopt;
    const KeyReplyKey out{reply.key, {reply.code, reply.dlm, reply.rep}};
    if (!reply.dlmDigit || !reply.repDigit || reply.dlm >= int(DelimiterNames.size()) ||
        reply.rep >= int(RepeatMarks.size()))
        return std::nullopt;
    return out;
}

QString KeyTable::header(int column)
{
    static const char* const headers[ColumnCount] = {"KeyNo.", "Tx Code", "Delimit", "Repeat", "Comments"};
    return column >= 0 && column < ColumnCount ? QString::fromLatin1(headers[column]) : QString();
}

int KeyTable::defaultWidth(int column)
{
    static const int widths[ColumnCount] = {45, 170, 55, 55, 150};
    return column >= 0 && column < ColumnCount ? widths[column] : 0;
}

int KeyTable::lastKeyWithCode() const
{
    for (int key = KeyCount; key >= 1; --key) {
        if (!m_rows[key - 1].code.isEmpty())
            return key;
    }
    return 0;
}

void KeyTable::completeDefaults(int key)
{
    if (!hasCode(key))
        return;
    KeyRow& r = m_rows[key - 1];
    if (r.delimiter.isEmpty())
        r.delimiter = DelimiterNames[0].toString();
    if (r.repeat.isEmpty())
        r.repeat = RepeatMarks[0].toString();
}

int KeyTable::setFrom(int key, QString KeyRow::*cell, const QString& text, bool allKeys)
{
    if (!isKey(key))
        return 0;
    const int last = allKeys ? KeyCount : key;
    int count = 0;
    for (int k = key; k <= last; ++k) {
        KeyRow& r = m_rows[k - 1];
        if (r.code.isEmpty())
            break;
        r.*cell = text;
        ++count;
    }
    return count;
}

int KeyTable::setDelimiterFrom(int key, int delimiterCode, bool allKeys)
{
    if (delimiterCode < 0 || delimiterCode >= int(DelimiterNames.size()))
        return 0;
    return setFrom(key, &KeyRow::delimiter, DelimiterNames[delimiterCode].toString(), allKeys);
}

int KeyTable::setRepeatFrom(int key, bool repeat, bool allKeys)
{
    return setFrom(key, &KeyRow::repeat, RepeatMarks[repeat ? 1 : 0].toString(), allKeys);
}

void KeyTable::fillNew(bool serialNumbers, int keyCount)
{
    const int numbered = serialNumbers ? keyCount : 0;
    for (int key = 1; key <= KeyCount; ++key) {
        KeyRow& r = m_rows[key - 1];
        if (key <= numbered) {
            r.code = QStringLiteral("%1").arg(key, 2, 10, QLatin1Char('0'));
            r.delimiter = DelimiterNames[0].toString();
            r.repeat = RepeatMarks[0].toString();
        } else {
            r.code.clear();
            r.delimiter.clear();
            r.repeat.clear();
        }
    }
}

int KeyTable::keyCountFromText(const QString& text)
{
    bool ok = false;
    const int count = text.trimmed().toInt(&ok, 10);
    return ok ? count : KeyCount;
}

std::optional<QString> KeyTable::sendRefusal() const
{
    for (int key = 1; key <= KeyCount; ++key) {
        if (const auto reason = TextRules::refusal(TextRules::Kind::Code, m_rows[key - 1].code))
            return QStringLiteral("Key %1: %2").arg(key).arg(*reason);
    }
    return std::nullopt;
}

void KeyTable::dropSettingsWithoutCode()
{
    for (KeyRow& r : m_rows) {
        if (r.code.isEmpty())
            r = KeyRow{};
    }
}
