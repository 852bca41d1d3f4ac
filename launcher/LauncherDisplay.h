// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>

// Whether the launcher's window can be shown at all, decided before the application object is made:
// started without a display, Qt's platform plugin fails, prints that reinstalling may help and
// aborts. The platforms Qt would try are "-platform NAME" (or "--platform NAME") among the
// arguments, else QT_QPA_PLATFORM, else the X11 platform, and Wayland first in a Wayland session;
// a list may name several ("wayland;xcb"). The display is missing when each of them is X11 or
// Wayland and none has its server: X11 needs DISPLAY, Wayland WAYLAND_DISPLAY, WAYLAND_SOCKET or
// the default socket "wayland-0" in XDG_RUNTIME_DIR. Any other platform (offscreen, minimal,
// eglfs, ...) is left to Qt. (The tool has the same check: the two programs share no code.)
namespace LauncherDisplay {

struct Environment
{
    QByteArray qpaPlatform;            // QT_QPA_PLATFORM
    QByteArray display;                // DISPLAY
    QByteArray waylandDisplay;         // WAYLAND_DISPLAY
    QByteArray waylandSocket;          // WAYLAND_SOCKET
    QByteArray sessionType;            // XDG_SESSION_TYPE
    bool defaultWaylandSocket = false; // $XDG_RUNTIME_DIR/wayland-0 exists

    static Environment current();
};

// True when the window system Qt would start on has no server to show the window on.
bool lacksDisplay(int argc, const char* const* argv, const Environment& environment);

} // namespace LauncherDisplay
