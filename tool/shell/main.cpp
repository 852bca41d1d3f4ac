// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/AppContext.h"
#include "link/SignalBridge.h"
#include "shell/D_Main.h"
#include "shell/DisplayCheck.h"
#include "shell/ToolApp.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#ifndef KSERLNK_TITLE
#define KSERLNK_TITLE "VORNEK K-SERLNK-LX Tool"
#endif

namespace {
constexpr std::string_view program = KSERLNK_PROGRAM;
constexpr std::string_view device = KSERLNK_DEVICE;

std::string helpText()
{
    const bool radio = device != "K-SERLNK-LX";
    const std::string name(program);
    const auto file = [](std::string name, const char* what) {
        name.resize(std::max<size_t>(name.size(), 22), ' ');
        return "  " + name + "  " + what + "\n";
    };
    std::string t = "Usage: " + name + " [-h | --help] [-V | --version]\n\n";
    t += KSERLNK_TITLE ": configures " + std::string(device) + " receivers. Reads and writes\n";
    t += "the receiver's 70-key code table, changes its serial parameters, ";
    t += radio ? "manages its\npaired radio remotes" : "sets its\ninfrared custom code";
    t += ", updates its firmware from an Intel HEX image and shows the\n"
         "traffic on the serial line. The window takes no other arguments.\n\n"
         "Options:\n"
         "  -h, --help     print this help and exit\n"
         "  -V, --version  print the version and exit\n\n";
    t += "Files, kept in ~/.config/" + name +
         "/ ($XDG_CONFIG_HOME) by an installed\n"
         "tool, beside the program when it runs from a folder of its own it may write to:\n";
    t += file(name + ".ini", "the link settings and the table file last used");
    t += file(name + ".Csv", "the key-code table, saved when the window closes");
    if (radio)
        t += file(std::string(device) + "<ID>.Txt", "the paired remotes' comments, one file per receiver");
    t += file("Dat/, Hex/", "where the file choosers start");
    t += "\nSIGTERM, SIGINT and SIGHUP close the window like Quit: the table and the\n"
         "settings are saved.\n\n"
         "Exit status:\n"
         "  0  the window was closed, or this help or the version was printed\n"
         "  1  no display (no graphical session to show the window in), or the help\n"
         "     or the version could not be written\n\n"
         "See also: kserlnk(1), kserlnk-sim(1).\n";
    return t;
}

// --help and --version are answered before the window system is touched: they need no display
// and write no file. Any other argument is ignored, as it always was.
std::optional<int> answerInformationOption(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--")
            break;
        std::string text;
        if (a == "--help" || a == "-h")
            text = helpText();
        else if (a == "--version" || a == "-V")
            text = std::string(program) + " " KSERLNK_VERSION "\n" KSERLNK_TITLE " (" +
                   TfrmMain::versionLabel.toStdString() +
                   ")\nCopyright 2026 VORNEK. Licensed under the Apache License, Version 2.0.\n";
        else
            continue;
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "%s: cannot write to stdout\n", argv[0]);
            return 1;
        }
        return 0;
    }
    return std::nullopt;
}

// Shows an exception that escaped a handler and lets the program go on.
class ToolApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, QStringLiteral(KSERLNK_TITLE), QString::fromLocal8Bit(e.what()));
        } catch (...) {
            QMessageBox::critical(nullptr, QStringLiteral(KSERLNK_TITLE), QString());
        }
        return false;
    }
};
} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> answered = answerInformationOption(argc, argv))
        return *answered;
    // Without a display Qt would abort with its plugin error: say what is missing instead.
    if (DisplayCheck::lacksDisplay(argc, argv, DisplayCheck::Environment::current())) {
        std::fprintf(stderr, "no display: " KSERLNK_PROGRAM
                             " needs a graphical session; kserlnk does the same jobs on the command line\n");
        return 1;
    }
    ToolApplication app(argc, argv);
    ApplyToolStyle();
    const QString title = QStringLiteral(KSERLNK_TITLE);
    // No application display name: the platform would append it to every window's own caption.
    QApplication::setApplicationName(QStringLiteral(KSERLNK_PROGRAM));
    // Ties the windows to the menu entry (and its icon) on desktops that match by id.
    QGuiApplication::setDesktopFileName(QStringLiteral(KSERLNK_PROGRAM));

    ToolApp tool(title);
    SignalBridge signals_;
    AppContext* context = tool.tool().context;
    TfrmMain* main = tool.tool().frmMain;
    QObject::connect(&signals_, &SignalBridge::terminationRequested, main, [context, main] {
        // A logout: the close saves as "終了 (&Quit)" does, and a failure goes to stderr.
        context->unattended = true;
        main->close();
    });
    tool.tool().frmMain->show();
    // Setting the icon decodes its four images: after the start-up search has sent its first
    // command, not before (the window manager takes the icon of a shown window as well).
    QTimer::singleShot(0, &app, ApplyToolIcon);
    return app.exec();
}
