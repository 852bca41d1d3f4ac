#include "link/AppContext.h"

#include "link/AppPaths.h"
#include "link/PortCatalog.h"

AppContext::AppContext(QObject* parent) : QObject(parent), baseDir(AppPaths::defaultBaseDir())
{
    CommSettings.PortName = PortCatalog::defaultPortName();
}

QString AppContext::settingsPath() const
{
    return baseDir + QLatin1Char('/') + programName + QStringLiteral(".ini");
}

QString AppContext::autosavePath() const
{
    return baseDir + QLatin1Char('/') + programName + QStringLiteral(".Csv");
}

void AppContext::setAckReceived(bool value)
{
    m_ackReceived = value;
    if (value)
        emit ackReceived();
}
