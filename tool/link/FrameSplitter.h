// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Splits received bytes into reply lines, one byte at a time, so that the reader can stop between
// any two bytes (a handler may end reception). ACK (0x06) only raises a flag and never enters a
// line; NAK (0x15) ends the line it arrives in; a line is cut after 4097 bytes; the delimiter mode
// decides what else ends a line. A partial line is handed on by the owner's silence time-out.
class FrameSplitter
{
public:
    enum Mode
    {
        None = 0,
        Etx = 1,
        Cr = 2,
        Lf = 3,
        CrLf = 4
    };
    static constexpr qsizetype cutLength = 4097;

    struct Result
    {
        bool ack = false;  // the byte was an ACK, or it completed a "." line in CR LF mode
        bool line = false; // a line is ready: takeLine()
    };

    // "ETX" 1, "CR" 2, "LF" 3, "CRLF" 4, any other text 0.
    static int RecvDelimiterMode(const QString& recvDlmt);

    explicit FrameSplitter(int mode = CrLf) : m_mode(mode) {}

    int mode() const { return m_mode; }
    void setMode(int mode) { m_mode = mode; }
    void reset() { m_buffer.clear(); }

    Result push(char byte);
    QByteArray takeLine();
    bool hasPartial() const { return !m_buffer.isEmpty(); }

    // Convenience for whole buffers: the lines completed by these bytes, and the ACKs seen.
    QList<QByteArray> feed(QByteArrayView bytes, int* acks = nullptr);

private:
    int m_mode;
    QByteArray m_buffer;
};
