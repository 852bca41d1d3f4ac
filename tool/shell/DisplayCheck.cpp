// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "shell/DisplayCheck.h"

#include <QFileInfo>
#include <QList>
#include <QtGlobal>

#include <cstring>

namespace DisplayCheck {

// Tells from the environment and the command line whether Qt's platform choice leaves it without
// an X11 or Wayland display. current() takes a snapshot of the variables, and lacksDisplay()
// judges that snapshot and the arguments alone.
Environment Environment::current()
{
    Environment e;
    e.qpaPlatform = qgetenv("QT_QPA_PLATFORM");
    e.display = qgetenv("DISPLAY");
    e.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    e.waylandSocket = qgetenv("WAYLAND_SOCKET");
    e.sessionType = qgetenv("XDG_SESSION_TYPE");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // Wayland clients try the socket wayland-0 when WAYLAND_DISPLAY is unset, so its presence
    // counts as a display.
    e.defaultWaylandSocket =
        !runtime.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(runtime + "/wayland-0"));
    return e;
}

bool lacksDisplay(int argc, const char* const* argv, const Environment& environment)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    QByteArray platforms = environment.qpaPlatform;
    if (platforms.isEmpty())
        platforms = environment.sessionType == "wayland" || !environment.waylandDisplay.isEmpty()
                        ? QByteArrayLiteral("wayland;xcb")
                        : QByteArrayLiteral("xcb");
    // The last option followed by a value replaces the variable's list; the bound keeps argv[++i]
    // inside the arguments.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            platforms = argv[++i];
    }
    const bool x11 = !environment.display.isEmpty();
    const bool wayland = !environment.waylandDisplay.isEmpty() || !environment.waylandSocket.isEmpty() ||
                         environment.defaultWaylandSocket;
    bool any = false;
    for (const QByteArray& entry : platforms.split(';')) {
        // "xcb:option=value": the name is before the colon.
        const QByteArray name = entry.split(':').first().trimmed();
        if (name.isEmpty())
            continue;
        any = true;
        if (name == "xcb") {
            if (x11)
                return false;
        } else if (name.startsWith("wayland")) {
            if (wayland)
                return false;
        } else {
            // Other platforms are taken to need no display: "xcb;offscreen" without DISPLAY passes
            // over xcb and returns false here.
            return false;
        }
    }
    // A list without names, such as ";", gives false; otherwise every named platform lacked its
    // display.
    return any;
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    Q_UNUSED(environment);
    return false;
#endif
}

} // namespace DisplayCheck
