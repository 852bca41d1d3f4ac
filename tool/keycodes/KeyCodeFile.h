// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "keycodes/KeyTable.h"

#include "link/FileIo.h"

#include <QByteArray>
#include <QString>

// The key-code table file (".Csv" by default, and the autosave file beside the program).
//
// One CP932 line per key, ended by CR LF:
//   KC:nn,"<code>",DLM:d,REP:r,CMT:<comment>
// nn is the key 01 to 70, the code is written unchanged (no escaping), d the delimiter code 0 to 3,
// r the repeat code 0 or 1. Keys 1 to the last key with a code are written; keys without a code in
// between are written empty. Despite the extension this is not general CSV.
//
// Reading is lenient: CR, LF or CR LF end a line; only lines starting with "KC:" count; DLM:, REP:
// and CMT: are found by their first occurrence anywhere in the line, so a comment may hold commas,
// quotes and the markers themselves, while a code holding a marker is misread. A key number that
// is not a number counts as key 1 (a one-digit key "KC:5," is key 1); 0 is skipped; above 70 ends
// the reading. A line without a code leaves its key empty. A later line for a key wins.
//
// No messages are shown here: the window shows openErrorText()/saveErrorText() with the caption
// FileErrorCaption, buttons OK and Cancel, when read() or write() report a failure.
namespace KeyCodeFile {

using ReadStatus = FileIo::ReadStatus;
using ReadResult = FileIo::ReadResult;

// The table a file's bytes describe (starting from an empty table); CP932 unless utf8.
KeyTable parse(QByteArrayView data, bool utf8 = false);
// One key's line without the line end, from the key's row as it is saved.
QByteArray formatLine(int key, const KeyRow& row);
// The file's bytes for a table: keys 1 to lastKeyWithCode(); keys without a code as empty lines.
QByteArray format(const KeyTable& table);

// Reads the file into table, which is cleared first. Files above FileIo::TableFileCap and
// anything but a regular file are refused unread. A UTF-8 file (a byte order mark, or valid
// UTF-8 that is not ASCII) is read as UTF-8 when CP932 holds every character of it, else
// refused (Unsupported). On a failure the table is empty.
ReadResult read(const QString& path, KeyTable& table);
// Drops the settings of keys without a code from the table (the grid shows the same), then writes
// the file atomically: a failed save leaves any earlier file untouched. False on failure, with
// the system's reason in *error when given; report saveErrorText().
bool write(const QString& path, KeyTable& table, QString* error = nullptr);

using FileIo::FileErrorCaption;
using FileIo::openErrorText;
using FileIo::saveErrorText;

} // namespace KeyCodeFile
