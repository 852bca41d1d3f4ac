/*
 * Builds a frameless popup dialog that keeps a reference to its tool.
 */
#include "keycodes/D_PopupMenu.h"

TfrmPopupMenu::TfrmPopupMenu(Tool& tool, QWidget* parent) : QDialog(parent), m_tool(tool)
{
    setObjectName(QStringLiteral("frmPopupMenu"));
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
}
