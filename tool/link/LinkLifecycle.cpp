// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/LinkLifecycle.h"

#include "link/AppContext.h"
#include "link/Commands.h"
#include "link/PortCatalog.h"
#include "link/SerialLink.h"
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
    // The ACK or the version line (a boot loader's banner too) tells that a receiver is there.
    exchange.send(Cmd::Ver, Answer::VersionLine);
    return exchange.waitAck(m_context.timing.probeMs);
}

void ReopenAfterRestart(Exchange& exchange, SerialLink& link, const Timing& timing)
{
    link.ClosePort();
    exchange.pause(timing.resetSettleMs);
    if (exchange.stopRequested() || !link.OpenPort())
        return;
    exchange.send(Cmd::Ver, Answer::VersionLine);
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
    if (m_link.OpenPort()) {
        if (probe(exchange)) {
            m_link.setReportLink(true);
            return true;
        }
        m_link.ClosePort();
    } else {
        m_configuredProblem =
            m_link.openProblem().isEmpty() ? m_link.port()->errorString() : m_link.openProblem();
    }

    RS232C saved = m_context.CommSettings;
    bool found = false;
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
        }
        if (exchange.stopRequested())
            break;
    }
    // The configured port comes back closed, unless the search found one (which stays open).
    if (!found && m_link.isOpen())
        m_link.ClosePort();
    m_link.setReportLink(true);
    m_context.CommSettings = saved;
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
        exchange.send(Cmd::SetupExit, Answer::VersionLine);
        exchange.waitAck(m_context.timing.probeMs);
        m_link.ClosePort();
        return;
    }
    if (m_link.OpenPort())
        exchange.send(Cmd::Ver, Answer::VersionLine);
}
