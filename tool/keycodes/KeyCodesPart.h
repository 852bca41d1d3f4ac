#pragma once

#include "shell/Tool.h"

#include <QByteArray>
#include <QObject>

class QTableWidget;

// The key-code table as the main window shows it: grid, table files, transfer to and from the
// receiver and the receiver's serial parameters.
class KeyCodesPart : public QObject
{
    Q_OBJECT
public:
    explicit KeyCodesPart(Tool& tool);

    // Columns, headers, widths and key numbers of the main window's grid.
    static void SetupGrid(QTableWidget* grid);

    void LoadOnFirstShow();
    void SaveTableOnClose();

    void mmNewClick();
    void mmOpenClick();
    void mmSaveClick();
    void btnKCWriteClick();
    void btnKCReadClick();
    void btnBpsClick();

    void HandleVersionReply(const QByteArray& text);
    void HandleKeyCodeReply(const QByteArray& text);

private:
    Tool& m_tool;
};
