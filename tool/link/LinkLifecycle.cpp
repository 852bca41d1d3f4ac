// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/LinkLifecycle.h"

#include "link/AppContext.h"
#include "link/Commands.h"
#include "link/PortCatalog.h"
#include "link/RateSearch.h"
#include "link/SerialLink.h"
#include "link/Settings.h"
#include "link/Timing.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <utility>

namespace {
template <typename F, typename... A> void call(const F& f, A&&... args)
{
    if (f)
        f(std::forward<A>(args)...);
}
} // namespace

LinkLifecycle::LinkLifecycle(AppContext& context, SerialLink& link, PortCatalog& catalog, QObject* parent)
    : QObject(parent), m_context(context), m_link(link), m_catalog(catalog)
{
    // Queued: the open and the "Ver" run after the event's reader has returned.
    connect(&m_returnWatcher, &PortReturnWatcher::portMayBeBack, this, &LinkLifecycle::tryReturn,
            Qt::QueuedConnection);
    // Whoever opens the port ends the wait.
    connect(&m_link, &SerialLink::linkStatusChanged, this, [this] {
        if (m_link.isOpen())
            m_returnWatcher.stop();
    });
    // A return that came during an exchange is taken up once it has ended.
    connect(&m_context.exchange, &ExchangeGuard::busyChanged, this, [this](bool busy) {
        if (busy || m_pendingReturn.isEmpty())
            return;
        QMetaObject::invokeMethod(
            this, [this, path = std::exchange(m_pendingReturn, QString())] { tryReturn(path); },
            Qt::QueuedConnection);
    });
}

void LinkLifecycle::AwaitReturn()
{
    const RS232C& s = m_context.CommSettings;
    if (m_link.isOpen() || !PortMayReturn(s.PortName))
        return;
    m_pendingReturn.clear();
    // The adapter's serial number as it was when the port was opened (it is gone by now).
    m_lostSerial = m_link.usbSerialNumber();
    m_returnWatcher.watch({s.PortName, m_lostSerial});
    // Back already (while the removal message was shown)?
    for (const PortInfo& p : m_catalog.ports()) {
        if (p.path == s.PortName || (!m_lostSerial.isEmpty() && p.serialNumber == m_lostSerial)) {
            QMetaObject::invokeMethod(
                this, [this, path = p.path] { tryReturn(path); }, Qt::QueuedConnection);
            return;
        }
    }
    if (QFileInfo::exists(s.PortName))
        QMetaObject::invokeMethod(
            this, [this, path = s.PortName] { tryReturn(path); }, Qt::QueuedConnection);
}

void LinkLifecycle::tryReturn(const QString& path)
{
    RS232C& s = m_context.CommSettings;
    if (!m_returnWatcher.watching() || m_link.isOpen())
        return;
    Exchange exchange = m_context.exchange.begin(QStringLiteral("再接続"));
    if (!exchange) {
        // Never under a running exchange: its end takes the return up.
        m_pendingReturn = path;
        return;
    }
    const QString before = s.PortName;
    s.PortName = path;
    // Quietly: a device that is back but not yet usable (its rights are set a moment after it
    // appears) is tried again at its next event, without a message box each time.
    const bool report = m_link.state().reportLink;
    m_link.setReportLink(false);
    const bool opened = m_link.OpenPort();
    m_link.setReportLink(report);
    if (!opened) {
        s.PortName = before;
        return;
    }
    m_returnWatcher.stop();
    call(ShowLinkStatus);
    // Only the greeting: whatever ran when the port went away is not taken up again.
    exchange.send(Cmd::Ver, Answer::VersionLine);
    call(showNotice, path + QStringLiteral(" が再接続されました。"));
    exchange.release();
    emit portReturned(path);
}

bool LinkLifecycle::probe(Exchange& exchange)
{
    return ProbeReceiver(exchange, m_link, m_context.CommSettings, m_context.timing, false).answered;
}

void LinkLifecycle::foundAt(const RS232C& before)
{
    // What the receiver answered at is what the tool now talks at, in memory and in the file.
    SaveSettings(m_context);
    call(showNotice, FoundAtText(before, m_context.CommSettings));
}

void ReopenAfterRestart(Exchange& exchange, SerialLink& link, const Timing& timing)
{
    link.ClosePort();
    exchange.pause(timing.resetSettleMs);
    if (exchange.stopRequested() || !link.OpenPort())
        return;
    exchange.send(Cmd::Ver, Answer::VersionLine);
}

bool ReopenAfterRestart(Exchange& exchange, SerialLink& link, AppContext& context,
                        const std::function<void(const QString&)>& found)
{
    link.ClosePort();
    exchange.pause(context.timing.resetSettleMs);
    if (exchange.stopRequested() || !link.OpenPort())
        return false;
    const RS232C before = context.CommSettings;
    const ProbeResult r = ProbeReceiver(exchange, link, context.CommSettings, context.timing);
    if (r.moved) {
        SaveSettings(context);
        if (found)
            found(FoundAtText(before, context.CommSettings));
    }
    return r.answered;
}

bool LinkLifecycle::DetectPort()
{
    Exchange exchange = m_context.exchange.begin(QStringLiteral("ポート検索"));
    if (!exchange) {
        call(refused, m_context.exchange.refusal());
        return false;
    }
    m_returnWatcher.stop();
    m_pendingReturn.clear();
    m_link.setReportLink(false);
    m_configuredProblem.clear();
    const RS232C configured = m_context.CommSettings;
    bool configuredOpened = false;
    if (m_link.OpenPort()) {
        if (probe(exchange)) {
            m_link.setReportLink(true);
            return true;
        }
        configuredOpened = true;
        // Most likely the receiver is where it was, at a rate it was changed to: its rates first.
        if (SearchLineSettings(exchange, m_link, m_context.CommSettings, m_context.timing,
                               SearchScope::Rates)) {
            m_link.setReportLink(true);
            foundAt(configured);
            return true;
        }
        m_link.ClosePort();
    } else {
        m_configuredProblem = m_link.openProblem();
    }

    RS232C saved = configured;
    bool found = false;
    QStringList silent; // the other ports that opened but did not answer at the saved parameters
    call(clearPortList);
    for (const QString& name : m_catalog.portNames()) {
        QCoreApplication::processEvents();
        if (exchange.stopRequested())
            break;
        m_context.CommSettings.PortName = name;
        if (m_link.OpenPort()) {
            call(addPort, name);
            call(ShowLinkStatus);
            if (probe(exchange)) {
                saved = m_context.CommSettings;
                found = true;
                break;
            }
            m_link.ClosePort();
            if (name != configured.PortName)
                silent << name;
        }
        if (exchange.stopRequested())
            break;
    }
    // Nobody answered at the saved parameters: the other ports at the receiver's other rates,
    // then the configured port at every other parity and stop bits.
    bool moved = false;
    const auto search = [&](const QString& name, SearchScope scope) {
        m_context.CommSettings = configured;
        m_context.CommSettings.PortName = name;
        if (!m_link.OpenPort())
            return false;
        call(ShowLinkStatus);
        if (SearchLineSettings(exchange, m_link, m_context.CommSettings, m_context.timing, scope)) {
            saved = m_context.CommSettings;
            found = moved = true;
            return true;
        }
        m_link.ClosePort();
        return false;
    };
    for (const QString& name : std::as_const(silent)) {
        if (found || exchange.stopRequested() || search(name, SearchScope::Rates))
            break;
    }
    if (!found && configuredOpened && !exchange.stopRequested())
        search(configured.PortName, SearchScope::OtherLineSettings);
    // The configured port comes back closed, unless the search found one (which stays open).
    if (!found && m_link.isOpen())
        m_link.ClosePort();
    m_link.setReportLink(true);
    m_context.CommSettings = saved;
    if (moved)
        foundAt(configured);
    call(setPortText, m_context.CommSettings.PortName);
    // The probes drew each port they opened: the state shown is now the one put back.
    call(ShowLinkStatus);
    return found;
}

void LinkLifecycle::ToggleConnection()
{
    Exchange exchange = m_context.exchange.begin(QStringLiteral("接続"));
    if (!exchange) {
        call(refused, m_context.exchange.refusal());
        return;
    }
    m_returnWatcher.stop();
    m_pendingReturn.clear();
    if (m_link.isOpen()) {
        // A boot loader knows no setup mode: only the application hears "Setup:EXIT".
        if (!m_link.state().inLoader) {
            exchange.send(Cmd::SetupExit, Answer::VersionLine);
            exchange.waitAck(m_context.timing.probeMs);
        }
        m_link.ClosePort();
        return;
    }
    if (!m_link.OpenPort())
        return;
    const RS232C before = m_context.CommSettings;
    if (ProbeReceiver(exchange, m_link, m_context.CommSettings, m_context.timing).moved)
        foundAt(before);
}
