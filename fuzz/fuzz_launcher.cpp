// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "LauncherIni.h"
#include "LauncherModel.h"
#include "LauncherSettings.h"

#include <cstdint>

// Takes the launcher's settings file and a comment file from arbitrary bytes, and checks that no
// value ever turns into more than one argument or changes the program that opens folders.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    LauncherIni ini;
    ini.parse(bytes);
    const LauncherSettings s = LauncherSettingsFrom(ini, QStringLiteral("/media/cd"));
    (void)LauncherModel::decodeText(bytes);

    LauncherModel model{QString(), QString()};
    model.setFolderOpener(QStringLiteral("opener"));
    const LaunchRequest folder = model.launchRequest(QStringLiteral("explorer.exe"), s.docPath);
    if (folder.program != QLatin1String("opener") || folder.arguments.size() > 1)
        __builtin_trap();
    if (!s.docPath.isEmpty() && folder.arguments.constFirst().startsWith(u'-'))
        __builtin_trap();
    const LaunchRequest app = model.launchRequest(s.appFile, s.apTitle);
    if (app.arguments.size() > 1)
        __builtin_trap();
    return 0;
}
