// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyTable.h"

#include "link/Codec.h"
#include "link/Commands.h"
#include "link/TextRules.h"

// Converts keys between the texts of the grid, the codes of the receiver and the lines of a
// notice, and holds the rules for changing a table of them. Cells keep their text as typed;
// ReceiverKey::fromRow() reduces a row to code bytes and two small numbers, and toRow() turns
// these back into cells. An empty code means that the key is unused, and the editing methods, the
// duplicate search and the clean-up before saving all depend on that. Rows are stored from index
// 0, so key n is m_rows[n - 1].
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

// Different cells can give the same key: an empty delimiter and "CRLF" both become 0, and a repeat
// cell other than "Rep" becomes 0. The comment is dropped.
ReceiverKey ReceiverKey::fromRow(const KeyRow& row)
{
    return {Codec::toLocal(row.code), DelimiterCode(row.delimiter), RepeatCode(row.repeat)};
}

KeyRow ReceiverKey::toRow(const QString& comment) const
{
    if (code.isEmpty())
        return {QString(), QString(), QString(), comment};
    // Both numbers are used as array indexes without a check, so delimiter must be 0 to 4 and
    // repeat 0 or 1 whenever there is a code.
    return {Codec::fromLocal(code), DelimiterNames[delimiter].toString(), RepeatMarks[repeat].toString(),
            comment};
}

QString ReceiverKey::text() const
{
    // A notice line stays readable: a long code is shown by its start and its length.
    constexpr qsizetype shownChars = 40;
    QString shown = TextRules::toDisplay(Codec::fromLocal(code));
    // The limit counts displayed characters, but the number added counts bytes. Thirty bytes 1B,
    // shown as four characters each, make 120 characters, cut to 40 and followed by the length 30.
    if (shown.size() > shownChars)
        shown = shown.left(shownChars) + QStringLiteral("…(%1 バイト)").arg(code.size());
    QString t = code.isEmpty() ? QStringLiteral("(コードなし)") : QLatin1Char('"') + shown + QLatin1Char('"');
    if (delimiter >= 0 && delimiter < int(DelimiterNames.size()))
        t += QLatin1Char(' ') + DelimiterNames[delimiter].toString();
    if (repeat == 1)
        t += QLatin1Char(' ') + RepeatMarks[1].toString();
    return t;
}

std::optional<KeyReplyKey> KeyFromReply(QByteArrayView line)
{
    const KeyReply reply = ParseKeyReply(line);
    if (!KeyTable::isKey(reply.key) || !reply.hasDlm)
        return std::nullopt;
    const KeyReplyKey out{reply.key, {reply.code, reply.dlm, reply.rep}};
    // A code past the end of the name arrays rejects the whole reply instead of falling back to a
    // default: delimiter 4 passes, 5 does not. toRow() depends on these upper limits.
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
    // Searching from the end makes gaps harmless: codes at keys 2 and 9 give 9.
    for (int key = KeyCount; key >= 1; --key) {
        if (!m_rows[key - 1].code.isEmpty())
            return key;
    }
    return 0;
}

int KeyTable::lastKeyWithCodeOrComment() const
{
    for (int key = KeyCount; key >= 1; --key) {
        if (!m_rows[key - 1].code.isEmpty() || !m_rows[key - 1].comment.isEmpty())
            return key;
    }
    return 0;
}

void KeyTable::completeDefaults(int key)
{
    if (!hasCode(key))
        return;
    KeyRow& r = m_rows[key - 1];
    // Only an empty cell is filled; a text that matches no delimiter name stays as typed, though
    // it is sent as code 0.
    if (r.delimiter.isEmpty())
        r.delimiter = DelimiterNames[0].toString();
    if (r.repeat.isEmpty())
        r.repeat = RepeatMarks[0].toString();
}

// The member pointer picks the cell, so delimiter and repeat share one loop. With codes at keys 1,
// 2, 3 and 5, starting at 2 for all keys sets 2 and 3 and returns 2; key 5 lies behind the gap and
// is not reached.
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
    // Zero or a negative count numbers no key, so the whole table is emptied. A count above 70 is
    // limited by the loop.
    const int numbered = serialNumbers ? keyCount : 0;
    for (int key = 1; key <= KeyCount; ++key) {
        KeyRow& r = m_rows[key - 1];
        if (key <= numbered) {
            // Two digits with a leading zero: key 7 gets "07".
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

// The range is not checked: "0" and "-3" are returned as they are, and fillNew() copes with them.
// Empty text gives 70.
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
            r = KeyRow{QString(), QString(), QString(), r.comment};
    }
}

QList<QList<int>> KeyTable::duplicateGroups() const
{
    // Comparing the converted keys finds duplicates as the receiver would hold them, so an empty
    // delimiter matches "CRLF". Converting once spares the pair loop from repeating it.
    std::array<ReceiverKey, KeyCount> keys;
    for (int key = 1; key <= KeyCount; ++key)
        keys[key - 1] = ReceiverKey::fromRow(row(key));
    QList<QList<int>> groups;
    std::array<bool, KeyCount> grouped{};
    for (int key = 1; key <= KeyCount; ++key) {
        const ReceiverKey& first = keys[key - 1];
        // A key already placed in a group must not start another: if 3, 9 and 12 match, 3 collects
        // both and 9 does not yield a second group with 12.
        if (grouped[key - 1] || first.code.isEmpty())
            continue;
        QList<int> group{key};
        for (int other = key + 1; other <= KeyCount; ++other) {
            const ReceiverKey& k = keys[other - 1];
            if (!grouped[other - 1] && k.code == first.code && k.delimiter == first.delimiter) {
                group << other;
                grouped[other - 1] = true;
            }
        }
        if (group.size() > 1)
            groups << group;
    }
    return groups;
}

QString KeyTable::keyNames(const QList<int>& keys)
{
    QStringList names;
    for (int key : keys)
        names << QStringLiteral("Key %1").arg(key);
    return names.join(QStringLiteral(", "));
}

QString KeyTable::duplicateText() const
{
    QStringList lines;
    for (const QList<int>& group : duplicateGroups()) {
        // The first key can stand for the group, since code and delimiter are equal throughout it.
        ReceiverKey k = ReceiverKey::fromRow(row(group.first()));
        k.repeat = 0; // the repeat mark does not tell keys apart
        lines << keyNames(group) + QStringLiteral(": ") + k.text();
    }
    return lines.join(QLatin1Char('\n'));
}
