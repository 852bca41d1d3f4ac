// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/LinkLifecycle.h"

#include "link/AppContext.h"
#include "link/Commands.h"
#include "link/PortCatalog.h"
#include "link/SerialLink.h"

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
        if (m_context.CommSettings.PortOpen)
            m_returnWatcher.stop();
    });
}

void LinkLifecycle::AwaitReturn()
{
    const RS232C& s = m_context.CommSettings;
    if (s.PortOpen || !PortMayReturn(s.PortName))
        return;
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
    if (!m_returnWatcher.watching() || s.PortOpen || m_context.Detecting)
        return;
    const QString before = s.PortName;
    s.PortName = path;
    // Quietly: a device that is back but not yet usable (its rights are set a moment after it
    // appears) is tried again at its next event, without a message box each time.
    const bool report = std::exchange(m_context.ReportLink, false);
    const bool opened = m_link.OpenPort();
    m_context.ReportLink = report;
    if (!opened) {
        s.PortName = before;
        return;
    }
    m_returnWatcher.stop();
    call(ShowLinkStatus);
    m_link.SendCommand(Cmd::Ver);
    call(showNotice, path + QStringLiteral(" が再接続されました。"));
}

bool LinkLifecycle::probe()
{
    m_link.SendCommand(Cmd::Ver);
    return m_link.WaitForAck(m_context.timing.probeMs);
}

bool LinkLifecycle::DetectPort()
{
    ExchangeScope scope(m_context.exchange, QStringLiteral("ポート検索"));
    if (!scope) {
        call(refused, m_context.exchange.refusal());
        return false;
    }
    m_returnWatcher.stop();
    m_context.Detecting = true;
    m_context.ReportLink = false;
    m_configuredProblem.clear();
    if (m_link.OpenPort()) {
        if (probe()) {
            m_context.ReportLink = true;
            m_context.Detecting = false;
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
        if (m_context.ReportLink || m_context.exchange.stopRequested())
            break;
        m_context.CommSettings.PortName = name;
        if (m_link.OpenPort()) {
            call(addPort, name);
            call(ShowLinkStatus);
            if (probe()) {
                saved = m_context.CommSettings;
                found = true;
                break;
            }
            m_link.ClosePort();
        }
        if (m_context.ReportLink)
            break;
    }
    m_context.ReportLink = true;
    m_context.CommSettings = saved;
    call(setPortText, m_context.CommSettings.PortName);
    // The probes drew each port they opened: the state shown is now the one put back.
    call(ShowLinkStatus);
    m_context.Detecting = false;
    return found;
}

void LinkLifecycle::ToggleConnection()
{
    ExchangeScope scope(m_context.exchange, QStringLiteral("接続"));
    if (!scope) {
        call(refused, m_context.exchange.refusal());
        return;
    }
    m_returnWatcher.stop();
    if (m_context.CommSettings.PortOpen) {
        m_link.SendCommand(Cmd::SetupExit);
        m_link.WaitForAck(m_context.timing.probeMs);
        m_link.ClosePort();
        return;
    }
    if (m_link.OpenPort())
        m_link.SendCommand(Cmd::Ver);
}
