// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/FrameSplitter.h"

// Collects bytes in one buffer until push() reports a line, which takeLine() then moves out. The
// line has to be taken before the next push(), or later bytes join it; feed() does so within its
// loop. Bytes that complete no line stay buffered for the next call.
int FrameSplitter::RecvDelimiterMode(const QString& recvDlmt)
{
    if (recvDlmt == u"ETX")
        return Etx;
    if (recvDlmt == u"CR")
        return Cr;
    if (recvDlmt == u"LF")
        return Lf;
    if (recvDlmt == u"CRLF")
        return CrLf;
    return None;
}

FrameSplitter::Result FrameSplitter::push(char byte)
{
    Result result;
    m_buffer.append(byte);
    // Measured before an ACK is removed, so an ACK arriving on 4096 held bytes still cuts the
    // line, at 4096.
    const bool cut = m_buffer.size() > cutLength - 1;
    if (byte == '\x06') {
        result.ack = true;
        m_buffer.chop(1);
    }
    const bool nak = byte == '\x15';
    bool delimiter = false;

    switch (m_mode) {
    case Etx:
        delimiter = byte == '\x03';
        break;
    case Cr:
        delimiter = byte == '\r';
        break;
    case Lf:
        delimiter = byte == '\n';
        break;
    case CrLf:
        // The CR is looked up in the buffer, so the pair is found across separate calls and even
        // with an ACK between.
        if (byte == '\n' && m_buffer.size() >= 2 && m_buffer.at(m_buffer.size() - 2) == '\r') {
            if (m_buffer.size() == 2) {
                // An empty line travels on as one blank.
                m_buffer = " ";
                delimiter = true;
            } else if (m_buffer.size() == 3 && m_buffer.at(0) == '.') {
                // "." alone acknowledges like ACK and is no line.
                m_buffer.clear();
                result.ack = true;
                return result;
            } else {
                m_buffer.chop(2);
                delimiter = true;
            }
        }
        break;
    default:
        break;
    }
    result.line = cut || nak || delimiter;
    if (result.line) {
        m_ready = true;
        // A CR LF completed at byte 4097 counts as Delimiter, not Cut.
        m_end = delimiter ? End::Delimiter : nak ? End::Nak : End::Cut;
    }
    return result;
}

QByteArray FrameSplitter::takeLine()
{
    // With no line reported by push(), what is taken is a partial one.
    m_lastEnd = m_ready ? m_end : End::Silence;
    m_ready = false;
    QByteArray line;
    line.swap(m_buffer);
    return line;
}

QList<QByteArray> FrameSplitter::feed(QByteArrayView bytes, int* acks)
{
    QList<QByteArray> lines;
    for (char byte : bytes) {
        const Result r = push(byte);
        if (r.ack && acks)
            ++*acks;
        if (r.line)
            lines.append(takeLine());
    }
    return lines;
}
