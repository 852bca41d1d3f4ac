// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/Settings.h"

#include "link/AppContext.h"
#include "link/IniFile.h"

namespace {
constexpr char comport[] = "COMPORT";
constexpr char file[] = "FILE";
constexpr char option[] = "OPTION";
} // namespace

void LoadSettings(AppContext& context)
{
    IniFile ini(context.settingsPath());
    // A file that cannot be read whole gives the defaults and is kept as it is: the values it
    // holds, and every section of other programs, would be lost by a save.
    context.settingsRefusal = ini.load() ? QString() : ini.errorString();
    RS232C& s = context.CommSettings;
    const RS232C defaults;
    s.PortName = ini.readString(comport, "PortName", s.PortName);
    s.BaudRate = ini.readInteger(comport, "BaudRate", defaults.BaudRate);
    s.ByteSize = ini.readInteger(comport, "ByteSize", defaults.ByteSize);
    s.StopBits = ini.readInteger(comport, "StopBits", defaults.StopBits);
    s.Parity = ini.readString(comport, "Parity__", defaults.Parity);
    s.SendHead = ini.readString(comport, "SendHead", defaults.SendHead);
    s.SendDlmt = ini.readString(comport, "SendDlmt", defaults.SendDlmt);
    s.RecvHead = ini.readString(comport, "RecvHead", defaults.RecvHead);
    s.RecvDlmt = ini.readString(comport, "RecvDlmt", defaults.RecvDlmt);
    s.RecvTout = ini.readInteger(comport, "RecvTout", defaults.RecvTout);
    s.IsRTS = ini.readBool(comport, "IsRTS___", defaults.IsRTS);
    context.DataFile = ini.readString(file, "DataFile", QString());
    context.Hex_File = ini.readString(file, "Hex_File", QString());
    context.VerifyWrite = ini.readBool(option, "VerifyWrite", true);

    context.AckInterval = 15;
}

bool SaveSettings(AppContext& context, QString* error)
{
    IniFile ini(context.settingsPath());
    const auto failed = [&](const QString& reason) {
        if (error)
            *error = reason;
        emit context.statusText(1, QStringLiteral("NG ... ") + context.settingsPath());
        return false;
    };
    if (!context.settingsRefusal.isEmpty())
        return failed(QStringLiteral("not read at start: ") + context.settingsRefusal);
    if (!ini.load())
        return failed(ini.errorString());
    const RS232C& s = context.CommSettings;
    ini.writeString(comport, "PortName", s.PortName);
    ini.writeInteger(comport, "BaudRate", s.BaudRate);
    ini.writeInteger(comport, "ByteSize", s.ByteSize);
    ini.writeInteger(comport, "StopBits", s.StopBits);
    ini.writeString(comport, "Parity__", s.Parity);
    ini.writeString(comport, "SendHead", s.SendHead);
    ini.writeString(comport, "SendDlmt", s.SendDlmt);
    ini.writeString(comport, "RecvHead", s.RecvHead);
    ini.writeString(comport, "RecvDlmt", s.RecvDlmt);
    ini.writeInteger(comport, "RecvTout", s.RecvTout);
    ini.writeInteger(comport, "IsRTS___", s.IsRTS ? 1 : 0);
    ini.writeString(file, "DataFile", context.DataFile);
    ini.writeString(file, "Hex_File", context.Hex_File);
    // Kept out of files that never asked for it: the Windows tool's files stay as they were.
    const QString absent = QStringLiteral("\x01");
    if (!context.VerifyWrite || ini.readString(option, "VerifyWrite", absent) != absent)
        ini.writeInteger(option, "VerifyWrite", context.VerifyWrite ? 1 : 0);
    // Unchanged values leave the file alone: a version line per second must not rewrite it.
    if (!ini.isModified() || ini.save())
        return true;
    return failed(ini.errorString());
}
