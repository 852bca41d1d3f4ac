#include "keycodes/KeyCodesPart.h"

#include "link/AppContext.h"
#include "link/Codec.h"
#include "shell/D_Main.h"

#include <QTableWidget>

KeyCodesPart::KeyCodesPart(Tool& tool) : QObject(tool.frmMain), m_tool(tool) {}

void KeyCodesPart::SetupGrid(QTableWidget* grid)
{
    grid->setColumnCount(5);
    grid->setRowCount(70);
}

void KeyCodesPart::LoadOnFirstShow() {}
void KeyCodesPart::SaveTableOnClose() {}
void KeyCodesPart::mmNewClick() {}
void KeyCodesPart::mmOpenClick() {}
void KeyCodesPart::mmSaveClick() {}
void KeyCodesPart::btnKCWriteClick() {}
void KeyCodesPart::btnKCReadClick() {}
void KeyCodesPart::btnBpsClick() {}

void KeyCodesPart::HandleVersionReply(const QByteArray& text)
{
    m_tool.frmMain->appendMonitor(Codec::fromLocal(text));
    m_tool.context->setAckReceived(true);
}

void KeyCodesPart::HandleKeyCodeReply(const QByteArray&) {}
