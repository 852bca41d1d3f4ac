// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/AppContext.h"

#include "link/AppPaths.h"
#include "link/PortCatalog.h"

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

void AppContext::setAckReceived(bool value)
{
    // Only the change wakes a wait: a reply handler that sets the flag again after the ACK byte
    // must not cost the event loop another wake-up.
    const bool raised = value && !m_ackReceived;
    m_ackReceived = value;
    if (raised)
        emit ackReceived();
}

void AppContext::setReopening(bool value)
{
    const bool finished = m_reopening && !value;
    m_reopening = value;
    if (finished)
        emit reopenFinished();
}
