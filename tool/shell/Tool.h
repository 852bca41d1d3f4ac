#pragma once

class AppContext;
class SerialLink;
class Sounds;
class PortCatalog;
class ReplyRouter;
class LinkLifecycle;
class TfrmMain;
class TfrmCom;
class TfrmPopupMenu;
class TfrmDownload;
class TfrmMsg;
class TfrmSetup;
class KeyCodesPart;
class KeyTestPart;
class SetupPart;
class FirmwarePart;

// What the windows and subsystem parts of one running tool share. ToolApp owns all of it; every
// pointer is set before the first window is shown.
struct Tool
{
    AppContext* context = nullptr;
    SerialLink* link = nullptr;
    Sounds* sounds = nullptr;
    PortCatalog* catalog = nullptr;
    ReplyRouter* router = nullptr;
    LinkLifecycle* lifecycle = nullptr;

    TfrmMain* frmMain = nullptr;
    TfrmCom* frmCom = nullptr;
    TfrmPopupMenu* frmPopupMenu = nullptr;
    TfrmDownload* frmDownload = nullptr;
    TfrmMsg* frmMsg = nullptr;
    TfrmSetup* frmSetup = nullptr;

    KeyCodesPart* keyCodes = nullptr;
    KeyTestPart* keyTest = nullptr;
    SetupPart* setup = nullptr;
    FirmwarePart* firmware = nullptr;
};
