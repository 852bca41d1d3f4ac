#include "setup/D_Setup.h"

TfrmSetup::TfrmSetup(Tool& tool, QWidget* parent) : QDialog(parent), m_tool(tool)
{
    setObjectName(QStringLiteral("frmSetup"));
}
