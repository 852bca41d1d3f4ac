#pragma once

#include "shell/Tool.h"

#include <QDialog>

// The firmware update window with its terminal.
class TfrmDownload : public QDialog
{
    Q_OBJECT
public:
    TfrmDownload(Tool& tool, QWidget* parent);

    // Open marker: 1 while the window is shown.
    int openTag = 0;

private:
    Tool& m_tool;
};
