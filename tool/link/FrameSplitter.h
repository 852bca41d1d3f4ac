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

    // How a line ended: at the mode's delimiter (CR LF is removed from the line, CR, LF and ETX
    // stay in it), at a NAK (kept), at the 4097-byte cut, or by the owner's silence time-out.
    enum class End
    {
        Delimiter,
        Nak,
        Cut,
        Silence
    };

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
    void reset()
    {
        m_buffer.clear();
        m_ready = false;
    }

    Result push(char byte);
    // The line completed by the last push(), or the partial line when the owner's time-out hands
    // it on; lastEnd() then tells which.
    QByteArray takeLine();
    bool hasPartial() const { return !m_buffer.isEmpty(); }
    End lastEnd() const { return m_lastEnd; }

    // Convenience for whole buffers: the lines completed by these bytes, and the ACKs seen.
    QList<QByteArray> feed(QByteArrayView bytes, int* acks = nullptr);

private:
    int m_mode;
    QByteArray m_buffer;
    bool m_ready = false;
    End m_end = End::Silence;
    End m_lastEnd = End::Silence;
};
