// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "setup/RegistryTable.h"

#include "link/DeviceModel.h"
#include "link/FileIo.h"
#include "link/TextForm.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <bitset>
#include <optional>

// The registry comment file of one radio receiver, "K-SERLNK-<model>_<device ID>.Txt".
//
// One line per grid row 1 to the last used row, each ended by CR LF, in CP932 as the Windows tool
// writes it:
//   [nnn],CND:<condition>,DID:<device ID>,RCH:<channel>,MEM:<comment>
// A row without a condition is written as "[nnn]" alone. "〇" is stored as 81 5A, "休止" as
// 8B 78 8E 7E.
//
// Reading takes the comments only (condition, ID and channel come from the receiver): CR, LF or
// CR LF end a line; a line counts when it starts with "[" and its first "]" is the fifth
// character; the row is the number between them (1 when it is not a number); a row above 128
// ends the reading, below 1 is skipped; the comment is everything after the first ",MEM" and
// the character that follows it.
//
// A file is written back in the form it came in (TextForm: CP932, UTF-8 or UTF-16 with or without
// a byte order mark, the line ends it had), and every line that is no record the reader takes (a
// note such as "; 受信機 A の控え", a blank line, the lines from a record above 128 on) stays where
// it was, byte for byte.
//
// No messages are shown here: the window shows openErrorText()/saveErrorText() with the caption
// FileErrorCaption, buttons OK and Cancel, when read() or write() report a failure.
namespace RegistryFile {

// Model part of the file name by DeviceModel: 2 "QVRA_", 3 "QVRB_", 4 "Qvrcnet_"; nothing for
// any other model (no registry file).
std::optional<QString> ModelPart(int deviceModel);
// The receiver's device ID in the text of lblMyDevID: the 9 characters after "DevID: "; nothing
// when the text has no "DevID: ".
std::optional<QString> DeviceIdFromLabel(const QString& labelText);
// The device ID as it goes into a file name: every character other than an ASCII letter, a
// digit or "-" becomes "_", so a reply can never steer the path.
QString SanitiseDeviceId(QStringView deviceId);
// folder + "K-SERLNK-" + model part + sanitised device ID + ".Txt"; nothing when the model has no
// registry or the label holds no device ID.
std::optional<QString> RegistryFileName(const QString& folder, Model deviceModel, const QString& labelText);

using ReadStatus = FileIo::ReadStatus;
using ReadResult = FileIo::ReadResult;

// The comments a file's bytes hold, in an otherwise empty table.
RegistryTable parse(QByteArrayView data);
// The bytes of a new file for a table: rows 1 to the last row with a condition, each "[nnn]" plus
// its fields when the row has a condition (a row without one is written as "[nnn]" alone).
QByteArray format(const RegistryTable& table);

// What a file holds: the comments as parse() takes them, its form and every line as it stands.
struct Stored
{
    RegistryTable comments;
    TextForm form; // CP932 for a file that is not there
    TextForm::Split text;
    // For each line of text: the row whose record it is (the line the row is written back in:
    // its last line with ",MEM", else its last line), 0 for a line that is no record the reader
    // takes, -1 for another line of a row that has its record further on (dropped when written).
    QList<int> rows;
    // The first line the reader does not reach (a record above 128), lines' size when none.
    qsizetype unread = 0;
};
Stored parseStored(QByteArrayView data);

// The rows the receiver has listed (bit row - 1).
using ListedRows = std::bitset<RegistryTable::RowCount>;

// The file's bytes when the setup window closes. The comments are the user's: a row the receiver
// listed is written as the grid shows it (listed empty: "[nnn]" alone, its comment gone); every
// other row keeps its line of the file, with the grid's comment when the user changed it there.
// The file keeps its form and its other lines; a row that had no line gets one after the record
// of the nearest row above it.
QByteArray format(const RegistryTable& grid, const ListedRows& listed, const Stored& file);
// The comments of the grid that differ from the file's: typed (or deleted) by the user.
ListedRows changedComments(const RegistryTable& grid, const Stored& file);

// Clears columns 1 to 4 of the table, then reads the comments of the file into it. Files above
// FileIo::RegistryFileCap and anything but a regular file are refused unread; on a failure the
// table holds no comments.
ReadResult read(const QString& path, RegistryTable& table);
// The same, keeping what the file holds row by row.
ReadResult read(const QString& path, Stored& stored);
// Empties the rows without a condition (the grid shows the same), then writes the file
// atomically: a failed save leaves any earlier file untouched. False on failure, with the
// system's reason in *error when given; report saveErrorText().
bool write(const QString& path, RegistryTable& table, QString* error = nullptr);
// The window's save: format(grid, listed, file), the listed rows without a condition emptied in
// the grid too.
bool write(const QString& path, RegistryTable& grid, const ListedRows& listed, const Stored& file,
           QString* error = nullptr);

using FileIo::FileErrorCaption;
using FileIo::openErrorText;
using FileIo::saveErrorText;

} // namespace RegistryFile
