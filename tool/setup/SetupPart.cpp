#include "setup/SetupPart.h"

#include "link/AppContext.h"
#include "link/Codec.h"
#include "link/Commands.h"
#include "link/SerialLink.h"
#include "setup/D_Setup.h"
#include "setup/Identity.h"
#include "shell/D_Main.h"

#include <QAction>

SetupPart::SetupPart(Tool& tool) : QObject(nullptr), m_tool(tool) {}

void SetupPart::mmSetupModeClick()
{
    QAction* item = m_tool.frmMain->mmSetupMode();
    if (item->isChecked()) {
        item->setChecked(false);
        m_tool.link->SendCommand(Cmd::SetupExit);
    } else {
        item->setChecked(true);
        m_tool.link->SendCommand(Cmd::VersionS);
    }
}

void SetupPart::mmRemSetupClick()
{
    OpenSetupWindow();
}

void SetupPart::OpenSetupWindow()
{
    AppContext& ctx = *m_tool.context;
    if (!ctx.CommSettings.PortOpen && !m_tool.link->OpenPort())
        return;
    if (ctx.DeviceModel == 2 || ctx.DeviceModel == 3) {
        // The "RF:" answer fills the radio identity and ends the wait early.
        m_tool.link->SendCommand(Cmd::RFdidQuery);
        m_tool.link->WaitForAck(ctx.timing.setupAnswerMs);
    }
    if (ctx.ExtendedMode != 0) {
        m_tool.frmSetup->show();
        m_tool.frmSetup->raise();
    } else {
        m_tool.frmSetup->exec();
    }
}

void SetupPart::HandleIdentityReply(const QByteArray& text)
{
    const IdentityReply reply = ParseIdentityReply(text);
    if (reply.kind == IdentityReply::Kind::Unknown)
        m_tool.frmMain->appendMonitor(QStringLiteral("Unknown Device"));
    else
        m_tool.frmSetup->ShowIdentity(reply);
    m_tool.context->setAckReceived(true);
    if (m_tool.context->ExtendedMode == 1)
        m_tool.frmMain->appendMonitor(Codec::fromLocal(text));
}

void SetupPart::HandleRegistryReply(const QByteArray& text)
{
    m_tool.frmSetup->HandleRegistryReply(text);
}
