#include "firmware/FirmwarePart.h"

FirmwarePart::FirmwarePart(Tool& tool) : QObject(nullptr), m_tool(tool) {}

void FirmwarePart::mmUpdateClick() {}
