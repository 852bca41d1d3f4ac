// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "SimLine.h"
#include "ToolFixture.h"

#include "keycodes/DeviceParameters.h"
#include "link/Commands.h"
#include "link/SerialLink.h"
#include "link/SignalBridge.h"
#include "setup/D_Setup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QToolButton>

#include <csignal>

// versionLine_data has a column of this type, and QTest keeps column values in QVariant, so the
// type must be declared as a metatype before the class uses it.
Q_DECLARE_METATYPE(DeviceParameters)

// The receiver's serial parameters: the "Bps:" change from the panel and the version line.
class TestDeviceParams : public QObject
{
    Q_OBJECT

private:
    // A file that cannot be opened and an empty file both give an empty array. Callers compare
    // snapshots taken before and after an action.
    static QByteArray fileBytes(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Sets just the four fields that the "Bps:" text carries; the rest of RS232C keeps its
    // defaults.
    static RS232C settings(int rate, const QString& parity, int stopBits, bool rts)
    {
        RS232C s;
        s.BaudRate = rate;
        s.Parity = parity;
        s.StopBits = stopBits;
        s.IsRTS = rts;
        return s;
    }

    // Answers the panel in mode 3 with these texts (an empty rate leaves the chooser as filled).
    static ModalAnswerer::Reaction choose(const QString& rate, const QString& parity, const QString& stopBits,
                                          bool rts, bool ok = true)
    {
        // Captures by value, because the reaction runs after choose() has returned and its
        // arguments are gone. Any widget other than the panel in ModeBps gets false and is left
        // untouched.
        return [=](QWidget* w) {
            auto* p = qobject_cast<TfrmPopupMenu*>(w);
            if (!p || p->mode != TfrmPopupMenu::ModeBps)
                return false;
            if (!rate.isEmpty())
                p->cmbBps->setCurrentText(rate);
            p->cmbParity->setCurrentText(parity);
            p->cmbSBits->setCurrentText(stopBits);
            p->ckRTS->setChecked(rts);
            (ok ? p->btnBps : p->btnClose)->click();
            return true;
        };
    }

private slots:
    // A change the receiver refuses (NAK) or never confirms: the user is told, the settings in
    // memory are the old ones and the file is not touched.
    void changeNotConfirmedIsPutBack_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("refused") << false;
        QTest::newRow("no answer") << true;
    }
    void changeNotConfirmedIsPutBack()
    {
        QFETCH(bool, silent);
        SimLine sim;
        SilentLine quiet;
        // Both lines are built in either row, but the tool is given the path of one. They are
        // declared before the fixture, so they are destroyed after it and the port outlives the
        // tool that has it open.
        ToolFixture f(silent ? quiet.path() : sim.path());
        QVERIFY(f.tool().link->OpenPort());
        // A reference, not a copy: the checks after the click must see what the change did to the
        // live settings.
        RS232C& s = f.context().CommSettings;
        s.BaudRate = 19200;
        const DeviceParameters before = DeviceParameters::of(s);
        const QByteArray fileBefore = fileBytes(f.context().settingsPath());
        // Matters in the "refused" row alone; in the other row the tool is connected to the quiet
        // line and this model hears nothing.
        sim.model().setNak(true);
        QStringList messages;
        {
            // The answerer must exist before the click, because the panel is modal and btnBpsClick
            // does not return until it is answered. The messages are copied out because the
            // answerer ends with the block.
            ModalAnswerer answer(choose("9600", "EVEN", "S2", true));
            f.part().btnBpsClick();
            messages = answer.messages;
        }
        // One entry for the panel itself and one for the notice that follows it.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(
            messages.last(),
            QStringLiteral("確認|受信機が通信設定の変更を確認しませんでした。\n通信設定は元のままです。"));
        QCOMPARE(DeviceParameters::of(s), before);
        QVERIFY(!f.main().parameterChanging);
        // Never confirmed, never saved: the file is as it was.
        QCOMPARE(fileBytes(f.context().settingsPath()), fileBefore);
        // A failed change leaves the link usable: the port is open and the exchange is free for
        // the next command.
        QVERIFY(f.tool().link->isOpen());
        QVERIFY(!f.context().exchange.busy());
    }

    // The receiver restarts into its boot loader instead of taking the change, or right after
    // acknowledging it: the change ends at once, says so, and sends nothing more.
    void loaderRestartEndsTheChange_data()
    {
        QTest::addColumn<bool>("acknowledged");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("savedRate");
        // Without the ACK the old rate stays (19200). With it the new rate is kept (9600),
        // although both rows end in the boot loader and report a failed change.
        QTest::newRow("instead of its ACK")
            << false
            << QStringLiteral("確認|通信設定を変更できませんでした。\nthe receiver restarted into its boot "
                              "loader during the parameter change\n通信設定は元のままです。")
            << 19200;
        QTest::newRow("after its ACK")
            << true
            << QStringLiteral("確認|通信設定を変更できませんでした。\nthe receiver restarted into its boot "
                              "loader after acknowledging the new parameters\n新しい通信設定を保存しました。")
            << 9600;
    }
    void loaderRestartEndsTheChange()
    {
        QFETCH(bool, acknowledged);
        QFETCH(int, savedRate);
        SimLine sim;
        ToolFixture f(sim.path());
        QVERIFY(f.tool().link->OpenPort());
        RS232C& s = f.context().CommSettings;
        s.BaudRate = 19200;
        // Drops what was recorded while the port was opened, so the list compared at the end holds
        // the commands of the change alone.
        sim.model().clearCommands();
        sim.model().setLoaderAtCommand("Bps:", acknowledged);
        QStringList messages;
        QElapsedTimer clock;
        clock.start();
        {
            ModalAnswerer answer(choose("9600", "NONE", "S1", false));
            f.part().btnBpsClick();
            messages = answer.messages;
        }
        // The loader report has to cut the wait for the restart short. If the change sat out its
        // full parameterResetMs, the elapsed time would reach that limit and fail here.
        QVERIFY(clock.elapsed() < f.context().timing.parameterResetMs);
        QCOMPARE(messages.size(), 2);
        QTEST(messages.last(), "notice");
        // Section 1 is the text between the first and second line feed, which is the English
        // reason. The status panel shows that line without the title or the closing sentence about
        // the settings.
        QCOMPARE(f.main().statusPanel(1)->text(), messages.last().section(u'\n', 1, 1));
        QCOMPARE(s.BaudRate, savedRate);
        QVERIFY(!f.main().parameterChanging);
        QVERIFY(f.tool().link->state().inLoader);
        QVERIFY(!f.context().exchange.busy());
        // Runs the event loop a little longer, so that a "Ver" or a repeated "Bps:" sent late
        // would still reach the model and show up in the list below.
        QTest::qWait(100);
        QCOMPARE(sim.model().commands(), QList<QByteArray>{"Bps:9600,P_NONE,S1,RTS_OFF"});
    }

    // ReportedBitRate takes the digits after "Bps:" and gives 115200 when there is no usable
    // number. It has no current rate to fall back on, unlike ReportedParameters.
    void reportedBitRate_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("rate");
        QTest::newRow("six digits") << QByteArray("K-SERLNK-LX Ver2.10 Bps:115200,P_NONE,S1,RTS_OFF")
                                    << 115200;
        QTest::newRow("four digits") << QByteArray("K-SERLNK-LX Bps:9600,P_EVEN,S2,RTS_ON") << 9600;
        // The number may end with the line; no comma is needed after it.
        QTest::newRow("at the end") << QByteArray("K-SERLNK-LX Bps:57600") << 57600;
        QTest::newRow("no digits") << QByteArray("K-SERLNK-LX Bps:,P_NONE") << 115200;
        QTest::newRow("letters") << QByteArray("K-SERLNK-LX Bps:fast") << 115200;
        // 99999999999999 does not fit a 32-bit int (at most 2147483647), so the result is the
        // fallback and not a truncated number.
        QTest::newRow("too long for a number") << QByteArray("Bps:99999999999999,") << 115200;
        QTest::newRow("no marker") << QByteArray("K-SERLNK-LX Ver2.10") << 115200;
    }
    void reportedBitRate()
    {
        QFETCH(QByteArray, line);
        QTEST(ReportedBitRate(line), "rate");
    }

    // Each line is read against current settings of 19200, EVEN, 1 stop bit and RTS on. An
    // expected value equal to one of these where the line says otherwise, or says nothing, was
    // kept from them.
    void reportedParameters_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<bool>("rts");
        QTest::newRow("odd, two, rts")
            << QByteArray("Bps:9600,P_ODD,S2,RTS_ON") << 9600 << "ODD" << 2 << true;
        QTest::newRow("none, one") << QByteArray("Bps:9600,P_NONE,S1,RTS_OFF") << 9600 << "NONE" << 1
                                   << false;
        // Missing fields are not treated alike: parity stays EVEN as in the current settings, but
        // a missing RTS_ON turns RTS off even though it was on.
        QTest::newRow("no parity named keeps it")
            << QByteArray("Bps:9600,S1") << 9600 << "EVEN" << 1 << false;
        QTest::newRow("no S1 means two") << QByteArray("Bps:9600,P_NONE") << 9600 << "NONE" << 2 << false;
        // Only rates of the rate table are taken; anything else keeps the current rate.
        QTest::newRow("rate 0") << QByteArray("Bps:0,P_NONE,S1") << 19200 << "NONE" << 1 << false;
        QTest::newRow("rate off the table")
            << QByteArray("Bps:12345,P_NONE,S1") << 19200 << "NONE" << 1 << false;
        // 2000000000 still fits a 32-bit int, so this row shows the rate table rejecting the
        // number, not a failed conversion.
        QTest::newRow("huge rate") << QByteArray("Bps:2000000000,P_NONE,S1") << 19200 << "NONE" << 1 << false;
    }
    void reportedParameters()
    {
        QFETCH(QByteArray, line);
        const DeviceParameters p = ReportedParameters(line, settings(19200, "EVEN", 1, true));
        QTEST(p.bitRate, "rate");
        QTEST(p.parity, "parity");
        QTEST(p.stopBits, "stopBits");
        QTEST(p.rts, "rts");
    }

    // ParametersFromChoice turns the panel's texts into parameters. An empty rate text takes the
    // current rate, so {"", "ODD", "S1", true} with 19200 current gives 19200, ODD, 1, RTS on.
    void choiceReadsPanelTexts()
    {
        const RS232C current = settings(19200, "NONE", 1, false);
        QCOMPARE(ParametersFromChoice({"", "ODD", "S1", true}, current),
                 (DeviceParameters{19200, "ODD", 1, true}));
        QCOMPARE(ParametersFromChoice({"4800", "NONE", "S2", false}, current),
                 (DeviceParameters{4800, "NONE", 2, false}));
        // Anything but "S1" counts as two stop bits, an empty text included; ReportedParameters
        // follows the same rule for a line without S1.
        QCOMPARE(ParametersFromChoice({"4800", "NONE", "", false}, current).stopBits, 2);
        // text() is the command sent to the receiver, in the same form that ReportedParameters
        // reads back from a version line.
        QCOMPARE((DeviceParameters{9600, "EVEN", 2, true}).text(), QByteArray("Bps:9600,P_EVEN,S2,RTS_ON"));
    }

    // Confirming the panel with the values already in force must not send "Bps:", since the
    // receiver restarts after taking that command.
    void sameParametersSendNothing()
    {
        SimLine sim;
        ToolFixture f(sim.path());
        QVERIFY(f.tool().link->OpenPort());
        f.context().CommSettings.BaudRate = 19200;
        f.context().CommSettings.IsRTS = true;
        {
            // The empty rate leaves the chooser at the value the panel filled in, so the confirmed
            // choice equals the current settings.
            ModalAnswerer answer(choose("", "NONE", "S1", true));
            f.part().btnBpsClick();
            QCOMPARE(answer.answered, 1);
        }
        // The flag is still set after a confirmed but unchanged choice. Closing the panel in the
        // next block is what clears it.
        QVERIFY(f.main().parameterChanging);
        {
            // The last argument presses btnClose instead of btnBps: 9600 is entered in the panel
            // but dropped, and the rate checked at the end is still 19200.
            ModalAnswerer answer(choose("9600", "NONE", "S1", true, false));
            f.part().btnBpsClick();
            QCOMPARE(answer.answered, 1);
        }
        QVERIFY(!f.main().parameterChanging);
        QTest::qWait(100);
        // Nothing was cleared after OpenPort, so this also requires that opening the port sends no
        // command by itself.
        QCOMPARE(sim.model().commands(), QList<QByteArray>{});
        QCOMPARE(f.context().CommSettings.BaudRate, 19200);
    }

    // Settings and settings file switch once the receiver acknowledged "Bps:"; it restarts, and the
    // port is opened again at the new parameters and asked for "Ver".
    void changeEndsWithReopenedPortAndVer()
    {
        SimLine sim;
        ToolFixture f(sim.path());
        QVERIFY(f.tool().link->OpenPort());
        // A marker in the monitor: closing and reopening the port must not clear what is already
        // shown there, which the last check of this test looks for.
        f.main().appendMonitor("kept");
        QStringList fileAtSend;
        connect(sim.transport.get(), &PtyTransport::received, [&](const QByteArray&) {
            // Keeps the snapshot of the first bytes only. Later bytes, such as "Ver", arrive after
            // the new parameters were saved and would overwrite it.
            if (!fileAtSend.isEmpty())
                return;
            IniFile ini(f.context().settingsPath());
            ini.load();
            // The fixture wrote nothing but PortName, so four empty defaults mean that these keys
            // were not yet in the file when "Bps:" went out.
            fileAtSend << ini.readString("COMPORT", "BaudRate", "")
                       << ini.readString("COMPORT", "Parity__", "")
                       << ini.readString("COMPORT", "StopBits", "")
                       << ini.readString("COMPORT", "IsRTS___", "");
        });
        {
            ModalAnswerer answer(choose("9600", "EVEN", "S2", true));
            f.part().btnBpsClick();
            QCOMPARE(answer.answered, 1);
        }
        // The change ends once the port is open again at the new parameters: a read clicked at
        // once cannot start inside the reopening.
        QVERIFY(f.tool().link->isOpen());
        QVERIFY(!f.context().exchange.busy());
        const RS232C& s = f.context().CommSettings;
        QCOMPARE(DeviceParameters::of(s), (DeviceParameters{9600, "EVEN", 2, true}));
        QVERIFY(sim.waitForCommands(1));
        // Looks at the first command and not at the whole list, because "Ver" may follow at any
        // moment once the port is open again.
        QCOMPARE(sim.model().commands().first(), QByteArray("Bps:9600,P_EVEN,S2,RTS_ON"));
        // Nothing was saved before the receiver confirmed; after it, the new parameters.
        QCOMPARE(fileAtSend, (QStringList{"", "", "", ""}));
        IniFile saved(f.context().settingsPath());
        saved.load();
        QCOMPARE(saved.readString("COMPORT", "BaudRate", ""), QStringLiteral("9600"));
        QCOMPARE(saved.readString("COMPORT", "Parity__", ""), QStringLiteral("EVEN"));

        QTRY_COMPARE_WITH_TIMEOUT(sim.model().commands().size(), 2, 5000);
        QCOMPARE(sim.model().commands().last(), QByteArray("Ver"));
        QVERIFY(!f.main().parameterChanging);
        QVERIFY(f.tool().link->isOpen());
        // Checks the port itself as well as CommSettings: the parity text "EVEN" has to arrive
        // there as QSerialPort::EvenParity.
        QCOMPARE(f.tool().link->appliedSettings().baudRate, 9600);
        QCOMPARE(f.tool().link->appliedSettings().parity, QSerialPort::EvenParity);
        QVERIFY(f.main().memoRecv()->toPlainText().startsWith("kept"));
    }

    // The receiver acknowledged "Bps:", and its restart report comes late, or the tool is closed
    // (終了, a logout's SIGTERM or SIGHUP) while it waits: the receiver runs at the new rate, so
    // the settings keep it, in memory and in the file; a late report reopens the port there.
    void acknowledgedChangeKept_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("late restart report") << "late";
        QTest::newRow("quit in the wait") << "quit";
        QTest::newRow("SIGTERM in the wait") << "SIGTERM";
        QTest::newRow("SIGHUP in the wait") << "SIGHUP";
    }
    void acknowledgedChangeKept()
    {
        QFETCH(QString, end);
        SimLine sim;
        ToolFixture f(sim.path());
        // The window must really be shown. Otherwise the later check that it is no longer visible
        // would pass without any close, and the port search of the first show could still be
        // running during the change.
        QVERIFY(f.showMain());
        // The receiver at 19200 bit/s, understanding nothing at other rates.
        ReceiverModel::LineSettings line;
        line.bitRate = 19200;
        sim.model().setLineSettings(line);
        sim.transport->setLineCheck(PtyTransport::LineCheck::Noise);
        f.context().CommSettings.BaudRate = 19200;
        QVERIFY(f.tool().link->OpenPort());
        sim.model().clearCommands();
        const unsigned wait = f.context().timing.parameterResetMs;
        // For "late" the report comes 600 ms after the change has stopped waiting. The other rows
        // put it a minute away, so the tool is closed while no report has arrived.
        sim.model().setRestartReportDelay(end == u"late" ? wait + 600 : 60000);

        // Has to exist before ::raise below: the default action of SIGTERM and SIGHUP ends the
        // process, and the test run with it.
        SignalBridge bridge;
        connect(&bridge, &SignalBridge::terminationRequested, &f.main(), [&f] {
            f.context().unattended = true;
            f.main().close();
        });
        connect(sim.transport.get(), &PtyTransport::received, &f.main(), [&](const QByteArray& bytes) {
            if (!bytes.contains("Bps:") || end == u"late")
                return;
            // Inside the wait for the restart report, after the ACK.
            QTimer::singleShot(int(wait / 4), &f.main(), [&] {
                // Runs from the event loop inside btnBpsClick, a quarter into the wait. "quit"
                // closes the window directly, while the signals take the way through the bridge,
                // which sets unattended before it closes.
                if (end == u"quit")
                    f.main().close();
                else
                    ::raise(end == u"SIGTERM" ? SIGTERM : SIGHUP);
            });
        });
        QStringList messages;
        {
            ModalAnswerer answer(choose("9600", "NONE", "S1", false));
            f.part().btnBpsClick();
            messages = answer.messages;
        }
        QCOMPARE(messages.size(), 1); // the panel only: no "not confirmed" notice
        QCOMPARE(f.context().CommSettings.BaudRate, 9600);
        // A signal may be handled a few event loop turns later, so the window is given time to
        // close.
        if (end != u"late")
            QTRY_VERIFY(!f.main().isVisible());
        IniFile ini(f.context().settingsPath());
        ini.load();
        // Read in the "late" row before the report has come, so the file must have been written on
        // the ACK and not on the restart.
        QCOMPARE(ini.readString("COMPORT", "BaudRate", ""), QStringLiteral("9600"));
        if (end != u"late")
            return;
        // The report comes after the change's wait: the port reopens at 9600 and the receiver
        // answers there.
        QVERIFY(f.main().parameterChanging);
        // The model understands nothing at a wrong rate, so a second command in its list shows
        // that the tool really sent at 9600, beyond what appliedSettings claims.
        QTRY_VERIFY_WITH_TIMEOUT(
            f.tool().link->appliedSettings().baudRate == 9600 && sim.model().commands().size() >= 2, 5000);
        QCOMPARE(sim.model().commands(), (QList<QByteArray>{"Bps:9600,P_NONE,S1,RTS_OFF", "Ver"}));
        QVERIFY(!f.main().parameterChanging);
        QCOMPARE(f.context().CommSettings.BaudRate, 9600);
    }

    // A version line has separate effects: "Bps:" shows or hides the setup controls, MKID sets
    // ExtendedMode, and the parameters are taken over only while the setup window is shown.
    void versionLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("controlsBefore");
        QTest::addColumn<bool>("setupShown");
        QTest::addColumn<bool>("controlsAfter");
        QTest::addColumn<int>("extended");
        QTest::addColumn<DeviceParameters>("settings");
        QTest::addColumn<QStringList>("monitor");
        const DeviceParameters start{19200, "EVEN", 1, true};
        const QByteArray idLine = "K-SERLNK-LX Ver2.10 Bps:115200,P_NONE,S1,RTS_OFF MKID:8341-0100";
        // The line reports 115200 and NONE, yet the expected settings are still those of start,
        // because the setup window is hidden in this row.
        QTest::newRow("setup mode with MKID shows the controls")
            << idLine << false << false << true << 1 << start << QStringList{idLine};
        const QByteArray odd = "K-SERLNK-LX Ver2.10 Bps:9600,P_ODD,S2,RTS_OFF";
        QTest::newRow("setup window hidden: no setting taken")
            << odd << false << false << true << 0 << start << QStringList{odd};
        // The monitor gets two lines here, first the parameters taken and then the whole reply.
        // RTS goes from on to off, so all four values differ from start.
        QTest::newRow("setup window shown: parameters taken")
            << odd << true << true << true << 0 << DeviceParameters{9600, "ODD", 2, false}
            << QStringList{"Bps:9600,P_ODD,S2,RTS_OFF", odd};
        const QByteArray plain = "K-SERLNK-LX Ver2.10";
        QTest::newRow("no Bps: hides the controls")
            << plain << true << false << false << 0 << start << QStringList{plain};
        QTest::newRow("no Bps: while hidden")
            << plain << false << false << false << 0 << start << QStringList{plain};
    }
    void versionLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, controlsBefore);
        QFETCH(bool, setupShown);
        // No port name is given, so the settings name a port that does not exist. The reply is
        // handed straight to HandleVersionReply and no link is needed.
        ToolFixture f;
        // The same values as start in the data function; rows that expect no change compare
        // against them.
        DeviceParameters{19200, "EVEN", 1, true}.applyTo(f.context().CommSettings);
        if (controlsBefore)
            f.main().ShowSetupControls();
        if (setupShown)
            f.tool().frmSetup->show();
        f.main().memoRecv()->clear();
        f.main().HandleVersionReply(line);
        // isHidden and not isVisible: the main window is never shown in this test, and a child of
        // an unshown window counts as not visible whatever its own state is.
        QTEST(!f.main().btnBps()->isHidden(), "controlsAfter");
        QTEST(!f.main().btnKCWrite()->isHidden(), "controlsAfter");
        QTEST(int(f.context().ExtendedMode), "extended");
        QTEST(DeviceParameters::of(f.context().CommSettings), "settings");
        QTEST(f.main().memoRecv()->toPlainText().split('\n'), "monitor");
        // Parameters taken from the receiver are saved as well as applied. "ODD" is fixed here
        // because a single row shows the setup window.
        if (setupShown) {
            IniFile ini(f.context().settingsPath());
            ini.load();
            QCOMPARE(ini.readString("COMPORT", "Parity__", ""), QStringLiteral("ODD"));
        }
    }
};

// QTEST_MAIN creates the QApplication that the tool's windows need; it has to exist before the
// first widget is built.
QTEST_MAIN(TestDeviceParams)
#include "tst_deviceparams.moc"
