// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Every command the tool sends, as the text before framing (CP932 bytes). Nothing else in the
// tool formats a command.
namespace Cmd {
inline const QByteArray Ver = "Ver";
inline const QByteArray VersionS = "Version:S";
inline const QByteArray VersionF = "Version:F";
inline const QByteArray SetupExit = "Setup:EXIT";
inline const QByteArray SetupKcset = "Setup:KCSET";
inline const QByteArray SetupIrset = "Setup:IRSET";
inline const QByteArray SetupRfrem = "Setup:RFREM";
inline const QByteArray SetupRfdev = "Setup:RFDEV";
inline const QByteArray SetupRfrch = "Setup:RFRCH";
inline const QByteArray RFdidQuery = "RFdid:?";
inline const QByteArray DevQuery = "Dev:?";
inline const QByteArray DnlOn = "DNL:on";
inline const QByteArray Reset = "Reset";
inline const QByteArray DownloadReady = "Download Ready ?";
inline const QByteArray FirmwareBps = "Bps:115200,P_NONE,S1,RTS_OFF";
// The device-removal probe: only the framing bytes go out.
inline const QByteArray Empty = "";

QByteArray RFch(int channel);         // "RFch:%02d"
QByteArray RFpid(const QString& pid); // "RFpid:" + text as typed
QByteArray RFack(bool on);            // "RFack:1" / "RFack:0"
QByteArray RFchk(bool on);            // "RFchk:1" / "RFchk:0"
QByteArray RFdsp(bool on);            // "RFdsp:1" / "RFdsp:0"
// Registry records: number is the registry index (row - 1), channel the decimal channel of the
// grid, sent as two hex digits.
QByteArray PauseRecord(int number, const QString& deviceId, int channel);  // "Dev:%03d=%s,%02X.00"
QByteArray ResumeRecord(int number, const QString& deviceId, int channel); // "Dev:%03d=%s,%02X,01"
QByteArray DeleteRecord(int number);                                       // "Dev:%03d=FFFF-FFFF,FF,FF"
QByteArray Custom(const QString& code);                                    // "CUSTOM:" + code
QByteArray Mkid(const QString& maker, const QString& id);                  // "MKID:" maker "-" id
// "KC:%02d,\"%s\",DLM:%d,REP:%d"; the code's bytes go between the quotes unchanged.
QByteArray KeyWrite(int key, QByteArrayView code, int dlm, int rep);
QByteArray KeyRead(int key); // "KC:%02d,?"
// "Bps:%d,P_%s,S%d,RTS_ON|RTS_OFF"
QByteArray Bps(int bitRate, const QString& parity, int stopBits, bool rts);
QByteArray AckLno(int interval); // "AckLno:%03d"
QByteArray ErasePage(int count); // "ErasePage:%03d"
} // namespace Cmd

// Positional field takes shared by the reply handlers: a marker is found by case-sensitive search
// and the field is the fixed number of bytes after it, cut at the end of the line.
namespace Field {
// Index of the first occurrence of marker, or -1.
qsizetype find(QByteArrayView line, QByteArrayView marker);
// Up to count bytes from pos, never past the end of the line.
QByteArray mid(QByteArrayView line, qsizetype pos, qsizetype count);
// Up to count bytes after the first occurrence of marker; nothing when the marker is absent.
std::optional<QByteArray> after(QByteArrayView line, QByteArrayView marker, qsizetype count);
// Decimal (or other base) number, or the default when the text is not one.
int toInt(QByteArrayView text, int defaultValue, int base = 10);
// The value of one hex digit of either case, or -1 for any other character.
int hexDigit(char c);
// A hex field of a reply or record: one to eight hex digits of either case and nothing else (no
// blank, sign or "0x"), else nothing.
std::optional<quint32> hex(QByteArrayView text);
} // namespace Field

// A key reply "KC:nn,"text",DLM:d,REP:r" (the line's received bytes) read by position from the first ",DLM:"
// (at d): the text runs from index 7 up to the character before d, the delimiter digit is at d + 5 and the
// repeat digit at d + 11, so a quote or a ",REP:" inside the text is never looked at.
struct KeyReply
{
    int key = 0;           // 0 when the two characters after "KC:" are no number
    bool hasDlm = false;   // the line holds ",DLM:"; without it the reply is ignored
    bool clears = false;   // the reply carries an empty code: the row is cleared
    QByteArray code;       // code bytes (CP932)
    int dlm = 0;           // digit after ",DLM:" (0 when absent or no digit)
    int rep = 0;           // digit six places after the delimiter digit (0 when absent or no digit)
    bool dlmDigit = false; // a digit stands where dlm is read
    bool repDigit = false; // a digit stands where rep is read
};
KeyReply ParseKeyReply(QByteArrayView text);
