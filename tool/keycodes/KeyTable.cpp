// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyTable.h"

int DelimiterCode(QStringView text)
{
    // "NONE" (code 4) is not one of the codes sent or saved: it counts as CRLF like any other text.
    for (int code = 0; code < 4; ++code) {
        if (text == DelimiterNames[code])
            return code;
    }
    return 0;
}

int RepeatCode(QStringView text)
{
    return text == RepeatMarks[1] ? 1 : 0;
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

void KeyTable::dropSettingsWithoutCode()
{
    for (KeyRow& r : m_rows) {
        if (r.code.isEmpty())
            r = KeyRow{};
    }
}
