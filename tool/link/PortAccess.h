// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QSerialPort>
#include <QString>

#include <optional>

// Why a port that exists cannot be opened for lack of rights, and what the user can do about it.
struct PortPermission
{
    QString path;
    QString group;                // the group that owns the device ("dialout"); empty when unknown
    bool groupCanUse = true;      // the device's mode lets its group read and write
    bool inGroupDatabase = false; // the user is listed in that group (takes effect at next login)
    bool inGroupNow = false;      // this process already carries the group
};

// The refusal as the user should read it: the group to join and how, or that a new login is due.
QString PermissionAdvice(const PortPermission& p);

// Set when the device at path exists and this process may not read and write it; empty when the
// port is missing or accessible (then the failure had another cause).
std::optional<PortPermission> PortPermissionProblem(const QString& path);

// Why the port at path could not be opened, in the user's words, from what the serial port
// reported: in use by another program (naming it when the system can), no such device, not a
// serial device (a file, a folder, /dev/null), the permission advice above, an I/O error, or the
// system's own text. The one place these reasons are worded: the window's "Can't Open", the command line's
// "cannot open port" and the start-up status all show this text.
QString PortOpenProblem(const QString& path, QSerialPort::SerialPortError error, const QString& systemText);
// "in use by another program (PID n)", or without the PID when the system does not tell it.
QString PortInUseText(const QString& path);
// The process holding the advisory lock of the device at path (any name of it: the lock is on the
// device, not the name); 0 when none is known.
qint64 PortLockHolder(const QString& path);
// Takes the advisory lock of an opened port for as long as it stays open: false when another
// program (or another open of this one) has it.
bool LockOpenedPort(qintptr descriptor);
