// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ui/Lazy.h"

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
// pointer is set before the first window is shown. The main window and the message dialog are
// built at start; the other windows on their first use.
struct Tool
{
    AppContext* context = nullptr;
    SerialLink* link = nullptr;
    Sounds* sounds = nullptr;
    PortCatalog* catalog = nullptr;
    ReplyRouter* router = nullptr;
    LinkLifecycle* lifecycle = nullptr;

    TfrmMain* frmMain = nullptr;
    Lazy<TfrmCom> frmCom;
    Lazy<TfrmPopupMenu> frmPopupMenu;
    Lazy<TfrmDownload> frmDownload;
    TfrmMsg* frmMsg = nullptr;
    Lazy<TfrmSetup> frmSetup;

    KeyCodesPart* keyCodes = nullptr;
    KeyTestPart* keyTest = nullptr;
    SetupPart* setup = nullptr;
    FirmwarePart* firmware = nullptr;
};
