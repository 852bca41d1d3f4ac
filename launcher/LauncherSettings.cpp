// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "LauncherSettings.h"

#include "LauncherIni.h"

#include <QDir>
#include <QFileInfo>

// Works out which settings file the launcher reads and turns its contents into a LauncherSettings
// value. LocateLauncherSettings yields a path and a folder; LoadLauncherSettings parses the file
// at that path and passes the result to LauncherSettingsFrom, which needs the folder only to build
// the default installer path.
QString LauncherSettingsPath(const QString& executablePath)
{
    const QFileInfo info(executablePath);
    // completeBaseName drops only the last suffix, so "Menu.v2.exe" gives "Menu.v2.ini", and a
    // name with no suffix simply gains ".ini".
    return QDir::toNativeSeparators(info.dir().filePath(info.completeBaseName() + QStringLiteral(".ini")));
}

LauncherSettingsLocation LocateLauncherSettings(const QString& executablePath, const QString& named)
{
    if (!named.isEmpty()) {
        const QFileInfo file(named);
        // A relative name is resolved against the current directory here, so both results stay
        // valid if that directory changes later.
        return {QDir::toNativeSeparators(file.absoluteFilePath()),
                QDir::toNativeSeparators(file.absolutePath())};
    }
    return {LauncherSettingsPath(executablePath),
            QDir::toNativeSeparators(QFileInfo(executablePath).absolutePath())};
}

QString DefaultAppFile(const QString& launcherFolder)
{
    return QDir::toNativeSeparators(QDir(launcherFolder).filePath(QStringLiteral("vnkApp/Setup.exe")));
}

LauncherSettings LauncherSettingsFrom(const LauncherIni& ini, const QString& launcherFolder)
{
    const QString section = QStringLiteral("FILE");
    const auto read = [&](const char* key, const QString& defaultValue = QString()) {
        return ini.readString(section, QString::fromLatin1(key), defaultValue);
    };
    LauncherSettings s;
    s.apTitle = read("AP_TITLE");
    s.vnkLogo = read("VNK_LOGO");
    s.appName = read("APP_NAME");
    // The one key with a default of its own; the others fall back to a null QString.
    s.appFile = read("APP_FILE", DefaultAppFile(launcherFolder));
    s.appImg = read("APP_IMG_");
    s.appCmt = read("APP_CMT_");
    s.usbDw10 = read("USB_DW10");
    s.usbDw11 = read("USB_DW11");
    s.usbCmt = read("USB_CMT_");
    s.docPath = read("DOC_PATH");
    s.docCmt = read("DOC_CMT_");
    return s;
}

LauncherSettings LoadLauncherSettings(const QString& settingsPath, const QString& launcherFolder)
{
    LauncherIni ini;
    ini.load(settingsPath);
    return LauncherSettingsFrom(ini, launcherFolder);
}
