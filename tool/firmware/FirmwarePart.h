#pragma once

#include "shell/Tool.h"

#include <QObject>

// Firmware update as reached from the main window: preparation and the update window.
class FirmwarePart : public QObject
{
    Q_OBJECT
public:
    explicit FirmwarePart(Tool& tool);

    void mmUpdateClick();

private:
    Tool& m_tool;
};
