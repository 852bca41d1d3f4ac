// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/FrameSplitter.h"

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
    if (m_buffer.size() > cutLength - 1)
        result.line = true;
    if (byte == '\x06') {
        result.ack = true;
        m_buffer.chop(1);
    }
    if (byte == '\x15')
        result.line = true;

    switch (m_mode) {
    case Etx:
        if (byte == '\x03')
            result.line = true;
        break;
    case Cr:
        if (byte == '\r')
            result.line = true;
        break;
    case Lf:
        if (byte == '\n')
            result.line = true;
        break;
    case CrLf:
        if (byte == '\n' && m_buffer.size() >= 2 && m_buffer.at(m_buffer.size() - 2) == '\r') {
            if (m_buffer.size() == 2) {
                // An empty line travels on as one blank.
                m_buffer = " ";
                result.line = true;
            } else if (m_buffer.size() == 3 && m_buffer.at(0) == '.') {
                // "." alone acknowledges like ACK and is no line.
                m_buffer.clear();
                result.ack = true;
                result.line = false;
            } else {
                m_buffer.chop(2);
                result.line = true;
            }
        }
        break;
    default:
        break;
    }
    return result;
}

QByteArray FrameSplitter::takeLine()
{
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
