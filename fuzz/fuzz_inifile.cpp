// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/Codec.h"
#include "link/IniFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// Takes a profile from arbitrary bytes, queries and rewrites it. The bytes come back unchanged
// when nothing was written, and a value written reads back as itself, whatever the file's form.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    IniFile ini(QString{});
    ini.parse(bytes);
    if (ini.toBytes() != bytes)
        std::abort();
    (void)ini.readString("COMPORT", "PortName", QString());
    (void)ini.readInteger("COMPORT", "BaudRate", 115200);
    (void)ini.readBool("COMPORT", "IsRTS___", false);
    ini.writeString("COMPORT", "PortName", QStringLiteral("COM3"));
    ini.writeInteger("FILE", "X", 1);
    // A value made of the input's own bytes, as a name of any bytes would be.
    const QString value = Codec::fromName(bytes.first(std::min<qsizetype>(bytes.size(), 64)));
    ini.writeString("FILE", "DataFile", value);
    IniFile again(QString{});
    again.parse(ini.toBytes());
    if (again.readString("FILE", "DataFile", QString()) != value ||
        again.readString("COMPORT", "PortName", QString()) != QLatin1String("COM3"))
        std::abort();
    return 0;
}
