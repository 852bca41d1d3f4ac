// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// The cases of the display check before the application object is made, for the tool's
// (DisplayCheck) and the launcher's (LauncherDisplay): the two programs share no code, so each has
// its own, and both must decide alike. addDisplayCases() fills a data table; displayCase() gives
// the arguments and the environment of one row, whose column "lacks" is the expected answer.

#include <QByteArray>
#include <QByteArrayList>
#include <QTest>

#include <utility>
#include <vector>

inline void addDisplayCases()
{
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<QByteArray>("qpa");            // QT_QPA_PLATFORM
    QTest::addColumn<QByteArray>("display");        // DISPLAY
    QTest::addColumn<QByteArray>("waylandDisplay"); // WAYLAND_DISPLAY
    QTest::addColumn<QByteArray>("sessionType");    // XDG_SESSION_TYPE
    QTest::addColumn<bool>("waylandSocket");        // $XDG_RUNTIME_DIR/wayland-0 is there
    QTest::addColumn<bool>("lacks");

    const QByteArrayList none;
    QTest::newRow("nothing at all") << none << QByteArray() << QByteArray() << QByteArray() << QByteArray()
                                    << false << true;
    QTest::newRow("X11") << none << QByteArray() << QByteArray(":0") << QByteArray() << QByteArray() << false
                         << false;
    QTest::newRow("Wayland session") << none << QByteArray() << QByteArray() << QByteArray("wayland-1")
                                     << QByteArray("wayland") << false << false;
    QTest::newRow("Wayland session, its default socket")
        << none << QByteArray() << QByteArray() << QByteArray() << QByteArray("wayland") << true << false;
    // Outside a Wayland session Qt starts on X11 alone: a stray socket does not count.
    QTest::newRow("a socket, no session, no DISPLAY")
        << none << QByteArray() << QByteArray() << QByteArray() << QByteArray("tty") << true << true;
    QTest::newRow("offscreen") << none << QByteArray("offscreen") << QByteArray() << QByteArray()
                               << QByteArray() << false << false;
    QTest::newRow("minimal with options") << none << QByteArray("minimal:enable_fonts") << QByteArray()
                                          << QByteArray() << QByteArray() << false << false;
    QTest::newRow("xcb named, no DISPLAY")
        << none << QByteArray("xcb") << QByteArray() << QByteArray() << QByteArray() << false << true;
    QTest::newRow("xcb named, DISPLAY")
        << none << QByteArray("xcb") << QByteArray(":1") << QByteArray() << QByteArray() << false << false;
    QTest::newRow("wayland named, no socket")
        << none << QByteArray("wayland") << QByteArray(":1") << QByteArray() << QByteArray() << false << true;
    QTest::newRow("a list, one that works") << none << QByteArray("wayland;xcb") << QByteArray(":1")
                                            << QByteArray() << QByteArray() << false << false;
    QTest::newRow("a list ending in offscreen") << none << QByteArray("xcb;offscreen") << QByteArray()
                                                << QByteArray() << QByteArray() << false << false;
    QTest::newRow("-platform offscreen") << QByteArrayList{"-platform", "offscreen"} << QByteArray()
                                         << QByteArray() << QByteArray() << QByteArray() << false << false;
    QTest::newRow("--platform offscreen over QT_QPA_PLATFORM=xcb")
        << QByteArrayList{"--platform", "offscreen"} << QByteArray("xcb") << QByteArray() << QByteArray()
        << QByteArray() << false << false;
    QTest::newRow("-platform xcb over QT_QPA_PLATFORM=offscreen")
        << QByteArrayList{"-platform", "xcb"} << QByteArray("offscreen") << QByteArray() << QByteArray()
        << QByteArray() << false << true;
    QTest::newRow("-platform without a name") << QByteArrayList{"-platform"} << QByteArray() << QByteArray()
                                              << QByteArray() << QByteArray() << false << true;
}

// The program's arguments (its name first) and the environment of the current row.
template <typename Environment> std::pair<std::vector<QByteArray>, Environment> displayCase()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, qpa);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QByteArray, sessionType);
    QFETCH(bool, waylandSocket);
    std::vector<QByteArray> argv{QByteArray("program")};
    for (const QByteArray& a : arguments)
        argv.push_back(a);
    Environment e;
    e.qpaPlatform = qpa;
    e.display = display;
    e.waylandDisplay = waylandDisplay;
    e.sessionType = sessionType;
    e.defaultWaylandSocket = waylandSocket;
    return {argv, e};
}

// argv as main() gets it.
inline std::vector<const char*> argvOf(const std::vector<QByteArray>& arguments)
{
    std::vector<const char*> argv;
    for (const QByteArray& a : arguments)
        argv.push_back(a.constData());
    return argv;
}
