// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The setup window on a running tool, against the simulated receiver on a pseudo-terminal:
// opening per model, the infrared block, the radio identity, the registry grid and its actions,
// and the registry file.

#include "ModalAnswer.h"
#include "QuickTiming.h"
#include "SimLine.h"
#include "TypedRefusal.h"

#include "link/AppContext.h"
#include "link/Codec.h"
#include "link/FileIo.h"
#include "link/PortCatalog.h"
#include "link/ReplyRouter.h"
#include "link/SerialLink.h"
#include "setup/D_Setup.h"
#include "setup/RegistryFile.h"
#include "setup/SetupPart.h"
#include "setup/ToggleSwitch.h"
#include "shell/D_Main.h"
#include "shell/ToolApp.h"
#include "ui/D_Msg.h"
#include "ui/D_PopupMenu.h"
#include "ui/Sounds.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

const QString Active = QStringLiteral("〇");
const QString Paused = QStringLiteral("休止");

// One tool on a simulated receiver, the port open, the main window not shown (no port search).
struct Rig
{
    Rig(const QString& title, ReceiverModel::Model model) : sim(model)
    {
        catalog.setPortNames({});
        app = std::make_unique<ToolApp>(title, dir.path(), &catalog);
        t().context->timing = quickTiming();
        t().sounds->setMuted(true);
        t().context->CommSettings.PortName = sim.path();
        t().link->OpenPort();
    }
    Tool& t() { return app->tool(); }
    TfrmSetup* w() { return t().frmSetup.get(); }
    QTableWidget* grid() { return w()->sGrid(); }
    QList<QByteArray> commands() { return sim.model().commands(); }
    bool waitFor(const QByteArray& command, int timeoutMs = 3000)
    {
        return QTest::qWaitFor([&] { return commands().contains(command); }, timeoutMs);
    }
    bool waitForCount(int n) { return sim.waitForCommands(n); }
    QString cell(int row, int column) { return grid()->item(row - 1, column)->text(); }
    QStringList monitorLines()
    {
        return t().frmMain->memoRecv()->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    }
    QString registryPath(const QString& name) { return QDir(dir.path()).filePath(name); }

    QTemporaryDir dir;
    PortCatalog catalog;
    SimLine sim;
    std::unique_ptr<ToolApp> app;
};

QWidget* visibleWindow(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible())
            return w;
    }
    return nullptr;
}

// Runs action on the window of that name once it is shown (typically inside its modal loop). A
// dialog that the action left open (a failed check returns early) is closed, so no test hangs.
// With ready, it waits for that as well (the setup window talks to the receiver after showing).
void whenShown(const QString& name, std::function<void(QWidget*)> action, std::function<bool()> ready = {})
{
    auto* timer = new QTimer;
    auto deadline = std::make_shared<QDeadlineTimer>(10000);
    QObject::connect(timer, &QTimer::timeout, [timer, name, action, ready, deadline] {
        QWidget* w = visibleWindow(name);
        if ((!w || (ready && !ready())) && !deadline->hasExpired())
            return;
        timer->stop();
        timer->deleteLater();
        if (!w)
            return;
        action(w);
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            dialog->reject();
    });
    timer->start(10);
}

// Answers the message dialog with OK (confirmation) or its cancel/close button, after checking
// caption and text.
void answerMessage(bool ok, QString* caption = nullptr, QString* text = nullptr)
{
    whenShown(QStringLiteral("frmMsg"), [=](QWidget* w) {
        if (caption)
            *caption = w->windowTitle();
        if (text)
            *text = w->findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
        w->findChild<QPushButton*>(ok ? QStringLiteral("btnStart") : QStringLiteral("btnCancel"))->click();
    });
}

void rightClick(QTableWidget* grid)
{
    QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, QPoint(5, 5));
}

} // namespace

class TestSetupWindow : public QObject
{
    Q_OBJECT
private slots:
    void infraredWindowOpensAndCloses_data()
    {
        QTest::addColumn<int>("extendedMode");
        QTest::newRow("modal") << 0;
        QTest::newRow("modeless in extended mode") << 1;
    }
    void infraredWindowOpensAndCloses()
    {
        QFETCH(int, extendedMode);
        Rig rig(QStringLiteral("VORNEK K-SERLNK-LX Tool"), ReceiverModel::Model::LX);
        QVERIFY(rig.sim.opened);
        rig.t().context->ExtendedMode = Extended(extendedMode);
        bool checked = false;
        auto checkShown = [&](QWidget*) {
            TfrmSetup* w = rig.w();
            QVERIFY(w->opened);
            QCOMPARE(w->windowTitle(), "Remocon Setup");
            QVERIFY(w->pnlIR()->isVisible());
            QVERIFY(!w->pnlRF()->isVisible());
            QVERIFY(!w->sGrid()->isVisible());
            QCOMPARE(w->size(), QSize(404, 68));
            QVERIFY(!w->edtID()->isVisible());
            QVERIFY(!w->tswIR()->isChecked());
            QVERIFY(rig.waitFor("Setup:IRSET"));
            QCOMPARE(rig.commands().indexOf("Version:F") + 1, rig.commands().indexOf("Setup:IRSET"));
            // The answer to "Version:F" carries the receiver's code.
            QCOMPARE(w->lblIR()->text(), "K-SERLNK-LX CUSTOM:8341");
            checked = true;
        };
        if (extendedMode == 0) {
            whenShown(
                QStringLiteral("frmSetup"),
                [&](QWidget* w) {
                    checkShown(w);
                    rig.w()->btnCloseIR()->click();
                },
                [&] { return rig.commands().contains("Setup:IRSET"); });
            rig.t().frmMain->findChild<QAction*>("mmRemSetup")->trigger();
        } else {
            rig.t().frmMain->findChild<QAction*>("mmRemSetup")->trigger();
            // Modeless: the call has returned with the window open and nothing modal in the way.
            QVERIFY(rig.w()->isVisible());
            QVERIFY(!rig.w()->isModal());
            QCOMPARE(QApplication::activeModalWidget(), nullptr);
            QVERIFY(rig.waitFor("Setup:IRSET"));
            checkShown(rig.w());
            rig.w()->btnCloseIR()->click();
        }
        QVERIFY(checked);
        QVERIFY(!rig.w()->isVisible());
        QVERIFY(!rig.w()->opened);
        // LX leaves setup mode also in extended mode, and writes no registry file.
        QVERIFY(rig.waitFor("Setup:EXIT"));
        QVERIFY(!rig.commands().contains("Setup:KCSET"));
        QVERIFY(QDir(rig.dir.path()).entryList({"*.Txt"}).isEmpty());
    }

    void portThatCannotOpenShowsNothing()
    {
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRA Tool"), ReceiverModel::Model::QVRA);
        rig.t().link->ClosePort();
        rig.t().context->CommSettings.PortName = rig.dir.filePath("no-such-port");
        rig.t().frmMain->findChild<QAction*>("mmRemSetup")->trigger();
        QVERIFY(!rig.w()->isVisible());
        QVERIFY(!rig.w()->opened);
    }

    void setupModeMenu()
    {
        Rig rig(QStringLiteral("VORNEK K-SERLNK-LX Tool"), ReceiverModel::Model::LX);
        QAction* item = rig.t().frmMain->mmSetupMode();
        QVERIFY(!item->isChecked());
        item->trigger();
        QVERIFY(item->isChecked());
        QVERIFY(rig.waitFor("Version:S"));
        // The receiver's version line with "Bps:" shows the setup controls and keeps the mark.
        QTRY_VERIFY(!rig.t().frmMain->btnBps()->isHidden());
        QVERIFY(item->isChecked());
        item->trigger();
        QVERIFY(!item->isChecked());
        QVERIFY(rig.waitFor("Setup:EXIT"));
    }

    // The receiver answers "Version:S" with its boot loader's banner, or restarts into its loader
    // while setup mode is shown: setup mode ends at once, the status bar says why, and nothing
    // more goes out (no "Setup:EXIT" to a loader).
    void loaderRestartEndsSetupMode_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("asked for") << false;
        QTest::newRow("shown") << true;
    }
    void loaderRestartEndsSetupMode()
    {
        QFETCH(bool, shown);
        Rig rig(QStringLiteral("VORNEK K-SERLNK-LX Tool"), ReceiverModel::Model::LX);
        TfrmMain* main = rig.t().frmMain;
        QAction* item = main->mmSetupMode();
        if (!shown)
            rig.sim.model().setLoaderAtCommand("Version:S");
        item->trigger();
        QVERIFY(rig.waitFor("Version:S"));
        if (shown) {
            QTRY_VERIFY(!main->btnBps()->isHidden());
            rig.sim.transport->sendRaw("K-SERLNK-LX-Loader Ver1.00\r\n");
        }
        QTRY_VERIFY(rig.t().link->state().inLoader);
        QTRY_COMPARE(main->statusPanel(1)->text(),
                     QStringLiteral("the receiver restarted into its boot loader: setup mode ended"));
        QVERIFY(!item->isChecked());
        QVERIFY(main->btnBps()->isHidden() && main->btnKCWrite()->isHidden());
        QTest::qWait(100);
        QCOMPARE(rig.commands().last(), QByteArray("Version:S"));
    }

    // The receiver restarts into its boot loader while the setup window talks to it (its opening,
    // a pairing wait): the window closes without a word to the loader, and a notice says why.
    void loaderRestartClosesTheSetupWindow_data()
    {
        QTest::addColumn<bool>("radio");
        QTest::addColumn<QByteArray>("at");
        QTest::newRow("LX, while it opens") << false << QByteArray("Version:F");
        QTest::newRow("QVRA, in the pairing wait") << true << QByteArray("Setup:RFDEV");
    }
    void loaderRestartClosesTheSetupWindow()
    {
        QFETCH(bool, radio);
        QFETCH(QByteArray, at);
        Rig rig(radio ? QStringLiteral("VORNEK K-SERLNK-QVRA Tool")
                      : QStringLiteral("VORNEK K-SERLNK-LX Tool"),
                radio ? ReceiverModel::Model::QVRA : ReceiverModel::Model::LX);
        ReceiverModel& model = rig.sim.model();
        model.setPairingDelay(-1);
        model.setLoaderAtCommand(at, radio);
        // Notices are answered and kept; the pairing wait is left to the receiver.
        QStringList notices;
        QTimer hand;
        connect(&hand, &QTimer::timeout, [&] {
            auto* msg = qobject_cast<TfrmMsg*>(QApplication::activeModalWidget());
            if (!msg || !msg->isVisible() || msg->mode != 1)
                return;
            notices << ModalAnswerer::textOf(msg);
            msg->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        });
        hand.start(10);
        if (radio) {
            rig.t().context->ExtendedMode = Extended::On;
            rig.t().setup->OpenSetupWindow();
            QVERIFY(rig.waitFor("Dev:?"));
            QTRY_VERIFY(!rig.t().context->exchange.busy());
            rig.w()->btnPairing()->click();
        } else {
            rig.t().frmMain->findChild<QAction*>("mmRemSetup")->trigger(); // modal: returns once closed
        }
        QTRY_VERIFY(!rig.w()->isVisible());
        QTRY_COMPARE(notices,
                     QStringList{QStringLiteral(
                         "確認|the receiver restarted into its boot loader: the setup window was closed")});
        QVERIFY(!rig.w()->opened);
        QVERIFY(rig.t().link->state().inLoader);
        QCOMPARE(rig.t().frmMain->statusPanel(1)->text(),
                 QStringLiteral("the receiver restarted into its boot loader: the setup window was closed"));
        QTest::qWait(100);
        QCOMPARE(rig.commands().last(), at);
    }

    // The fields whose text goes out inside a command take only what goes out unchanged.
    void fieldsRefuseWhatCannotGoOut()
    {
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRA Tool"), ReceiverModel::Model::QVRA);
        TfrmSetup* w = rig.w();
        for (QLineEdit* edit : {w->edtMK(), w->edtID(), w->edtPID()}) {
            edit->setText(QStringLiteral("8341"));
            QVERIFY(typedRefusal(edit, QStringLiteral("83\n41")).contains(QStringLiteral("改行")));
            QVERIFY(typedRefusal(edit, QStringLiteral("83\u00E941")).contains(QStringLiteral("「é」")));
            QCOMPARE(edit->text(), QStringLiteral("8341"));
        }
    }

    // The switch, its legends and both schemes of "Set", with the receiver's answers.
    void infraredCode()
    {
        Rig rig(QStringLiteral("VORNEK K-SERLNK-LX Tool"), ReceiverModel::Model::LX);
        rig.t().context->ExtendedMode = Extended::On;
        rig.t().setup->OpenSetupWindow();
        TfrmSetup* w = rig.w();
        QVERIFY(w->isVisible());
        QVERIFY(rig.waitFor("Setup:IRSET"));
        QCOMPARE(w->lblMK()->text(), "CUSTOM:LLHH");

        // Off: only the custom code goes, whatever the hidden ID holds.
        w->edtID()->setText("ABCD");
        w->edtMK()->setText("12AB");
        w->btnIRSet()->click();
        QVERIFY(rig.waitFor("CUSTOM:12AB"));
        QTRY_COMPARE(w->lblIR()->text(), "K-SERLNK-LX CUSTOM:12AB");

        // The user flips the switch: the ID shows again with its text.
        QTest::mouseClick(w->tswIR(), Qt::LeftButton);
        QVERIFY(w->tswIR()->isChecked());
        QCOMPARE(w->tswIR()->text(), "VNK-ID");
        QCOMPARE(w->lblMK()->text(), "MK:LLHH - ID:LLHH");
        QVERIFY(w->edtID()->isVisible());
        QCOMPARE(w->edtID()->text(), "ABCD");
        w->edtMK()->setText("8341");
        w->edtID()->setText("0100");
        w->btnIRSet()->click();
        QVERIFY(rig.waitFor("MKID:8341-0100"));
        QTRY_COMPARE(w->lblIR()->text(), "K-SERLNK-LX VNK-ID:8341-0100");
        QCOMPARE(w->edtMK()->text(), "8341");
        QCOMPARE(w->edtID()->text(), "0100");

        // A "CUSTOM:" answer while on turns the switch off and hides the ID; "MKID:" turns it on.
        rig.t().setup->HandleIdentityReply("CUSTOM:5555");
        QVERIFY(!w->tswIR()->isChecked());
        QCOMPARE(w->tswIR()->text(), "VNK-STD");
        QVERIFY(!w->edtID()->isVisible());
        QCOMPARE(w->lblMK()->text(), "CUSTOM:LLHH");
        rig.t().setup->HandleIdentityReply("MKID:1111-2222");
        QVERIFY(w->tswIR()->isChecked());
        QVERIFY(w->edtID()->isVisible());
        QCOMPARE(w->edtID()->text(), "2222");

        // An empty code with the switch off sends the marker alone.
        QTest::mouseClick(w->tswIR(), Qt::LeftButton);
        w->edtMK()->clear();
        rig.sim.model().clearCommands();
        w->btnIRSet()->click();
        QVERIFY(rig.waitFor("CUSTOM:"));
        w->close();
    }

    void identityReplies()
    {
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRB Tool"), ReceiverModel::Model::QVRB);
        TfrmSetup* w = rig.w();
        SetupPart* setup = rig.t().setup;
        QCOMPARE(rig.t().context->DeviceModel, Model::QVRB);

        // The list follows the tag in the line, the label the model of the tool.
        setup->HandleIdentityReply("RF:RFch:05,isAck:1,isChk:1,isDsp:0,PID:1111-2222,DID:ABCD-0001,QVRA");
        QCOMPARE(w->cmbRFch()->count(), 16);
        QCOMPARE(w->cmbRFch()->currentText(), "05ch");
        QCOMPARE(w->lblMyDevID()->text(), " K-SERLNK-QVRB DevID: ABCD-0001");
        QCOMPARE(w->edtPID()->text(), "1111-2222");
        QVERIFY(w->ckRFack()->isChecked() && w->ckRFchk()->isChecked() && !w->ckRFdsp()->isChecked());

        // QVRB has no 32ch: no item is selected.
        setup->HandleIdentityReply("RF:RFch:32,isAck:1,QVRB");
        QCOMPARE(w->cmbRFch()->count(), 13);
        QCOMPARE(w->cmbRFch()->findText("32ch"), -1);
        QCOMPARE(w->cmbRFch()->currentIndex(), -1);

        // Boxes set by a reply send nothing; the user's clicks do.
        setup->HandleIdentityReply("RF:isAck:0");
        QVERIFY(!w->ckRFack()->isChecked());
        QVERIFY(!w->ckRFchk()->isChecked());
        QVERIFY(!w->ckRFackQuiet);
        w->ckRFchk()->click();
        QVERIFY(rig.waitFor("RFchk:1"));
        QVERIFY(!rig.commands().contains("RFack:0"));
        QVERIFY(!rig.commands().contains("RFchk:0"));

        // Lines reach the monitor only in extended mode; a line without a marker is reported.
        setup->HandleIdentityReply("what is this");
        QCOMPARE(rig.monitorLines(), QStringList{"Unknown Device"});
        rig.t().context->ExtendedMode = Extended::On;
        setup->HandleIdentityReply("RF:RFch:05,QVRB");
        QCOMPARE(rig.monitorLines().last(), "RF:RFch:05,QVRB");
    }

    // Opening on a radio receiver: identity asked first, registry listed into the grid.
    void radioWindowFollowsReceiver_data()
    {
        QTest::addColumn<int>("extendedMode");
        QTest::newRow("normal") << 0;
        QTest::newRow("extended") << 1;
    }
    void radioWindowFollowsReceiver()
    {
        QFETCH(int, extendedMode);
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRA Tool"), ReceiverModel::Model::QVRA);
        rig.sim.model().fillDemoRegistry(3);
        rig.t().context->ExtendedMode = Extended(extendedMode);
        TfrmSetup* w = rig.w();
        bool checked = false;
        auto check = [&] {
            QTRY_COMPARE(rig.cell(3, 2), "8341-1003");
            QCOMPARE(w->lblMyDevID()->text(), " K-SERLNK-QVRA DevID: 1234-5678");
            QCOMPARE(w->cmbRFch()->count(), 16);
            QCOMPARE(w->cmbRFch()->currentText(), "05ch");
            QCOMPARE(rig.cell(1, 1), Active);
            QCOMPARE(rig.cell(1, 3), " 5");
            QCOMPARE(rig.cell(3, 1), Paused);
            QCOMPARE(rig.cell(4, 2), "");
            QCOMPARE(rig.cell(128, 0).trimmed(), "128");
            QVERIFY(!w->pnlIR()->isVisible());
            const int rfHeight = extendedMode ? 103 : 65;
            QCOMPARE(w->pnlRF()->height(), rfHeight);
            QCOMPARE(w->size(), QSize(404, rfHeight + 168));
            QCOMPARE(w->sGrid()->y(), rfHeight);
            QCOMPARE(w->btnPID()->isVisible(), extendedMode == 1);
            QCOMPARE(w->ckRFack()->isVisible(), extendedMode == 1);
            QCOMPARE(w->btnCloseRF()->geometry().bottom() + 1, rfHeight - 8);
            const QList<QByteArray> c = rig.commands();
            QCOMPARE(c.mid(0, 3), (QList<QByteArray>{"RFdid:?", "Setup:RFREM", "Dev:?"}));
            // The options set from the identity sent nothing back.
            QVERIFY(!c.contains("RFack:1") && !c.contains("RFdsp:1"));
            checked = true;
        };
        if (extendedMode) {
            rig.t().setup->OpenSetupWindow();
            check();
            w->btnCloseRF()->click();
        } else {
            whenShown(
                QStringLiteral("frmSetup"),
                [&](QWidget*) {
                    check();
                    w->btnCloseRF()->click();
                },
                [&] { return rig.commands().contains("Dev:?"); });
            rig.t().setup->OpenSetupWindow();
        }
        QVERIFY(checked);
        QVERIFY(rig.waitFor(extendedMode ? "Setup:KCSET" : "Setup:EXIT"));

        // Saved on close, in CP932: "〇" as 81 5A, "休止" as 8B 78 8E 7E.
        QFile file(rig.registryPath("K-SERLNK-QVRA_1234-5678.Txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[001],CND:\x81\x5A,DID:8341-1001,RCH: 5,MEM:\r\n"
                                            "[002],CND:\x81\x5A,DID:8341-1002,RCH: 5,MEM:\r\n"
                                            "[003],CND:\x8B\x78\x8E\x7E,DID:8341-1003,RCH: 5,MEM:\r\n"));
    }

    // Opening on a receiver that lists every slot, its remotes in slots 1, 5 and 128: row 1 stays
    // selected at the top, so remotes 1 and 5 are in view (before: the listing moved the selection
    // to its last row, rows 119 to 128 in view); every row number shows whole ("128", not "…").
    void openingShowsRowOneAndWholeNumbers()
    {
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRA Tool"), ReceiverModel::Model::QVRA);
        rig.sim.model().setListEmptyEntries(true);
        for (const int slot : {0, 4, 127})
            rig.sim.model().setRegistryEntry(
                slot, {QByteArray("8341-1") + QByteArray::number(slot).rightJustified(3, '0'), 5, "01"});
        rig.t().context->ExtendedMode = Extended::On;
        rig.t().setup->OpenSetupWindow();
        QTableWidget* grid = rig.grid();
        QTRY_COMPARE(rig.cell(128, 2), "8341-1127");
        QCOMPARE(rig.cell(5, 2), "8341-1004");
        QCOMPARE(rig.w()->selectedRow(), 1);
        QCOMPARE(grid->currentColumn(), 1);
        QCOMPARE(grid->rowAt(0), 0);
        QVERIFY(grid->viewport()->rect().contains(grid->visualItemRect(grid->item(4, 2))));

        // The numbers in the grid's own font fit their column with the style's margins.
        const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
        const int room = grid->columnWidth(0) - 2 * margin - 1;
        for (int row = 1; row <= RegistryTable::RowCount; ++row) {
            const QString label = rig.cell(row, 0);
            QCOMPARE(label.trimmed(), QString::number(row));
            QCOMPARE(grid->fontMetrics().elidedText(label, Qt::ElideRight, room), label);
        }
        // The comment column takes what the others leave, as before.
        int others = 0;
        for (int c = 0; c < RegistryTable::ColComment; ++c)
            others += grid->columnWidth(c);
        QCOMPARE(grid->columnWidth(RegistryTable::ColComment),
                 RegistryTable::commentWidth(grid->width(), others));
        rig.w()->close();
    }

    // End to end: pair a remote, pause, resume and delete it through the grid's right click, the
    // quick settings panel and the confirmations; the grid changes with the receiver's answers.
    void pairPauseResumeDelete()
    {
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRA Tool"), ReceiverModel::Model::QVRA);
        rig.sim.model().setPairingDelay(100);
        rig.t().context->ExtendedMode = Extended::On;
        TfrmSetup* w = rig.w();
        rig.t().setup->OpenSetupWindow();
        QVERIFY(rig.waitFor("Dev:?"));

        // Pairing: the waiting dialog stays until closed; the new remote arrives meanwhile.
        QString caption, text;
        whenShown(QStringLiteral("frmMsg"), [&](QWidget* msg) {
            caption = msg->windowTitle();
            text = msg->findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
            QVERIFY(QTest::qWaitFor([&] { return rig.cell(1, 2) == "8341-2001"; }, 5000));
            msg->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        });
        w->btnPairing()->click();
        QCOMPARE(caption, "Pairing");
        QCOMPARE(text, "リモコンの設定(Pairing)をします。\r\n任意のキーを押して下さい。");
        QCOMPARE(rig.cell(1, 1), Active);
        QCOMPARE(rig.cell(1, 3), " 5");
        QVERIFY(rig.t().sounds->played().contains("chimes.wav"));
        QTRY_COMPARE(rig.commands().last(), "Setup:RFREM");
        w->sGrid()->item(0, 4)->setText("desk");

        auto entryAction = [&](const char* radio, bool confirm, const char* expectedRadio = nullptr) {
            QString chosen;
            whenShown(QStringLiteral("frmPopupMenu"), [&, radio, expectedRadio](QWidget* panel) {
                if (expectedRadio) {
                    auto* pre = panel->findChild<QRadioButton*>(QString::fromLatin1(expectedRadio));
                    QVERIFY(pre && pre->isChecked());
                }
                panel->findChild<QRadioButton*>(QString::fromLatin1(radio))->setChecked(true);
                answerMessage(confirm, &caption, &text);
                panel->findChild<QPushButton*>(QStringLiteral("btnDevID"))->click();
            });
            w->sGrid()->setCurrentCell(0, 2);
            rightClick(w->sGrid());
        };

        // Cancel in the confirmation sends nothing.
        rig.sim.model().clearCommands();
        entryAction("rbPause", false, "rbPause");
        QCOMPARE(caption, "Pause");
        QCOMPARE(text, "Rno:1 DevID:8341-2001 を休止にします。");
        QTest::qWait(50);
        QVERIFY(rig.commands().isEmpty());

        entryAction("rbPause", true, "rbPause");
        QVERIFY(rig.waitFor("Dev:000=8341-2001,05.00"));
        QTRY_COMPARE(rig.cell(1, 1), Paused);

        entryAction("rbResume", true, "rbResume");
        QCOMPARE(caption, "Resume");
        QVERIFY(rig.waitFor("Dev:000=8341-2001,05,01"));
        QTRY_COMPARE(rig.cell(1, 1), Active);

        entryAction("rbDelete", true);
        QCOMPARE(caption, "Delete");
        QCOMPARE(text, "Rno:1 DevID:8341-2001 を削除します。");
        QVERIFY(rig.waitFor("Dev:000=FFFF-FFFF,FF,FF"));
        QTRY_COMPARE(rig.cell(1, 2), "");
        QCOMPARE(rig.cell(1, 1), "");
        QCOMPARE(rig.cell(1, 4), "");
        QVERIFY(rig.sim.model().registry().at(0).isEmpty());
        w->close();
    }

    void rightClickRules()
    {
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRA Tool"), ReceiverModel::Model::QVRA);
        rig.sim.model().setPairingDelay(-1);
        rig.sim.model().fillDemoRegistry(1);
        rig.t().context->ExtendedMode = Extended::On;
        TfrmSetup* w = rig.w();
        rig.t().setup->OpenSetupWindow();
        QTRY_COMPARE(rig.cell(1, 2), "8341-1001");

        // A comment cell selected: nothing at all.
        w->sGrid()->setCurrentCell(0, 4);
        QVERIFY(w->sGrid()->editTriggers() != QAbstractItemView::NoEditTriggers);
        rig.sim.model().clearCommands();
        bool opened = false;
        whenShown(QStringLiteral("frmPopupMenu"), [&](QWidget* p) {
            opened = true;
            p->close();
        });
        rightClick(w->sGrid());
        QTest::qWait(100);
        QVERIFY(!opened);
        QVERIFY(rig.commands().isEmpty());
        // The right click did not move the selection.
        QCOMPARE(w->sGrid()->currentColumn(), 4);

        // A row without a device ID: pairing at once, no panel.
        w->sGrid()->setCurrentCell(5, 1);
        QCOMPARE(w->sGrid()->editTriggers(), QAbstractItemView::NoEditTriggers);
        QString caption;
        answerMessage(false, &caption);
        rightClick(w->sGrid());
        QCOMPARE(caption, "Pairing");
        QVERIFY(!opened);
        QVERIFY(rig.waitForCount(2));
        QCOMPARE(rig.commands(), (QList<QByteArray>{"Setup:RFDEV", "Setup:RFREM"}));

        // Channel change with no channel selected sends 00.
        w->cmbRFch()->setCurrentIndex(-1);
        rig.sim.model().clearCommands();
        answerMessage(false, &caption);
        w->btnRFch()->click();
        QCOMPARE(caption, "RFch Change");
        QVERIFY(rig.waitForCount(3));
        QCOMPARE(rig.commands(), (QList<QByteArray>{"Setup:RFRCH", "RFch:00", "Setup:RFREM"}));
        w->close();
    }

    // Registry replies straight into the grid (no receiver needed).
    void registryReplies()
    {
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRA Tool"), ReceiverModel::Model::QVRA);
        TfrmSetup* w = rig.w();
        const QStringList& played = rig.t().sounds->played();

        // A plain record (the listing, the answer to a pause) fills its row; the selection stays
        // where the user has it.
        w->sGrid()->setCurrentCell(2, 1);
        w->HandleRegistryReply("Dev:127=1234-ABCD,0A,02");
        QCOMPARE(w->selectedRow(), 3);
        QCOMPARE(w->sGrid()->currentColumn(), 1);
        QCOMPARE(rig.cell(128, 1), Paused);
        QCOMPARE(rig.cell(128, 3), "10");
        w->HandleRegistryReply("Dev:128=1234-ABCD,0A,01");
        QCOMPARE(w->selectedRow(), 3);
        QVERIFY(played.isEmpty());
        QVERIFY(rig.monitorLines().isEmpty());

        // "Already" only sounds and logs, even with a record in the line.
        w->HandleRegistryReply("Dev:004=5555-0001,05,01");
        w->sGrid()->item(4, 4)->setText("kitchen");
        w->HandleRegistryReply("Dev:004=9999-0001,07,01 Already");
        QCOMPARE(rig.cell(5, 2), "5555-0001");
        QCOMPARE(played, QStringList{"chord.wav"});
        QCOMPARE(rig.monitorLines(), QStringList{"Dev:004=9999-0001,07,01 Already"});
        // A record for a row keeps the comment typed into it.
        w->HandleRegistryReply("Dev:004=5555-0001,06,01");
        QCOMPARE(rig.cell(5, 3), " 6");
        QCOMPARE(rig.cell(5, 4), "kitchen");

        // A paired remote's ID selects its row, keeping the column.
        w->sGrid()->setCurrentCell(0, 3);
        w->HandleRegistryReply("DID:5555-0001");
        QCOMPARE(w->selectedRow(), 5);
        QCOMPARE(w->sGrid()->currentColumn(), 3);
        QCOMPARE(played.last(), "chimesW10.wav");
        w->HandleRegistryReply("DID:0000-0000");
        QCOMPARE(w->selectedRow(), 5);

        // An empty slot clears the row and its comment.
        w->HandleRegistryReply("Dev:004=FFFF-FFFF,FF,FF");
        for (int c = 1; c <= 4; ++c)
            QCOMPARE(rig.cell(5, c), "");

        // Plain records reach the monitor in extended mode only.
        const int lines = rig.monitorLines().size();
        w->HandleRegistryReply("Dev:001=1234-0001,05,01");
        QCOMPARE(rig.monitorLines().size(), lines);
        rig.t().context->ExtendedMode = Extended::On;
        w->HandleRegistryReply("Dev:001=1234-0001,05,01");
        QCOMPARE(rig.monitorLines().last(), "Dev:001=1234-0001,05,01");

        // A remote just paired, or given its channel, is shown selected (column 2).
        w->HandleRegistryReply("Dev:126=5555-0126,05,01 Saved");
        QCOMPARE(w->selectedRow(), 127);
        QCOMPARE(w->sGrid()->currentColumn(), 2);
        w->sGrid()->setCurrentCell(0, 1);
        w->HandleRegistryReply("Dev:125=5555-0125,07,01 Set RFch:07");
        QCOMPARE(w->selectedRow(), 126);
    }

    // The registry file: comments loaded on show (Japanese text, LF-only lines) and written back on
    // close; the receiver's answers supply the other fields.
    void registryFileRoundTrip()
    {
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRA Tool"), ReceiverModel::Model::QVRA);
        rig.sim.model().fillDemoRegistry(3);
        // Every slot listed: the empty ones too, so their comments go.
        rig.sim.model().setListEmptyEntries(true);
        QFile seed(rig.registryPath("K-SERLNK-QVRA_1234-5678.Txt"));
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write(Codec::toLocal(u"[001],CND:〇,DID:8341-1001,RCH: 5,MEM:受付の机, 左\n"
                                  u"[002]\n"
                                  u"[003],CND:休止,DID:8341-1003,RCH: 5,MEM:予備,CND:x\n"
                                  u"[129],CND:〇,DID:8341-1009,RCH: 5,MEM:never\n"
                                  u"[004],CND:〇,DID:8341-1004,RCH: 5,MEM:after the end\n"));
        seed.close();
        rig.t().context->ExtendedMode = Extended::On;
        rig.t().setup->OpenSetupWindow();
        QTRY_COMPARE(rig.cell(3, 1), Paused);
        QCOMPARE(rig.cell(1, 4), "受付の机, 左");
        QCOMPARE(rig.cell(3, 4), "予備,CND:x");
        QCOMPARE(rig.cell(4, 4), "");
        // A comment typed into a slot the receiver listed as empty is dropped on save.
        rig.grid()->item(9, 4)->setText("nobody here");
        rig.w()->close();
        QVERIFY(seed.open(QIODevice::ReadOnly));
        // The file's own LF line ends; the lines from record 129 on are not read, and are kept.
        QCOMPARE(Codec::fromLocal(seed.readAll()),
                 QString("[001],CND:〇,DID:8341-1001,RCH: 5,MEM:受付の机, 左\n"
                         "[002],CND:〇,DID:8341-1002,RCH: 5,MEM:\n"
                         "[003],CND:休止,DID:8341-1003,RCH: 5,MEM:予備,CND:x\n"
                         "[129],CND:〇,DID:8341-1009,RCH: 5,MEM:never\n"
                         "[004],CND:〇,DID:8341-1004,RCH: 5,MEM:after the end\n"));
        QCOMPARE(rig.cell(10, 4), "");
    }

    // A registry file saved by an editor in UTF-8 with a byte order mark and LF line ends, with a
    // note of the user's: row 1's comment shows, and the close writes the file back in its form
    // (before: row 1 was skipped with the mark, the note dropped, the file rewritten as CP932 CR LF).
    void registryFileKeepsItsForm()
    {
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRA Tool"), ReceiverModel::Model::QVRA);
        rig.sim.model().fillDemoRegistry(2);
        QFile file(rig.registryPath("K-SERLNK-QVRA_1234-5678.Txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("\uFEFF[001],CND:〇,DID:8341-1001,RCH: 5,MEM:居間\n"
                                  "; 受信機 A の控え\n"
                                  "[002],CND:〇,DID:8341-1002,RCH: 5,MEM:台所\n")
                       .toUtf8());
        file.close();
        rig.t().context->ExtendedMode = Extended::On;
        rig.t().setup->OpenSetupWindow();
        QTRY_COMPARE(rig.cell(2, 2), "8341-1002");
        QCOMPARE(rig.cell(1, 4), QStringLiteral("居間"));
        QCOMPARE(rig.cell(2, 4), QStringLiteral("台所"));
        rig.grid()->item(1, 4)->setText(QStringLiteral("台所の棚"));
        rig.w()->close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QStringLiteral("\uFEFF[001],CND:〇,DID:8341-1001,RCH: 5,MEM:居間\n"
                                                "; 受信機 A の控え\n"
                                                "[002],CND:〇,DID:8341-1002,RCH: 5,MEM:台所の棚\n")
                                     .toUtf8());
    }

    // "DID:" after the opening wait: the comments are read from the receiver's own file then, not
    // from the placeholder's, and saved back there. Every opening starts from the placeholder.
    void lateDeviceIdLoadsItsOwnComments()
    {
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRA Tool"), ReceiverModel::Model::QVRA);
        rig.sim.model().fillDemoRegistry(3);
        const QByteArray seeded = Codec::toLocal(u"[001],CND:〇,DID:8341-1001,RCH: 5,MEM:one\r\n"
                                                 u"[002],CND:〇,DID:8341-1002,RCH: 5,MEM:two\r\n"
                                                 u"[003],CND:休止,DID:8341-1003,RCH: 5,MEM:three\r\n");
        QFile own(rig.registryPath("K-SERLNK-QVRA_1234-5678.Txt"));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write(seeded);
        own.close();
        QLabel* label = rig.w()->lblMyDevID();
        rig.t().context->ExtendedMode = Extended::On;
        for (int opening = 0; opening < 2; ++opening) {
            // Every answer comes after the opening's wait for "RF:".
            rig.sim.model().setReplyDelay(rig.t().context->timing.setupAnswerMs * 3);
            rig.t().setup->OpenSetupWindow();
            QVERIFY(label->text().contains("XXXX-XXXX"));
            QCOMPARE(rig.cell(1, 4), QString());
            QTRY_VERIFY(label->text().contains("1234-5678"));
            QTRY_COMPARE(rig.cell(1, 4), QStringLiteral("one"));
            QTRY_COMPARE(rig.cell(3, 1), Paused);
            QCOMPARE(rig.cell(3, 4), QStringLiteral("three"));
            rig.w()->close();
        }
        QCOMPARE(QDir(rig.dir.path()).entryList({"*.Txt"}), QStringList{"K-SERLNK-QVRA_1234-5678.Txt"});
        QVERIFY(own.open(QIODevice::ReadOnly));
        QCOMPARE(own.readAll(), seeded);
    }

    // The window closed while the receiver still lists its remotes (the line paced at 2400 or
    // 19200 bit/s), by Close or by the reopening after a restart: every comment of the file stays,
    // the rows listed by then with the receiver's fields, the others as the file had them.
    void closeWhileTheListArrives_data()
    {
        QTest::addColumn<int>("bitRate");
        QTest::addColumn<int>("remotes");
        QTest::addColumn<bool>("byRestart");
        QTest::newRow("2400 bit/s, 40 remotes, Close") << 2400 << 40 << false;
        QTest::newRow("19200 bit/s, 128 remotes, Close") << 19200 << 128 << false;
        QTest::newRow("19200 bit/s, 128 remotes, restart") << 19200 << 128 << true;
    }
    void closeWhileTheListArrives()
    {
        QFETCH(int, bitRate);
        QFETCH(int, remotes);
        QFETCH(bool, byRestart);
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRA Tool"), ReceiverModel::Model::QVRA);
        rig.sim.model().fillDemoRegistry(remotes);
        rig.sim.model().setListEmptyEntries(true);
        QByteArray seeded;
        for (int row = 1; row <= remotes; ++row)
            seeded += Codec::toLocal(QStringLiteral("[%1],CND:〇,DID:8341-%2,RCH: 5,MEM:リモコン %3\r\n")
                                         .arg(row, 3, 10, QLatin1Char('0'))
                                         .arg(0x1000 + row, 4, 16)
                                         .arg(row));
        const QString path = rig.registryPath("K-SERLNK-QVRA_1234-5678.Txt");
        QFile seed(path);
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write(seeded);
        seed.close();
        rig.t().context->ExtendedMode = Extended::On;
        rig.sim.model().setPaceBitRate(bitRate);
        rig.t().setup->OpenSetupWindow();
        QTRY_COMPARE_WITH_TIMEOUT(rig.cell(3, 1), Paused, 10000);
        int listed = 0;
        for (int row = 1; row <= remotes; ++row)
            listed += rig.cell(row, 1).isEmpty() ? 0 : 1;
        QVERIFY2(listed < remotes, "the list had ended before the close");
        if (byRestart) {
            rig.t().frmMain->HandleSystemReset();
            QTRY_VERIFY_WITH_TIMEOUT(!rig.w()->isVisible(), 10000);
        } else {
            rig.w()->btnCloseRF()->click();
        }
        QVERIFY(!rig.w()->isVisible());
        QVERIFY(seed.open(QIODevice::ReadOnly));
        const QByteArray saved = seed.readAll();
        seed.close();
        const RegistryTable comments = RegistryFile::parse(saved);
        for (int row = 1; row <= remotes; ++row)
            QCOMPARE(comments.row(row).comment, QStringLiteral("リモコン %1").arg(row));
        // The rows listed come from the receiver (the third is paused there).
        QVERIFY(saved.contains("[003],CND:\x8b\x78\x8e\x7e,DID:8341-1003,RCH: 5,MEM:"));
    }

    // A comment typed before the receiver's own ID is known: kept when the ID comes (the file's
    // other comments join it) and saved then; with no ID by the close, the user is told why it
    // cannot be saved, and no file is written.
    void commentTypedBeforeTheIdIsKnown()
    {
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRA Tool"), ReceiverModel::Model::QVRA);
        rig.sim.model().fillDemoRegistry(3);
        const QString path = rig.registryPath("K-SERLNK-QVRA_1234-5678.Txt");
        QFile own(path);
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("[001],CND:\x81\x5A,DID:8341-1001,RCH: 5,MEM:one\r\n"
                  "[002],CND:\x81\x5A,DID:8341-1002,RCH: 5,MEM:two\r\n");
        own.close();
        rig.t().context->ExtendedMode = Extended::On;
        rig.sim.model().setReplyDelay(rig.t().context->timing.setupAnswerMs * 3);
        rig.t().setup->OpenSetupWindow();
        QVERIFY(rig.w()->lblMyDevID()->text().contains("XXXX-XXXX"));
        rig.grid()->item(1, 4)->setText(QStringLiteral("typed"));
        QTRY_COMPARE(rig.cell(1, 4), QStringLiteral("one"));
        QCOMPARE(rig.cell(2, 4), QStringLiteral("typed"));
        QTRY_COMPARE(rig.cell(2, 1), Active);
        rig.w()->close();
        QVERIFY(own.open(QIODevice::ReadOnly));
        const RegistryTable saved = RegistryFile::parse(own.readAll());
        own.close();
        QCOMPARE(saved.row(1).comment, QStringLiteral("one"));
        QCOMPARE(saved.row(2).comment, QStringLiteral("typed"));

        // No ID at all by the close.
        QVERIFY(QFile::remove(path));
        rig.sim.model().setReplyDelay(60000);
        rig.t().setup->OpenSetupWindow();
        rig.grid()->item(4, 4)->setText(QStringLiteral("lost?"));
        QStringList boxes;
        answerNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!check(box != nullptr, "the reason comes as a message box"))
                return;
            boxes << box->text();
            box->button(QMessageBox::Ok)->click();
        });
        rig.w()->close();
        QTRY_COMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().contains(QStringLiteral("DevID")), qPrintable(boxes.first()));
        QVERIFY(modalFailures().isEmpty());
        QCOMPARE(QDir(rig.dir.path()).entryList({"*.Txt"}), QStringList{});
    }

    // A registry file that cannot be read whole (a folder in its place, a file above the cap) is
    // reported once; the window opens and closes as usual and the file is never saved over, so
    // its comments are not lost.
    void registryFileErrors_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder") << "folder"
                                << "not a regular file";
        QTest::newRow("above the cap") << "large"
                                       << "larger than 1024 KiB";
    }

    void registryFileErrors()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRA Tool"), ReceiverModel::Model::QVRA);
        rig.sim.model().fillDemoRegistry(1);
        const QString path = rig.registryPath("K-SERLNK-QVRA_1234-5678.Txt");
        if (kind == u"folder") {
            QVERIFY(QDir(rig.dir.path()).mkdir("K-SERLNK-QVRA_1234-5678.Txt"));
        } else {
            QFile big(path);
            QVERIFY(big.open(QIODevice::WriteOnly));
            big.write("[001],CND:x,DID:8341-1001,RCH: 5,MEM:");
            big.write(QByteArray(FileIo::RegistryFileCap, 'm'));
        }
        const QFileInfo before(path);
        rig.t().context->ExtendedMode = Extended::On;
        QStringList boxes;
        auto answer = [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!check(box != nullptr, "a file error comes as a message box"))
                return;
            boxes << box->windowTitle() + u'|' + box->text();
            box->button(QMessageBox::Cancel)->click();
        };
        answerNextModal(answer);
        rig.t().setup->OpenSetupWindow();
        QTRY_COMPARE(rig.cell(1, 2), "8341-1001");
        // A comment typed meanwhile cannot be saved: the close says so.
        rig.grid()->item(0, 4)->setText(QStringLiteral("typed"));
        answerNextModal(answer);
        rig.w()->close();
        QVERIFY(!rig.w()->isVisible());
        QCOMPARE(boxes,
                 (QStringList{"File Error|Can't Open ! ... K-SERLNK-QVRA_1234-5678.Txt\n" + reason,
                              "File Error|Can't Save ! ... K-SERLNK-QVRA_1234-5678.Txt\nthe file could not "
                              "be read: it is kept as it is, the comments typed are not saved"}));
        QVERIFY(rig.waitFor("Setup:KCSET"));
        QVERIFY2(modalFailures().isEmpty(), qPrintable(modalFailures().join(u';')));
        const QFileInfo after(path);
        QCOMPARE(after.size(), before.size());
        QCOMPARE(after.lastModified(), before.lastModified());
    }

    void hostileDeviceIdStaysInFolder()
    {
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRA Tool"), ReceiverModel::Model::QVRA);
        rig.t().setup->HandleIdentityReply("RF:DID:../../../x");
        const auto name = rig.w()->RegistryFileName();
        QVERIFY(name);
        QCOMPARE(QFileInfo(*name).absolutePath(), QDir(rig.dir.path()).absolutePath());
        // Comments are saved only under the name they were read from.
        rig.w()->LoadRegistryFile();
        rig.w()->HandleRegistryReply("Dev:000=8341-1001,05,01");
        rig.w()->SaveRegistryFile();
        QCOMPARE(QDir(rig.dir.path()).entryList({"*.Txt"}), QStringList{QFileInfo(*name).fileName()});
        QVERIFY(QFileInfo(*name).fileName().startsWith("K-SERLNK-QVRA_"));
    }

    // QVRC shows the grid alone, sends nothing, and keeps the comments of its file.
    void qvrcKeepsItsFile()
    {
        Rig rig(QStringLiteral("VORNEK K-SERLNK-QVRC Tool"), ReceiverModel::Model::QVRC);
        QCOMPARE(rig.t().context->DeviceModel, Model::QVRC);
        const QByteArray content = Codec::toLocal(u"[001],CND:〇,DID:8341-1001,RCH: 5,MEM:受付\r\n");
        QFile file(rig.registryPath("K-SERLNK-Qvrcnet_XXXX-XXXX.Txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        whenShown(QStringLiteral("frmSetup"), [&](QWidget*) {
            QVERIFY(!rig.w()->pnlIR()->isVisible());
            QVERIFY(!rig.w()->pnlRF()->isVisible());
            QCOMPARE(rig.w()->size(), QSize(404, 168));
            QTRY_COMPARE(rig.cell(1, 4), "受付");
            rig.w()->close();
        });
        rig.t().setup->OpenSetupWindow();
        QVERIFY(rig.waitFor("Setup:EXIT"));
        QCOMPARE(rig.commands(), QList<QByteArray>{"Setup:EXIT"});
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
};

QTEST_MAIN(TestSetupWindow)
#include "tst_setupwindow.moc"
