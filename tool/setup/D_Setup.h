#pragma once

#include "shell/Tool.h"

#include <QDialog>

// The setup window: identity, infrared custom code and the remote registry.
class TfrmSetup : public QDialog
{
    Q_OBJECT
public:
    TfrmSetup(Tool& tool, QWidget* parent);

    // Open marker: 1 while the window is shown.
    int openTag = 0;

private:
    Tool& m_tool;
};
