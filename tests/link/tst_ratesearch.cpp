// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "QuickTiming.h"
#include "SimLine.h"

#include "link/AppContext.h"
#include "link/IniFile.h"
#include "link/LinkLifecycle.h"
#include "link/PortCatalog.h"
#include "link/RateSearch.h"
#include "link/SerialLink.h"

#include <QTemporaryDir>
#include <QTest>

// Finding the receiver at its rate: the simulator answers only at its own line settings (noise
// or nothing at others, as a receiver's UART does), and the tool starts from a wrong saved rate.
class TestRateSearch : public QObject
{
    Q_OBJECT

    struct Rig
    {
        explicit Rig(const QString& port)
        {
            context.baseDir = dir.path();
            context.timing = quickTiming();
            context.CommSettings.PortName = port;
            context.CommSettings.BaudRate = 19200;
            catalog.setPortNames({});
            lifecycle.showNotice = [this](const QString& text) { notices << text; };
        }
        QString savedValue(const char* key)
        {
            IniFile ini(context.settingsPath());
            ini.load();
            return ini.readString("COMPORT", key, "");
        }
        QTemporaryDir dir;
        AppContext context;
        SerialLink link{context};
        PortCatalog catalog;
        LinkLifecycle lifecycle{context, link, catalog};
        QStringList notices;
    };

    static void placeReceiver(SimLine& sim, int rate, const QString& parity = QStringLiteral("NONE"),
                              int stopBits = 1,
                              PtyTransport::LineCheck check = PtyTransport::LineCheck::Noise)
    {
        ReceiverModel::LineSettings line;
        line.bitRate = rate;
        line.parity = parity;
        line.stopBits = stopBits;
        sim.model().setLineSettings(line);
        sim.transport->setLineCheck(check);
    }

private slots:
    // The saved rate is right: one "Ver", no search, nothing saved or said.
    void rightRateProbesOnce()
    {
        SimLine sim;
        placeReceiver(sim, 19200);
        Rig rig(sim.path());
        QVERIFY(rig.lifecycle.DetectPort());
        QCOMPARE(sim.model().commands(), QList<QByteArray>{"Ver"});
        QCOMPARE(sim.transport->mismatchedReads(), 0);
        QCOMPARE(rig.notices, QStringList());
        QCOMPARE(rig.savedValue("BaudRate"), QString());
    }

    // A receiver at any rate of its table is found from a wrong saved rate, and the settings
    // (memory and file) follow it; with noise or silence at the wrong rates.
    void everyRateFound_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("silent");
        for (int rate : SupportedBitRates()) {
            if (rate != 19200)
                QTest::addRow("%d", rate) << rate << false;
        }
        QTest::newRow("1200, silent at other rates") << 1200 << true;
        QTest::newRow("96000, silent at other rates") << 96000 << true;
    }
    void everyRateFound()
    {
        QFETCH(int, rate);
        QFETCH(bool, silent);
        SimLine sim;
        placeReceiver(sim, rate, QStringLiteral("NONE"), 1,
                      silent ? PtyTransport::LineCheck::Silent : PtyTransport::LineCheck::Noise);
        Rig rig(sim.path());
        QVERIFY(rig.lifecycle.DetectPort());
        QVERIFY(rig.link.isOpen());
        QCOMPARE(rig.context.CommSettings.BaudRate, rate);
        QCOMPARE(rig.link.appliedSettings().baudRate, rate);
        QCOMPARE(rig.notices, QStringList{QStringLiteral("found at %1 bit/s; settings updated").arg(rate)});
        QCOMPARE(rig.savedValue("BaudRate"), QString::number(rate));
        QVERIFY(sim.transport->mismatchedReads() > 0);
        // Only greetings were sent, and the receiver understood the last one.
        const QList<QByteArray> commands = sim.model().commands();
        QCOMPARE(commands, QList<QByteArray>{"Ver"});
    }

    // Other stop bits and odd parity come after every rate at the saved ones. (A pseudo-terminal
    // clears the parity bit, so the simulator tells only odd parity apart.)
    void otherLineSettingsFound()
    {
        SimLine sim;
        placeReceiver(sim, 9600, QStringLiteral("ODD"), 2);
        Rig rig(sim.path());
        QVERIFY(rig.lifecycle.DetectPort());
        const RS232C& s = rig.context.CommSettings;
        QCOMPARE(s.BaudRate, 9600);
        QCOMPARE(s.Parity, QStringLiteral("ODD"));
        QCOMPARE(s.StopBits, 2);
        QCOMPARE(rig.notices, QStringList{QStringLiteral(
                                  "found at 9600 bit/s, parity ODD, 2 stop bits; settings updated")});
        QCOMPARE(rig.savedValue("Parity__"), QStringLiteral("ODD"));
        QCOMPARE(rig.savedValue("StopBits"), QStringLiteral("2"));
    }

    // Nothing answers anywhere: the saved settings come back, the port closed, nothing saved.
    void nothingFoundPutsBack()
    {
        SilentLine silent;
        Rig rig(silent.path());
        rig.context.CommSettings.Parity = QStringLiteral("EVEN");
        QVERIFY(!rig.lifecycle.DetectPort());
        QVERIFY(!rig.link.isOpen());
        QCOMPARE(rig.context.CommSettings.BaudRate, 19200);
        QCOMPARE(rig.context.CommSettings.Parity, QStringLiteral("EVEN"));
        QCOMPARE(rig.notices, QStringList());
        QCOMPARE(rig.savedValue("BaudRate"), QString());
        // Every rate at every parity and stop bits was greeted once.
        const QByteArray sent = silent.drain();
        QCOMPARE(sent.count("Ver"),
                 1 + RateSearchOrder(rig.context.CommSettings, SearchScope::Everything).size());
    }

    // A stop request (quit, a signal) ends the search at its next step.
    void stopEndsTheSearch()
    {
        SilentLine silent;
        Rig rig(silent.path());
        QTimer::singleShot(300, &rig.context.exchange, [&rig] { rig.context.exchange.requestStop(); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!rig.lifecycle.DetectPort());
        QVERIFY(clock.elapsed() < 1500);
        QCOMPARE(rig.context.CommSettings.BaudRate, 19200);
        QVERIFY(!rig.link.isOpen());
    }

    // The connect button and the reopening after a restart look for the receiver too.
    void connectAndReopenFind()
    {
        SimLine sim;
        placeReceiver(sim, 4800);
        Rig rig(sim.path());
        rig.lifecycle.ToggleConnection();
        QCOMPARE(rig.context.CommSettings.BaudRate, 4800);
        QCOMPARE(rig.notices, QStringList{QStringLiteral("found at 4800 bit/s; settings updated")});

        placeReceiver(sim, 57600);
        QStringList found;
        {
            Exchange exchange = rig.context.exchange.begin(QStringLiteral("再接続"));
            QVERIFY(ReopenAfterRestart(exchange, rig.link, rig.context,
                                       [&found](const QString& text) { found << text; }));
        }
        QCOMPARE(rig.context.CommSettings.BaudRate, 57600);
        QCOMPARE(found, QStringList{QStringLiteral("found at 57600 bit/s; settings updated")});
        QCOMPARE(rig.savedValue("BaudRate"), QStringLiteral("57600"));
    }

    // A boot loader's banner in answer to "Ver": the link knows the receiver waits in its loader,
    // and an exchange with the application is refused with that reason; the application's own
    // version line clears it.
    void loaderRecognised()
    {
        SimLine sim;
        sim.model().feed("DNL:on\r\nReset\r\n", 0);
        sim.model().takeOutput();
        QVERIFY(sim.model().inLoader());
        sim.model().clearCommands();
        Rig rig(sim.path());
        QSignalSpy changes(&rig.link, &SerialLink::loaderStateChanged);
        QVERIFY(rig.lifecycle.DetectPort());
        QVERIFY(rig.link.state().inLoader);
        QCOMPARE(changes.size(), 1);
        ExchangeGuard& guard = rig.context.exchange;
        QCOMPARE(guard.refusal(ExchangeGuard::Talk::Application), ExchangeGuard::loaderRefusal());
        QVERIFY(!guard.begin(QStringLiteral("Tx Code 登録"), ExchangeGuard::Talk::Application));
        {
            // The update (anyone) may still talk to it.
            Exchange exchange = guard.begin(QStringLiteral("update"));
            QVERIFY(exchange);
            exchange.send("Reset");
            exchange.waitLine(Answer::VersionLine, 1000);
        }
        QTRY_VERIFY(!rig.link.state().inLoader);
        QVERIFY(guard.refusal(ExchangeGuard::Talk::Application).isEmpty());
        QCOMPARE(sim.model().commands(), (QList<QByteArray>{"Ver", "Reset"}));
    }
};

QTEST_MAIN(TestRateSearch)
#include "tst_ratesearch.moc"
