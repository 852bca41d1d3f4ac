// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/FixedRowTable.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// Delimiter names, indexed by the delimiter code of the receiver protocol and the table file.
inline constexpr std::array<QStringView, 5> DelimiterNames{u"CRLF", u"CR", u"LF", u"ETX", u"NONE"};
// Repeat marks, indexed by the repeat code: 0 no repeat, 1 "Key Repeat".
inline constexpr std::array<QStringView, 2> RepeatMarks{u" - ", u"Rep"};

// Delimiter code of a delimiter cell as it is sent and saved: its index in DelimiterNames (exact
// text), so "NONE" is 4, as the receiver reports a key without a delimiter; an empty cell and any
// other text give 0 (CRLF).
int DelimiterCode(QStringView text);
// Repeat code of a repeat cell: 1 when it holds exactly "Rep", otherwise 0.
int RepeatCode(QStringView text);

// One key as the grid shows it. Every setting is the cell's text as typed; only the exact
// texts of DelimiterNames and RepeatMarks have a meaning.
struct KeyRow
{
    QString code;      // "Tx Code": empty means the key has no code
    QString delimiter; // "Delimit"
    QString repeat;    // "Repeat"
    QString comment;   // "Comments": kept in the table file, never sent

    bool isEmpty() const
    {
        return code.isEmpty() && delimiter.isEmpty() && repeat.isEmpty() && comment.isEmpty();
    }
    friend bool operator==(const KeyRow&, const KeyRow&) = default;
};

// One key as the receiver holds it: the code's bytes, the delimiter code (0 to 4) and the repeat
// code (0 or 1). What a write sends and a read gives back; two keys are the same when their code
// bytes, delimiter and repeat are.
struct ReceiverKey
{
    QByteArray code;
    int delimiter = 0;
    int repeat = 0;

    // The key as a write sends a grid row: the code's CP932 bytes, DelimiterCode(), RepeatCode().
    static ReceiverKey fromRow(const KeyRow& row);
    // The cells a read fills (the comment is not the receiver's): a key without a code leaves its
    // delimiter and repeat cells empty.
    KeyRow toRow(const QString& comment = QString()) const;
    // For notices: the code in quotes (bytes a cell cannot show as "⟦1B⟧"; a long one by its
    // first 40 characters and its length), the delimiter's name and "Rep" when the code repeats;
    // "(コードなし)" and the delimiter for a key without a code.
    QString text() const;
    friend bool operator==(const ReceiverKey&, const ReceiverKey&) = default;
};

// The key a "KC:" reply line (its received bytes) reports, with its number; nothing when the line
// is no key reply of a key 1 to 70 (no ",DLM:", a key number out of range) or reports a delimiter
// or repeat digit the protocol does not have.
struct KeyReplyKey
{
    int key = 0;
    ReceiverKey value;
};
std::optional<KeyReplyKey> KeyFromReply(QByteArrayView line);

// The key table: 70 keys numbered 1 to 70; key n is grid row n. No widgets: the main window's grid
// mirrors it cell for cell (cell()/setCell() use the grid's row and column numbers).
class KeyTable : public FixedRowTable<KeyTable, KeyRow, 70>
{
public:
    static constexpr int KeyCount = RowCount;

    enum Column
    {
        ColKeyNo = 0, // fixed column with the key number
        ColCode = 1,
        ColDelimiter = 2,
        ColRepeat = 3,
        ColComment = 4,
        ColumnCount = 5,
    };

    // Header text of a column ("KeyNo.", "Tx Code", "Delimit", "Repeat", "Comments").
    static QString header(int column);
    // Initial width of a column in pixels (45, 170, 55, 55, 150).
    static int defaultWidth(int column);
    static constexpr std::array<QString KeyRow::*, ColumnCount - 1> Columns{
        &KeyRow::code, &KeyRow::delimiter, &KeyRow::repeat, &KeyRow::comment};
    // Label of column 0: the key number right-aligned in six characters ("%6d").
    static QString keyLabel(int key) { return rowLabel(key); }
    static bool isKey(int key) { return isRow(key); }

    // row(), setRow(), cell(), setCell() and clear() (ClearKeyTable) come from FixedRowTable;
    // a key is its row number.

    bool hasCode(int key) const { return !row(key).code.isEmpty(); }

    // Last key with a code; 0 when no key has one.
    int lastKeyWithCode() const;
    // Last key with a code or a comment (the last key a file holds); 0 when there is none.
    int lastKeyWithCodeOrComment() const;
    // Last key with any non-empty cell; 0 when there is none.
    int lastUsedKey() const { return lastUsedRow(); }

    // Enter on a row: a key with a code gets "CRLF" and " - " in its empty delimiter and repeat
    // cells; a key without a code is left unchanged.
    void completeDefaults(int key);

    // Right-click settings. From the key down, set the delimiter (or repeat) cell of each key
    // until the first key without a code; allKeys false ("This Key") sets the key alone, and only
    // if it has a code. Returns the number of keys set.
    int setDelimiterFrom(int key, int delimiterCode, bool allKeys);
    int setRepeatFrom(int key, bool repeat, bool allKeys);

    // New table: with serialNumbers, keys 1 to keyCount get the codes "01", "02", ... with "CRLF"
    // and " - ", the keys after them an empty code, delimiter and repeat mark; without it every
    // code, delimiter and repeat mark is emptied. Comments are kept in both cases.
    void fillNew(bool serialNumbers, int keyCount);
    // Number of keys as typed into the panel: a decimal number, 70 when it is not one.
    static int keyCountFromText(const QString& text);

    // Why the table cannot be written into a receiver as it is: the first key whose code would
    // not reach it unchanged ("Key 5: ..."); nothing when every code can be sent.
    std::optional<QString> sendRefusal() const;

    // Keys the host program cannot tell apart: each group holds two or more keys whose codes
    // (their bytes) and delimiters are the same, in key order; keys without a code never count.
    QList<QList<int>> duplicateGroups() const;
    // The groups named for a notice, one line each: "Key 3, Key 9: "K03" CRLF".
    QString duplicateText() const;
    // "Key 3, Key 9, Key 12".
    static QString keyNames(const QList<int>& keys);

    // Before saving: a key without a code loses its delimiter and repeat mark (they mean nothing
    // without a code); its comment stays.
    void dropSettingsWithoutCode();

    friend bool operator==(const KeyTable&, const KeyTable&) = default;

private:
    int setFrom(int key, QString KeyRow::*cell, const QString& text, bool allKeys);
};
