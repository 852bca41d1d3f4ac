// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/AppContext.h"

#include "link/AppPaths.h"
#include "link/PortCatalog.h"

// Gives a new context its base folder and default port name, and builds the two file paths;
// settingsFile overrides only the settings path, while the autosave table stays in baseDir.
AppContext::AppContext(QObject* parent) : QObject(parent), baseDir(AppPaths::defaultBaseDir())
{
    CommSettings.PortName = PortCatalog::defaultPortName();
}

QString AppContext::settingsPath() const
{
    if (!settingsFile.isEmpty())
        return settingsFile;
    return baseDir + QLatin1Char('/') + programName + QStringLiteral(".ini");
}

QString AppContext::autosavePath() const
{
    return baseDir + QLatin1Char('/') + programName + QStringLiteral(".Csv");
}
