// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class SerialLink;

// Hands every received line to the window that takes it. While the update window is visible all
// lines belong to the boot loader dialogue; otherwise fixed markers decide, and lines no handler
// takes go to the main monitor. Handlers receive the line's printable form (CP932 bytes), except
// the key-code handler, which receives the line's received bytes. The router only classifies: it
// sends nothing and counts nothing as an answer (the link does that for the exchange whose command
// is outstanding).
class ReplyRouter : public QObject
{
    Q_OBJECT
public:
    static constexpr int mainMonitorLimit = 500;
    static constexpr int loaderMonitorLimit = 5000;

    explicit ReplyRouter(SerialLink& link, QObject* parent = nullptr);

    struct MainHandlers
    {
        std::function<void()> HandleSystemReset;
        std::function<void(const QByteArray&)> HandleRegistryReply;
        std::function<void(const QByteArray&)> HandleIdentityReply;
        std::function<void(const QByteArray&)> HandleVersionReply;
        std::function<void(const QByteArray&)> HandleKeyCodeReply;
        std::function<void(const QString&)> appendMonitor; // keeps the 500-line rule
        // A line no handler takes (no reply marker), its received bytes, after the monitor has
        // it: what a remote key press sends arrives so.
        std::function<void(const QByteArray&)> otherLine;
    };
    struct LoaderHandlers
    {
        std::function<bool()> visible;                   // the update window is shown
        std::function<void(const QString&)> loaderReady; // the banner, for the update to judge
        std::function<void(const QString&)> showStatus;  // fourth panel of the update window
        std::function<void()> HexRequested;
        std::function<void(const QString&)> loaderError;   // a line holding "error"
        std::function<void(const QString&)> appendMonitor; // keeps the 5000-line rule
    };
    MainHandlers main;
    LoaderHandlers loader;

    void RouteReply(const QByteArray& raw);
    // The received bytes of the line being routed (empty outside RouteReply).
    const QByteArray& currentRaw() const { return m_currentRaw; }

private:
    void routeLoader(const QByteArray& text);
    void routeMain(const QByteArray& text);

    QByteArray m_currentRaw;
};
