#include "D_Main.h"
#include "LauncherSettings.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("InstallLauncher"));
    // No application display name: the platform would append it to every dialog's own caption.
    QGuiApplication::setDesktopFileName(QStringLiteral("kserlnk-launcher"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QFile sheet(QStringLiteral(":/launcher/Sky.qss"));
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    else
        std::fprintf(stderr, "InstallLauncher: style sheet \"Sky\" not found, using the plain style\n");

    const QString folder = QApplication::applicationDirPath();
    TfrmMain window(LauncherSettingsPath(QApplication::applicationFilePath()), folder);
    window.show();
    return app.exec();
}
