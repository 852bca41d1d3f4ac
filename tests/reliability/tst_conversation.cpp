// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// One owner of the conversation with the receiver. Each case drives a fault at its worst moment:
// a second window's command inside a transfer's wait, a click while a window opens, a signal
// inside a wait for the user, the receiver's restart while the setup window is open, the same
// receiver under two names, and the cable pulled and put back while the firmware is updated. Each
// ends as the user would expect: nothing counted that the receiver did not say, nothing sent that
// the user did not ask for, and the truth about the port on screen.
#include "CliProcess.h"
#include "FaultRig.h"
#include "MakeHexImage.h"
#include "Ser2net.h"

#include "firmware/D_Download.h"
#include "firmware/FirmwareDownload.h"
#include "firmware/FirmwarePart.h"
#include "keycodes/KeyCodesPart.h"
#include "link/SerialLink.h"
#include "link/SignalBridge.h"
#include "setup/D_Setup.h"
#include "setup/SetupPart.h"
#include "ui/D_PopupMenu.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QToolButton>

#include <csignal>
#include <unistd.h>

namespace {

const QString lxTitle = QStringLiteral("VORNEK K-SERLNK-LX Tool");
const QString qvraTitle = QStringLiteral("VORNEK K-SERLNK-QVRA Tool");

// The whole tool with its receiver behind a cable, and the protocol's time-outs cut short (no case
// here is about them).
struct CableRig : FaultRig
{
    explicit CableRig(ReceiverModel::Model model = ReceiverModel::Model::LX) : FaultRig(WithCable{model})
    {
        timing = quickTiming();
    }
    // Extended mode through the status bar, as the user does: the setup window opens modeless.
    bool enterExtendedMode()
    {
        main().sBarDblClick();
        return QTest::qWaitFor(
            [this] { return context().ExtendedMode == Extended::On && !main().btnKCWrite()->isHidden(); },
            3000);
    }
    QList<QByteArray> commandsSince(qsizetype from) { return sim.model().commands().mid(from); }
};

bool anyStartsWith(const QStringList& list, const QString& start)
{
    return std::any_of(list.cbegin(), list.cend(), [&](const QString& s) { return s.startsWith(start); });
}

QString removedText(const QString& port)
{
    return QStringLiteral("確認|") + port +
           QStringLiteral(" が閉じられました。\n通信設定をやり直して下さい。");
}

QPushButton* button(QWidget* w, const char* name)
{
    return w->findChild<QPushButton*>(QLatin1String(name));
}

} // namespace

class TestConversation : public QObject
{
    Q_OBJECT
private slots:
    void firmwarePortLost_data();
    void firmwarePortLost();
    void setupCommandInsideKeyWait();
    void transferClickedWhileSetupWindowOpens();
    void signalInsideSetupWait_data();
    void signalInsideSetupWait();
    void restartWithSetupWindowOpen();
    void sameReceiverUnderTwoNames();
    void statusBarWhileRemovalIsTold();
    void failedTransferThenReturn_data();
    void failedTransferThenReturn();
};

void TestConversation::firmwarePortLost_data()
{
    QTest::addColumn<bool>("duringErase"); // else: while the image is sent
    QTest::newRow("pulled 300 ms into the erase, back 1 s later") << true;
    QTest::newRow("pulled after 40 records, back 1 s later") << false;
}

// The cable is pulled during the firmware update and put back: the update ends there ("port
// lost" in the update window, ":OFF" in the main status bar), and the returning port resumes
// nothing. The tool says the port is back and shows what the receiver answers (its loader's
// banner); the next step is the user's Download, which then updates the receiver whole.
void TestConversation::firmwarePortLost()
{
    QFETCH(bool, duringErase);
    CableRig rig;
    QVERIFY(rig.start());
    Tool& t = rig.tool();
    ReceiverModel& model = rig.sim.model();
    QByteArray data;
    const QByteArray text = MakeHex::image(8 * 1024, 16, 31, &data);
    const QString image = rig.dir.filePath(QStringLiteral("image.Hex"));
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    t.context->Hex_File = image;
    if (duringErase) {
        model.setErasePageMs(100); // eight pages: the erase lasts 800 ms
        model.setCablePullIntoErase(300, 1000);
    } else {
        // Named by the receiver's own count: 40 records after "AckLno:".
        auto* watch = new QTimer(rig.sim.transport.get());
        connect(watch, &QTimer::timeout, [&model, watch] {
            const qsizetype at = model.commands().lastIndexOf(QByteArrayLiteral("AckLno:015"));
            if (at >= 0) {
                model.setCablePullAfterCommand(int(at) + 1 + 40, 1000);
                watch->stop();
            }
        });
        watch->start(1);
    }

    TfrmDownload* window = t.frmDownload.get();
    int downloads = 0;
    int phase = 0; // 0 first attempt, 1 port lost, 2 back and watched, 3 second attempt
    qsizetype pulledAt = -1;
    QStringList notices;
    bool noticeClosedByItself = false;
    QPointer<TfrmMsg> heldNotice;
    QString offWhileLost, statusWhileLost, afterReturnPanel, afterReturnWindow;
    QList<QByteArray> sentAfterReturn;
    QElapsedTimer since;
    rig.hand.hold = true; // the script answers the update's dialogs itself
    QTimer script;
    connect(&script, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (phase == 0 && rig.sim.transport->unplugged()) {
            phase = 1;
            pulledAt = model.commands().size();
            since.start();
        }
        if (phase == 1 && since.elapsed() > 150 && offWhileLost.isEmpty()) {
            offWhileLost = rig.panel0();
            statusWhileLost =
                window->statusPanel(3)->text() + QLatin1Char('|') + window->memoRecv()->toPlainText();
        }
        if (phase == 1 && !rig.sim.transport->unplugged()) {
            phase = 2;
            since.start();
        }
        if (phase == 2 && since.elapsed() > 2500) {
            // Long after the return: what reached the receiver since the pull, and what is shown.
            sentAfterReturn = rig.commandsSince(pulledAt);
            afterReturnPanel = rig.panel0() + QLatin1Char('|') + t.frmMain->statusPanel(1)->text();
            afterReturnWindow =
                window->statusPanel(3)->text() + QLatin1Char('|') + window->memoRecv()->toPlainText();
            phase = 3;
            if (heldNotice && heldNotice->isVisible())
                button(heldNotice, "btnCancel")->click();
            heldNotice = nullptr;
        }
        if (!modal)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            notices << ModalAnswerer::textOf(box);
            box->accept();
            return;
        }
        if (modal == window && (phase == 0 || phase == 3) && downloads == (phase == 0 ? 0 : 1) &&
            !window->btnDownload()->isChecked()) {
            ++downloads;
            QTimer::singleShot(0, window->btnDownload(), &QToolButton::click);
            return;
        }
        auto* msg = qobject_cast<TfrmMsg*>(modal);
        if (!msg || !msg->isVisible())
            return;
        if (msg->mode == 0 && msg->property("started").toInt() != downloads) {
            msg->setProperty("started", downloads);
            QTimer::singleShot(0, button(msg, "btnStart"), &QPushButton::click);
        } else if (msg->mode == 1 && msg != heldNotice.data()) {
            notices << ModalAnswerer::textOf(msg);
            if (phase == 3) {
                QTimer::singleShot(0, button(msg, "btnCancel"), &QPushButton::click);
                return;
            }
            // A failure notice is kept open across the return: nothing may close it but the user.
            heldNotice = msg;
            connect(
                msg, &QDialog::finished, msg, [&] { noticeClosedByItself |= phase < 3; },
                Qt::SingleShotConnection);
        }
    });
    script.start(10);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [&] {
        if (window->isVisible())
            window->reject();
    });
    watchdog.start(30000);
    t.firmware->mmUpdateClick();
    script.stop();
    const QString told = notices.join(QLatin1Char(';'));

    QVERIFY2(pulledAt > 0, "the cable was never pulled");
    // The returning port was greeted, and nothing else went to the receiver before Download.
    QCOMPARE(sentAfterReturn, QList<QByteArray>{"Ver"});
    QVERIFY2(!noticeClosedByItself, qPrintable(told));
    QCOMPARE(offWhileLost, rig.sim.path() + QStringLiteral(":OFF"));
    QVERIFY2(statusWhileLost.contains(QStringLiteral("port lost")), qPrintable(statusWhileLost));
    QVERIFY2(afterReturnPanel.startsWith(rig.sim.path() + QStringLiteral(":OK|")),
             qPrintable(afterReturnPanel));
    QVERIFY2(afterReturnPanel.contains(QStringLiteral("再接続")), qPrintable(afterReturnPanel));
    QVERIFY2(afterReturnWindow.contains(QStringLiteral("-Loader")), qPrintable(afterReturnWindow));
    // The first attempt was never called a success; the user's second one completed.
    QCOMPARE(told.count(FirmwareDownload::textCompleted), 1);
    QVERIFY2(told.indexOf(FirmwareDownload::textCompleted) > told.indexOf(FirmwareDownload::textFailure) ||
                 !told.contains(FirmwareDownload::textFailure),
             qPrintable(told));
    QCOMPARE(downloads, 2);
    QVERIFY(!model.bricked());
    QVERIFY(!model.inLoader());
    QCOMPARE(model.flash().unerasedWrites, 0);
    QCOMPARE(model.flash().bytes.left(data.size()), data);
}

// A key write with the setup window open (extended mode): the receiver leaves key 70 unanswered
// and the user presses "Set" in the setup window meanwhile. Nothing but key 70's own answer can
// end its wait: the write is reported as failed at key 70, never as a success.
void TestConversation::setupCommandInsideKeyWait()
{
    CableRig rig;
    rig.timing.keyWriteAckMs = 1000;
    QVERIFY(rig.start());
    QVERIFY(rig.enterExtendedMode());
    Tool& t = rig.tool();
    t.setup->OpenSetupWindow();
    QVERIFY(t.frmSetup->isVisible());
    QTRY_VERIFY(rig.sim.model().commands().contains("Setup:IRSET"));
    QTRY_VERIFY(!rig.context().exchange.busy());
    ReceiverModel& model = rig.sim.model();
    model.setAckStopAtKey(70);
    const qsizetype before = model.commands().size();
    bool clicked = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, [&] {
        if (!clicked && model.commands().contains("KC:70,\"\",DLM:0,REP:0")) {
            clicked = true;
            QTimer::singleShot(100, t.frmSetup->btnIRSet(), &QToolButton::click);
        }
    });
    watch.start(1);
    t.frmMain->btnKCWrite()->click();
    QVERIFY(clicked);
    QTRY_VERIFY(anyStartsWith(rig.hand.messages, QStringLiteral("確認|登録")));
    const QString told = rig.hand.messages.join(QLatin1Char(';'));
    QVERIFY2(!told.contains(QStringLiteral("登録完了")), qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("登録失敗！\nKey 70 で止まりました。")), qPrintable(told));
    // The setup command never went out in the middle of the write.
    const QList<QByteArray> sent = rig.commandsSince(before);
    const qsizetype key70 = sent.indexOf("KC:70,\"\",DLM:0,REP:0");
    QVERIFY(key70 >= 0);
    QVERIFY2(!sent.mid(key70).contains("CUSTOM:8341"), sent.mid(key70).join(' ').constData());
}

// A read clicked while the setup window opens (QVRA, its identity answered 450 ms late, just
// inside the 500 ms wait): the read cannot start inside the opening, so the receiver hears the
// opening's commands in order and no key command between them.
void TestConversation::transferClickedWhileSetupWindowOpens()
{
    CableRig rig(ReceiverModel::Model::QVRA);
    rig.timing.setupAnswerMs = 500;
    QVERIFY(rig.start(qvraTitle));
    QVERIFY(rig.enterSetupMode());
    Tool& t = rig.tool();
    ReceiverModel& model = rig.sim.model();
    model.setCommandDelay("RFdid:?", 450);
    const qsizetype before = model.commands().size();
    bool readEnabled = true;
    QTimer::singleShot(150, [&] {
        readEnabled = t.frmMain->btnKCRead()->isEnabled();
        t.frmMain->btnKCRead()->click();
    });
    // The setup window is modal here: closed once it has asked for the registry.
    rig.hand.other = [&](QWidget* w) {
        if (w != t.frmSetup.get() || !model.commands().contains("Dev:?"))
            return false;
        QTimer::singleShot(200, t.frmSetup.get(), &TfrmSetup::close);
        return true;
    };
    t.setup->OpenSetupWindow();
    QTRY_VERIFY(!t.frmSetup->isVisible());
    QTRY_VERIFY(!rig.context().exchange.busy());
    QTest::qWait(200);
    QVERIFY(!readEnabled);
    const QList<QByteArray> sent = rig.commandsSince(before);
    QCOMPARE(sent.mid(0, 3), (QList<QByteArray>{"RFdid:?", "Setup:RFREM", "Dev:?"}));
    QVERIFY2(
        std::none_of(sent.cbegin(), sent.cend(), [](const QByteArray& c) { return c.startsWith("KC:"); }),
        sent.join(' ').constData());
}

void TestConversation::signalInsideSetupWait_data()
{
    QTest::addColumn<bool>("pairing"); // else: the channel change
    QTest::newRow("SIGTERM in the pairing wait") << true;
    QTest::newRow("SIGTERM in the channel change wait") << false;
}

// A signal (a logout) while the setup window waits for a remote's key: the wait ends, the
// receiver is told to leave pairing, and the tool saves and closes without anyone clicking.
void TestConversation::signalInsideSetupWait()
{
    QFETCH(bool, pairing);
    CableRig rig(ReceiverModel::Model::QVRA);
    rig.sim.model().setPairingDelay(-1); // no remote is ever pressed
    rig.sim.model().fillDemoRegistry(2);
    QVERIFY(rig.start(qvraTitle));
    QVERIFY(rig.enterExtendedMode());
    Tool& t = rig.tool();
    t.setup->OpenSetupWindow();
    QTRY_VERIFY(rig.sim.model().commands().contains("Dev:?"));
    QTRY_VERIFY(!rig.context().exchange.busy());
    SignalBridge bridge;
    connect(&bridge, &SignalBridge::terminationRequested, t.frmMain, [&t] {
        t.context->unattended = true;
        t.frmMain->close();
    });
    t.context->CommSettings.RecvTout = 77; // saved only by the close
    rig.hand.hold = true;
    bool waiting = false;
    QElapsedTimer clock;
    QTimer::singleShot(300, [&] {
        auto* msg = qobject_cast<TfrmMsg*>(QApplication::activeModalWidget());
        waiting = msg && msg->mode == 2;
        clock.start();
        ::raise(SIGTERM);
    });
    // Without an end of its own the wait would stay for ever: the test closes it after 4 s.
    bool stuck = false;
    QTimer::singleShot(4000, [&] {
        if (auto* msg = qobject_cast<TfrmMsg*>(QApplication::activeModalWidget()); msg && msg->mode == 2) {
            stuck = true;
            msg->reject();
        }
    });
    const qsizetype before = rig.sim.model().commands().size();
    (pairing ? t.frmSetup->btnPairing() : t.frmSetup->btnRFch())->click();
    QVERIFY(waiting);
    QVERIFY2(!stuck, "the wait for the remote outlived the signal");
    QTRY_VERIFY_WITH_TIMEOUT(!t.frmMain->isVisible(), 3000);
    qInfo("figure: signal_in_setup_wait_ms %lld ms", clock.elapsed());
    QVERIFY(clock.elapsed() < 3000);
    QVERIFY(!rig.context().exchange.busy());
    const QList<QByteArray> sent = rig.commandsSince(before);
    QVERIFY2(sent.contains("Setup:RFREM"), sent.join(' ').constData());
    IniFile ini(rig.context().settingsPath());
    QVERIFY(ini.load());
    QCOMPARE(ini.readString("COMPORT", "RecvTout", QString()), QStringLiteral("77"));
}

// The receiver's parameters changed with the setup window open: its restart closes the setup
// window and reopens the port at the new parameters at once, with no "busy" box in between.
void TestConversation::restartWithSetupWindowOpen()
{
    CableRig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.enterExtendedMode());
    Tool& t = rig.tool();
    t.setup->OpenSetupWindow();
    QTRY_VERIFY(rig.sim.model().commands().contains("Setup:IRSET"));
    QTRY_VERIFY(!rig.context().exchange.busy());
    QVERIFY(t.frmSetup->isVisible());
    QStringList busyBoxes;
    rig.hand.other = [&](QWidget* w) {
        if (auto* p = qobject_cast<TfrmPopupMenu*>(w); p && p->mode == TfrmPopupMenu::ModeBps) {
            p->cmbBps->setCurrentText(QStringLiteral("9600"));
            p->btnBps->click();
            return true;
        }
        return false;
    };
    // A box saying that the change still runs is not answered: the user would have to.
    rig.hand.seen = [&](const QString& text) {
        if (text.contains(QStringLiteral("の実行中です")))
            busyBoxes << text;
    };
    QElapsedTimer clock;
    clock.start();
    t.frmMain->btnBps()->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.tool().link->appliedSettings().baudRate == 9600, 3000);
    qInfo("figure: reopened_at_new_parameters_ms %lld ms", clock.elapsed());
    QTRY_VERIFY(!rig.context().exchange.busy());
    QVERIFY2(busyBoxes.isEmpty(), qPrintable(busyBoxes.join(';')));
    QVERIFY(!t.frmSetup->isVisible());
    QCOMPARE(rig.sim.model().lineSettings().bitRate, 9600);
    QCOMPARE(rig.panel0(), rig.sim.path() + QStringLiteral(":OK"));
}

// The same receiver under two names (its pseudo-terminal and a link to it): a second link in this
// program and `kserlnk monitor` in another are refused, naming the program that has it.
void TestConversation::sameReceiverUnderTwoNames()
{
    CableRig rig;
    QVERIFY(rig.start());
    QCOMPARE(rig.panel0(), rig.sim.path() + QStringLiteral(":OK"));
    const QString inUse = QStringLiteral("in use by another program (PID %1)").arg(::getpid());
    for (const QString& name : {rig.sim.transport->slavePath(), rig.sim.path()}) {
        AppContext other;
        other.CommSettings.PortName = name;
        SerialLink second(other);
        QVERIFY2(!second.OpenPort(), qPrintable(name));
        QVERIFY2(second.openProblem().contains(inUse), qPrintable(second.openProblem()));
    }
    const CliRun cli =
        runCliProcess(QStringLiteral(KSERLNK_CLI),
                      {QStringLiteral("monitor"), QStringLiteral("--port"), rig.sim.transport->slavePath(),
                       QStringLiteral("--settings"), rig.context().settingsPath()},
                      3000);
    QCOMPARE(cli.code, 1);
    QVERIFY2(cli.err.contains(QStringLiteral("cannot open port ") + rig.sim.transport->slavePath()) &&
                 cli.err.contains(inUse),
             qPrintable(cli.err));
    // The first program's conversation is untouched.
    rig.sim.model().clearCommands();
    rig.tool().frmMain->btnConnectClick(); // closes: "Setup:EXIT"
    QTRY_VERIFY(rig.sim.model().commands().contains("Setup:EXIT"));
}

// The port lost while idle: the status bar says ":OFF" while the removal message is still on
// screen, and "... が再接続されました。" once the same name is back.
void TestConversation::statusBarWhileRemovalIsTold()
{
    CableRig rig;
    QVERIFY(rig.start());
    QCOMPARE(rig.panel0(), rig.sim.path() + QStringLiteral(":OK"));
    // The box runs its own loop: what the status bar says is read from in there, after the cable
    // is back, and only then is the box answered.
    rig.hand.hold = true;
    QString box, underTheBox;
    QTimer script;
    connect(&script, &QTimer::timeout, [&] {
        auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!b || !box.isEmpty() || rig.sim.transport->unplugged())
            return;
        box = ModalAnswerer::textOf(b);
        underTheBox = rig.panel0();
        QTimer::singleShot(0, b, &QMessageBox::accept);
    });
    script.start(10);
    rig.sim.pullCable(300);
    QTRY_VERIFY_WITH_TIMEOUT(!box.isEmpty(), 5000);
    QCOMPARE(box, removedText(rig.sim.path()));
    QCOMPARE(underTheBox, rig.sim.path() + QStringLiteral(":OFF"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel0(), rig.sim.path() + QStringLiteral(":OK"), 5000);
    QVERIFY(rig.main().statusPanel(1)->text().contains(QStringLiteral("再接続")));
    QTRY_VERIFY(rig.sim.model().commands().endsWith(QByteArray("Ver")));
}

void TestConversation::failedTransferThenReturn_data()
{
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("noticeOpenAcrossReturn");
    QTest::newRow("local port, notice closed at once") << false << false;
    QTest::newRow("local port, notice open until the port is back") << false << true;
    QTest::newRow("ser2net, notice closed at once") << true << false;
    QTest::newRow("ser2net, notice open until the port is back") << true << true;
}

// The cable is pulled at key 10 of a key write and put back 300 ms later: whenever the user closes
// the failure notice, before the port is back or after, the receiver ends out of setup mode, on a
// local port as through ser2net. The returning port hears "Ver", then the write's "Setup:EXIT".
void TestConversation::failedTransferThenReturn()
{
    QFETCH(bool, network);
    QFETCH(bool, noticeOpenAcrossReturn);
    CableRig rig;
    Ser2net server;
    if (network) {
        REQUIRE_SER2NET();
        // ser2net serves the port's lasting name, as it would /dev/serial/by-id/...
        QVERIFY(server.start(rig.sim.path()));
        IniFile ini(rig.dir.path() + QStringLiteral("/kserlnk-tool.ini"));
        ini.writeString("COMPORT", "PortName", server.name());
        ini.save();
    }
    QVERIFY(rig.start());
    const QString port = network ? server.name() : rig.sim.path();
    QCOMPARE(rig.panel0(), port + QStringLiteral(":OK"));
    QVERIFY(rig.enterSetupMode());
    ReceiverModel& model = rig.sim.model();
    QVERIFY(model.inSetupMode());
    model.setCablePullAfterCommand(int(model.commands().size()) + 10, 300);
    // The failure notice waits, if asked, until the port is open again (and a moment more).
    bool held = false, openUnderNotice = false;
    QTimer script;
    connect(&script, &QTimer::timeout, [&] {
        auto* msg = qobject_cast<TfrmMsg*>(QApplication::activeModalWidget());
        if (noticeOpenAcrossReturn && !held && msg && msg->isVisible() && msg->mode == 1 &&
            ModalAnswerer::textOf(msg).contains(QStringLiteral("登録失敗"))) {
            held = rig.hand.hold = true;
            QTimer::singleShot(0, [&] {
                QTRY_VERIFY_WITH_TIMEOUT(rig.portOpen() && !rig.context().exchange.busy(), 10000);
                openUnderNotice = true;
                QTest::qWait(200);
                rig.hand.hold = false;
            });
        }
    });
    script.start(5);
    rig.main().btnKCWrite()->click();
    script.stop();
    const QString told = rig.hand.messages.join(QLatin1Char(';'));
    QVERIFY2(told.contains(port + QStringLiteral(" が閉じられました。")), qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("登録失敗！\nKey ")), qPrintable(told));
    QCOMPARE(openUnderNotice, noticeOpenAcrossReturn);
    QTRY_VERIFY_WITH_TIMEOUT(!model.inSetupMode(), 10000);
    QTRY_COMPARE(rig.panel0(), port + QStringLiteral(":OK"));
    QTRY_VERIFY(rig.main().btnKCWrite()->isHidden()); // the tool shows setup mode ended too
    QTest::qWait(200);
    const QList<QByteArray> commands = model.commands();
    const qsizetype key10 = commands.indexOf("KC:10,\"\",DLM:0,REP:0");
    QVERIFY(key10 >= 0);
    QCOMPARE(commands.mid(key10 + 1), (QList<QByteArray>{"Ver", "Setup:EXIT"}));
}

QTEST_MAIN(TestConversation)
#include "tst_conversation.moc"
