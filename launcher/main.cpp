// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "D_Main.h"
#include "LauncherDisplay.h"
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
// Starts the launcher's menu window, passing through a series of early exits first. Help and
// version requests are answered from the raw arguments, then a missing display ends the run, and
// only then is the QApplication built and the optional settings file checked. What survives is
// resolved to a settings path and a folder, which the main window receives. The helpers report
// through std::optional, and main turns their results into exit codes, so a new exit path should
// match the list in the help text.
constexpr const char* helpText =
    "Usage: InstallLauncher [-h | --help] [-V | --version] [FILE]\n\n"
    "The menu window of a K-SERLNK installation medium: installs the USB serial\n"
    "driver, starts the application's installer or opens the documents folder, as\n"
    "its settings file names them. Other options are ignored.\n\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n\n"
    "Files:\n"
    "  FILE                 the settings file (section FILE): the title, the logo,\n"
    "                       the installers, the documents folder and the comment\n"
    "                       files; the medium is its folder (vnkApp/Setup.exe there\n"
    "                       is the default installer)\n"
    "  InstallLauncher.ini  without FILE: beside the program, as on the medium\n"
    "                       itself; without it the window names the file it looked\n"
    "                       for. An installed launcher lies off the PATH (the\n"
    "                       package's is /usr/libexec/kserlnk/InstallLauncher) and\n"
    "                       is started with the medium's settings file as FILE\n\n"
    "Exit status:\n"
    "  0  the window was closed, or this help or the version was printed\n"
    "  1  no display (no graphical session to show the menu in), or the help or\n"
    "     the version could not be written\n"
    "  2  FILE cannot be read, or more than one FILE was given\n\n"
    "See also: kserlnk-tool(1).\n";

constexpr const char* versionText =
    "InstallLauncher " KSERLNK_VERSION "\n"
    "Copyright 2026 VORNEK. Licensed under the Apache License, Version 2.0.\n";

// --help and --version are answered before the window system is touched: they need no display.
// Other options are ignored, as they always were.
std::optional<int> answerInformationOption(int argc, char** argv)
{
    // The first matching option decides: "-V -h" prints the version alone.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // After "--" everything is a file name, so "-- --help" prints no help here and leaves
        // "--help" for namedSettingsFile.
        if (a == "--")
            break;
        const char* text = a == "--help" || a == "-h"      ? helpText
                           : a == "--version" || a == "-V" ? versionText
                                                           : nullptr;
        if (!text)
            continue;
        // stdout may be buffered, so fputs can succeed although the output is lost, as on a full
        // disk; the flush brings such an error out while the exit status can still show it.
        if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "%s: cannot write to stdout\n", argv[0]);
            return 1;
        }
        return 0;
    }
    return std::nullopt;
}
// The settings file named on the command line (the arguments Qt left), empty when none is; nothing,
// after saying why on stderr, when it cannot be used.
std::optional<QString> namedSettingsFile(const QStringList& arguments)
{
    QStringList files;
    bool options = true;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        // Only the first "--" is swallowed. After it a name may begin with a dash: "-- -menu.ini"
        // gives the file "-menu.ini". A lone "-" counts as a file name too, not as standard input.
        if (options && a == QLatin1String("--"))
            options = false;
        else if (!options || !a.startsWith(u'-') || a == QLatin1String("-"))
            files << a;
    }
    if (files.size() > 1) {
        std::fprintf(stderr, "InstallLauncher: one settings file at most (%s and %s given)\n",
                     qPrintable(files.at(0)), qPrintable(files.at(1)));
        return std::nullopt;
    }
    // An empty string means no file was named, which is not an error; main tells it apart from
    // nullopt, which ends the program.
    if (files.isEmpty())
        return QString();
    const QFileInfo file(files.first());
    // The order picks the most precise message: a directory exists, so it is reported as not a
    // regular file rather than as missing.
    const char* problem = !file.exists()       ? "no such file"
                          : !file.isFile()     ? "not a regular file"
                          : !file.isReadable() ? "cannot be read"
                                               : nullptr;
    if (problem) {
        std::fprintf(stderr, "InstallLauncher: settings file %s: %s\n", qPrintable(files.first()), problem);
        return std::nullopt;
    }
    return files.first();
}
} // namespace

int main(int argc, char** argv)
{
    // The optional is tested for holding a value, not for being nonzero, so a successful answer of
    // 0 also ends the program here.
    if (const std::optional<int> answered = answerInformationOption(argc, argv))
        return *answered;
    // Without a display Qt would abort with its plugin error: say what is missing instead.
    if (LauncherDisplay::lacksDisplay(argc, argv, LauncherDisplay::Environment::current())) {
        std::fprintf(stderr, "no display: InstallLauncher needs a graphical session to show its menu\n");
        return 1;
    }
    QApplication app(argc, argv);
    // This must follow the construction of QApplication, which takes its own options out of the
    // list. In "-platform offscreen menu.ini" the word "offscreen" would otherwise count as a
    // second file.
    const std::optional<QString> named = namedSettingsFile(QApplication::arguments());
    if (!named)
        return 2;
    QApplication::setApplicationName(QStringLiteral("InstallLauncher"));
    // No application display name: the platform would append it to every dialog's own caption.
    QGuiApplication::setDesktopFileName(QStringLiteral("kserlnk-launcher"));
    // QApplication takes ownership of the style object.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QIcon icon;
    // Both %1 marks are filled by the one arg call, so 48 gives "48x48".
    for (int size : {48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/kserlnk-launcher.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    // The sheet comes from the resources built into the program; failing to open it costs only the
    // looks, and the launcher goes on.
    QFile sheet(QStringLiteral(":/launcher/Sky.qss"));
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    else
        std::fprintf(stderr, "InstallLauncher: style sheet \"Sky\" not found, using the plain style\n");

    const LauncherSettingsLocation settings =
        LocateLauncherSettings(QApplication::applicationFilePath(), *named);
    // A named file has already passed its checks, so this message normally concerns the default
    // path beside the executable. It is a warning only, as the window can open on default values.
    if (!QFileInfo::exists(settings.path))
        std::fprintf(stderr,
                     "InstallLauncher: settings file %s not found: the menu shows its defaults (name the "
                     "medium's settings file: InstallLauncher FILE)\n",
                     qPrintable(settings.path));
    // Declared after app, the window is destroyed before it, as Qt requires of widgets.
    TfrmMain window(settings.path, settings.folder);
    window.show();
    return app.exec();
}
