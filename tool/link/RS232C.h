// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// The link settings record. Copying it copies every field: the port search saves and restores a
// whole copy. The state of the port itself is the link's (SerialLink::state()).
struct RS232C
{
    QString PortName;
    int BaudRate = 115200;
    int ByteSize = 8;
    int StopBits = 1;
    QString Parity = QStringLiteral("NONE");
    QString SendHead = QStringLiteral("無し");
    QString SendDlmt = QStringLiteral("CRLF");
    QString RecvHead = QStringLiteral("無し");
    QString RecvDlmt = QStringLiteral("CRLF");
    int RecvTout = 50;
    bool IsRTS = false;

    friend bool operator==(const RS232C&, const RS232C&) = default;
};
