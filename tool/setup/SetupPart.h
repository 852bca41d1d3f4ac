#pragma once

#include "shell/Tool.h"

#include <QByteArray>
#include <QObject>

// Setup mode of the receiver as reached from the main window: the menu items and the identity
// lines; the setup window itself is TfrmSetup.
class SetupPart : public QObject
{
    Q_OBJECT
public:
    explicit SetupPart(Tool& tool);

    void mmSetupModeClick();
    void mmRemSetupClick();
    void HandleIdentityReply(const QByteArray& text);
    void HandleRegistryReply(const QByteArray& text);

private:
    Tool& m_tool;
};
