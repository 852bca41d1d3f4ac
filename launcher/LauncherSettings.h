// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

class LauncherIni;

// The eleven values of section "FILE" of the launcher's settings file, as written there.
struct LauncherSettings
{
    QString apTitle; // "AP_TITLE"
    QString vnkLogo; // "VNK_LOGO"
    QString appName; // "APP_NAME"
    QString appFile; // "APP_FILE"
    QString appImg;  // "APP_IMG_"
    QString appCmt;  // "APP_CMT_"
    QString usbDw10; // "USB_DW10"
    QString usbDw11; // "USB_DW11"
    QString usbCmt;  // "USB_CMT_"
    QString docPath; // "DOC_PATH"
    QString docCmt;  // "DOC_CMT_"

    friend bool operator==(const LauncherSettings&, const LauncherSettings&) = default;
};

// The settings file of a launcher executable: its path with the extension replaced by ".ini".
QString LauncherSettingsPath(const QString& executablePath);

// The settings file the launcher reads, and the folder its default installer lies in.
struct LauncherSettingsLocation
{
    QString path;   // the settings file (it may not exist)
    QString folder; // the default "APP_FILE" is this folder's vnkApp/Setup.exe
    friend bool operator==(const LauncherSettingsLocation&, const LauncherSettingsLocation&) = default;
};
// The file named on the command line (named not empty), the medium being its folder; otherwise,
// as on Windows, the file beside the executable (LauncherSettingsPath) and the executable's folder.
// An installed launcher has no medium beside it: it is started with the medium's settings file.
LauncherSettingsLocation LocateLauncherSettings(const QString& executablePath, const QString& named);
// The default of "APP_FILE": the launcher's folder, then "vnkApp" and "Setup.exe", in the
// platform's path form.
QString DefaultAppFile(const QString& launcherFolder);
// The eleven keys of section "FILE", each with its default.
LauncherSettings LauncherSettingsFrom(const LauncherIni& ini, const QString& launcherFolder);
// Reads the settings file; a missing file or key gives the default.
LauncherSettings LoadLauncherSettings(const QString& settingsPath, const QString& launcherFolder);
