// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ui/Lazy.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class AppContext;
class QAction;
class SerialLink;
class TfrmSetup;

// Setup mode of the receiver as reached from the main window: the menu items, the opening of the
// setup window and the identity lines; the window itself is TfrmSetup.
class SetupPart : public QObject
{
    Q_OBJECT
public:
    // What the part uses; the shell fills it. The main window is reached through its menu item
    // and a hook to its monitor.
    struct Deps
    {
        AppContext& context;
        SerialLink& link;
        Lazy<TfrmSetup> window;
        QAction& setupModeItem;
        std::function<void(const QString&)> appendMonitor;
    };

    explicit SetupPart(Deps deps);

    // "設定モード (Setup &Mode)": into setup mode or out of it. The check mark follows the
    // receiver's version line afterwards.
    void mmSetupModeClick();
    // "リモコン設定 (&RemSetup)" (and the unbound button handler of the same name).
    void mmRemSetupClick();
    void btnSetupClick() { OpenSetupWindow(); }
    // Opens the port if needed, asks a QVRA/QVRB receiver for its radio identity, then shows the
    // setup window: modeless in extended mode, else modal.
    void OpenSetupWindow();

    // "CUSTOM:", "MKID:" and "RF:" lines; ends a running wait.
    void HandleIdentityReply(const QByteArray& text);
    // "Dev:" records and pairing results, for the setup window's grid.
    void HandleRegistryReply(const QByteArray& text);

private:
    // Tells why an exchange with the application was refused.
    void refuse();
    void appendMonitor(const QString& line);

    Deps m_deps;
};
