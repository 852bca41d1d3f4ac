#include "link/LinkLifecycle.h"

#include "link/AppContext.h"
#include "link/Commands.h"
#include "link/PortCatalog.h"
#include "link/SerialLink.h"

#include <QCoreApplication>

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
    m_context.Detecting = true;
    m_context.ReportLink = false;
    if (m_link.OpenPort()) {
        if (probe()) {
            m_context.ReportLink = true;
            m_context.Detecting = false;
            return true;
        }
        m_link.ClosePort();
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
    if (m_context.CommSettings.PortOpen) {
        m_link.SendCommand(Cmd::SetupExit);
        m_link.WaitForAck(m_context.timing.probeMs);
        m_link.ClosePort();
        return;
    }
    if (m_link.OpenPort())
        m_link.SendCommand(Cmd::Ver);
}
