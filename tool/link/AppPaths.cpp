// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace AppPaths {

QString programName(Model deviceModel)
{
    switch (deviceModel) {
    case Model::QVRA:
        return QStringLiteral("kserlnk-tool-qvra");
    case Model::QVRB:
        return QStringLiteral("kserlnk-tool-qvrb");
    case Model::QVRC:
        return QStringLiteral("kserlnk-tool-qvrc");
    case Model::None:
    case Model::LX:
        break;
    }
    return QStringLiteral("kserlnk-tool");
}

QString programDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

QString dataDir()
{
    return QDir(programDir() + QStringLiteral("/../share/kserlnk")).absolutePath();
}

QString defaultBaseDir(const QString& programName)
{
    return baseDirFor(programDir(), programName);
}

QString baseDirFor(const QString& dir, const QString& programName)
{
    // An installed program (share/kserlnk beside its bin/) keeps the user's files in the user's
    // own folder, even when the user may write to /usr/bin.
    const bool installed = QFileInfo(dir + QStringLiteral("/../share/kserlnk")).isDir();
    if (!installed && QFileInfo(dir).isWritable())
        return dir;
    // Named after the program, not after whichever executable asks, so that the command line
    // finds the settings the window saved.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QLatin1Char('/') + programName;
    QDir().mkpath(config);
    return config;
}

} // namespace AppPaths
