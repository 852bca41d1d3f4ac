// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/IniFile.h"

#include <cstdint>

// Takes a profile from arbitrary bytes, queries and rewrites it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IniFile ini(QString{});
    ini.parse(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    (void)ini.readString("COMPORT", "PortName", QString());
    (void)ini.readInteger("COMPORT", "BaudRate", 115200);
    (void)ini.readBool("COMPORT", "IsRTS___", false);
    ini.writeString("COMPORT", "PortName", QStringLiteral("COM3"));
    ini.writeInteger("FILE", "X", 1);
    (void)ini.toBytes();
    return 0;
}
