// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "shell/D_Main.h"

#include "firmware/FirmwarePart.h"
#include "keycodes/DeviceParameters.h"
#include "keycodes/KeyCodesPart.h"
#include "link/AppContext.h"
#include "link/Codec.h"
#include "link/Commands.h"
#include "link/ExchangeGuard.h"
#include "link/FileIo.h"
#include "link/LinkLifecycle.h"
#include "link/ReplyRouter.h"
#include "link/SerialLink.h"
#include "link/Settings.h"
#include "setup/D_Setup.h"
#include "setup/SetupPart.h"
#include "ui/CellTextGuard.h"
#include "ui/D_Com.h"
#include "ui/D_Msg.h"
#include "ui/Monitor.h"
#include "ui/Sounds.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {
QToolButton* speedButton(const QString& name, const QString& caption, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(caption);
    button->setAutoRaise(false);
    return button;
}

// The "blue font" of the active buttons, light enough to read on the slate style.
void setBlue(QWidget* w, bool blue)
{
    // Only while enabled: a disabled button must look disabled (an exchange runs).
    w->setStyleSheet(blue ? QStringLiteral("QToolButton:enabled { color: #5fa8ff; }") : QString());
}
} // namespace

TfrmMain::TfrmMain(Tool& tool, const QString& applicationTitle) : m_tool(tool)
{
    FormCreate(applicationTitle);
    connect(&m_tool.context->exchange, &ExchangeGuard::busyChanged, this, &TfrmMain::ShowExchangeState);
    connect(m_tool.link, &SerialLink::loaderStateChanged, this, &TfrmMain::ShowLoaderState);
}

QString TfrmMain::loaderText()
{
    return QStringLiteral("the receiver waits in its boot loader: an update did not finish");
}

void TfrmMain::ShowLoaderState()
{
    // Not while the update itself talks to the loader: its own window says where it stands.
    const bool updating = m_tool.frmMsg->downloadOpen && m_tool.frmMsg->downloadOpen();
    const bool show = m_tool.link->state().inLoader && !updating;
    m_lblLoader->setVisible(show);
    m_btnLoaderUpdate->setVisible(show);
}

void TfrmMain::ShowExchangeState(bool busy)
{
    ShowLoaderState();
    // Everything that would start another exchange or change the table a transfer works on.
    for (QWidget* w : std::initializer_list<QWidget*>{m_btnConnect, m_btnKCWrite, m_btnKCRead, m_btnBps,
                                                      m_btnSend, m_cmbSend, m_sGrid})
        w->setEnabled(!busy);
    for (const char* name :
         {"mmNew", "mmOpen", "mmSave", "mmSetupMode", "mmComPort", "mmUpdate", "mmRemSetup"}) {
        if (auto* a = findChild<QAction*>(QString::fromLatin1(name)))
            a->setEnabled(!busy);
    }
    if (!busy && m_closePending) {
        // Quit came during the exchange: it has ended, so the window closes now.
        QTimer::singleShot(0, this, [this] { close(); });
    } else if (!busy && m_reopenPending) {
        // The receiver restarted during an exchange that did not expect it: reopened now.
        QTimer::singleShot(0, this, &TfrmMain::tmResetTimer);
    }
}

bool TfrmMain::refusedWhileBusy()
{
    const ExchangeGuard& guard = m_tool.context->exchange;
    if (!guard.busy())
        return false;
    m_tool.frmMsg->ask(QStringLiteral("確認"), guard.refusal(), 1);
    return true;
}

Model TfrmMain::DeviceModelFromCaption(const QString& caption)
{
    // Tried in this order, the first hit deciding: a title with "LX" and "QVRA" is LX.
    static const struct
    {
        const char* tag;
        Model model;
    } tags[] = {{"LX", Model::LX}, {"QVRA", Model::QVRA}, {"QVRB", Model::QVRB}, {"QVRC", Model::QVRC}};
    for (const auto& t : tags) {
        if (caption.contains(QLatin1String(t.tag), Qt::CaseSensitive))
            return t.model;
    }
    return Model::None;
}

QStringList TfrmMain::DeviceCommands(Model deviceModel)
{
    QStringList entries;
    if (deviceModel == Model::LX)
        entries << "IRini"
                << "CUSTOM:8341"
                << "MKID:8341-0100";
    else if (deviceModel == Model::QVRA || deviceModel == Model::QVRB)
        entries << "RFini"
                << "Dev:?";
    entries << "Erase:0"
            << "Erase:1"
            << "Erase:2"
            << "Dump:0"
            << "Dump:1"
            << "Dump:2"
            << "Reset";
    return entries;
}

void TfrmMain::FormCreate(const QString& applicationTitle)
{
    setObjectName(QStringLiteral("frmMain"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(12);
    setFont(font);

    // Caption and device model.
    setWindowTitle(applicationTitle + QStringLiteral("  [ ") + versionLabel + QStringLiteral(" ]"));
    m_tool.context->DeviceModel = DeviceModelFromCaption(windowTitle());

    // Top panel with the connection and setup-mode buttons.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pnlTop = new QWidget(central);
    m_pnlTop->setObjectName(QStringLiteral("pnlTop"));
    m_pnlTop->setFixedHeight(37);
    auto* top = new QHBoxLayout(m_pnlTop);
    top->setContentsMargins(8, 4, 8, 4);
    m_btnConnect = speedButton(QStringLiteral("btnConnect"), QStringLiteral("未接続"), m_pnlTop);
    m_btnConnect->setFixedSize(65, 29);
    m_btnKeyTest = speedButton(QStringLiteral("btnKeyTest"), QStringLiteral("キーテスト"), m_pnlTop);
    m_btnKeyTest->setFixedHeight(29);
    m_btnKeyTest->setMinimumWidth(65);
    m_btnKeyTest->setToolTip(
        QStringLiteral("キーテスト: 受信したリモコンのキーを表に示す (何も送信しません)"));
    m_btnKCWrite = speedButton(QStringLiteral("btnKCWrite"), QStringLiteral("登録"), m_pnlTop);
    m_btnKCRead = speedButton(QStringLiteral("btnKCRead"), QStringLiteral("読込"), m_pnlTop);
    m_btnBps = speedButton(QStringLiteral("btnBps"), QStringLiteral("通信設定"), m_pnlTop);
    for (QToolButton* b : {m_btnKCWrite, m_btnKCRead, m_btnBps}) {
        b->setFixedHeight(29);
        b->setMinimumWidth(65);
        setBlue(b, true);
    }
    top->addWidget(m_btnConnect);
    top->addWidget(m_btnKeyTest);
    top->addStretch();
    top->addWidget(m_btnKCWrite);
    top->addWidget(m_btnKCRead);
    top->addWidget(m_btnBps);
    layout->addWidget(m_pnlTop);

    // Grid above, monitor below, with the splitter between.
    m_splitter = new QSplitter(Qt::Vertical, central);
    m_splitter->setObjectName(QStringLiteral("Splitter1"));
    m_splitter->setHandleWidth(3);
    m_splitter->setChildrenCollapsible(false);
    m_sGrid = new QTableWidget(m_splitter);
    m_sGrid->setObjectName(QStringLiteral("sGrid"));
    m_pnlBase = new QWidget(m_splitter);
    m_pnlBase->setObjectName(QStringLiteral("pnlBase"));
    auto* base = new QVBoxLayout(m_pnlBase);
    base->setContentsMargins(0, 0, 0, 0);
    base->setSpacing(0);
    auto* pnlMonitor = new QWidget(m_pnlBase);
    pnlMonitor->setObjectName(QStringLiteral("pnlMonitor"));
    pnlMonitor->setFixedHeight(30);
    auto* monitorRow = new QHBoxLayout(pnlMonitor);
    monitorRow->setContentsMargins(4, 2, 4, 2);
    m_btnSend = new QPushButton(QStringLiteral("Send"), pnlMonitor);
    m_btnSend->setObjectName(QStringLiteral("btnSend"));
    m_cmbSend = new QComboBox(pnlMonitor);
    m_cmbSend->setObjectName(QStringLiteral("cmbSend"));
    m_cmbSend->setEditable(true);
    m_cmbSend->setInsertPolicy(QComboBox::NoInsert);
    m_cmbSend->setFixedWidth(224);
    m_cmbSend->installEventFilter(this);
    m_btnSend->installEventFilter(this);
    if (m_cmbSend->lineEdit()) {
        m_cmbSend->lineEdit()->installEventFilter(this);
        // What cannot go out as one command is refused as typed.
        new LineTextGuard(m_cmbSend->lineEdit());
    }
    m_btnClear = speedButton(QStringLiteral("btnClear"), QStringLiteral("Log Clear"), pnlMonitor);
    // Short captions: in setup mode the row also holds the send line at the window's least width.
    m_ckTimeStamp = speedButton(QStringLiteral("ckTimeStamp"), QStringLiteral("時刻"), pnlMonitor);
    m_ckTimeStamp->setToolTip(QStringLiteral("受信時刻を表示 (time stamps)"));
    m_ckHex = speedButton(QStringLiteral("ckHex"), QStringLiteral("HEX"), pnlMonitor);
    m_ckHex->setToolTip(QStringLiteral("受信バイトを16進で表示 (bytes in hex)"));
    for (QToolButton* b : {m_ckTimeStamp, m_ckHex})
        b->setCheckable(true);
    m_btnSaveLog = speedButton(QStringLiteral("btnSaveLog"), QStringLiteral("保存"), pnlMonitor);
    m_btnSaveLog->setToolTip(QStringLiteral("モニターの内容をテキストファイルに保存 (save log)"));
    monitorRow->addWidget(m_btnSend);
    monitorRow->addWidget(m_cmbSend);
    monitorRow->addStretch();
    monitorRow->addWidget(m_ckTimeStamp);
    monitorRow->addWidget(m_ckHex);
    monitorRow->addWidget(m_btnSaveLog);
    monitorRow->addWidget(m_btnClear);
    base->addWidget(pnlMonitor);
    m_memoRecv = new QPlainTextEdit(m_pnlBase);
    m_memoRecv->setObjectName(QStringLiteral("memoRecv"));
    m_memoRecv->setReadOnly(true);
    m_memoRecv->setLineWrapMode(QPlainTextEdit::NoWrap);
    base->addWidget(m_memoRecv);
    m_splitter->addWidget(m_sGrid);
    m_splitter->addWidget(m_pnlBase);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    layout->addWidget(m_splitter, 1);
    setCentralWidget(central);

    m_sBar = new QStatusBar(this);
    m_sBar->setObjectName(QStringLiteral("sBar"));
    m_sBar->setSizeGripEnabled(false);
    const int widths[2] = {80, 50};
    for (int i = 0; i < 2; ++i) {
        m_panels[i] = new QLabel(m_sBar);
        m_panels[i]->setObjectName(QStringLiteral("sBarPanel%1").arg(i));
        m_panels[i]->setTextFormat(Qt::PlainText); // port names and receiver text
        // A long reason (the start-up notices) takes more lines rather than widening the window.
        m_panels[i]->setWordWrap(i == 1);
        m_panels[i]->setMinimumWidth(widths[i]);
        m_panels[i]->installEventFilter(this);
        m_sBar->addWidget(m_panels[i], i == 1 ? 1 : 0);
    }
    // A receiver waiting in its boot loader: said where the link state is, with the way out.
    m_lblLoader = new QLabel(loaderText(), m_sBar);
    m_lblLoader->setObjectName(QStringLiteral("lblLoader"));
    m_lblLoader->setStyleSheet(QStringLiteral("QLabel { color: #ffb347; }"));
    m_lblLoader->setTextFormat(Qt::PlainText);
    // Takes more lines rather than pushing the button out of a narrow window.
    m_lblLoader->setWordWrap(true);
    m_lblLoader->hide();
    m_btnLoaderUpdate = new QPushButton(QStringLiteral("ファームウェア更新…"), m_sBar);
    m_btnLoaderUpdate->setObjectName(QStringLiteral("btnLoaderUpdate"));
    m_btnLoaderUpdate->setToolTip(
        QStringLiteral("Open the update window: Download goes straight to the image"));
    m_btnLoaderUpdate->hide();
    connect(m_btnLoaderUpdate, &QPushButton::clicked, this, [this] {
        if (!refusedWhileBusy())
            m_tool.firmware->mmUpdateClick();
    });
    m_sBar->addWidget(m_lblLoader, 2);
    m_sBar->addPermanentWidget(m_btnLoaderUpdate);
    m_keyTestPanel = new QLabel(m_sBar);
    m_keyTestPanel->setObjectName(QStringLiteral("sBarKeyTest"));
    m_keyTestPanel->setTextFormat(Qt::PlainText); // receiver bytes and comments
    m_keyTestPanel->hide();
    m_sBar->addWidget(m_keyTestPanel, 2);
    m_sBar->installEventFilter(this);
    setStatusBar(m_sBar);

    buildMenu();

    // Size rules: screen height less 300 pixels, 500 wide, within the constraints.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->geometry().height() : 800;
    setMinimumSize(500, 500);
    setMaximumWidth(800);
    resize(500, std::max(500, screenHeight - 300));
    m_splitter->setSizes({height() - 224, 224});
    if (screen)
        move(screen->availableGeometry().center() - rect().center());

    // Setup-mode controls start hidden.
    m_btnKCWrite->hide();
    m_btnKCRead->hide();
    m_btnBps->hide();
    m_mmOption->menuAction()->setVisible(false);

    KeyCodesPart::SetupGrid(m_sGrid);
    // A wider key number column (the key test's check marks) takes its room from the code and
    // comment columns, as a resize of the window shares it.
    connect(m_sGrid->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
        if (column == 0)
            FormResize();
    });
    m_memoRecv->clear();

    m_cmbSend->clear();
    m_cmbSend->addItems(DeviceCommands(m_tool.context->DeviceModel));
    m_cmbSend->setCurrentIndex(0);
    m_cmbSend->hide();
    m_btnSend->hide();

    m_tmReset.setSingleShot(false);
    connect(&m_tmReset, &QTimer::timeout, this, &TfrmMain::tmResetTimer);
    connect(m_btnConnect, &QToolButton::clicked, this, &TfrmMain::btnConnectClick);
    connect(m_btnClear, &QToolButton::clicked, this, &TfrmMain::btnClearClick);
    connect(m_ckTimeStamp, &QToolButton::toggled, this, &TfrmMain::redrawMonitor);
    connect(m_ckHex, &QToolButton::toggled, this, &TfrmMain::redrawMonitor);
    connect(m_btnSaveLog, &QToolButton::clicked, this, &TfrmMain::btnSaveLogClick);
    connect(m_btnSend, &QPushButton::clicked, this, &TfrmMain::btnSendClick);
    // A click still queued when an exchange started is refused, never nested.
    connect(m_btnKCWrite, &QToolButton::clicked, this, [this] { m_tool.keyCodes->btnKCWriteClick(); });
    connect(m_btnKCRead, &QToolButton::clicked, this, [this] { m_tool.keyCodes->btnKCReadClick(); });
    connect(m_btnBps, &QToolButton::clicked, this, [this] { m_tool.keyCodes->btnBpsClick(); });

    LoadSettings(*m_tool.context);
}

void TfrmMain::buildMenu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    auto action = [this](QMenu* menu, const char* name, const QString& caption) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    QMenu* mmFile = bar->addMenu(QStringLiteral("ファイル (&File)"));
    mmFile->setObjectName(QStringLiteral("mmFile"));
    mmFile->menuAction()->setObjectName(QStringLiteral("mmFileAction"));
    connect(action(mmFile, "mmNew", QStringLiteral("新規作成 (&New)")), &QAction::triggered, this,
            [this] { m_tool.keyCodes->mmNewClick(); });
    connect(action(mmFile, "mmOpen", QStringLiteral("開く (&Open)")), &QAction::triggered, this,
            [this] { m_tool.keyCodes->mmOpenClick(); });
    connect(action(mmFile, "mmSave", QStringLiteral("保存 (&Save)")), &QAction::triggered, this,
            [this] { m_tool.keyCodes->mmSaveClick(); });
    mmFile->addSeparator()->setObjectName(QStringLiteral("N1"));
    m_mmSetupMode = action(mmFile, "mmSetupMode", QStringLiteral("設定モード (Setup &Mode)"));
    m_mmSetupMode->setCheckable(true);
    // The check mark follows the receiver's answer, not the click.
    connect(m_mmSetupMode, &QAction::triggered, this, [this] {
        m_mmSetupMode->setChecked(!m_mmSetupMode->isChecked());
        if (!refusedWhileBusy())
            m_tool.setup->mmSetupModeClick();
    });
    connect(action(mmFile, "mmComPort", QStringLiteral("通信設定 (&ComPort)")), &QAction::triggered, this,
            &TfrmMain::mmComPortClick);
    mmFile->addSeparator()->setObjectName(QStringLiteral("N3"));
    connect(action(mmFile, "mmUpdate", QStringLiteral("ファームウェア更新 (&Update)")), &QAction::triggered,
            this, [this] {
                if (!refusedWhileBusy())
                    m_tool.firmware->mmUpdateClick();
            });
    mmFile->addSeparator()->setObjectName(QStringLiteral("N2"));
    connect(action(mmFile, "mmQuit", QStringLiteral("終了 (&Quit)")), &QAction::triggered, this,
            &TfrmMain::mmQuitClick);

    m_mmOption = bar->addMenu(QStringLiteral("オプション (&Option)"));
    m_mmOption->setObjectName(QStringLiteral("mmOption"));
    connect(action(m_mmOption, "mmRemSetup", QStringLiteral("リモコン設定 (&RemSetup)")), &QAction::triggered,
            this, [this] {
                if (!refusedWhileBusy())
                    m_tool.setup->mmRemSetupClick();
            });
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    // The port search waits for the receiver: let the window paint first.
    QTimer::singleShot(0, this, &TfrmMain::FormShow);
    // The monitor's font is a face of its own to load, and the monitor is empty until the
    // receiver answers: set once the search has sent its first command.
    QTimer::singleShot(0, this, [this] {
        QFont mono;
        mono.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("Noto Sans Mono CJK JP"),
                          QStringLiteral("monospace")});
        mono.setPixelSize(13);
        mono.setStyleHint(QFont::Monospace);
        m_memoRecv->setFont(mono);
    });
}

void TfrmMain::FormShow()
{
    const AppContext& ctx = *m_tool.context;
    if (!ctx.settingsRefusal.isEmpty()) {
        // Once per run: the file is kept as it is, and nothing is saved into it.
        QMessageBox::warning(
            this, QStringLiteral("Warning"),
            QStringLiteral("設定ファイルを読めません。既定の設定で起動し、このファイルには保存しません。\n") +
                ctx.settingsPath() + QStringLiteral("\n(") + ctx.settingsRefusal + QLatin1Char(')'));
    }
    m_tool.keyCodes->LoadOnFirstShow();
    m_sGrid->setFocus();
    m_tool.lifecycle->DetectPort();
    ShowLinkStatus();
    ShowStartupNotices();
    m_firstShowDone = true;
    emit firstShowFinished();
}

void TfrmMain::ShowStartupNotices()
{
    // Where the user looks, without a box to dismiss: why the configured port did not open, and a
    // missing font (in ASCII: the window's own texts are Japanese).
    const RS232C& s = m_tool.context->CommSettings;
    if (!m_tool.link->isOpen() && !m_tool.lifecycle->configuredPortProblem().isEmpty())
        m_portNotice = QStringLiteral("Can't Open ") + s.PortName + QStringLiteral(": ") +
                       m_tool.lifecycle->configuredPortProblem();
    if (QFontDatabase::families(QFontDatabase::Japanese).isEmpty())
        m_fontNotice =
            QStringLiteral("No Japanese font: the window's texts need one (Debian: install fonts-noto-cjk).");
    if (m_portNotice.isEmpty() && m_fontNotice.isEmpty())
        return;
    // The table's file name it covers comes back once the notices are done with.
    m_coveredText = m_panels[1]->text();
    m_panels[1]->setText(startupNotices());
}

QString TfrmMain::startupNotices() const
{
    QStringList notices{m_portNotice, m_fontNotice};
    notices.removeAll(QString());
    return notices.join(QLatin1Char('\n'));
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // Quit or SIGTERM during an exchange ends it at its next step; saving waits for that, so a port
    // being probed is never saved as the configured one.
    ExchangeGuard& guard = m_tool.context->exchange;
    if (guard.busy()) {
        m_closePending = true;
        guard.requestStop();
        event->ignore();
        return;
    }
    m_closePending = false;
    // A modeless setup window still open would otherwise lose its registry comments.
    if (m_tool.frmSetup.built() && m_tool.frmSetup->isVisible())
        m_tool.frmSetup->close();
    m_tool.keyCodes->SaveTableOnClose();
    AppContext& ctx = *m_tool.context;
    QString reason;
    // The status bar goes with the window: a failed save is said where it is still seen. (A file
    // refused at start was announced then, with the promise that it stays as it is.)
    if (!SaveSettings(ctx, &reason) && ctx.settingsRefusal.isEmpty()) {
        const QString text = FileIo::saveErrorText(ctx.settingsPath(), reason);
        if (ctx.unattended)
            std::fprintf(stderr, "%s\n",
                         qPrintable(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        else
            QMessageBox::warning(this, FileIo::FileErrorCaption.toString(), text);
    }
    // A reopening still due after a restart report would open the port after the window has gone.
    m_tmReset.stop();
    m_reopenPending = false;
    m_tool.link->ClosePort();
    event->accept();
}

void TfrmMain::mmQuitClick()
{
    close();
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TfrmMain::FormResize()
{
    if (m_sGrid->columnCount() < 5)
        return;
    const int rest = width() - (m_sGrid->columnWidth(0) + m_sGrid->columnWidth(2) + m_sGrid->columnWidth(3));
    const int share = rest / 2 - 14;
    m_sGrid->setColumnWidth(1, share);
    m_sGrid->setColumnWidth(4, share);
    if (m_sGrid->height() < 100 && isVisible()) {
        const int total = m_splitter->height();
        m_splitter->setSizes({total - height() / 2, height() / 2});
    }
}

void TfrmMain::ShowSetupControls()
{
    m_tool.sounds->play(QStringLiteral("notifyW10.wav"));
    m_btnKCWrite->show();
    m_btnKCRead->show();
    m_btnBps->show();
    m_mmOption->menuAction()->setVisible(isRadio(m_tool.context->DeviceModel));
    m_mmSetupMode->setChecked(true);
    if (m_tool.context->ExtendedMode == Extended::On) {
        m_mmOption->menuAction()->setVisible(true);
        m_cmbSend->show();
        m_btnSend->show();
    }
    m_memoRecv->clear();
}

// A version line ("Ver:" with "Bps:" in setup mode) decides setup mode: the first one with
// "Bps:" shows the setup controls (an identity in it means extended mode), one without hides them.
void TfrmMain::HandleVersionReply(const QByteArray& text)
{
    AppContext& ctx = *m_tool.context;
    // The setup controls count as shown when they are not hidden, whether the window is on screen.
    const bool controlsShown = !m_btnBps->isHidden();
    if (text.contains("Bps:")) {
        if (!controlsShown) {
            if (text.contains("CUSTOM:")) {
                m_tool.setup->HandleIdentityReply(text);
                ctx.ExtendedMode = Extended::On;
            }
            if (text.contains("MKID:")) {
                m_tool.setup->HandleIdentityReply(text);
                ctx.ExtendedMode = Extended::On;
            }
            ShowSetupControls();
        }
        if (m_tool.frmSetup.built() && m_tool.frmSetup->isVisible()) {
            // The line came at these parameters: the port stays as it is.
            const DeviceParameters reported = ReportedParameters(text, ctx.CommSettings);
            reported.applyTo(ctx.CommSettings);
            appendMonitor(Codec::fromLocal(reported.text()));
            SaveSettings(ctx);
        }
    } else if (controlsShown || (Answer::LoaderBanner(text) && m_mmSetupMode->isChecked())) {
        HideSetupControls();
        // Setup mode (shown, or just asked for) ended because the receiver's loader runs now.
        if (Answer::LoaderBanner(text))
            m_panels[1]->setText(ExchangeGuard::loaderRestartText() + QStringLiteral(": setup mode ended"));
    }
    appendMonitor(Codec::fromLocal(text));
}

void TfrmMain::HideSetupControls()
{
    m_tool.sounds->play(QStringLiteral("notify.wav"));
    m_btnKCWrite->hide();
    m_btnKCRead->hide();
    m_btnBps->hide();
    m_mmOption->menuAction()->setVisible(false);
    m_mmSetupMode->setChecked(false);
    m_tool.context->ExtendedMode = Extended::Off;
    m_cmbSend->hide();
    m_btnSend->hide();
}

void TfrmMain::ShowLinkStatus()
{
    const RS232C& s = m_tool.context->CommSettings;
    // A port that failed counts as closed from that moment, not once its removal is answered.
    const LinkState& link = m_tool.link->state();
    if (link.portOpen && !link.linkError) {
        m_btnConnect->setText(QStringLiteral("接続中"));
        setBlue(m_btnConnect, true);
        m_panels[0]->setText(s.PortName + QStringLiteral(":OK"));
        // A port open now makes the start's reason stale; a notice shown since is left alone.
        if (!m_portNotice.isEmpty()) {
            const bool shown = m_panels[1]->text() == startupNotices();
            m_portNotice.clear();
            if (shown)
                m_panels[1]->setText(m_fontNotice.isEmpty() ? m_coveredText : startupNotices());
        }
    } else {
        m_btnConnect->setText(QStringLiteral("接続"));
        setBlue(m_btnConnect, false);
        m_panels[0]->setText(s.PortName + QStringLiteral(":OFF"));
    }
}

void TfrmMain::showKeyTestStatus(const QString& text)
{
    m_keyTestPanel->setText(text);
    m_keyTestPanel->setVisible(!text.isEmpty());
}

bool TfrmMain::setupModeShown() const
{
    return !m_btnBps->isHidden() || (m_tool.frmSetup.built() && m_tool.frmSetup->isVisible());
}

void TfrmMain::appendMonitor(const QString& line)
{
    // Every path that empties the monitor (clear button, reset, setup mode) drops the entries too.
    if (m_memoRecv->document()->isEmpty() || MonitorLineCount(m_memoRecv) > ReplyRouter::mainMonitorLimit)
        m_monitorEntries.clear();
    const QByteArray& raw = m_tool.router->currentRaw();
    MonitorEntry entry{QDateTime::currentDateTime(), line, raw.isEmpty() ? Codec::toLocal(line) : raw};
    m_monitorEntries.append(entry);
    AppendMonitorLine(m_memoRecv, FormatMonitorLine(entry, m_ckTimeStamp->isChecked(), m_ckHex->isChecked()),
                      ReplyRouter::mainMonitorLimit);
}

void TfrmMain::redrawMonitor()
{
    if (m_memoRecv->document()->isEmpty()) {
        m_monitorEntries.clear();
        return;
    }
    QStringList lines;
    lines.reserve(m_monitorEntries.size());
    for (const MonitorEntry& e : std::as_const(m_monitorEntries))
        lines << FormatMonitorLine(e, m_ckTimeStamp->isChecked(), m_ckHex->isChecked());
    m_memoRecv->setPlainText(lines.join(QLatin1Char('\n')));
    // At the newest line, seen from its start (the time stamp), as appending leaves it.
    m_memoRecv->setTextCursor(QTextCursor(m_memoRecv->document()->lastBlock()));
    m_memoRecv->ensureCursorVisible();
}

bool TfrmMain::saveMonitorLog(const QString& path)
{
    QString error;
    QByteArray text = m_memoRecv->toPlainText().toUtf8();
    if (!text.isEmpty())
        text += '\n';
    if (FileIo::writeAtomically(path, text, &error))
        return true;
    QMessageBox::warning(this, FileIo::FileErrorCaption.toString(), FileIo::saveErrorText(path, error));
    return false;
}

void TfrmMain::btnSaveLogClick()
{
    // Built when asked for: a file dialog reads the MIME database and scans a folder.
    const QString proposed = QDir::home().filePath(
        QStringLiteral("kserlnk-%1.log")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"))));
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("ログの保存"), proposed,
                                                      QStringLiteral("Log (*.log *.txt);;All files (*)"));
    if (!path.isEmpty())
        saveMonitorLog(path);
}

void TfrmMain::btnConnectClick()
{
    m_tool.lifecycle->ToggleConnection();
}

void TfrmMain::mmComPortClick()
{
    if (refusedWhileBusy())
        return;
    m_tool.link->ClosePort();
    if (m_tool.frmCom->exec() == QDialog::Accepted)
        SaveSettings(*m_tool.context);
    m_tool.link->OpenPort();
}

// A restart nobody awaited (an exchange that expects one, a parameter change or the update's
// preparation, takes the report itself and reopens in its own exchange).
void TfrmMain::HandleSystemReset()
{
    m_tmReset.start(m_tool.context->timing.resetReopenMs);
    if (parameterChanging)
        parameterChanging = false;
    else
        m_memoRecv->clear();
}

void TfrmMain::tmResetTimer()
{
    m_tmReset.stop();
    // Never inside another exchange: the reopening follows when it has ended.
    Exchange exchange = m_tool.context->exchange.begin(QStringLiteral("再接続"));
    m_reopenPending = !exchange;
    if (exchange)
        ReopenAfterReset(exchange, false);
}

void TfrmMain::ReopenAfterReset(Exchange& exchange, bool waitFirst, bool seek)
{
    AppContext& ctx = *m_tool.context;
    m_reopenPending = false;
    if (waitFirst)
        exchange.pause(ctx.timing.resetReopenMs);
    if (exchange.stopRequested())
        return;
    if (m_tool.frmSetup.built() && m_tool.frmSetup->isVisible()) {
        m_tool.frmSetup->closeWithin(exchange);
        toggleExtendedMode(exchange);
    }
    // Nothing else starts while the port is closed for the reopening: this exchange holds it.
    if (seek)
        ReopenAfterRestart(exchange, *m_tool.link, ctx,
                           [this](const QString& found) { m_panels[1]->setText(found); });
    else
        ReopenAfterRestart(exchange, *m_tool.link, ctx.timing);
}

void TfrmMain::sBarDblClick()
{
    if (refusedWhileBusy())
        return;
    // Setup mode is the application's: a receiver in its loader has none.
    constexpr auto application = ExchangeGuard::Talk::Application;
    Exchange exchange = m_tool.context->exchange.begin(QStringLiteral("拡張モード切替"), application);
    if (exchange)
        toggleExtendedMode(exchange);
    else
        m_tool.frmMsg->ask(QStringLiteral("確認"), m_tool.context->exchange.refusal(application), 1);
}

void TfrmMain::toggleExtendedMode(Exchange& exchange)
{
    AppContext& ctx = *m_tool.context;
    if (ctx.ExtendedMode == Extended::On) {
        ctx.ExtendedMode = Extended::Off;
        exchange.send(Cmd::SetupExit);
        return;
    }
    ctx.ExtendedMode = Extended::On;
    if (m_mmOption->menuAction()->isVisible())
        ShowSetupControls();
    if (!m_tool.link->isOpen())
        m_tool.link->OpenPort();
    if (m_tool.link->isOpen())
        exchange.send(Cmd::VersionF);
}

void TfrmMain::btnClearClick()
{
    m_memoRecv->clear();
}

void TfrmMain::btnSendClick()
{
    if (refusedWhileBusy())
        return;
    // An exchange of one command: its answer is shown, not awaited.
    if (Exchange exchange = m_tool.context->exchange.begin(QStringLiteral("送信")))
        exchange.send(Codec::toLocal(m_cmbSend->currentText()));
    AddSendHistory();
}

void TfrmMain::AddSendHistory()
{
    const QString text = m_cmbSend->currentText();
    for (int i = 0; i < m_cmbSend->count(); ++i) {
        if (m_cmbSend->itemText(i) == text)
            return;
    }
    m_cmbSend->addItem(text);
    m_cmbSend->setEditText(text);
}

void TfrmMain::DeviceRemoved()
{
    AppContext& ctx = *m_tool.context;
    // Only this port's own failure calls here, so the link already knows: no probe is sent.
    if (!m_tool.link->isOpen() || !m_tool.link->state().linkError)
        return;
    // Closed first, so the status bar tells the truth while the message waits for OK.
    const QString port = ctx.CommSettings.PortName;
    m_tool.link->ClosePort();
    m_tool.link->setReportLink(true);
    ShowLinkStatus();
    QMessageBox::warning(this, QStringLiteral("確認"),
                         port + QStringLiteral(" が閉じられました。\n通信設定をやり直して下さい。"));
    // Plugged back in, the same adapter is reopened without a click (and nothing else resumed).
    m_tool.lifecycle->AwaitReturn();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick &&
        (watched == m_sBar || watched == m_panels[0] || watched == m_panels[1])) {
        sBarDblClick();
        return true;
    }
    if (event->type() == QEvent::KeyPress && watched == m_btnSend) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The second Enter, on the button the first one moved to, sends.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            m_btnSend->click();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress && (watched == m_cmbSend || watched == m_cmbSend->lineEdit())) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter only takes the text into the list; the button sends.
            AddSendHistory();
            m_btnSend->setFocus();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
