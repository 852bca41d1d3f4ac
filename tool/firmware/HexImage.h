// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Intel HEX firmware images: the check that an image can be sent at all, how many flash pages
// the boot loader must erase for it, and the lines the download sends. All of it works on the
// image's bytes; no character decoding.

// The receiver's program flash starts at 0 and is erased in pages.
constexpr quint32 HexFlashSize = 0x20000;
constexpr quint32 HexPageSize = 1024;

// Result of checking and analysing one image.
struct HexAnalysis
{
    bool readable = true; // false: the image could not be opened or read
    bool valid = false;   // every record well formed, an end record, data inside the flash
    int faultLine = 0;    // 1-based line of the first fault (0 when valid or unreadable)
    QString fault;        // what is wrong with that line, e.g. "checksum"
    quint16 upper = 0;    // upper word of the highest byte address any data record writes
    quint16 lower = 0;    // its lower word
    quint32 lastAddress = 0;
    int erasePageCount = 1; // lastAddress / 1024 + 1: 1 to 128
    int dataRecords = 0;
    // What the image writes into the flash (valid images only): the 128 KiB with 0xFF where no
    // record writes, and which bytes a record writes.
    QByteArray memory;
    QList<bool> written;
    // For the fourth status panel of the update window: "LastAdrs[0x%04X:%04X] ErasePage:%03d",
    // "Invalid HEX line N: fault" for a refused image, or "Can't open ... " and the path.
    QString statusText;
};

// Checks every record up to the end-of-file record (what follows that record is never sent and
// not looked at): a record mark, hex digits only, a byte count that matches the record, the
// checksum, types 00 to 05 with the lengths their kind needs. Needs at least one data record
// and every data byte inside the flash; a byte written twice must get the same value both times.
// Blank lines, blanks after a record, a UTF-8 byte order mark and CR, LF or CR LF line ends are
// fine. A data record runs on across a 64 KiB boundary under linear addressing (type 04 or none);
// under a type 02 segment, where loaders disagree on wrapping, it is refused.
// The erase count covers the highest byte any data record writes, with type 02 and 04 bases,
// records in any order, record lengths added.
HexAnalysis AnalyseHexData(QByteArrayView data);
// Reads the whole image file and analyses it; an unreadable file gives readable false, the
// count 1 and the "Can't open ... " text.
HexAnalysis AnalyseHexImage(const QString& path);
// The same, keeping the bytes that were analysed, so that exactly those are sent.
HexAnalysis AnalyseHexImage(const QString& path, QByteArray* bytes);

// One line of the image as the download sends it.
struct HexSendLine
{
    enum Kind
    {
        Other,                 // sent, nothing else to do
        EndOfFile,             // holds ":00": the last line sent
        ExtendedLinearAddress, // holds ":02000004": sets the upper address text
        Data,                  // record type digit '0' at character 9: shows the address
    };

    QByteArray text;     // the line's bytes exactly as in the file, without CR and LF
    qsizetype endOffset; // byte offset just past the line and its line end
    Kind kind = Other;
    // For Data lines: the address for the third status panel, the upper address text of the
    // latest extended linear address line ("0x" + its characters 10 to 13; empty before the
    // first), ":" and this line's characters 4 to 7, e.g. "0x0001:FFF0". Empty for other kinds.
    QByteArray addressText;
};

// The lines to send, in file order: CR, LF or CR LF end a line (a blank line is sent as an empty
// command); the end of the data ends the last line. A leading UTF-8 byte order mark and blanks at
// a line's end are not sent: the loader gets the records as the check read them. The list ends with the first
// EndOfFile line, or with the last line of an image without one.
QList<HexSendLine> HexSendPlan(QByteArrayView data);
// Maximum of the progress bar for an image of size bytes: the bar is full at seven eighths.
inline qsizetype HexProgressMaximum(qsizetype size)
{
    return size - size / 8;
}
