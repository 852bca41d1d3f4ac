// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "keycodes/KeyTable.h"
#include "link/FrameSplitter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// What a remote key press puts on the line: the key's code and the delimiter after it (the codes
// of DelimiterNames: 0 CRLF, 1 CR, 2 LF, 3 ETX, 4 none).
struct KeyPress
{
    QByteArray code;
    int delimiter = 4;

    // The bytes as they came, delimiter included.
    QByteArray bytes() const;
    // The same with what a cell cannot show escaped: "K12⟦0D⟧⟦0A⟧".
    QString shown() const;
    friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// Cuts the lines the link hands on into key presses. The link cuts at the delimiter of the
// receiver's replies; a remote key may end in any of the five, so a line is cut again at every
// CR LF, CR, LF and ETX (a code never holds them), and what is left when the line went quiet
// ended without a delimiter. How the link ended the line says which delimiter it removed (CR LF)
// or whether the line ended by silence. With the link cutting at CR, a CR may be the first half of
// a CR LF: that press waits for the next line's first byte, or for flush().
class PressSplitter
{
public:
    // line: the bytes the link handed on; end: how it ended them; mode: the link's delimiter mode
    // (FrameSplitter::Mode). A line ended by a NAK is a reply: it gives nothing.
    QList<KeyPress> take(QByteArrayView line, FrameSplitter::End end, int mode);
    // The press that waits for an LF ends as CR (the line stayed quiet).
    QList<KeyPress> flush();
    bool pending() const { return m_pendingCr.has_value(); }
    void reset() { m_pendingCr.reset(); }

private:
    std::optional<QByteArray> m_pendingCr;
};

// The key test: which key of the table each press is, and which keys have been pressed since the
// last reset. A press is matched by its code's bytes and its delimiter, as the host program tells
// keys apart. A key that repeats while held sends its code again and again: codes of the same
// repeating key less than gapMs apart, with no other code between them, are one press (the
// receiver repeats at about 100 ms; a second press of the same key within gapMs counts once).
class KeyPressMatcher
{
public:
    static constexpr int DefaultGapMs = 250;

    struct Event
    {
        enum Kind
        {
            Press,   // a new press of key
            Repeat,  // key is still held
            NoMatch, // no key of the table has this code and delimiter
        };
        Kind kind = NoMatch;
        int key = 0;               // Press, Repeat: the first key with this code and delimiter
        QList<int> sameCode;       // further keys with the same code and delimiter
        int otherDelimiterKey = 0; // NoMatch: a key with this code but another delimiter
        KeyPress press;
    };

    explicit KeyPressMatcher(int gapMs = DefaultGapMs) : m_gapMs(gapMs) {}

    // The table the presses are matched against (codes, delimiters, repeats, comments). The keys
    // pressed so far stay.
    void setTable(const KeyTable& table);
    Event match(const KeyPress& press, qint64 nowMs);
    // Forgets every press.
    void reset();

    bool hasCode(int key) const { return KeyTable::isKey(key) && !m_keys[key - 1].code.isEmpty(); }
    ReceiverKey key(int key) const { return KeyTable::isKey(key) ? m_keys[key - 1] : ReceiverKey{}; }
    bool seen(int key) const { return KeyTable::isKey(key) && m_presses[key - 1] > 0; }
    // Presses of a key since the reset (a key with the code of an earlier key counts with it).
    int presses(int key) const { return KeyTable::isKey(key) ? m_presses[key - 1] : 0; }
    QList<int> seenKeys() const;
    // The key's comment, its name for the user; empty without one.
    QString comment(int key) const { return KeyTable::isKey(key) ? m_comments[key - 1] : QString(); }
    // "Key 12 (POWER)", or "Key 12" for a key without a comment.
    QString name(int key) const;

private:
    int m_gapMs;
    std::array<ReceiverKey, KeyTable::KeyCount> m_keys;
    std::array<QString, KeyTable::KeyCount> m_comments;
    std::array<int, KeyTable::KeyCount> m_presses{};
    int m_lastKey = 0;
    qint64 m_lastMs = 0;
};

// The key test on a link: the lines no reply handler took, cut into presses and matched. Replies
// are never taken for presses: a line ended by a NAK, and the line that follows an ACK within
// answerMs (the receiver's answer to a command), are passed over. The owner also hands on nothing
// while an exchange runs or the receiver is in setup mode. Receives only: it never sends.
class KeyTest
{
public:
    explicit KeyTest(int answerMs = 500, int gapMs = KeyPressMatcher::DefaultGapMs)
        : m_answerMs(answerMs), m_matcher(gapMs)
    {
    }

    KeyPressMatcher& matcher() { return m_matcher; }
    const KeyPressMatcher& matcher() const { return m_matcher; }

    // An ACK arrived: the next line is the answer it belongs to.
    void ackSeen(qint64 nowMs) { m_answerUntil = nowMs + m_answerMs; }
    // Any line has been handled (after line(), or after a reply handler took it): an ACK before it
    // no longer marks a later line.
    void lineEnded() { m_answerUntil = -1; }
    QList<KeyPressMatcher::Event> line(QByteArrayView raw, FrameSplitter::End end, int mode, qint64 nowMs);
    // Ends a press that waits for what follows its CR.
    QList<KeyPressMatcher::Event> flush(qint64 nowMs);
    bool pending() const { return m_splitter.pending(); }
    // Every press forgotten, nothing waiting.
    void reset();

private:
    QList<KeyPressMatcher::Event> matchAll(const QList<KeyPress>& presses, qint64 nowMs);

    int m_answerMs;
    qint64 m_answerUntil = -1;
    PressSplitter m_splitter;
    KeyPressMatcher m_matcher;
};
