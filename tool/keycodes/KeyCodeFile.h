// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "keycodes/KeyTable.h"

#include "link/FileIo.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The key-code table file (".Csv" by default, and the autosave file beside the program).
//
// The tool writes one CP932 line per key, ended by CR LF:
//   KC:nn,"<code>",DLM:d,REP:r,CMT:<comment>
// nn is the key 01 to 70, the code's bytes are written unchanged (no escaping), d the delimiter
// code 0 to 4 (4 is "NONE"), r the repeat code 0 or 1. Keys 1 to the last key with a code or a
// comment are written; a key without a code as KC:nn,"",DLM:0,REP:0,CMT:<its comment> (the Windows
// tool reads that as an empty key); a table without a code or a comment is the one empty line of
// key 1, so that it is told from an empty or truncated file. Despite the extension this is not
// general CSV.
//
// A file is read whole or refused, never taken as an empty table. Every line must be blank or a
// key line; a file without a key line is refused. Key lines are read in the tool's form and in
// the forms a spreadsheet or an editor saves the same table in:
// - the tool's form: the code runs from after `KC:nn,"` to the first `",DLM:`, which a code
//   never holds (the receiver cuts its codes there too); then DLM:, REP: and CMT: in any order,
//   each at most once, any of them missing, CMT: taking the rest of the line;
// - the fields of a spreadsheet: separated by commas, semicolons or tabs, quoted or not
//   ("KC:01",1001,DLM:0,... / KC:01;1001;DLM:0;...), trailing empty fields dropped, a comment that
//   was split at its commas joined again with commas;
// - markers in either case; CR, LF or CR LF line ends; CP932 bytes, or UTF-8 or UTF-16 (either
//   order) text after a byte order mark, when CP932 has every character of it.
// A refusal names the line and the reason ("line 3: not a key line"). A later line for a key
// wins unless its code is empty: a line without a code gives a key without one its comment.
//
// No messages are shown here: the window shows openErrorText()/saveErrorText() with the caption
// FileErrorCaption, buttons OK and Cancel, when read() or write() report a failure.
namespace KeyCodeFile {

using ReadStatus = FileIo::ReadStatus;
using ReadResult = FileIo::ReadResult;

// The table a file's bytes describe, or why the file is refused.
struct Parsed
{
    std::optional<KeyTable> table; // nothing when refused
    QString refusal;               // "line 3: not a key line"
};
Parsed parse(QByteArrayView data);
// One key's line without the line end, from the key's row as it is saved.
QByteArray formatLine(int key, const KeyRow& row);
// The file's bytes for a table: keys 1 to lastKeyWithCodeOrComment() (at least key 1); keys
// without a code as lines with an empty code and their comment.
QByteArray format(const KeyTable& table);

// Reads the file into table, which is cleared first. Files above FileIo::TableFileCap and
// anything but a regular file are refused unread; a file parse() refuses is Unsupported, with
// the refusal as its errorString. On a failure the table is empty.
ReadResult read(const QString& path, KeyTable& table);
// Drops the delimiter and repeat mark of keys without a code from the table (the grid shows the
// same; their comments stay), then writes the file atomically: a failed save leaves any earlier file
// untouched. False on failure, with the system's reason in *error when given; report saveErrorText().
bool write(const QString& path, KeyTable& table, QString* error = nullptr);

using FileIo::FileErrorCaption;
using FileIo::openErrorText;
using FileIo::saveErrorText;

} // namespace KeyCodeFile
