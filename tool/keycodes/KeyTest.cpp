// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyTest.h"

#include "link/Codec.h"
#include "link/TextRules.h"

#include <iterator>
#include <utility>

namespace {
// The bytes each delimiter puts after a code.
const QByteArray delimiterBytes[] = {"\r\n", "\r", "\n", "\x03", ""};
} // namespace

// The range check keeps a delimiter outside 0 to 4 from indexing past the table; such a press
// gives its code alone.
QByteArray KeyPress::bytes() const
{
    QByteArray all = code;
    if (delimiter >= 0 && delimiter < int(std::size(delimiterBytes)))
        all += delimiterBytes[delimiter];
    return all;
}

QString KeyPress::shown() const
{
    return TextRules::toDisplay(Codec::fromLocal(bytes()));
}

// ---- PressSplitter -------------------------------------------------------------------------------

QList<KeyPress> PressSplitter::take(QByteArrayView line, FrameSplitter::End end, int mode)
{
    QList<KeyPress> out;
    // A press held from an earlier line came before the refusal, so it is still delivered, as
    // ending in CR; the refusal's own bytes are dropped.
    if (end == FrameSplitter::End::Nak) {
        // A refusal is the receiver's answer, never a key.
        out += flush();
        return out;
    }
    QByteArray bytes(line.data(), line.size());
    if (end == FrameSplitter::End::Delimiter && mode == FrameSplitter::CrLf) {
        // The link removed the CR LF; an empty line reached us as one blank.
        if (bytes == " ")
            bytes.clear();
        // Puts back what the link took off, so that the loop below finds the delimiter: "K12"
        // becomes "K12\r\n" and gives code K12 with delimiter 0.
        bytes += "\r\n";
    }
    qsizetype i = 0;
    // This line's first byte settles the held press. After "K12\r", a line "\nK13" gives K12 with
    // CR LF, and i = 1 skips the LF already used; any other start, or an empty line, ends K12 as
    // CR.
    if (m_pendingCr) {
        const QByteArray code = *std::exchange(m_pendingCr, std::nullopt);
        if (bytes.startsWith('\n')) {
            out << KeyPress{code, 0};
            i = 1;
        } else {
            out << KeyPress{code, 1};
        }
    }
    const bool crMayContinue = end == FrameSplitter::End::Delimiter && mode == FrameSplitter::Cr;
    QByteArray code;
    for (; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        int delimiter = -1;
        if (c == '\r') {
            if (i + 1 < bytes.size() && bytes.at(i + 1) == '\n') {
                delimiter = 0;
                ++i;
            } else if (i + 1 == bytes.size() && crMayContinue) {
                // The link cut at this CR: its LF, if any, starts the next line.
                m_pendingCr = code;
                // Without this the held code would also come out below as a press without a
                // delimiter.
                code.clear();
                break;
            } else {
                delimiter = 1;
            }
        } else if (c == '\n') {
            delimiter = 2;
        } else if (c == '\x03') {
            delimiter = 3;
        }
        if (delimiter < 0) {
            code += c;
            continue;
        }
        out << KeyPress{code, delimiter};
        code.clear();
    }
    if (!code.isEmpty())
        out << KeyPress{code, 4}; // the line went quiet after it: no delimiter
    // A delimiter alone (a stray LF) is no key.
    out.removeIf([](const KeyPress& p) { return p.code.isEmpty(); });
    return out;
}

QList<KeyPress> PressSplitter::flush()
{
    QList<KeyPress> out;
    // The filter at the end of take() does not run here, so a CR held with no code before it is
    // dropped by this test.
    if (m_pendingCr && !m_pendingCr->isEmpty())
        out << KeyPress{*m_pendingCr, 1};
    m_pendingCr.reset();
    return out;
}

// ---- KeyPressMatcher -----------------------------------------------------------------------------

void KeyPressMatcher::setTable(const KeyTable& table)
{
    for (int key = 1; key <= KeyTable::KeyCount; ++key) {
        m_keys[key - 1] = ReceiverKey::fromRow(table.row(key));
        m_comments[key - 1] = table.row(key).comment;
    }
}

void KeyPressMatcher::reset()
{
    m_presses.fill(0);
    m_lastKey = 0;
    m_lastMs = 0;
}

KeyPressMatcher::Event KeyPressMatcher::match(const KeyPress& press, qint64 nowMs)
{
    Event e;
    e.press = press;
    QList<int> keys;
    // Runs through the whole table to find every key that shares the code and delimiter: if keys
    // 3, 7 and 9 do, key becomes 3 and sameCode holds 7 and 9.
    for (int key = 1; key <= KeyTable::KeyCount; ++key) {
        const ReceiverKey& k = m_keys[key - 1];
        if (k.code.isEmpty() || k.code != press.code)
            continue;
        if (k.delimiter == press.delimiter)
            keys << key;
        else if (e.otherDelimiterKey == 0)
            e.otherDelimiterKey = key;
    }
    if (keys.isEmpty()) {
        // An unknown code ends a hold, so the key before it counts afresh when it comes again.
        m_lastKey = 0;
        return e;
    }
    e.otherDelimiterKey = 0;
    e.key = keys.takeFirst();
    e.sameCode = keys;
    // m_lastMs moves on with each matched code, so the gap runs from the last code, not the first.
    // With a gap of 250, codes at 0, 100 and 300 ms are one press, and one at 550 ms is a new one.
    const bool held = e.key == m_lastKey && m_keys[e.key - 1].repeat == 1 && nowMs - m_lastMs < m_gapMs;
    m_lastKey = e.key;
    m_lastMs = nowMs;
    if (held) {
        e.kind = Event::Repeat;
        return e;
    }
    e.kind = Event::Press;
    ++m_presses[e.key - 1];
    // The host program cannot tell these keys apart: the press is theirs too.
    for (int key : std::as_const(e.sameCode))
        ++m_presses[key - 1];
    return e;
}

QList<int> KeyPressMatcher::seenKeys() const
{
    QList<int> keys;
    for (int key = 1; key <= KeyTable::KeyCount; ++key) {
        if (m_presses[key - 1] > 0)
            keys << key;
    }
    return keys;
}

QString KeyPressMatcher::name(int key) const
{
    const QString c = comment(key);
    const QString number = QStringLiteral("Key %1").arg(key);
    return c.isEmpty() ? number : number + QStringLiteral(" (") + TextRules::toDisplay(c) + QLatin1Char(')');
}

// ---- KeyTest -------------------------------------------------------------------------------------

QList<KeyPressMatcher::Event> KeyTest::line(QByteArrayView raw, FrameSplitter::End end, int mode,
                                            qint64 nowMs)
{
    // The mark covers one line and its limit is inclusive: after an ACK at 1000 with 500 ms
    // allowed, a line at 1500 is passed over and one at 1501 is matched. A press held from before
    // still comes out.
    if (m_answerUntil >= 0 && nowMs <= m_answerUntil) {
        // The answer to a command the tool sent: not a key.
        m_answerUntil = -1;
        return flush(nowMs);
    }
    m_answerUntil = -1;
    return matchAll(m_splitter.take(raw, end, mode), nowMs);
}

QList<KeyPressMatcher::Event> KeyTest::flush(qint64 nowMs)
{
    return matchAll(m_splitter.flush(), nowMs);
}

void KeyTest::reset()
{
    m_matcher.reset();
    m_splitter.reset();
    m_answerUntil = -1;
}

// The presses of one line share one time, so with a gap above 0 a repeating key's code sent twice
// in one line gives a Press and then a Repeat.
QList<KeyPressMatcher::Event> KeyTest::matchAll(const QList<KeyPress>& presses, qint64 nowMs)
{
    QList<KeyPressMatcher::Event> events;
    for (const KeyPress& p : presses)
        events << m_matcher.match(p, nowMs);
    return events;
}
