// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The update window inside a whole tool: the update from the menu against the simulator, the
// terminal, the choosers that write the send settings, the image chooser and the closing rules.

#include "MakeHexImage.h"
#include "QuickTiming.h"
#include "SimLine.h"
#include "TypedRefusal.h"

#include "firmware/D_Download.h"
#include "firmware/FirmwareDownload.h"
#include "firmware/FirmwarePart.h"
#include "keycodes/KeyCodesPart.h"
#include "keycodes/KeyGrid.h"
#include "link/AppContext.h"
#include "link/PortCatalog.h"
#include "link/ReplyRouter.h"
#include "link/SerialLink.h"
#include "shell/D_Main.h"
#include "shell/ToolApp.h"
#include "ui/D_Com.h"
#include "ui/D_Msg.h"
#include "ui/Sounds.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

const QString title = QStringLiteral("VORNEK K-SERLNK-LX Tool");

struct Fixture
{
    QTemporaryDir dir;
    PortCatalog catalog;
    std::unique_ptr<ToolApp> app;

    Fixture()
    {
        catalog.setPortNames({});
        app = std::make_unique<ToolApp>(title, dir.path(), &catalog);
        app->tool().context->timing = quickTiming();
        app->tool().sounds->setMuted(true);
    }
    Tool& t() { return app->tool(); }
    TfrmDownload* window() { return t().frmDownload.get(); }
    FirmwareDownload* download() { return t().firmware->download(); }
    QString writeImage(const QByteArray& text, const QString& name = QStringLiteral("image.Hex"))
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
        return path;
    }
};

// Answers whatever modal window is active, every 20 ms, through the callback.
struct ModalAnswerer
{
    QTimer timer;
    explicit ModalAnswerer(std::function<void(QWidget*)> answer)
    {
        QObject::connect(&timer, &QTimer::timeout, [answer] {
            if (QWidget* w = QApplication::activeModalWidget())
                answer(w);
        });
        timer.start(20);
    }
};

// Clicks later, outside the answerer's own timer event, because a click may open a modal loop.
void clickLater(QAbstractButton* button)
{
    QTimer::singleShot(0, button, [button] { button->click(); });
}

} // namespace

class TestDownloadWindow : public QObject
{
    Q_OBJECT
private slots:
    void updateFromMenu();
    void compactAndTerminal();
    void terminalRefusesWhatCannotGoOut();
    void headerAndDelimiterChoosers_data();
    void headerAndDelimiterChoosers();
    void delimiterChoiceWritesSetting();
    void rememberSentText();
    void clearBlanksPortPanel();
    void ackLnoReadOnClose_data();
    void ackLnoReadOnClose();
    void fileChooser();
    void loaderReplies();
    void cancelInConfirmationBeforeSlowBanner();
    void cancelDuringEraseKeepsThePanel();
    void refusedImageAndPlainText();
    void portPanelOpensSettingsDialog();
    void secondActionInsidePreparation_data();
    void secondActionInsidePreparation();
    void secondActionInsideLoaderSession_data();
    void secondActionInsideLoaderSession();
};

namespace {
const QString refusalText =
    QStringLiteral("確認|ファームウェア更新 の実行中です。\n終わってからやり直して下さい。");

// What the main window's user (or a click still queued) may start while the update runs.
enum class Action
{
    Read,        // 読込
    ParamChange, // 通信設定 button: the receiver's parameters
    Settings,    // 通信設定 menu item: the settings dialog with its port search
    Connect,     // the connect button
    Quit,        // 終了 or SIGTERM
};

void start(Tool& t, Action action)
{
    switch (action) {
    case Action::Read:
        t.keyCodes->btnKCReadClick();
        break;
    case Action::ParamChange:
        t.keyCodes->btnBpsClick();
        break;
    case Action::Settings:
        t.frmMain->mmComPortClick();
        break;
    case Action::Connect:
        t.frmMain->btnConnectClick();
        break;
    case Action::Quit:
        t.frmMain->close();
        break;
    }
}

QString noticeText(TfrmMsg* msg)
{
    return msg->windowTitle() + QLatin1Char('|') + msg->findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
}
} // namespace
Q_DECLARE_METATYPE(Action)

void TestDownloadWindow::updateFromMenu()
{
    SimLine sim;
    QVERIFY(sim.opened);
    Fixture f;
    Tool& t = f.t();
    QByteArray data;
    const QByteArray text = MakeHex::image(4 * 1024, 16, 21, &data);
    t.context->Hex_File = f.writeImage(text);
    t.context->CommSettings.PortName = sim.path();
    t.context->CommSettings.BaudRate = 19200;
    sim.model().setErasePageMs(80); // an erase the user can see
    sim.transport->setReadRate(60000);

    bool downloadClicked = false, startClicked = false;
    QString notice;
    bool sawSending = false, fileEnabledWhileSending = true, barShownWhileSending = false;
    bool sawErase = false, fileEnabledDuringErase = true, closedWhileSending = false;
    QString addressWhileSending;
    ModalAnswerer answerer([&](QWidget* w) {
        if (f.download()->phase() == FirmwareDownload::Phase::Erasing && w == f.window()) {
            sawErase = true;
            fileEnabledDuringErase =
                f.window()->btnFile()->isEnabled() || f.window()->edtAckLno()->isEnabled();
        }
        if (f.download()->phase() == FirmwareDownload::Phase::Sending) {
            barShownWhileSending |= f.window()->prgBar()->isVisible();
            addressWhileSending = f.window()->statusPanel(2)->text();
        }
        if (f.download()->phase() == FirmwareDownload::Phase::Sending && !sawSending) {
            sawSending = true;
            fileEnabledWhileSending = f.window()->btnFile()->isEnabled();
            // The send loop runs inside the window: neither the close box nor Esc ends it.
            f.window()->close();
            QTest::keyClick(f.window(), Qt::Key_Escape);
            closedWhileSending = !f.window()->isVisible();
        }
        if (w == f.window() && !downloadClicked) {
            downloadClicked = true;
            clickLater(f.window()->btnDownload());
        } else if (w == t.frmMsg && t.frmMsg->mode == 0 && !startClicked) {
            startClicked = true;
            clickLater(t.frmMsg->findChild<QPushButton*>(QStringLiteral("btnStart")));
        } else if (w == t.frmMsg && t.frmMsg->mode == 1 && notice.isEmpty()) {
            notice = t.frmMsg->findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
            clickLater(t.frmMsg->findChild<QPushButton*>(QStringLiteral("btnCancel")));
        }
    });

    t.firmware->mmUpdateClick();

    QCOMPARE(notice, FirmwareDownload::textCompleted);
    QVERIFY(!f.window()->isVisible()); // closed itself with OK
    QVERIFY(!f.window()->opened);
    QVERIFY(sawSending);
    QVERIFY(!closedWhileSending);
    QVERIFY(sawErase);
    QVERIFY(!fileEnabledDuringErase); // the image was read at Download: no other one is picked
    QVERIFY(!fileEnabledWhileSending);
    QVERIFY(barShownWhileSending);
    QVERIFY(addressWhileSending.startsWith(QStringLiteral("0x0000:")));
    QVERIFY(f.window()->btnFile()->isEnabled());
    QVERIFY(!f.window()->btnDownload()->isChecked());

    const QList<QByteArray> cmds = sim.model().commands();
    QCOMPARE(cmds.mid(0, 2), (QList<QByteArray>{"Version:S", "Bps:115200,P_NONE,S1,RTS_OFF"}));
    const qsizetype entry = cmds.indexOf("DNL:on");
    QVERIFY(entry > 2);
    QVERIFY(cmds.mid(2, entry - 2).contains("Ver")); // the reopened port greeted the receiver
    QCOMPARE(cmds.mid(entry - 1, 5),
             (QList<QByteArray>{"Version:S", "DNL:on", "Reset", "ErasePage:004", "Download Ready ?"}));
    QCOMPARE(cmds.mid(entry + 4, 1), QList<QByteArray>{"AckLno:015"});
    QVERIFY(sim.waitForCommands(int(entry + 5 + MakeHex::lineCount(text) + 2)));
    QCOMPARE(sim.model().commands().mid(entry + 5 + MakeHex::lineCount(text)),
             (QList<QByteArray>{"Reset", "Ver"}));
    QCOMPARE(sim.model().imageBytes().size(), data.size());
    QCOMPARE(sim.model().hexErrors(), 0);
    QVERIFY(!sim.model().inLoader());

    QCOMPARE(t.sounds->played().mid(t.sounds->played().indexOf("chimes.wav")),
             (QStringList{"chimes.wav", "chimesW10.wav"}));
    // The window's close saved the update's speed and the image path.
    QCOMPARE(t.context->CommSettings.BaudRate, 115200);
    QVERIFY(QFile::exists(t.context->settingsPath()));
    QFile settings(t.context->settingsPath());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray saved = settings.readAll();
    QVERIFY(saved.contains("115200"));
    QVERIFY(saved.contains("image.Hex"));
}

void TestDownloadWindow::compactAndTerminal()
{
    Fixture f;
    TfrmDownload* w = f.window();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(w->windowTitle(), QStringLiteral("Firmwaer Update"));
    const int compact = TfrmDownload::topHeight + TfrmDownload::barHeight;
    QCOMPARE(w->height(), compact);
    QCOMPARE(w->width(), TfrmDownload::clientWidth);
    QCOMPARE(w->minimumHeight(), compact); // the user cannot make it taller
    QCOMPARE(w->maximumHeight(), compact);
    QVERIFY(!w->terminalShown());

    // A double click on the status bar unfolds the terminal.
    QTest::mouseDClick(w->statusPanel(3), Qt::LeftButton);
    QVERIFY(w->terminalShown());
    QVERIFY(w->pnlSend()->isVisible() && w->pnlRecv()->isVisible() && w->memoRecv()->isVisible());
    QCOMPARE(w->pnlRecv()->y(), w->pnlSend()->geometry().bottom() + 1);
    QCOMPARE(w->height(), TfrmDownload::terminalHeight);
    QCOMPARE(w->frameGeometry().top(), TfrmDownload::terminalTop);
    QVERIFY(w->ckDispHex()->isChecked());
    QVERIFY(w->maximumHeight() > TfrmDownload::terminalHeight); // sizeable

    w->sBarDblClick();
    QVERIFY(!w->terminalShown());
    QCOMPARE(w->height(), compact);
    QCOMPARE(w->maximumHeight(), compact);
    QVERIFY(!w->ckDispHex()->isChecked());

    // Shown again after closing with the terminal open: compact again.
    w->sBarDblClick();
    w->reject();
    w->show();
    QVERIFY(!w->terminalShown());
    QCOMPARE(w->height(), compact);
    w->reject();
}

void TestDownloadWindow::headerAndDelimiterChoosers_data()
{
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("dlmt");
    QTest::addColumn<int>("headIndex");
    QTest::addColumn<QString>("dlmtText");
    QTest::addColumn<int>("dlmtCount");
    QTest::newRow("STX CRLF") << "STX"
                              << "CRLF" << 1 << "CRLF" << 7;
    QTest::newRow("SOH ACK") << "SOH"
                             << "ACK" << 2 << "ACK" << 7;
    QTest::newRow("none as written by the chooser") << "NONE"
                                                    << "NONE" << 0 << "NONE" << 8;
    QTest::newRow("無し from the settings dialog") << "無し"
                                                   << "無し" << 0 << "無し" << 7;
    QTest::newRow("BCC") << "STX"
                         << "BCC" << 1 << "BCC" << 8;
}

void TestDownloadWindow::headerAndDelimiterChoosers()
{
    QFETCH(QString, head);
    QFETCH(QString, dlmt);
    QFETCH(int, headIndex);
    QFETCH(QString, dlmtText);
    QFETCH(int, dlmtCount);
    Fixture f;
    RS232C& s = f.t().context->CommSettings;
    s.SendHead = head;
    s.SendDlmt = dlmt;
    s.PortName = QStringLiteral("/dev/ttyUSB3");
    s.BaudRate = 115200;
    TfrmDownload* w = f.window();
    w->ShowLinkSettings();
    w->ShowLinkSettings(); // a second showing adds nothing more
    QCOMPARE(w->cmbHead()->currentIndex(), headIndex);
    QCOMPARE(w->cmbSendDlmt()->currentText(), dlmtText);
    QCOMPARE(w->cmbSendDlmt()->count(), dlmtCount);
    QCOMPARE(w->pnlCom()->text(), QStringLiteral("/dev/ttyUSB3"));
    QCOMPARE(w->pnlBps()->text(), QStringLiteral("115200bps"));
    QCOMPARE(w->statusPanel(0)->text(), w->pnlCom()->text());
    QCOMPARE(w->statusPanel(1)->text(), w->pnlBps()->text());
    // Showing writes nothing back.
    QCOMPARE(s.SendHead, head);
    QCOMPARE(s.SendDlmt, dlmt);
}

void TestDownloadWindow::delimiterChoiceWritesSetting()
{
    Fixture f;
    RS232C& s = f.t().context->CommSettings;
    s.SendDlmt = QStringLiteral("BCC");
    TfrmDownload* w = f.window();
    w->ShowLinkSettings();

    // The user's choices, as the choosers report them.
    emit w->cmbSendDlmt()->activated(7);
    QCOMPARE(s.SendDlmt, QStringLiteral("BCC")); // an added item keeps its own text
    emit w->cmbSendDlmt()->activated(0);
    QCOMPARE(s.SendDlmt, QStringLiteral("NONE"));
    emit w->cmbSendDlmt()->activated(6);
    QCOMPARE(s.SendDlmt, QStringLiteral("NAK"));
    emit w->cmbHead()->activated(2);
    QCOMPARE(s.SendHead, QStringLiteral("SOH"));
    emit w->cmbHead()->activated(0);
    QCOMPARE(s.SendHead, QStringLiteral("NONE"));

    // "無し" stores "NONE", which the next showing finds no item for and adds.
    emit w->cmbSendDlmt()->activated(0);
    w->ShowLinkSettings();
    QCOMPARE(w->cmbSendDlmt()->currentText(), QStringLiteral("NONE"));
    QCOMPARE(w->cmbSendDlmt()->count(), 9);
}

// The terminal's send line takes only what goes out as one command unchanged.
void TestDownloadWindow::terminalRefusesWhatCannotGoOut()
{
    Fixture f;
    TfrmDownload* w = f.window();
    w->show();
    w->cmbSend()->setEditText(QStringLiteral("Ver"));
    QLineEdit* line = w->cmbSend()->lineEdit();
    QVERIFY(typedRefusal(line, QStringLiteral("Ver\nReset")).contains(QStringLiteral("改行")));
    QVERIFY(typedRefusal(line, QStringLiteral("\u00A5")).contains(QStringLiteral("CP932")));
    QCOMPARE(line->text(), QStringLiteral("Ver"));
}

void TestDownloadWindow::rememberSentText()
{
    SimLine sim;
    Fixture f;
    f.t().context->CommSettings.PortName = sim.path();
    QVERIFY(f.t().link->OpenPort());
    TfrmDownload* w = f.window();
    for (const char* text : {"Dump:0", "Dump:0", "dump:0"}) {
        w->cmbSend()->setEditText(QString::fromLatin1(text));
        w->btnSend()->click();
    }
    QCOMPARE(w->cmbSend()->count(), 2); // case counts
    QVERIFY(sim.waitForCommands(3));
    QCOMPARE(sim.model().commands(), (QList<QByteArray>{"Dump:0", "Dump:0", "dump:0"}));

    // Enter in the send line only moves to the button.
    w->show();
    w->cmbSend()->setEditText(QStringLiteral("Erase:1"));
    w->cmbSend()->lineEdit()->setFocus();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    w->cmbSend()->lineEdit()->setFocus();
    QTest::keyClick(w->cmbSend()->lineEdit(), Qt::Key_Return);
    QTest::qWait(100);
    QCOMPARE(sim.model().commands().size(), 3);
    QVERIFY(w->btnSend()->hasFocus());

    // Enter in any other field sends nothing (Send is the dialog's default button); the second
    // Enter, on Send, sends once.
    w->sBarDblClick();
    for (QWidget* field : std::initializer_list<QWidget*>{w->edtAckLno(), w->cmbHead(), w->cmbSendDlmt(),
                                                          w->ckDispHex(), w->btnDownload()}) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter);
    }
    QTest::qWait(100);
    QCOMPARE(sim.model().commands().size(), 3);
    QVERIFY(w->isVisible());
    QTest::keyClick(w->btnSend(), Qt::Key_Return);
    QVERIFY(sim.waitForCommands(4));
    QCOMPARE(sim.model().commands().last(), QByteArray("Erase:1"));
    w->reject();
}

void TestDownloadWindow::clearBlanksPortPanel()
{
    Fixture f;
    TfrmDownload* w = f.window();
    w->show();
    w->appendMonitor(QStringLiteral("line"));
    QVERIFY(!w->statusPanel(0)->text().isEmpty());
    w->btnClear()->click();
    QVERIFY(w->memoRecv()->toPlainText().isEmpty());
    QVERIFY(w->statusPanel(0)->text().isEmpty());
    w->reject();
    w->show();
    QCOMPARE(w->statusPanel(0)->text(), f.t().context->CommSettings.PortName);
    w->reject();
}

void TestDownloadWindow::ackLnoReadOnClose_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("interval");
    QTest::newRow("number") << "20" << 20;
    QTest::newRow("not a number") << "abc" << 15;
    QTest::newRow("zero is kept") << "0" << 0;
}

void TestDownloadWindow::ackLnoReadOnClose()
{
    QFETCH(QString, edit);
    QFETCH(int, interval);
    Fixture f;
    TfrmDownload* w = f.window();
    QCOMPARE(w->edtAckLno()->text(), QStringLiteral("15"));
    w->show();
    w->edtAckLno()->setText(edit);
    w->reject();
    QCOMPARE(f.t().context->AckInterval, interval);
}

void TestDownloadWindow::fileChooser()
{
    Fixture f;
    Tool& t = f.t();
    QDir(f.dir.path()).mkdir(QStringLiteral("Hex"));
    const QString path = f.writeImage(MakeHex::image(0x3F90, 16, 2), QStringLiteral("Hex/fw.Hex"));
    TfrmDownload* w = f.window();
    w->show();
    QCOMPARE(w->statusPanel(3)->text(), QStringLiteral("Can't open ... ")); // no image yet
    QCOMPARE(t.context->ErasePageCount, 1);

    // Cancelled: nothing changes. The dialog starts in the Hex folder.
    QString startDir;
    QTimer::singleShot(0, [&] {
        startDir = w->dlgOpen()->directory().absolutePath();
        w->dlgOpen()->reject();
    });
    w->btnFileClick();
    QCOMPARE(startDir, QDir(f.dir.filePath(QStringLiteral("Hex"))).absolutePath());
    QVERIFY(t.context->Hex_File.isEmpty());
    QVERIFY(w->pnlHex()->text().isEmpty());

    QTimer::singleShot(0, [&] {
        // Typed into the file name box, as a user would.
        w->dlgOpen()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        QMetaObject::invokeMethod(w->dlgOpen(), "accept");
    });
    w->btnFileClick();
    QCOMPARE(QFileInfo(t.context->Hex_File).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    QCOMPARE(w->pnlHex()->text(), t.context->Hex_File);
    QCOMPARE(w->statusPanel(3)->text(), QStringLiteral("LastAdrs[0x0000:3F8F] ErasePage:016"));
    QCOMPARE(t.context->ErasePageCount, 16);

    // The next choice starts at the chosen image.
    QTimer::singleShot(0, [&] {
        startDir = w->dlgOpen()->directory().absolutePath();
        w->dlgOpen()->reject();
    });
    w->btnFileClick();
    QCOMPARE(startDir, QFileInfo(path).absolutePath());
    w->reject();
}

void TestDownloadWindow::loaderReplies()
{
    Fixture f;
    Tool& t = f.t();
    TfrmDownload* w = f.window();
    w->show();
    ReplyRouter& router = *t.router;

    // Without Download pressed, the loader's lines are shown and nothing follows from them: the
    // banner (which counts as a banner even when the line also holds "error") only tells that
    // the receiver waits in its loader, a request for the image starts nothing, a loader error
    // leaves no update behind that a later Download would take for one to cancel.
    router.RouteReply("K-SERLNK-LX-Loader error");
    QVERIFY(!f.download()->running());
    QVERIFY(f.download()->leftInLoader());
    QCOMPARE(w->statusPanel(3)->text(),
             QStringLiteral("K-SERLNK-LX-Loader error; the receiver waits in its boot loader"));

    router.RouteReply("Erase Page No.005");
    QCOMPARE(w->statusPanel(3)->text(), QStringLiteral("Erase Page No.005"));

    router.RouteReply("Please send [.hex] file");
    QVERIFY(w->memoRecv()->toPlainText().contains(FirmwareDownload::textIgnoredUnasked));
    QVERIFY(!t.context->exchange.busy());

    router.RouteReply("Hex record error Lno:3");
    QVERIFY(!f.download()->running());
    QVERIFY(!t.context->exchange.busy());
    QVERIFY(w->btnFile()->isEnabled());

    // More than 5000 lines: cleared before the next reply line.
    QPlainTextEdit* memo = w->memoRecv();
    memo->clear();
    QStringList lines;
    for (int i = 0; i < 5001; ++i)
        lines << QString::number(i);
    memo->setPlainText(lines.join(QLatin1Char('\n')));
    router.RouteReply("next");
    QCOMPARE(memo->toPlainText(), QStringLiteral("next"));
    memo->setPlainText(lines.mid(1).join(QLatin1Char('\n')));
    router.RouteReply("next");
    QCOMPARE(memo->document()->blockCount(), 5001);

    // Every line goes to the window while it is shown: a reset is not acted on.
    router.RouteReply("SystemReset");
    QVERIFY(!t.frmMain->tmReset()->isActive());
    // The close box closes it.
    w->close();
    QVERIFY(!w->isVisible());
}

// Start, then Cancel while a slow loader has not announced itself yet: its banner, when it comes,
// is shown and erases nothing.
void TestDownloadWindow::cancelInConfirmationBeforeSlowBanner()
{
    SimLine sim;
    Fixture f;
    Tool& t = f.t();
    t.context->Hex_File = f.writeImage(MakeHex::image(4 * 1024, 16, 22));
    t.context->CommSettings.PortName = sim.path();
    sim.model().setBannerDelay(600);
    bool downloadClicked = false, startClicked = false, cancelled = false;
    QString notice;
    ModalAnswerer answerer([&](QWidget* w) {
        if (w == f.window() && !downloadClicked) {
            downloadClicked = true;
            clickLater(f.window()->btnDownload());
        } else if (w == t.frmMsg && t.frmMsg->mode == 0 && !startClicked) {
            startClicked = true;
            clickLater(t.frmMsg->findChild<QPushButton*>(QStringLiteral("btnStart")));
        } else if (w == t.frmMsg && t.frmMsg->mode == 0 && sim.model().commands().contains("Reset") &&
                   !cancelled) {
            cancelled = true;
            clickLater(t.frmMsg->findChild<QPushButton*>(QStringLiteral("btnCancel")));
        } else if (w == t.frmMsg && t.frmMsg->mode == 1 && notice.isEmpty()) {
            notice = t.frmMsg->findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
            clickLater(t.frmMsg->findChild<QPushButton*>(QStringLiteral("btnCancel")));
        } else if (w == f.window() && !notice.isEmpty() &&
                   f.window()->statusPanel(3)->text().contains(QStringLiteral("-Loader"))) {
            QTimer::singleShot(200, f.window(), [&f] { f.window()->reject(); });
        }
    });
    t.firmware->mmUpdateClick();

    QVERIFY(cancelled);
    QCOMPARE(notice, FirmwareDownload::textCancel);
    QVERIFY(sim.model().inLoader());
    QVERIFY(!sim.model().commands().contains("ErasePage:004"));
    QCOMPARE(sim.model().flash().erasedPages(), 0);
    QVERIFY(f.download()->leftInLoader());
    QVERIFY(f.window()->memoRecv()->toPlainText().contains(FirmwareDownload::textIgnoredBanner));
    QVERIFY(!t.context->exchange.busy());
}

// Download pressed again during the erase cancels the update; the loader completes its erase and
// says so page by page: the terminal shows those lines, the status panel keeps "Cancel: …".
void TestDownloadWindow::cancelDuringEraseKeepsThePanel()
{
    SimLine sim;
    QVERIFY(sim.opened);
    Fixture f;
    Tool& t = f.t();
    t.context->Hex_File = f.writeImage(MakeHex::image(32 * 1024, 16, 22));
    t.context->CommSettings.PortName = sim.path();
    sim.model().setErasePageMs(25); // 32 pages: 800 ms
    bool downloadClicked = false, startClicked = false, cancelled = false;
    QString panelAtCancel, panelAtEnd, terminal;
    ModalAnswerer answerer([&](QWidget* w) {
        TfrmDownload* window = f.window();
        if (w == window && !downloadClicked) {
            downloadClicked = true;
            window->sBarDblClick(); // the terminal unfolded
            clickLater(window->btnDownload());
        } else if (w == t.frmMsg && t.frmMsg->mode == 0 && !startClicked) {
            startClicked = true;
            clickLater(t.frmMsg->findChild<QPushButton*>(QStringLiteral("btnStart")));
        } else if (w == window && !cancelled && f.download()->phase() == FirmwareDownload::Phase::Erasing &&
                   window->memoRecv()->toPlainText().contains(QStringLiteral("Erase Page No.003"))) {
            cancelled = true;
            clickLater(window->btnDownload());
        } else if (w == t.frmMsg && t.frmMsg->mode == 1 && panelAtCancel.isEmpty()) {
            panelAtCancel = window->statusPanel(3)->text();
            clickLater(t.frmMsg->findChild<QPushButton*>(QStringLiteral("btnCancel")));
        } else if (w == window && !panelAtCancel.isEmpty() && panelAtEnd.isEmpty() &&
                   window->memoRecv()->toPlainText().contains(FirmwareDownload::textIgnoredUnasked)) {
            // The erase left behind has ended (its image request ignored).
            panelAtEnd = window->statusPanel(3)->text();
            terminal = window->memoRecv()->toPlainText();
            window->reject();
        }
    });
    t.firmware->mmUpdateClick();
    QVERIFY2(panelAtCancel.startsWith(QStringLiteral("Cancel: cancelled during the erase")),
             qPrintable(panelAtCancel));
    QCOMPARE(panelAtEnd, panelAtCancel);
    QVERIFY2(terminal.contains(QStringLiteral("Erase Page No.031")), qPrintable(terminal));
}

void TestDownloadWindow::refusedImageAndPlainText()
{
    SimLine sim;
    Fixture f;
    Tool& t = f.t();
    QByteArray text = MakeHex::image(64, 16, 3);
    text[text.indexOf('\n') + 42] = text.at(text.indexOf('\n') + 42) == '0' ? '1' : '0'; // line 2's checksum
    t.context->Hex_File = f.writeImage(text);
    t.context->CommSettings.PortName = sim.path();
    QVERIFY(t.link->OpenPort());
    TfrmDownload* w = f.window();
    w->show();
    QCOMPARE(w->statusPanel(3)->text(), QStringLiteral("Invalid HEX line 2: checksum"));

    // Download with the refused image: no confirmation, nothing sent, the button released.
    w->btnDownload()->click();
    QCOMPARE(w->statusPanel(3)->text(), QStringLiteral("Invalid HEX line 2: checksum"));
    QVERIFY(!w->btnDownload()->isChecked());
    QVERIFY(!t.frmMsg->isVisible());
    QVERIFY(!f.download()->running());
    QTest::qWait(100);
    QVERIFY(sim.model().commands().isEmpty());

    // Loader lines, paths and port names are shown as they are, never as markup.
    t.router->RouteReply("<b>Erase Page No.001</b><img src=x>");
    QCOMPARE(w->statusPanel(3)->text(), QStringLiteral("<b>Erase Page No.001</b><img src=x>"));
    for (QLabel* label : {w->statusPanel(0), w->statusPanel(1), w->statusPanel(2), w->statusPanel(3),
                          w->pnlHex(), w->pnlCom(), w->pnlBps()})
        QCOMPARE(label->textFormat(), Qt::PlainText);
    w->reject();
}

void TestDownloadWindow::portPanelOpensSettingsDialog()
{
    SimLine sim;
    Fixture f;
    Tool& t = f.t();
    t.context->CommSettings.PortName = sim.path();
    TfrmDownload* w = f.window();
    w->show();
    bool settingsShown = false;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (modal == t.frmCom.get() && !settingsShown) {
            settingsShown = true;
            QTimer::singleShot(0, t.frmCom.get(), [&t] { t.frmCom->btnCancelClick(); });
        }
    });
    QTest::mouseClick(w->pnlCom(), Qt::LeftButton);
    QVERIFY(settingsShown);
    QVERIFY(t.link->isOpen()); // opened again whatever the dialog's result
    w->reject();
}

void TestDownloadWindow::secondActionInsidePreparation_data()
{
    QTest::addColumn<bool>("inReopening"); // else in the wait for the receiver's first answer
    QTest::addColumn<Action>("action");
    for (bool reopening : {false, true}) {
        const char* when = reopening ? "port reopening" : "answer wait";
        QTest::addRow("%s: read", when) << reopening << Action::Read;
        QTest::addRow("%s: parameter change", when) << reopening << Action::ParamChange;
        QTest::addRow("%s: settings dialog", when) << reopening << Action::Settings;
        QTest::addRow("%s: connect button", when) << reopening << Action::Connect;
        QTest::addRow("%s: quit", when) << reopening << Action::Quit;
    }
}

// The update's preparation switches the receiver to 115200 bit/s and waits for its restart and the
// port's reopening. A second action started inside those waits is refused with the reason: the
// receiver hears only the preparation, the table and the settings stay, the port is open at the
// new speed when the update window opens, and every control that starts an exchange is disabled.
// Quit ends the preparation at its next step: the window never opens, and what the receiver was
// switched to is saved.
void TestDownloadWindow::secondActionInsidePreparation()
{
    QFETCH(bool, inReopening);
    QFETCH(Action, action);
    SimLine sim;
    Fixture f;
    Tool& t = f.t();
    t.context->CommSettings.PortName = sim.path();
    t.context->CommSettings.BaudRate = 19200;
    t.frmMain->show();
    QVERIFY(QTest::qWaitFor([&t] { return t.frmMain->firstShowDone(); }, 5000));
    sim.model().clearCommands();
    t.frmMain->ShowSetupControls();
    KeyGrid::setCell(t.frmMain->sGrid(), 3, KeyTable::ColCode, QStringLiteral("mine"));
    sim.model().setKey(3, {"theirs", 0, 0});
    // Answers come late: the action lands inside the wait for them.
    sim.model().setReplyDelay(inReopening ? 0 : 150);

    bool started = false, controlsDisabled = false, windowOpened = false, openAtNewSpeed = false;
    QStringList notices;
    QTimer trigger;
    QObject::connect(&trigger, &QTimer::timeout, [&] {
        // The reopening: the receiver has restarted and the port is closed for the pause.
        const bool moment = inReopening ? sim.model().resetCount() > 0 && !t.link->isOpen()
                                        : sim.model().commands().contains("Version:S");
        if (started || !moment || QApplication::activeModalWidget())
            return;
        started = true;
        controlsDisabled = !t.frmMain->btnKCRead()->isEnabled() && !t.frmMain->btnConnect()->isEnabled() &&
                           !t.frmMain->findChild<QAction*>(QStringLiteral("mmComPort"))->isEnabled() &&
                           !t.frmMain->findChild<QAction*>(QStringLiteral("mmRemSetup"))->isEnabled();
        start(t, action);
    });
    trigger.start(2);
    ModalAnswerer answerer([&](QWidget* w) {
        if (w == t.frmMsg && t.frmMsg->isVisible()) {
            notices << noticeText(t.frmMsg);
            t.frmMsg->reject();
        } else if (w == f.window() && !windowOpened) {
            windowOpened = true;
            openAtNewSpeed = t.link->isOpen() && t.context->CommSettings.BaudRate == 115200 &&
                             t.link->appliedSettings().baudRate == 115200;
            f.window()->reject();
        } else if (w != f.window()) {
            w->close(); // the settings dialog or the parameter panel: never expected
        }
    });
    t.firmware->mmUpdateClick();

    QVERIFY(started);
    QVERIFY(controlsDisabled);
    if (action == Action::Quit) {
        QTRY_VERIFY(!t.frmMain->isVisible());
        QCOMPARE(notices, QStringList());
        QVERIFY(!windowOpened);
        QVERIFY(!t.context->exchange.busy());
        QFile ini(t.context->settingsPath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        // Stopped before "Bps:" the receiver is unchanged; after it, it runs at 115200 bit/s.
        QVERIFY(ini.readAll().contains(inReopening ? "BaudRate=115200\r\n" : "BaudRate=19200\r\n"));
        QCOMPARE(sim.model().commands().contains("Bps:115200,P_NONE,S1,RTS_OFF"), inReopening);
        // Nothing goes on after the window has gone: no reopening, no greeting.
        QTest::qWait(300);
        QVERIFY(!t.link->isOpen());
        QVERIFY(!sim.model().commands().contains("Ver"));
        return;
    }
    QCOMPARE(notices, QStringList{refusalText});
    QVERIFY(windowOpened);
    QVERIFY(openAtNewSpeed);
    QVERIFY(!t.context->exchange.busy());
    QTest::qWait(50);
    for (const QByteArray& cmd : sim.model().commands())
        QVERIFY2(cmd == "Version:S" || cmd == "Bps:115200,P_NONE,S1,RTS_OFF" || cmd == "Ver",
                 cmd.constData());
    QCOMPARE(KeyGrid::cell(t.frmMain->sGrid(), 3, KeyTable::ColCode), QStringLiteral("mine"));
    QCOMPARE(t.context->CommSettings.PortName, sim.path());
    QVERIFY(t.frmMain->btnKCRead()->isEnabled());
}

void TestDownloadWindow::secondActionInsideLoaderSession_data()
{
    QTest::addColumn<bool>("whileSending"); // else while the loader erases, before it asks for the image
    QTest::addColumn<QString>("action");
    QTest::newRow("erasing: port panel") << false << "port panel";
    QTest::newRow("erasing: read") << false << "read";
    QTest::newRow("erasing: quit") << false << "quit";
    QTest::newRow("sending: read") << true << "read";
    QTest::newRow("sending: quit") << true << "quit";
}

// From Download until the loader session is over the update is the one exchange: the port panel's
// settings dialog (which closes the port and searches) and a queued read are refused with the
// reason and the image arrives whole; quit ends the session at its next step, without a notice
// that would keep the tool alive, and saves.
void TestDownloadWindow::secondActionInsideLoaderSession()
{
    QFETCH(bool, whileSending);
    QFETCH(QString, action);
    const bool quit = action == u"quit";
    SimLine sim;
    Fixture f;
    Tool& t = f.t();
    QByteArray data;
    const QByteArray text = MakeHex::image(4 * 1024, 16, 21, &data);
    t.context->Hex_File = f.writeImage(text);
    t.context->CommSettings.PortName = sim.path();
    sim.model().setErasePageMs(60);
    t.frmMain->show();
    QVERIFY(QTest::qWaitFor([&t] { return t.frmMain->firstShowDone(); }, 5000));
    sim.model().clearCommands();

    bool downloadClicked = false, startClicked = false, acted = false, settingsShown = false;
    QString refusalShown, result;
    ModalAnswerer answerer([&](QWidget* w) {
        const bool moment = whileSending ? f.download()->phase() == FirmwareDownload::Phase::Sending
                                         : sim.model().commands().contains("Download Ready ?");
        if (w == t.frmCom.get()) {
            settingsShown = true;
            t.frmCom->btnCancelClick();
        } else if (w == f.window() && !downloadClicked) {
            downloadClicked = true;
            clickLater(f.window()->btnDownload());
        } else if (w == t.frmMsg && t.frmMsg->mode == 0 && !startClicked) {
            startClicked = true;
            clickLater(t.frmMsg->findChild<QPushButton*>(QStringLiteral("btnStart")));
        } else if (w == t.frmMsg && t.frmMsg->mode == 1) {
            (acted && refusalShown.isEmpty() ? refusalShown : result) = noticeText(t.frmMsg);
            clickLater(t.frmMsg->findChild<QPushButton*>(QStringLiteral("btnCancel")));
        } else if (w == f.window() && moment && !acted) {
            acted = true;
            if (action == u"port panel") {
                QTest::mouseClick(f.window()->pnlCom(), Qt::LeftButton);
                refusalShown = QStringLiteral("確認|") + f.window()->statusPanel(3)->text();
            } else if (action == u"read") {
                QTimer::singleShot(0, t.frmMain, [&t] { t.keyCodes->btnKCReadClick(); });
            } else {
                t.frmMain->close();
            }
        } else if (w == f.window() && quit && acted && !t.frmMain->isVisible()) {
            f.window()->reject(); // what the ending application does with it
        }
    });
    t.firmware->mmUpdateClick();

    QVERIFY(acted);
    QVERIFY(!settingsShown);
    QVERIFY(!t.context->exchange.busy());
    QTest::qWait(100);
    const QList<QByteArray> cmds = sim.model().commands();
    QVERIFY(std::none_of(cmds.begin(), cmds.end(), [](const QByteArray& c) { return c.startsWith("KC:"); }));
    if (quit) {
        QVERIFY(!t.frmMain->isVisible());
        QCOMPARE(result, QString()); // no notice left waiting for a user who is gone
        QFile ini(t.context->settingsPath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(ini.readAll().contains("BaudRate=115200\r\n"));
        QVERIFY(sim.model().imageBytes().size() < data.size());
        if (whileSending) // the loader keeps the half image: no "Reset" starts it
            QVERIFY(!cmds.mid(cmds.indexOf("AckLno:015") + 1).contains("Reset"));
        else // nothing after the handshake
            QCOMPARE(cmds.last(), QByteArray("Download Ready ?"));
        return;
    }
    // Refused, with the reason, inside the session; the update went on to the end.
    QVERIFY2(refusalShown.startsWith(refusalText.section(u'\n', 0, 0)), qPrintable(refusalShown));
    QCOMPARE(result, QStringLiteral("Download|") + FirmwareDownload::textCompleted);
    QCOMPARE(sim.model().imageBytes().size(), data.size());
    QCOMPARE(cmds.mid(cmds.indexOf("DNL:on") + 1).count("Ver"), 1); // only the greeting at the end
}

QTEST_MAIN(TestDownloadWindow)
#include "tst_downloadwindow.moc"
