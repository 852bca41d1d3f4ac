#pragma once

#include "shell/Tool.h"

#include <QObject>

class FirmwareDownload;

// Firmware update as reached from the main window: the preparation, the update window, and the
// download procedure plugged into that window, the message dialog and the reply router.
class FirmwarePart : public QObject
{
    Q_OBJECT
public:
    explicit FirmwarePart(Tool& tool);

    FirmwareDownload* download() const { return m_download; }

    void mmUpdateClick();

private:
    Tool& m_tool;
    FirmwareDownload* m_download;
};
