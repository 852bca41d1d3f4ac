// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The main window end to end: start-up search, connection, reset, removal, settings dialog,
// send line, signals and hostile input, against simulated receivers on pseudo-terminals.
#include "ModalAnswer.h"
#include "QuickTiming.h"
#include "Ser2net.h"
#include "SimLine.h"
#include "TypedRefusal.h"

#include "keycodes/KeyCodesPart.h"
#include "link/AppContext.h"
#include "link/LinkLifecycle.h"
#include "link/PortCatalog.h"
#include "link/RateSearch.h"
#include "link/SerialLink.h"
#include "link/SignalBridge.h"
#include "shell/D_Main.h"
#include "shell/ToolApp.h"
#include "ui/D_Com.h"
#include "ui/Monitor.h"
#include "ui/Sounds.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSerialPort>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <utility>

#include <csignal>

namespace {
const QString lxTitle = QStringLiteral("VORNEK K-SERLNK-LX Tool");

void writeSettings(const QString& dir, const QString& port)
{
    QFile f(dir + QStringLiteral("/kserlnk-tool.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[COMPORT]\r\nPortName=" + port.toUtf8() + "\r\n");
}

QStringList items(const QComboBox* box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}
} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    // Failures an answer to a modal dialog noted fail the test that opened the dialog.
    void cleanup()
    {
        const QStringList failures = std::exchange(modalFailures(), {});
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u';')));
    }
    void deviceModelFromTitle_data();
    void deviceModelFromTitle();
    void sendLineRefusesWhatCannotGoOut();
    void startUpFindsTheReceiverOnce();
    void searchWalksTheCatalogAndListsWhatOpened();
    void searchStopsAtAnsweringConfiguredPort();
    void receiverInLoaderAtStart();
    void settingsDialogFindsTheRate();
    void startUpSaysWhyThePortDidNotOpen_data();
    void startUpSaysWhyThePortDidNotOpen();
    void connectButtonClosesAndOpens();
    void statusBarDoubleClickPair();
    void systemResetReopensThePort();
    void removedDeviceIsReportedAndClosed();
    void settingsDialogValidatesAndTakes();
    void portChooserDescribesThePorts();
    void networkPortFromSettingsAndChooser();
    void monitorTimeStampsHexAndLog();
    void pluggedBackPortIsReopened();
    void sendLineHistory();
    void sigtermClosesLikeQuit();
    void quitDuringStartUpSearch_data();
    void quitDuringStartUpSearch();
    void settingsOkDuringItsSearchKeepsTheEdits();
    void linkStateAfterTheDialogsSearch();
    void hostileInputNeitherCrashesNorFloods();

private:
    struct Fixture
    {
        QTemporaryDir dir;
        PortCatalog catalog;
        std::unique_ptr<ToolApp> app;
        Tool& tool() { return app->tool(); }
        TfrmMain* main() { return app->tool().frmMain; }
        // settingsDialogBuilt: the settings dialog exists before the start-up search (as after
        // an earlier opening), so the search's port list reaches its chooser.
        void start(const QString& title = lxTitle, bool settingsDialogBuilt = false)
        {
            app = std::make_unique<ToolApp>(title, dir.path(), &catalog);
            app->tool().context->timing = quickTiming();
            app->tool().sounds->setMuted(true);
            if (settingsDialogBuilt)
                app->tool().frmCom.get();
            main()->show();
            QVERIFY(QTest::qWaitFor([this] { return main()->firstShowDone(); }, 20000));
        }
    };
};

void TestMainWindow::deviceModelFromTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("modelValue");
    QTest::addColumn<QString>("firstCommand");
    QTest::newRow("LX") << lxTitle << 1 << "IRini";
    QTest::newRow("LX before QVRA") << "K-SERLNK-QVRA-LX" << 1 << "IRini";
    QTest::newRow("QVRA") << "VORNEK K-SERLNK-QVRA Tool" << 2 << "RFini";
    QTest::newRow("QVRB") << "VORNEK K-SERLNK-QVRB Tool" << 3 << "RFini";
    QTest::newRow("QVRC") << "VORNEK K-SERLNK-QVRC Tool" << 4 << "Erase:0";
    QTest::newRow("none") << "VORNEK Tool" << 0 << "Erase:0";
}

void TestMainWindow::deviceModelFromTitle()
{
    QFETCH(QString, title);
    QFETCH(int, modelValue);
    const Model model = Model(modelValue);
    QFETCH(QString, firstCommand);
    QCOMPARE(TfrmMain::DeviceModelFromCaption(title + QStringLiteral("  [ Ver.210810 ]")), model);
    QCOMPARE(TfrmMain::DeviceCommands(model).first(), firstCommand);
    QCOMPARE(TfrmMain::DeviceCommands(model).last(), QStringLiteral("Reset"));
}

void TestMainWindow::startUpFindsTheReceiverOnce()
{
    SimLine sim;
    Fixture f;
    writeSettings(f.dir.path(), sim.path());
    f.catalog.setPortNames({});
    f.start();
    QCOMPARE(f.main()->windowTitle(), lxTitle + QStringLiteral("  [ Ver.210810 ]"));
    QCOMPARE(f.tool().context->DeviceModel, Model::LX);
    QCOMPARE(f.main()->statusPanel(0)->text(), sim.path() + QStringLiteral(":OK"));
    QCOMPARE(f.main()->btnConnect()->text(), QStringLiteral("接続中"));
    QVERIFY(f.main()->btnKCWrite()->isHidden());
    QVERIFY(f.main()->cmbSend()->isHidden());
    QCOMPARE(items(f.main()->cmbSend()).mid(0, 3), (QStringList{"IRini", "CUSTOM:8341", "MKID:8341-0100"}));
    // The other windows are built when first used, not for the start.
    QVERIFY(!f.tool().frmCom.built());
    QVERIFY(!f.tool().frmPopupMenu.built());
    QVERIFY(!f.tool().frmDownload.built());
    QVERIFY(!f.tool().frmSetup.built());
    // A later show does not search again.
    const int sent = sim.model().commands().size();
    f.main()->hide();
    f.main()->show();
    QTest::qWait(300);
    QCOMPARE(sim.model().commands().size(), sent);
}

void TestMainWindow::searchWalksTheCatalogAndListsWhatOpened()
{
    SilentLine silentA, configured;
    SimLine answering, beyond;
    Fixture f;
    writeSettings(f.dir.path(), configured.path());
    f.catalog.setPortNames({silentA.path(), QStringLiteral("/dev/kserlnk-none"), configured.path(),
                            answering.path(), beyond.path()});
    f.start(lxTitle, true);
    QComboBox* cmbPort = f.tool().frmCom->cmbPort();
    QCOMPARE(items(cmbPort), (QStringList{silentA.path(), configured.path(), answering.path()}));
    QCOMPARE(cmbPort->currentText(), answering.path());
    QVERIFY(f.tool().link->isOpen());
    QCOMPARE(f.tool().context->CommSettings.PortName, answering.path());
    QVERIFY(beyond.model().commands().isEmpty());
    QCOMPARE(f.main()->statusPanel(0)->text(), answering.path() + QStringLiteral(":OK"));
    // First on its own and at the receiver's other rates, then in turn.
    RS232C saved;
    QCOMPARE(configured.drain(),
             QByteArray("Ver\r\n").repeated(2 + RateSearchOrder(saved, SearchScope::Rates).size()));
}

// The tool started again with the receiver left in its boot loader (an update did not finish):
// the start-up "Ver" is answered by the loader's banner, the status bar says so and offers the
// update window, and nothing meant for the application reaches the loader: each is refused with
// the reason. Once the receiver runs its application again, the notice goes.
void TestMainWindow::receiverInLoaderAtStart()
{
    SimLine sim;
    sim.model().feed("DNL:on\r\nReset\r\n", 0);
    sim.model().takeOutput();
    QVERIFY(sim.model().inLoader());
    sim.model().clearCommands();
    Fixture f;
    writeSettings(f.dir.path(), sim.path());
    f.catalog.setPortNames({});
    f.start();
    QVERIFY(f.tool().link->isOpen());
    QVERIFY(f.tool().link->state().inLoader);
    QVERIFY(f.main()->lblLoader()->isVisible());
    QCOMPARE(f.main()->lblLoader()->text(),
             QStringLiteral("the receiver waits in its boot loader: an update did not finish"));
    QVERIFY(f.main()->btnLoaderUpdate()->isVisible());

    ModalAnswerer answer([](QWidget* w) {
        w->close(); // the parameter panel or anything else would be a fault: recorded by its name
        return true;
    });
    answer.acceptBoxes = true;
    f.tool().keyCodes->btnKCWriteClick();
    f.tool().keyCodes->btnKCReadClick();
    f.tool().keyCodes->btnBpsClick();
    f.main()->sBarDblClick();
    f.main()->mmSetupMode()->trigger();
    QTRY_COMPARE(answer.messages.size(), 5);
    const QString reason = ExchangeGuard::loaderRefusal();
    QCOMPARE(answer.messages, (QStringList{"確認|" + reason, "確認|" + reason, "確認|" + reason,
                                           "確認|" + reason, "Warning|" + reason}));
    QCOMPARE(f.tool().context->ExtendedMode, Extended::Off);
    QTest::qWait(50);
    QCOMPARE(sim.model().commands(), QList<QByteArray>{"Ver"});

    // The loader starts the application (as after a finished update): its version line clears it.
    sim.model().feed("Reset\r\n", sim.transport->nowMs());
    sim.transport->service();
    QTRY_VERIFY(!f.tool().link->state().inLoader);
    QVERIFY(!f.main()->lblLoader()->isVisible());
    QVERIFY(!f.main()->btnLoaderUpdate()->isVisible());
}

// The receiver's rate was changed behind the tool's back: the settings dialog's search finds it
// there, its fields show the rate found, and OK keeps it (not the rate the dialog opened with).
void TestMainWindow::settingsDialogFindsTheRate()
{
    SimLine sim;
    Fixture f;
    writeSettings(f.dir.path(), sim.path());
    f.catalog.setPortNames({});
    f.start();
    QVERIFY(f.tool().link->isOpen());
    ReceiverModel::LineSettings line;
    line.bitRate = 9600;
    sim.model().setLineSettings(line);
    sim.transport->setLineCheck(PtyTransport::LineCheck::Noise);
    QString speedShown;
    answerNextModal(
        [&](QWidget* dialog) {
            auto* com = qobject_cast<TfrmCom*>(dialog);
            if (!check(com != nullptr, "not the settings dialog"))
                return;
            auto* poll = new QTimer(com);
            auto sawSearch = std::make_shared<bool>(false);
            connect(poll, &QTimer::timeout, com, [&, com, poll, sawSearch] {
                *sawSearch = *sawSearch || com->searching();
                if (!*sawSearch || com->searching())
                    return;
                poll->deleteLater();
                speedShown = com->findChild<QComboBox*>(QStringLiteral("cmbSpeed"))->currentText();
                com->btnOkClick();
            });
            poll->start(5);
        },
        20000);
    f.main()->mmComPortClick();
    QCOMPARE(speedShown, QStringLiteral("9600"));
    QCOMPARE(f.tool().context->CommSettings.BaudRate, 9600);
    QVERIFY(f.tool().link->isOpen());
    QCOMPARE(f.tool().link->appliedSettings().baudRate, 9600);
    QFile ini(f.dir.path() + QStringLiteral("/kserlnk-tool.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("BaudRate=9600\r\n"));
}

void TestMainWindow::searchStopsAtAnsweringConfiguredPort()
{
    SimLine configured, other;
    Fixture f;
    writeSettings(f.dir.path(), configured.path());
    f.catalog.setPortNames({other.path()});
    f.start();
    QVERIFY(items(f.tool().frmCom->cmbPort()).isEmpty()); // list untouched, nothing listed before asked
    QVERIFY(other.model().commands().isEmpty());
    QVERIFY(f.tool().link->isOpen());
}

void TestMainWindow::startUpSaysWhyThePortDidNotOpen_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such device") << false << QStringLiteral("no such device");
    // Another program (here: another port object) has it: Qt's lock refuses it.
    QTest::newRow("in use") << true << QStringLiteral("in use by another program");
}

void TestMainWindow::startUpSaysWhyThePortDidNotOpen()
{
    QFETCH(bool, held);
    QFETCH(QString, reason);
    SimLine sim;
    Fixture f;
    const QString port = held ? sim.path() : f.dir.filePath(QStringLiteral("ttyGone"));
    QSerialPort holder(sim.path());
    if (held)
        QVERIFY(holder.open(QIODevice::ReadWrite));
    // A table the status bar names once the reason is done with.
    const QString table = f.dir.filePath(QStringLiteral("remote.Csv"));
    QFile tableFile(table);
    QVERIFY(tableFile.open(QIODevice::WriteOnly));
    tableFile.write("KC:01,\"PWR\",DLM:0,REP:0,CMT:\r\n");
    tableFile.close();
    writeSettings(f.dir.path(), port);
    QFile settings(f.dir.filePath(QStringLiteral("kserlnk-tool.ini")));
    QVERIFY(settings.open(QIODevice::Append));
    settings.write("[FILE]\r\nDataFile=" + table.toUtf8() + "\r\n");
    settings.close();
    f.catalog.setPortNames({});
    f.start(); // a box would keep the first show from finishing
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!f.tool().link->isOpen());
    const QString shown = f.main()->statusPanel(1)->text();
    QVERIFY2(shown.startsWith(QStringLiteral("Can't Open ") + port + QStringLiteral(": ")),
             qPrintable(shown));
    QVERIFY2(shown.size() > QStringLiteral("Can't Open : ").size() + port.size(), qPrintable(shown));
    QVERIFY2(shown.contains(reason), qPrintable(shown));

    // The port there and free again: opened with a click, the stale reason gives way to the
    // table's name it covered.
    holder.close();
    if (!held)
        QVERIFY(QFile::link(sim.path(), port));
    f.main()->btnConnect()->click();
    QVERIFY(f.tool().link->isOpen());
    QCOMPARE(f.main()->statusPanel(1)->text(), table);
}

void TestMainWindow::connectButtonClosesAndOpens()
{
    SimLine sim;
    Fixture f;
    writeSettings(f.dir.path(), sim.path());
    f.catalog.setPortNames({});
    f.start();
    sim.model().clearCommands();
    f.main()->btnConnect()->click();
    QVERIFY(!f.tool().link->isOpen());
    QCOMPARE(sim.model().commands(), QList<QByteArray>{"Setup:EXIT"});
    QCOMPARE(f.main()->btnConnect()->text(), QStringLiteral("接続"));
    QCOMPARE(f.main()->statusPanel(0)->text(), sim.path() + QStringLiteral(":OFF"));
    f.main()->btnConnect()->click();
    QVERIFY(f.tool().link->isOpen());
    QVERIFY(sim.waitForCommands(2));
    QCOMPARE(sim.model().commands().last(), QByteArray("Ver"));
}

void TestMainWindow::statusBarDoubleClickPair()
{
    SimLine sim;
    Fixture f;
    writeSettings(f.dir.path(), sim.path());
    f.catalog.setPortNames({});
    f.start();
    sim.model().clearCommands();
    QWidget* panel = f.main()->statusPanel(0);
    QTest::mouseDClick(panel, Qt::LeftButton);
    QCOMPARE(f.tool().context->ExtendedMode, Extended::On);
    QTest::mouseDClick(panel, Qt::LeftButton);
    QCOMPARE(f.tool().context->ExtendedMode, Extended::Off);
    QVERIFY(sim.waitForCommands(2));
    QCOMPARE(sim.model().commands().mid(0, 2), (QList<QByteArray>{"Version:F", "Setup:EXIT"}));
}

void TestMainWindow::systemResetReopensThePort()
{
    SimLine sim;
    Fixture f;
    writeSettings(f.dir.path(), sim.path());
    f.catalog.setPortNames({});
    f.start();
    f.main()->appendMonitor(QStringLiteral("before"));
    sim.model().clearCommands();
    sim.model().requestSystemReset(sim.transport->nowMs());
    sim.transport->service();
    QVERIFY(sim.waitForCommands(1, 5000));
    QCOMPARE(sim.model().commands().first(), QByteArray("Ver"));
    QVERIFY(f.tool().link->isOpen());
    QVERIFY(!f.main()->memoRecv()->toPlainText().contains(QStringLiteral("before")));

    // After a parameter change the monitor is kept.
    f.main()->parameterChanging = true;
    f.main()->appendMonitor(QStringLiteral("kept"));
    sim.model().requestSystemReset(sim.transport->nowMs());
    sim.transport->service();
    QVERIFY(sim.waitForCommands(2, 5000));
    QVERIFY(f.main()->memoRecv()->toPlainText().contains(QStringLiteral("kept")));
    QVERIFY(!f.main()->parameterChanging);

    // While the port is closed for the reopening, the connect button is refused with the reason:
    // it would open the port under the reopening, or close it again.
    AppContext& ctx = *f.tool().context;
    auto reopening = [&ctx] { return ctx.exchange.running() == QStringLiteral("再接続"); };
    QTRY_VERIFY(!ctx.exchange.busy());
    ModalAnswerer notices;
    bool tried = false;
    QTimer trigger;
    connect(&trigger, &QTimer::timeout, [&] {
        if (tried || !reopening() || f.tool().link->isOpen())
            return;
        tried = true;
        f.main()->btnConnectClick();
    });
    trigger.start(2);
    sim.model().clearCommands();
    sim.model().requestSystemReset(sim.transport->nowMs());
    sim.transport->service();
    QVERIFY(sim.waitForCommands(1, 5000));
    QTest::qWait(100);
    QVERIFY(tried);
    QCOMPARE(notices.messages,
             QStringList{QStringLiteral("確認|再接続 の実行中です。\n終わってからやり直して下さい。")});
    QCOMPARE(sim.model().commands(), QList<QByteArray>{"Ver"});
    QVERIFY(f.tool().link->isOpen());
}

void TestMainWindow::removedDeviceIsReportedAndClosed()
{
    SimLine sim;
    Fixture f;
    writeSettings(f.dir.path(), sim.path());
    f.catalog.setPortNames({});
    f.start();
    QString message;
    answerNextModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            message = box->windowTitle() + '|' + box->text();
            box->accept();
        }
    });
    sim.transport->hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(!f.tool().link->isOpen(), 5000);
    QCOMPARE(message, QStringLiteral("確認|") + sim.path() +
                          QStringLiteral(" が閉じられました。\n通信設定をやり直して下さい。"));
    QVERIFY(f.tool().link->state().reportLink);
    QCOMPARE(f.main()->statusPanel(0)->text(), sim.path() + QStringLiteral(":OFF"));
}

void TestMainWindow::settingsDialogValidatesAndTakes()
{
    SimLine sim;
    Fixture f;
    writeSettings(f.dir.path(), sim.path());
    f.catalog.setPortNames({});
    f.start();
    const RS232C before = f.tool().context->CommSettings;

    // The dialog probes the receiver as it opens (the port is open for that moment) and then
    // closes the port; the user edits after that. On a busy machine the answer may come during
    // the probe, whose wait sits below the answer on the stack: so the answer never blocks, it
    // polls and goes on once the probe has ended (else the dialog is closed for it, a failure).
    auto afterProbe = [&](QWidget* dialog, qsizetype sent, std::function<void()> then) {
        auto* poll = new QTimer(dialog);
        QObject::connect(poll, &QTimer::timeout, dialog, [&, poll, sent, then] {
            if (sim.model().commands().size() > sent && !f.tool().link->isOpen()) {
                poll->stop();
                poll->deleteLater();
                then();
            }
        });
        poll->start(10);
    };

    // A bit rate that is no number: the field is named, the dialog stays, nothing changes.
    QString warning;
    bool stillOpen = false;
    qsizetype sent = sim.model().commands().size();
    answerNextModal([&](QWidget* dialog) {
        afterProbe(dialog, sent, [&, dialog] {
            dialog->findChild<QComboBox*>("cmbSpeed")->setEditText(QStringLiteral("fast"));
            dialog->findChild<QComboBox*>("cmbParity")->setEditText(QStringLiteral("EVEN"));
            answerNextModal([&, dialog](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (!check(box != nullptr, "no message box over the settings dialog"))
                    return;
                warning = box->text();
                box->accept();
                QTimer::singleShot(50, dialog, [&, dialog] {
                    stillOpen = dialog->isVisible();
                    dialog->findChild<QPushButton*>("btnCancel")->click();
                });
            });
            QTimer::singleShot(0, dialog, [dialog] { dialog->findChild<QPushButton*>("btnOk")->click(); });
        });
    });
    f.main()->mmComPortClick();
    QVERIFY(warning.contains(QStringLiteral("通信速度")));
    QVERIFY(stillOpen);
    RS232C after = f.tool().context->CommSettings;
    QCOMPARE(after.Parity, before.Parity);
    QCOMPARE(after.BaudRate, before.BaudRate);
    QVERIFY(f.tool().link->isOpen()); // reopened after Cancel too

    // OK takes every field; BCC typed in, empty time-out gives 100 ms; the file is saved.
    sent = sim.model().commands().size();
    answerNextModal([&](QWidget* dialog) {
        afterProbe(dialog, sent, [dialog] {
            dialog->findChild<QComboBox*>("cmbSpeed")->setEditText(QStringLiteral("9600"));
            dialog->findChild<QComboBox*>("cmbSendDlmt")->setEditText(QStringLiteral("BCC"));
            dialog->findChild<QLineEdit*>("edtRecvTout")->clear();
            dialog->findChild<QCheckBox*>("ckRTS")->setChecked(true);
            dialog->findChild<QPushButton*>("btnOk")->click();
        });
    });
    f.main()->mmComPortClick();
    after = f.tool().context->CommSettings;
    QCOMPARE(after.BaudRate, 9600);
    QCOMPARE(after.SendDlmt, QStringLiteral("BCC"));
    QCOMPARE(after.RecvTout, 100);
    QVERIFY(after.IsRTS);
    QFile ini(f.tool().context->settingsPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray saved = ini.readAll();
    QVERIFY(saved.contains("SendDlmt=BCC\r\n"));
    QVERIFY(saved.contains("RecvTout=100\r\n"));
}

void TestMainWindow::portChooserDescribesThePorts()
{
    // Two adapters of the same kind tell apart by serial number; the configured pseudo-terminal,
    // which the system does not list, stays offered; no COM names.
    SimLine sim;
    Fixture f;
    writeSettings(f.dir.path(), sim.path());
    PortInfo a{"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A10K1Z7Q", 0x0403, 0x6001};
    PortInfo b{"/dev/ttyUSB1", "FT232R USB UART", "FTDI", "A50285BI", 0x0403, 0x6001};
    PortInfo onboard{"/dev/ttyS0"};
    f.catalog.setPorts({a, b, onboard});
    f.start();
    QStringList listed;
    QString field, picked;
    answerNextModal([&](QWidget* dialog) {
        QTimer::singleShot(300, dialog, [&, dialog] {
            auto* cmbPort = dialog->findChild<QComboBox*>("cmbPort");
            listed = items(cmbPort);
            field = cmbPort->currentText();
            cmbPort->setCurrentIndex(2); // the second adapter
            picked = cmbPort->currentText();
            // No such adapter here: the reopen after OK says so.
            answerNextModal([](QWidget* box) { static_cast<QMessageBox*>(box)->accept(); });
            dialog->findChild<QPushButton*>("btnOk")->click();
        });
    });
    f.main()->mmComPortClick();
    QCOMPARE(
        listed,
        (QStringList{sim.path(), "/dev/ttyUSB0 \u2014 FT232R USB UART (FTDI, S/N A10K1Z7Q, 0403:6001)",
                     "/dev/ttyUSB1 \u2014 FT232R USB UART (FTDI, S/N A50285BI, 0403:6001)", "/dev/ttyS0"}));
    QCOMPARE(field, sim.path());
    QCOMPARE(picked, QStringLiteral("/dev/ttyUSB1")); // the path, never the description
    QCOMPARE(f.tool().context->CommSettings.PortName, QStringLiteral("/dev/ttyUSB1"));
}

void TestMainWindow::networkPortFromSettingsAndChooser()
{
    // A receiver served by ser2net, named in the settings file: found at start-up, kept in the
    // chooser's list beside the system's ports; a mistyped network name is refused before use.
    REQUIRE_SER2NET();
    SimLine sim;
    Ser2net server;
    QVERIFY(server.start(sim.transport->slavePath()));
    Fixture f;
    writeSettings(f.dir.path(), server.name());
    f.catalog.setPorts({PortInfo{"/dev/ttyS0"}});
    f.start();
    QCOMPARE(f.main()->statusPanel(0)->text(), server.name() + QStringLiteral(":OK"));
    QVERIFY(sim.model().commands().contains("Ver"));

    QStringList listed;
    QString warning;
    bool stillOpen = false;
    answerNextModal([&](QWidget* dialog) {
        QTimer::singleShot(300, dialog, [&, dialog] {
            auto* cmbPort = dialog->findChild<QComboBox*>("cmbPort");
            listed = items(cmbPort);
            cmbPort->setEditText(QStringLiteral("rfc2217://printer.lan:99999"));
            answerNextModal([&, dialog](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (!check(box != nullptr, "no message box over the settings dialog"))
                    return;
                warning = box->text();
                box->accept();
                QTimer::singleShot(50, dialog, [&, dialog] {
                    stillOpen = dialog->isVisible();
                    dialog->findChild<QPushButton*>("btnCancel")->click();
                });
            });
            dialog->findChild<QPushButton*>("btnOk")->click();
        });
    });
    f.main()->mmComPortClick();
    QCOMPARE(listed, (QStringList{server.name(), "/dev/ttyS0"}));
    QVERIFY2(warning.contains(QStringLiteral("rfc2217://printer.lan:99999")) && warning.contains("65535"),
             qPrintable(warning));
    QVERIFY(stillOpen);
    QCOMPARE(f.tool().context->CommSettings.PortName, server.name());
    QTRY_VERIFY(f.tool().link->isOpen()); // reopened after Cancel
}

void TestMainWindow::monitorTimeStampsHexAndLog()
{
    SimLine sim;
    Fixture f;
    writeSettings(f.dir.path(), sim.path());
    f.catalog.setPortNames({});
    f.start();
    QPlainTextEdit* memo = f.main()->memoRecv();
    memo->clear();
    sim.transport->sendRaw("OK\r\n");
    QTRY_COMPARE(memo->toPlainText(), QStringLiteral("OK"));
    // Both views turn on for the lines already shown, not only for the next ones.
    f.main()->ckTimeStamp()->click();
    f.main()->ckHex()->click();
    const QRegularExpression line(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  OK   \\| 4F 4B$"));
    QVERIFY2(line.match(memo->toPlainText()).hasMatch(), qPrintable(memo->toPlainText()));
    sim.transport->sendRaw("\x83\x65\x83\x58\x83\x67\r\n"); // テスト in CP932: bytes as received
    QTRY_COMPARE(MonitorLineCount(memo), 2);
    QVERIFY2(memo->toPlainText().endsWith(QStringLiteral("テスト   | 83 65 83 58 83 67")),
             qPrintable(memo->toPlainText()));

    // The log holds what is shown; a cleared monitor starts a new one.
    const QString logPath = f.dir.filePath(QStringLiteral("session.log"));
    QVERIFY(f.main()->saveMonitorLog(logPath));
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(log.readAll()), memo->toPlainText() + '\n');
    f.main()->btnClearClick();
    sim.transport->sendRaw("NEXT\r\n");
    QTRY_COMPARE(MonitorLineCount(memo), 1);
    f.main()->ckTimeStamp()->click();
    f.main()->ckHex()->click();
    QCOMPARE(memo->toPlainText(), QStringLiteral("NEXT"));

    // A log that cannot be written says so and leaves nothing behind.
    QString caption;
    answerNextModal([&](QWidget* box) {
        caption = box->windowTitle();
        static_cast<QMessageBox*>(box)->accept();
    });
    QVERIFY(!f.main()->saveMonitorLog(QStringLiteral("/nonexistent/dir/session.log")));
    QCOMPARE(caption, QStringLiteral("File Error"));
}

void TestMainWindow::pluggedBackPortIsReopened()
{
    // The port is a link that vanishes with its pseudo-terminal and comes back under the same path,
    // as /dev/ttyUSB0 does when the adapter is pulled and plugged in again.
    QTemporaryDir links;
    const QString port = links.filePath(QStringLiteral("ttyKSERLNK"));
    auto sim = std::make_unique<SimLine>();
    QVERIFY(QFile::link(sim->path(), port));
    Fixture f;
    writeSettings(f.dir.path(), port);
    f.catalog.setPortNames({});
    f.start();
    const RS232C& s = f.tool().context->CommSettings;
    const SerialLink& link = *f.tool().link;
    QVERIFY(link.isOpen());
    auto pull = [&] {
        sim->transport->hangUp();
        QFile::remove(port);
        sim.reset();
    };

    int messages = 0;
    answerNextModal([&](QWidget* box) {
        ++messages;
        static_cast<QMessageBox*>(box)->accept();
    });
    pull();
    QTRY_VERIFY_WITH_TIMEOUT(!link.isOpen() && f.tool().lifecycle->returnWatcher().watching(), 5000);
    // Something that is no port appears under the path: tried quietly, the wait goes on.
    QFile junk(port);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.close();
    QTest::qWait(300);
    QVERIFY(!link.isOpen());
    QCOMPARE(messages, 1);
    QVERIFY(!QApplication::activeModalWidget());
    QFile::remove(port);
    sim = std::make_unique<SimLine>();
    QVERIFY(QFile::link(sim->path(), port));
    QVERIFY(sim->waitForCommands(1, 5000));
    QCOMPARE(sim->model().commands().first(), QByteArray("Ver"));
    QVERIFY(link.isOpen());
    QCOMPARE(s.PortName, port);
    QCOMPARE(f.main()->statusPanel(0)->text(), port + QStringLiteral(":OK"));
    QCOMPARE(f.main()->statusPanel(1)->text(), port + QStringLiteral(" が再接続されました。"));
    QVERIFY(!f.tool().lifecycle->returnWatcher().watching());

    // Back again before the user has read the removal message: reopened once it is closed, not
    // behind the message's back.
    int sentWhileShown = -1;
    answerNextModal([&](QWidget* box) {
        sim = std::make_unique<SimLine>();
        QFile::link(sim->path(), port);
        QTimer::singleShot(300, box, [&, box] {
            sentWhileShown = int(sim->model().commands().size());
            static_cast<QMessageBox*>(box)->accept();
        });
    });
    pull();
    QTRY_VERIFY_WITH_TIMEOUT(sentWhileShown >= 0, 5000);
    QCOMPARE(sentWhileShown, 0);
    QVERIFY(sim->waitForCommands(1, 5000));
    QCOMPARE(sim->model().commands().first(), QByteArray("Ver"));
    QVERIFY(link.isOpen());
}

// Text that would not go out as one command unchanged is refused where it is typed: a line
// break (two commands), an ETX, a character CP932 does not have (sent as other bytes).
void TestMainWindow::sendLineRefusesWhatCannotGoOut()
{
    Fixture f;
    f.start();
    QLineEdit* line = f.main()->cmbSend()->lineEdit();
    f.main()->cmbSend()->setEditText(QStringLiteral("Dump:1"));
    QVERIFY(typedRefusal(line, QStringLiteral("Ver\r\nErase:0")).contains(QStringLiteral("改行")));
    QVERIFY(typedRefusal(line, QStringLiteral("Ver\x03")).contains(QStringLiteral("ETX")));
    QVERIFY(typedRefusal(line, QStringLiteral("café")).contains(QStringLiteral("「é」")));
    QCOMPARE(line->text(), QStringLiteral("Dump:1"));
    QCOMPARE(typedRefusal(line, QStringLiteral("KC:01,\"電源\",DLM:0,REP:0")), QString());
}

void TestMainWindow::sendLineHistory()
{
    SimLine sim;
    Fixture f;
    writeSettings(f.dir.path(), sim.path());
    f.catalog.setPortNames({});
    f.start();
    QComboBox* send = f.main()->cmbSend();
    const int count = send->count();
    send->setEditText(QStringLiteral("Reset"));
    f.main()->AddSendHistory();
    QCOMPARE(send->count(), count);
    send->setEditText(QStringLiteral("reset"));
    QTest::keyClick(send->lineEdit(), Qt::Key_Return);
    QCOMPARE(send->count(), count + 1);
    sim.model().clearCommands();
    send->setEditText(QStringLiteral("Dump:1"));
    f.main()->btnSendClick();
    QVERIFY(sim.waitForCommands(1));
    QCOMPARE(sim.model().commands().first(), QByteArray("Dump:1"));

    // Enter in the line moves to Send and sends nothing; a second Enter sends.
    sim.model().clearCommands();
    send->show();
    f.main()->btnSend()->show();
    send->setEditText(QStringLiteral("Dump:2"));
    QTest::keyClick(send->lineEdit(), Qt::Key_Return);
    QTest::qWait(50);
    QVERIFY(sim.model().commands().isEmpty());
    QTest::keyClick(f.main()->btnSend(), Qt::Key_Return);
    QVERIFY(sim.waitForCommands(1));
    QCOMPARE(sim.model().commands().first(), QByteArray("Dump:2"));
}

void TestMainWindow::sigtermClosesLikeQuit()
{
    SimLine sim;
    Fixture f;
    writeSettings(f.dir.path(), sim.path());
    f.catalog.setPortNames({});
    f.start();
    SignalBridge bridge;
    connect(&bridge, &SignalBridge::terminationRequested, f.main(), &TfrmMain::close);
    f.tool().context->CommSettings.RecvTout = 77;
    ::raise(SIGTERM);
    QTRY_VERIFY(!f.main()->isVisible());
    QVERIFY(!f.tool().link->isOpen());
    QFile ini(f.tool().context->settingsPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("RecvTout=77\r\n"));
}

// Quit or SIGTERM while the start-up search probes a port: the search ends there, the configured
// port (not the probed one) is saved, no further port is opened and the window closes.
void TestMainWindow::quitDuringStartUpSearch_data()
{
    QTest::addColumn<bool>("sigterm");
    QTest::newRow("quit") << false;
    QTest::newRow("SIGTERM") << true;
}
void TestMainWindow::quitDuringStartUpSearch()
{
    QFETCH(bool, sigterm);
    SilentLine probed, after;
    Fixture f;
    const QString configured = f.dir.path() + QStringLiteral("/configured-port");
    writeSettings(f.dir.path(), configured);
    f.catalog.setPortNames({probed.path(), after.path()});
    f.app = std::make_unique<ToolApp>(lxTitle, f.dir.path(), &f.catalog);
    f.tool().context->timing = quickTiming();
    f.tool().context->timing.probeMs = 5000;
    f.tool().sounds->setMuted(true);
    SignalBridge bridge;
    connect(&bridge, &SignalBridge::terminationRequested, f.main(), &TfrmMain::close);
    QByteArray seen;
    QTimer poll;
    // The search runs inside the first show: the quit comes from a timer, in the probe's wait.
    connect(&poll, &QTimer::timeout, [&] {
        seen += probed.drain();
        if (!seen.contains("Ver"))
            return;
        poll.stop();
        if (sigterm)
            ::raise(SIGTERM);
        else
            f.main()->mmQuitClick();
    });
    poll.start(5);
    QElapsedTimer clock;
    clock.start();
    f.main()->show();
    QTRY_VERIFY(!f.main()->isVisible());
    QVERIFY(clock.elapsed() < 4000); // not the probe's whole wait
    QTest::qWait(100);
    QCOMPARE(after.drain(), QByteArray());
    QVERIFY(!f.tool().link->isOpen());
    QCOMPARE(f.tool().context->CommSettings.PortName, configured);
    QFile ini(f.tool().context->settingsPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("PortName=" + configured.toUtf8() + "\r\n"));
}

// OK pressed while the settings dialog's opening search runs: the dialog says it searches, OK
// stops the search and then takes the edits, in memory and in the file.
void TestMainWindow::settingsOkDuringItsSearchKeepsTheEdits()
{
    SilentLine configured, silent;
    SimLine beyond;
    Fixture f;
    writeSettings(f.dir.path(), configured.path());
    f.catalog.setPortNames({});
    f.start();
    f.catalog.setPortNames({silent.path(), beyond.path()});
    f.tool().context->timing.probeMs = 2000;
    bool searchingShown = false;
    answerNextModal([&](QWidget* dialog) {
        auto* com = qobject_cast<TfrmCom*>(dialog);
        if (!check(com != nullptr, "not the settings dialog"))
            return;
        QTimer::singleShot(100, dialog, [&, com] {
            searchingShown = com->searching() && com->findChild<QLabel*>("lblSearching")->isVisible();
            com->findChild<QComboBox*>("cmbSpeed")->setEditText(QStringLiteral("9600"));
            com->cmbPort()->setEditText(QStringLiteral("/dev/my-choice"));
            com->findChild<QPushButton*>("btnOk")->click();
        });
    });
    ModalAnswerer cantOpen; // the chosen port does not exist
    cantOpen.acceptBoxes = true;
    QString linkStateUnderBox;
    cantOpen.seen = [&](const QString&) { linkStateUnderBox = f.main()->statusPanel(0)->text(); };
    QElapsedTimer clock;
    clock.start();
    f.main()->mmComPortClick();
    QVERIFY(searchingShown);
    QVERIFY(clock.elapsed() < 1900); // OK stopped the search in its first probe
    QCOMPARE(beyond.model().commands(), QList<QByteArray>());
    const RS232C& after = f.tool().context->CommSettings;
    QCOMPARE(after.BaudRate, 9600);
    QCOMPARE(after.PortName, QStringLiteral("/dev/my-choice"));
    QFile ini(f.tool().context->settingsPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray saved = ini.readAll();
    QVERIFY(saved.contains("PortName=/dev/my-choice\r\n"));
    QVERIFY(saved.contains("BaudRate=9600\r\n"));
    // Under the "Can't Open" box the status bar already names the port that failed.
    QCOMPARE(cantOpen.messages,
             QStringList{QStringLiteral("Warning|Can't Open /dev/my-choice    \n\nno such device")});
    QCOMPARE(linkStateUnderBox, QStringLiteral("/dev/my-choice:OFF"));
}

// The settings dialog's search probed ports and found no receiver: while the dialog is open the
// status bar shows the configured port, closed, not the last port probed as ":OK".
void TestMainWindow::linkStateAfterTheDialogsSearch()
{
    SilentLine configured, probedA, probedB;
    Fixture f;
    writeSettings(f.dir.path(), configured.path());
    f.catalog.setPortNames({});
    f.start();
    f.catalog.setPortNames({probedA.path(), probedB.path()});
    QString shownAfterSearch;
    answerNextModal(
        [&](QWidget* dialog) {
            auto* com = qobject_cast<TfrmCom*>(dialog);
            if (!check(com != nullptr, "not the settings dialog"))
                return;
            auto* poll = new QTimer(com);
            auto sawSearch = std::make_shared<bool>(false);
            connect(poll, &QTimer::timeout, com, [&, com, poll, sawSearch] {
                *sawSearch = *sawSearch || com->searching();
                if (!*sawSearch || com->searching())
                    return;
                poll->deleteLater();
                shownAfterSearch = f.main()->statusPanel(0)->text();
                com->btnCancelClick();
            });
            poll->start(5);
        },
        30000); // the search tries every port at the receiver's other rates and line settings
    f.main()->mmComPortClick();
    QVERIFY(probedB.drain().contains("Ver")); // the search went to the last port
    QCOMPARE(shownAfterSearch, configured.path() + QStringLiteral(":OFF"));
}

void TestMainWindow::hostileInputNeitherCrashesNorFloods()
{
    SimLine sim;
    Fixture f;
    writeSettings(f.dir.path(), sim.path());
    f.catalog.setPortNames({});
    f.start();
    QByteArray junk(300000, '\0');
    QRandomGenerator rng(7);
    for (char& c : junk)
        c = char(rng.bounded(256));
    junk.replace('\x06', 'x');
    sim.transport->sendRaw(junk);
    sim.transport->sendRaw(QByteArray(5000, 'L') + "\r\nEND\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(f.main()->memoRecv()->toPlainText().endsWith(QStringLiteral("END")), 20000);
    QVERIFY(f.main()->memoRecv()->document()->blockCount() <= 502);
    QVERIFY(f.tool().link->isOpen());
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
