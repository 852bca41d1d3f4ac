// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/FrameBuilder.h"

// Assembles the frame front to back in one buffer; the BCC case returns before the head setting is
// looked at, while otherwise head and end are chosen independently.
QByteArray BuildFrame(QByteArrayView text, const QString& sendHead, const QString& sendDlmt)
{
    QByteArray frame;
    // Three extra bytes cover the longest framing, a head byte plus CR LF.
    frame.reserve(text.size() + 3);
    if (sendDlmt == u"BCC") {
        unsigned sum = 0;
        for (char c : text)
            sum += static_cast<unsigned char>(c);
        frame.append(text);
        // The sum covers the text alone, not the CR: "AB" gives 0x41 + 0x42 = 0x83.
        frame.append(static_cast<char>(sum & 0xFF));
        frame.append('\r');
        return frame;
    }
    if (sendHead == u"STX")
        frame.append('\x02');
    else if (sendHead == u"SOH")
        frame.append('\x01');
    frame.append(text);
    if (sendDlmt == u"ETX")
        frame.append('\x03');
    else if (sendDlmt == u"CR")
        frame.append('\r');
    else if (sendDlmt == u"LF")
        frame.append('\n');
    else if (sendDlmt == u"CRLF")
        frame.append("\r\n");
    else if (sendDlmt == u"ACK")
        frame.append('\x06');
    else if (sendDlmt == u"NAK")
        frame.append('\x15');
    return frame;
}
