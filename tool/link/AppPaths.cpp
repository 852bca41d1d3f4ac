#include "link/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace AppPaths {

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

QString defaultBaseDir()
{
    return baseDirFor(programDir());
}

QString baseDirFor(const QString& dir)
{
    // An installed program (share/kserlnk beside its bin/) keeps the user's files in the user's
    // own folder, even when the user may write to /usr/bin.
    const bool installed = QFileInfo(dir + QStringLiteral("/../share/kserlnk")).isDir();
    if (!installed && QFileInfo(dir).isWritable())
        return dir;
    QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(config);
    return config;
}

} // namespace AppPaths
