#pragma once

#include "shell/Tool.h"

#include <QDialog>

// The borderless quick settings panel shown next to a grid cell.
class TfrmPopupMenu : public QDialog
{
    Q_OBJECT
public:
    TfrmPopupMenu(Tool& tool, QWidget* parent);

    int mode = 0;

private:
    Tool& m_tool;
};
