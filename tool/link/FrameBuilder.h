// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>

// The bytes written for one command: header, text, then delimiter or check byte.
// "STX" heads with 0x02 and "SOH" with 0x01; "ETX", "CR", "LF", "CRLF", "ACK" (0x06) and "NAK"
// (0x15) end the frame; "BCC" appends the byte sum modulo 256 and CR and never a header.
// Any other setting text (such as "無し") adds nothing. Comparisons are exact.
QByteArray BuildFrame(QByteArrayView text, const QString& sendHead, const QString& sendDlmt);
