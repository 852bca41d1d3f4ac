// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

#include <optional>

// Why a port that exists cannot be opened for lack of rights, and what the user can do about it.
struct PortPermission
{
    QString path;
    QString group;           // the group that owns the device ("dialout"); empty when unknown
    bool groupCanUse = true; // the device's mode lets its group read and write
    bool inGroupDatabase = false; // the user is listed in that group (takes effect at next login)
    bool inGroupNow = false;      // this process already carries the group
};

// The refusal as the user should read it: the group to join and how, or that a new login is due.
QString PermissionAdvice(const PortPermission& p);

// Set when the device at path exists and this process may not read and write it; empty when the
// port is missing or accessible (then the failure had another cause).
std::optional<PortPermission> PortPermissionProblem(const QString& path);
