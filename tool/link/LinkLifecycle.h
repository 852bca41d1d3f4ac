// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/PortReturnWatcher.h"

#include <QObject>
#include <QStringList>

#include <functional>

class AppContext;
class Exchange;
class SerialLink;
class PortCatalog;
struct RS232C;
struct Timing;

// Finding the receiver's port and connecting to it. The windows plug in how the link state and
// the settings dialog's port list are shown.
class LinkLifecycle : public QObject
{
    Q_OBJECT
public:
    LinkLifecycle(AppContext& context, SerialLink& link, PortCatalog& catalog, QObject* parent = nullptr);

    std::function<void()> ShowLinkStatus;
    std::function<void()> clearPortList;
    std::function<void(const QString&)> addPort;
    std::function<void(const QString&)> setPortText;
    // A line for the status bar ("... was reconnected").
    std::function<void(const QString&)> showNotice;
    // Another exchange runs: the reason nothing was done.
    std::function<void(const QString&)> refused;

    // The configured port first, then every port of the catalog: the first that answers "Ver"
    // within 500 ms stays open. A stop request (the settings dialog closed, quit, a signal) ends
    // the search, and the configured port is put back. Refused while another exchange runs.
    bool DetectPort();
    // Why the last search could not open the configured port (the link's advice, else the
    // system's reason); empty when it opened.
    const QString& configuredPortProblem() const { return m_configuredProblem; }
    // The connect button: close (after "Setup:EXIT") when open, else open and send "Ver".
    void ToggleConnection();

    // After the port's device went away and the link was closed: wait for the same adapter (same
    // USB serial number) or the same path to come back, then reopen it and send "Ver", as an
    // exchange of its own: never inside another one (a return while one runs waits for its end),
    // and nothing else is resumed. Ends by itself once the link is open again, whoever opened it.
    void AwaitReturn();
    PortReturnWatcher& returnWatcher() { return m_returnWatcher; }

signals:
    // The lost port is open again under path and was greeted with "Ver".
    void portReturned(const QString& path);

private:
    bool probe(Exchange& exchange);
    // The receiver answered at other line parameters than before: saved, and the user told.
    void foundAt(const RS232C& before);
    void tryReturn(const QString& path);

    AppContext& m_context;
    SerialLink& m_link;
    PortCatalog& m_catalog;
    PortReturnWatcher m_returnWatcher;
    QString m_lostSerial;
    QString m_pendingReturn; // came back while an exchange ran: tried when it ends
    QString m_configuredProblem;
};

// The reopening after the receiver's restart, inside the exchange that awaits it: the port closed,
// a pause for the receiver, opened again at the settings now in force and greeted with "Ver".
void ReopenAfterRestart(Exchange& exchange, SerialLink& link, const Timing& timing);
// The same, with the receiver's answer awaited: when it does not answer at those settings, the rate
// search finds it (the settings updated and saved, found told where). True when it answered.
bool ReopenAfterRestart(Exchange& exchange, SerialLink& link, AppContext& context,
                        const std::function<void(const QString&)>& found);
