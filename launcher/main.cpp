// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "D_Main.h"
#include "LauncherSettings.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QStyleFactory>

#include <cstdio>
#include <optional>
#include <string_view>

namespace {
constexpr const char* helpText =
    "Usage: InstallLauncher [-h | --help] [-V | --version]\n\n"
    "The menu window of a K-SERLNK installation medium: installs the USB serial\n"
    "driver, starts the application's installer or opens the documents folder, as\n"
    "the settings file beside it names them. The window takes no other arguments.\n\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n\n"
    "Files:\n"
    "  InstallLauncher.ini  beside the program (section FILE): the title, the logo,\n"
    "                       the installers, the documents folder and the comment\n"
    "                       files; without it the window names the file it looked for\n\n"
    "Exit status:\n"
    "  0  the window was closed, or this help or the version was printed\n"
    "  1  the help or the version could not be written\n\n"
    "See also: kserlnk-tool(1).\n";

constexpr const char* versionText =
    "InstallLauncher " KSERLNK_VERSION "\n"
    "Copyright 2026 VORNEK. Licensed under the Apache License, Version 2.0.\n";

// --help and --version are answered before the window system is touched: they need no display.
// Any other argument is ignored, as it always was.
std::optional<int> answerInformationOption(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--")
            break;
        const char* text = a == "--help" || a == "-h"      ? helpText
                           : a == "--version" || a == "-V" ? versionText
                                                           : nullptr;
        if (!text)
            continue;
        if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "%s: cannot write to stdout\n", argv[0]);
            return 1;
        }
        return 0;
    }
    return std::nullopt;
}
} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> answered = answerInformationOption(argc, argv))
        return *answered;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("InstallLauncher"));
    // No application display name: the platform would append it to every dialog's own caption.
    QGuiApplication::setDesktopFileName(QStringLiteral("kserlnk-launcher"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QIcon icon;
    for (int size : {48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/kserlnk-launcher.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    QFile sheet(QStringLiteral(":/launcher/Sky.qss"));
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    else
        std::fprintf(stderr, "InstallLauncher: style sheet \"Sky\" not found, using the plain style\n");

    const QString folder = QApplication::applicationDirPath();
    const QString settings = LauncherSettingsPath(QApplication::applicationFilePath());
    if (!QFileInfo::exists(settings))
        std::fprintf(stderr, "InstallLauncher: settings file %s not found: the menu shows its defaults\n",
                     qPrintable(settings));
    TfrmMain window(settings, folder);
    window.show();
    return app.exec();
}
