#include "firmware/D_Download.h"

TfrmDownload::TfrmDownload(Tool& tool, QWidget* parent) : QDialog(parent), m_tool(tool)
{
    setObjectName(QStringLiteral("frmDownload"));
}
