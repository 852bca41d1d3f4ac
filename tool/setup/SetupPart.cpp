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

void SetupPart::mmSetupModeClick()
{
    QAction* item = &m_deps.setupModeItem;
    if (item->isChecked()) {
        item->setChecked(false);
        m_deps.link.SendCommand(Cmd::SetupExit);
    } else {
        item->setChecked(true);
        m_deps.link.SendCommand(Cmd::VersionS);
    }
}

void SetupPart::mmRemSetupClick()
{
    OpenSetupWindow();
}

void SetupPart::OpenSetupWindow()
{
    AppContext& ctx = m_deps.context;
    if (!ctx.CommSettings.PortOpen && !m_deps.link.OpenPort())
        return;
    if (ctx.DeviceModel == Model::QVRA || ctx.DeviceModel == Model::QVRB) {
        m_deps.window->ResetDeviceId();
        // The "RF:" answer fills the radio identity and ends the wait early.
        m_deps.link.SendCommand(Cmd::RFdidQuery);
        m_deps.link.WaitForAck(ctx.timing.setupAnswerMs);
    }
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
    m_deps.context.setAckReceived(true);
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
