#include "setup/SetupPart.h"

SetupPart::SetupPart(Tool& tool) : QObject(nullptr), m_tool(tool) {}

void SetupPart::mmSetupModeClick() {}
void SetupPart::mmRemSetupClick() {}
void SetupPart::HandleIdentityReply(const QByteArray&) {}
void SetupPart::HandleRegistryReply(const QByteArray&) {}
