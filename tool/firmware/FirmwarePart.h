// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ui/Lazy.h"

#include <QObject>

#include <functional>

class AppContext;
class Exchange;
class FirmwareDownload;
class LinkLifecycle;
class ReplyRouter;
class SerialLink;
class Sounds;
class TfrmDownload;
class TfrmMsg;

// Firmware update as reached from the main window: the preparation, the update window, and the
// download procedure plugged into that window, the message dialog and the reply router.
class FirmwarePart : public QObject
{
    Q_OBJECT
public:
    // What the part uses; the shell fills it. The main window is reached through two hooks.
    struct Deps
    {
        AppContext& context;
        SerialLink& link;
        LinkLifecycle& lifecycle;
        ReplyRouter& router;
        Sounds& sounds;
        Lazy<TfrmDownload> window;
        TfrmMsg& msg;
        std::function<void()> showLinkStatus; // the main window's link display
        std::function<void()> clearMonitor;   // the main window's monitor
        // The reopening after the receiver's restart, in the preparation's exchange.
        std::function<void(Exchange&)> reopenAfterRestart;
        // The link knows the receiver waits in its boot loader (its banner was seen at a probe):
        // the update then skips the preparation and the entry commands. None: the update's own
        // knowledge only.
        std::function<bool()> receiverInLoader = {};
    };

    explicit FirmwarePart(Deps deps);

    FirmwareDownload* download() const { return m_download; }

    void mmUpdateClick();

private:
    Deps m_deps;
    FirmwareDownload* m_download;
};
