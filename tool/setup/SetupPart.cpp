// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "setup/SetupPart.h"

#include "link/AppContext.h"
#include "link/Codec.h"
#include "link/Commands.h"
#include "link/SerialLink.h"
#include "setup/D_Setup.h"
#include "setup/Identity.h"

#include <QAction>

SetupPart::SetupPart(Deps deps) : QObject(nullptr), m_deps(std::move(deps)) {}

void SetupPart::refuse()
{
    // The main window told of a running exchange before calling: what is left is the loader.
    const ExchangeGuard& guard = m_deps.context.exchange;
    if (!guard.busy())
        emit m_deps.context.warning(guard.refusal(ExchangeGuard::Talk::Application));
}

void SetupPart::mmSetupModeClick()
{
    Exchange exchange =
        m_deps.context.exchange.begin(QStringLiteral("設定モード"), ExchangeGuard::Talk::Application);
    if (!exchange) {
        refuse();
        return;
    }
    QAction* item = &m_deps.setupModeItem;
    if (item->isChecked()) {
        item->setChecked(false);
        exchange.send(Cmd::SetupExit);
    } else {
        item->setChecked(true);
        exchange.send(Cmd::VersionS);
    }
}

void SetupPart::mmRemSetupClick()
{
    OpenSetupWindow();
}

void SetupPart::OpenSetupWindow()
{
    AppContext& ctx = m_deps.context;
    // One exchange from the identity query to the window's first talk: nothing (a read clicked
    // meanwhile) runs in between.
    Exchange exchange = ctx.exchange.begin(QStringLiteral("リモコン設定"), ExchangeGuard::Talk::Application);
    if (!exchange) {
        refuse();
        return;
    }
    if (!m_deps.link.isOpen() && !m_deps.link.OpenPort())
        return;
    if (ctx.DeviceModel == Model::QVRA || ctx.DeviceModel == Model::QVRB) {
        m_deps.window->ResetDeviceId();
        // The "RF:" answer fills the radio identity and ends the wait early.
        exchange.send(Cmd::RFdidQuery, Answer::RadioIdentity);
        exchange.waitAck(ctx.timing.setupAnswerMs);
    }
    if (exchange.stopRequested())
        return;
    // Shown already (modeless): no first talk follows.
    if (m_deps.window->isVisible())
        exchange.release();
    else
        m_deps.window->takeOpening(std::move(exchange));
    if (ctx.ExtendedMode == Extended::On) {
        m_deps.window->show();
        m_deps.window->raise();
    } else {
        m_deps.window->exec();
    }
}

void SetupPart::HandleIdentityReply(const QByteArray& text)
{
    const IdentityReply reply = ParseIdentityReply(text);
    if (reply.kind == IdentityReply::Kind::Unknown)
        appendMonitor(QStringLiteral("Unknown Device"));
    else
        m_deps.window->ShowIdentity(reply);
    if (m_deps.context.ExtendedMode == Extended::On)
        appendMonitor(Codec::fromLocal(text));
}

void SetupPart::appendMonitor(const QString& line)
{
    if (m_deps.appendMonitor)
        m_deps.appendMonitor(line);
}

void SetupPart::HandleRegistryReply(const QByteArray& text)
{
    m_deps.window->HandleRegistryReply(text);
}
