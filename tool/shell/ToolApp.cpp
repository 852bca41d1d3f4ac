// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "shell/ToolApp.h"

#include "firmware/D_Download.h"
#include "firmware/FirmwarePart.h"
#include "keycodes/KeyCodesPart.h"
#include "keycodes/KeyTestPart.h"
#include "link/AppContext.h"
#include "link/AppPaths.h"
#include "link/LinkLifecycle.h"
#include "link/PortCatalog.h"
#include "link/ReplyRouter.h"
#include "link/SerialLink.h"
#include "setup/D_Setup.h"
#include "setup/SetupPart.h"
#include "shell/D_Main.h"
#include "ui/D_Com.h"
#include "ui/D_Msg.h"
#include "ui/D_PopupMenu.h"
#include "ui/Sounds.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStyleFactory>
#include <QTableWidget>
#include <QToolButton>

#include <cstdio>

// Builds the tool's objects, joins them by callbacks, and sets the application-wide style and
// icon. The constructor creates the context first, then the link on it, then the router, the
// lifecycle, the windows and the parts that take references to these. Afterwards it fills in the
// handlers: received replies go from the router to the setup, key-code and key-test parts or the
// main window, and port search results go from the lifecycle to the settings dialog. Windows held
// as Lazy are built on first use, so handlers that merely report to one ask built() first. The
// handlers share their state through m_tool.
void ApplyToolStyle()
{
    // The style sheet lives in the static library's resources.
    Q_INIT_RESOURCE(tool);
    // Fusion is set before the sheet is read and stays in force when the sheet cannot be opened.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFile sheet(QStringLiteral(":/styles/SlateClassico.qss"));
    if (!sheet.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "style sheet \"Slate Classico\" not found\n");
        return;
    }
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

void ApplyToolIcon()
{
    // Every window's own icon (_NET_WM_ICON), for desktops that do not match the menu entry.
    QIcon icon;
    // QString::arg fills both %1 places with the same number, so 48 gives
    // ":/icons/48x48/apps/kserlnk-tool.png".
    for (int size : {48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/kserlnk-tool.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
}

ToolApp::ToolApp(const QString& applicationTitle, const QString& baseDir, PortCatalog* catalog)
{
    // The lambdas below capture t by reference. It names the member m_tool, not a local object, so
    // they stay valid after the constructor returns, for as long as this ToolApp lives.
    Tool& t = m_tool;
    t.context = new AppContext(this);
    // Known before anything is loaded: the settings and autosave names follow the program.
    t.context->programName = AppPaths::programName(TfrmMain::DeviceModelFromCaption(applicationTitle));
    // An explicit folder wins. The default is derived from programName, so the line above has to
    // run first.
    t.context->baseDir = baseDir.isEmpty() ? AppPaths::defaultBaseDir(t.context->programName) : baseDir;
    // A catalog passed in stays the caller's and is only borrowed; one made here is owned by
    // m_ownCatalog. Either way the code below sees one non-null pointer.
    if (!catalog) {
        m_ownCatalog = std::make_unique<PortCatalog>();
        catalog = m_ownCatalog.get();
    }
    t.catalog = catalog;
    t.link = new SerialLink(*t.context, this);
    t.sounds = new Sounds(this);
    t.router = new ReplyRouter(*t.link, this);
    t.lifecycle = new LinkLifecycle(*t.context, *t.link, *t.catalog, this);

    // The main window and the message dialog now; the others when first used. Each, once built,
    // lives until the tool ends.
    t.frmMain = new TfrmMain(t, applicationTitle);
    // Both callbacks are set before the dialog is handed out, because TfrmCom::FormShow() lists
    // ports and searches only when it finds them set.
    t.frmCom = Lazy<TfrmCom>([&t] {
        auto* com = new TfrmCom(*t.context, *t.link, t.frmMain);
        com->DetectPort = [&t] { return t.lifecycle->DetectPort(); };
        com->listPorts = [&t] { return t.catalog->ports(); };
        return com;
    });
    t.frmPopupMenu = Lazy<TfrmPopupMenu>([&t] { return new TfrmPopupMenu(*t.context, t.frmMain); });
    t.frmDownload = Lazy<TfrmDownload>([&t] {
        auto* download = new TfrmDownload(*t.context, *t.link, *t.frmCom, t.frmMain);
        // t.firmware is assigned further down in this constructor, so the update window must not
        // be asked for before that point.
        download->setDownload(t.firmware->download());
        return download;
    });
    // Built now rather than lazily because the key-code and firmware parts below take it
    // dereferenced.
    t.frmMsg = new TfrmMsg(t.frmMain);
    t.frmSetup = Lazy<TfrmSetup>([&t] {
        return new TfrmSetup({*t.context, *t.link, *t.frmMsg, t.frmPopupMenu, *t.sounds,
                              [main = t.frmMain](const QString& line) { main->appendMonitor(line); }},
                             t.frmMain);
    });

    t.keyCodes = new KeyCodesPart(
        {*t.context, *t.link, *t.sounds, *t.frmMsg, t.frmPopupMenu, *t.frmMain, *t.frmMain->sGrid(),
         [main = t.frmMain](const QString& path) { main->statusPanel(1)->setText(path); },
         [main = t.frmMain] { main->memoRecv()->clear(); },
         [main = t.frmMain](bool changing) { main->parameterChanging = changing; },
         [main = t.frmMain](Exchange& exchange) { main->ReopenAfterReset(exchange, true); }});
    t.keyTest = new KeyTestPart({*t.context, *t.link, *t.frmMain->sGrid(), *t.frmMain->btnKeyTest(),
                                 [main = t.frmMain](const QString& text) { main->showKeyTestStatus(text); },
                                 [main = t.frmMain] { return main->setupModeShown(); }});
    t.setup = new SetupPart({*t.context, *t.link, t.frmSetup, *t.frmMain->mmSetupMode(),
                             [main = t.frmMain](const QString& line) { main->appendMonitor(line); }});
    t.setup->setParent(this);
    t.firmware =
        new FirmwarePart({*t.context, *t.link, *t.lifecycle, *t.router, *t.sounds, t.frmDownload, *t.frmMsg,
                          [&t] { t.frmMain->ShowLinkStatus(); }, [&t] { t.frmMain->memoRecv()->clear(); },
                          [&t](Exchange& exchange) { t.frmMain->ReopenAfterReset(exchange, true, false); },
                          [&t] { return t.link->state().inLoader; }});
    t.firmware->setParent(this);

    TfrmMain* main = t.frmMain;
    // Asking about a window, or telling it what the port search found, does not build it: a
    // window built later shows the state of its first showing.
    t.frmMsg->downloadOpen = [&t] { return t.frmDownload.built() && t.frmDownload->opened; };
    t.frmMsg->setupOpen = [&t] { return t.frmSetup.built() && t.frmSetup->opened; };

    t.lifecycle->ShowLinkStatus = [main] { main->ShowLinkStatus(); };
    t.lifecycle->clearPortList = [&t] {
        if (t.frmCom.built())
            t.frmCom->clearPorts();
    };
    // A name the catalog does not know is still offered, as an entry made from the name alone.
    t.lifecycle->addPort = [&t](const QString& name) {
        if (t.frmCom.built())
            t.frmCom->addPort(t.catalog->find(name).value_or(PortInfo{name}));
    };
    t.lifecycle->showNotice = [main](const QString& text) { main->statusPanel(1)->setText(text); };
    t.lifecycle->setPortText = [&t](const QString& name) {
        if (t.frmCom.built())
            t.frmCom->cmbPort()->setEditText(name);
    };
    t.lifecycle->refused = [&t](const QString& reason) { t.frmMsg->ask(QStringLiteral("確認"), reason, 1); };

    // A reference into the router itself: the assignments below install the handlers there, where
    // a copy would leave the router without them.
    ReplyRouter::MainHandlers& h = t.router->main;
    h.HandleSystemReset = [main] { main->HandleSystemReset(); };
    h.HandleRegistryReply = [&t](const QByteArray& text) { t.setup->HandleRegistryReply(text); };
    h.HandleIdentityReply = [&t](const QByteArray& text) { t.setup->HandleIdentityReply(text); };
    h.HandleVersionReply = [&t](const QByteArray& text) { t.frmMain->HandleVersionReply(text); };
    h.HandleKeyCodeReply = [&t](const QByteArray& text) { t.keyCodes->HandleKeyCodeReply(text); };
    h.appendMonitor = [main](const QString& line) { main->appendMonitor(line); };
    h.otherLine = [&t](const QByteArray& raw) { t.keyTest->lineReceived(raw); };
    t.router->loader.visible = [&t] { return t.frmDownload.built() && t.frmDownload->isVisible(); };

    // With main as the receiver, Qt drops these connections when the destructor deletes the main
    // window, which happens before the link goes.
    connect(t.link, &SerialLink::linkStatusChanged, main, &TfrmMain::ShowLinkStatus);
    // The status bar tells the loss at once; the removal is handled after the read that noticed
    // it has unwound.
    connect(t.link, &SerialLink::portFailed, main, &TfrmMain::ShowLinkStatus);
    connect(t.link, &SerialLink::portFailed, main, &TfrmMain::DeviceRemoved, Qt::QueuedConnection);
    connect(t.context, &AppContext::warning, main,
            [main](const QString& text) { QMessageBox::warning(main, QStringLiteral("Warning"), text); });
    // Only panels 0 and 1 are written; text for panel 2 or -1 is dropped before statusPanel() is
    // asked for it.
    connect(t.context, &AppContext::statusText, main, [main](int panel, const QString& text) {
        if (panel >= 0 && panel < 2)
            main->statusPanel(panel)->setText(text);
    });
    connect(t.context, &AppContext::monitorLine, main, &TfrmMain::appendMonitor);
}

ToolApp::~ToolApp()
{
    // The main window goes first, taking the dialogs parented to it along, while the context and
    // the link they refer to still exist. Those are children of this object, and ~QObject deletes
    // them only after this body has run.
    delete m_tool.frmMain;
}
