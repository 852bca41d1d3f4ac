#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Intel HEX firmware images: how many flash pages the boot loader must erase, and the lines the
// download sends. Both work on the image's bytes; no character decoding, no checksum checks
// (judging the records is the boot loader's business).

// Result of the erase-page analysis.
struct HexAnalysis
{
    bool readable = true;    // false: the image could not be opened or read
    quint16 upper = 0;       // value of the last extended linear address record (type 04)
    quint16 lower = 0;       // load offset of the last data record (type 00)
    quint32 lastAddress = 0; // ((upper << 16) | lower) & 0x1FFFF: 128 KiB of flash
    int erasePageCount = 1;  // lastAddress / 1024 + 1: 1 to 128
    // For the fourth status panel of the update window: "LastAdrs[0x%04X:%04X] ErasePage:%03d",
    // or "Can't open ... " followed by the path when the image could not be read.
    QString statusText;
};

// Walks the bytes once: at every ':' a byte count of "00" ends the walk (end-of-file record);
// otherwise the record type's second digit '4' takes the upper word, '0' the load offset, and
// any other type is passed over. "Last" means last in file order, not the highest address. A
// field that is not four hex digits (either case) counts as 0; a field cut short by the end of
// the data is not used and ends the walk.
HexAnalysis AnalyseHexData(QByteArrayView data);
// Reads the whole image file and analyses it; an unreadable file gives readable false, the
// count 1 and the "Can't open ... " text.
HexAnalysis AnalyseHexImage(const QString& path);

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
// command); the end of the data ends the last line. The list ends with the first EndOfFile line,
// or with the last line of an image without one.
QList<HexSendLine> HexSendPlan(QByteArrayView data);
// Maximum of the progress bar for an image of size bytes: the bar is full at seven eighths.
inline qsizetype HexProgressMaximum(qsizetype size)
{
    return size - size / 8;
}
