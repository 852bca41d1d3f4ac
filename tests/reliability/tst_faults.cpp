// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// Faults of the receiver and of the line, injected through the simulator on a pseudo-terminal while
// the real windows run: each ends in a state the user is told about, within a bound, and leaves
// the tool idle (no busy CPU) and usable.
#include "FaultRig.h"

#include "firmware/D_Download.h"
#include "firmware/FirmwareDownload.h"
#include "firmware/FirmwarePart.h"
#include "keycodes/KeyCodesPart.h"
#include "keycodes/KeyGrid.h"
#include "link/RateSearch.h"
#include "link/SerialLink.h"
#include "setup/D_Setup.h"
#include "setup/SetupPart.h"
#include "ui/D_Com.h"
#include "ui/D_PopupMenu.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>

namespace {
// Generous: a busy loop uses the whole second, an idle tool a few milliseconds.
constexpr double idleCpuLimit = 0.3;

// Measures what the tool burns in the second after the fault, prints the row's figures, and says
// whether that is an idle tool.
bool idleAfter(qint64 tookMs)
{
    const double cpu = cpuWhileIdle();
    qInfo("figure: %s | ended in %lld ms | CPU after it %.3f s in 1 s", QTest::currentDataTag(), tookMs, cpu);
    return cpu < idleCpuLimit;
}

QString removedText(const QString& port)
{
    return QStringLiteral("確認|") + port +
           QStringLiteral(" が閉じられました。\n通信設定をやり直して下さい。");
}

enum class Fault
{
    HangUp,      // the line dies after the receiver answered `at` commands of the transfer
    NoAck,       // the receiver takes every command and acknowledges none
    Nak,         // the receiver answers every command with NAK
    Noise,       // 1 MB of random bytes (no ACK among them) when the transfer reaches key `at`
    LongLine,    // a 5000-byte line when the transfer reaches key `at`
    SystemReset, // the receiver restarts when the transfer reaches key `at`
};

enum class Transfer
{
    Write,
    Read
};
} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Transfer)

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void transferFaults_data();
    void transferFaults();
    void portSearchFaults_data();
    void portSearchFaults();
    void idleFaults_data();
    void idleFaults();
    void portVanishesUnderModalDialog_data();
    void portVanishesUnderModalDialog();
    void firmwareFaults_data();
    void firmwareFaults();
    void hostileRepliesToEveryHandler_data();
    void hostileRepliesToEveryHandler();
};

void TestFaults::transferFaults_data()
{
    QTest::addColumn<Transfer>("transfer");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("completes");   // 1 a success, 0 a failure, -1 the time the tool needs decides
    QTest::addColumn<bool>("portOpen");   // at the end
    QTest::addColumn<int>("selectedKey"); // at the end; 0: not checked
    QTest::addColumn<int>("boundMs");     // the whole transfer, notices answered, ends within

    const auto W = Transfer::Write;
    const auto R = Transfer::Read;
    QTest::newRow("write: hang-up after key 10") << W << Fault::HangUp << 10 << 0 << false << 11 << 8000;
    QTest::newRow("read: hang-up after key 10") << R << Fault::HangUp << 10 << 0 << false << 0 << 8000;
    QTest::newRow("write: no ACK") << W << Fault::NoAck << 0 << 0 << true << 1 << 8000;
    QTest::newRow("write: NAK on every command") << W << Fault::Nak << 0 << 0 << true << 1 << 8000;
    // A read reply line ends the wait as an ACK would, so a receiver that never sends the ACK
    // byte (or sends NAK before its line) is still read completely.
    QTest::newRow("read: no ACK") << R << Fault::NoAck << 0 << 1 << true << 1 << 8000;
    QTest::newRow("read: NAK on every command") << R << Fault::Nak << 0 << 1 << true << 1 << 8000;
    QTest::newRow("write: 5000-byte line") << W << Fault::LongLine << 10 << 1 << true << 1 << 8000;
    QTest::newRow("read: 5000-byte line") << R << Fault::LongLine << 10 << 1 << true << 1 << 8000;
    // The key's answer comes after a megabyte the tool reads in some seconds; the per-key time-out
    // may or may not run out first (a real line would take 90 s for it).
    QTest::newRow("write: 1 MB of random bytes at key 10")
        << W << Fault::Noise << 10 << -1 << true << 0 << 60000;
    QTest::newRow("read: 1 MB of random bytes at key 10")
        << R << Fault::Noise << 10 << -1 << true << 0 << 60000;
    // The restart's reopening pauses 500 ms inside the wait for the key in flight: the key's own
    // time-out (500 ms reading, 1000 ms writing) and the reopened port's answer to "Ver" race, so
    // either result may be told; the port is open again in both.
    QTest::newRow("write: SystemReset at key 10") << W << Fault::SystemReset << 10 << -1 << true << 0 << 8000;
    QTest::newRow("read: SystemReset at key 10") << R << Fault::SystemReset << 10 << -1 << true << 0 << 8000;
}

// A write or a read of the key table with one fault: the result notice and its sound, the port
// state and the status bar, where the selection is, that the transfer ended within a bound, and
// that the tool is idle afterwards.
void TestFaults::transferFaults()
{
    QFETCH(Transfer, transfer);
    QFETCH(Fault, fault);
    QFETCH(int, at);
    QFETCH(int, completes);
    QFETCH(bool, portOpen);
    QFETCH(int, selectedKey);
    QFETCH(int, boundMs);

    FaultRig rig;
    QVERIFY(rig.sim.opened);
    QVERIFY(rig.start());
    QVERIFY(rig.enterSetupMode());
    ReceiverModel& model = rig.sim.model();
    for (int key = 1; key <= 70; ++key)
        model.setKey(key, {"K" + QByteArray::number(key), key % 4, key % 2});
    for (int key = 1; key <= 70; ++key)
        KeyGrid::setCell(rig.main().sGrid(), key, KeyTable::ColCode, QStringLiteral("W%1").arg(key));
    model.setKeyReplyDelay(fault == Fault::SystemReset ? 20 : 0);
    model.clearCommands();
    rig.hand.messages.clear();
    // The result sound is the one played just before the result notice shows.
    QString resultSound;
    rig.hand.seen = [&](const QString& text) {
        if (text.startsWith(QStringLiteral("確認|登録")) || text.startsWith(QStringLiteral("確認|読込")))
            resultSound = rig.tool().sounds->played().value(rig.tool().sounds->played().size() - 1);
    };

    switch (fault) {
    case Fault::HangUp:
        model.setHangUpAfter(at);
        break;
    case Fault::NoAck:
        model.setNoAck(true);
        break;
    case Fault::Nak:
        model.setNak(true);
        break;
    default:
        break;
    }
    // Faults at a key are injected when the receiver has taken that key's command.
    QTimer injector;
    bool injected = false;
    connect(&injector, &QTimer::timeout, [&] {
        if (injected || model.commands().size() < at)
            return;
        injected = true;
        if (fault == Fault::Noise)
            rig.sim.transport->sendRaw(noise(1 << 20, 99) + "\r\nEND\r\n");
        else if (fault == Fault::LongLine)
            rig.sim.transport->sendRaw(QByteArray(5000, 'L') + "\r\n");
        else if (fault == Fault::SystemReset) {
            model.requestSystemReset(rig.sim.transport->nowMs());
            rig.sim.transport->service();
        }
    });
    injector.start(1);

    QElapsedTimer clock;
    clock.start();
    if (transfer == Transfer::Write)
        rig.main().btnKCWrite()->click();
    else
        rig.main().btnKCRead()->click();
    const qint64 took = clock.elapsed();
    injector.stop();

    const QString success = transfer == Transfer::Write ? QStringLiteral("確認|登録完了！ (照合済み)")
                                                        : QStringLiteral("確認|読込完了！");
    const QString failure =
        transfer == Transfer::Write ? QStringLiteral("確認|登録失敗！") : QStringLiteral("確認|読込失敗！");
    // A failure notice goes on with the key the transfer stopped at.
    auto failed = [&] {
        return std::any_of(rig.hand.messages.cbegin(), rig.hand.messages.cend(),
                           [&](const QString& m) { return m.startsWith(failure); });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(rig.hand.messages.contains(success) || failed(),
                              qPrintable(rig.hand.messages.join(';')), 5000);
    const bool succeeded = rig.hand.messages.contains(success);
    if (completes >= 0)
        QCOMPARE(succeeded, completes == 1);
    QVERIFY2(took < boundMs, qPrintable(QStringLiteral("took %1 ms").arg(took)));
    QCOMPARE(resultSound, succeeded ? QStringLiteral("chimesW10.wav") : QStringLiteral("notify.wav"));
    if (!portOpen)
        QTRY_VERIFY_WITH_TIMEOUT(rig.hand.messages.contains(removedText(rig.sim.path())), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.portOpen(), portOpen, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(
        rig.panel0(), rig.sim.path() + (portOpen ? QStringLiteral(":OK") : QStringLiteral(":OFF")), 5000);
    if (selectedKey)
        QCOMPARE(KeyGrid::selectedKey(rig.main().sGrid()), selectedKey);
    if (succeeded && transfer == Transfer::Read)
        QCOMPARE(KeyGrid::cell(rig.main().sGrid(), 70, KeyTable::ColCode), QStringLiteral("K70"));
    if (succeeded && transfer == Transfer::Write)
        QCOMPARE(model.keyTable().at(69).code, QByteArray("W70"));
    QVERIFY(!rig.main().tmReset()->isActive() || fault == Fault::SystemReset);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.main().tmReset()->isActive(), 5000);
    // A megabyte may outlast the transfer: the tool reads it to the end, then rests.
    if (fault == Fault::Noise)
        QTRY_VERIFY_WITH_TIMEOUT(rig.main().memoRecv()->toPlainText().contains(QStringLiteral("\nEND")),
                                 60000);

    QVERIFY(idleAfter(took));
    // Still usable: a working line answers the probe.
    if (portOpen) {
        model.setNoAck(false);
        model.setNak(false);
        Exchange probe = rig.context().exchange.begin(QStringLiteral("test"));
        probe.send("Ver");
        QVERIFY(probe.waitAck(2000));
    }
}

void TestFaults::portSearchFaults_data()
{
    QTest::addColumn<QString>("receiver"); // on the configured port
    QTest::addColumn<bool>("secondPort");  // a working receiver on a port the search tries next
    QTest::addColumn<QString>("foundOn");  // "configured", "next" or empty

    QTest::newRow("hang-up while probed") << "hang-up" << false << "";
    QTest::newRow("hang-up while probed, receiver on the next port") << "hang-up" << true << "next";
    QTest::newRow("silent") << "silent" << false << "";
    QTest::newRow("silent, receiver on the next port") << "silent" << true << "next";
    // The version line satisfies the probe as the ACK does: the receiver is there.
    QTest::newRow("no ACK") << "no ACK" << false << "configured";
    QTest::newRow("NAK on every command") << "NAK" << true << "configured";
}

// The start-up search with a faulty receiver on the configured port: it ends within the probe
// times, with the found port open or the configured one shown closed, and no removal message
// for a port the search has already left.
void TestFaults::portSearchFaults()
{
    QFETCH(QString, receiver);
    QFETCH(bool, secondPort);
    QFETCH(QString, foundOn);

    SimLine next;
    SilentLine silent;
    FaultRig rig(secondPort ? QStringList{next.path()} : QStringList{},
                 receiver == QLatin1String("silent") ? silent.path() : QString());
    ReceiverModel& model = rig.sim.model();
    model.setNoAck(receiver == QLatin1String("no ACK"));
    model.setNak(receiver == QLatin1String("NAK"));
    if (receiver == QLatin1String("hang-up")) {
        // The line dies while the probe waits: the answer was still on its way.
        model.setReplyDelay(2000);
        connect(rig.sim.transport.get(), &PtyTransport::received, rig.sim.transport.get(), [&rig] {
            QTimer::singleShot(50, rig.sim.transport.get(), [&rig] { rig.sim.transport->hangUp(); });
        });
    }

    QElapsedTimer clock;
    clock.start();
    QVERIFY(rig.start());
    const qint64 searchTook = clock.elapsed();
    // Within the probes' own times: the saved settings, then every other rate, parity and stop
    // bits on a port that stays silent, plus a margin for a loaded machine.
    qint64 bound = 5000 + rig.context().timing.probeMs;
    for (const LineChoice& c : RateSearchOrder(rig.context().CommSettings, SearchScope::Everything))
        bound += RateSearchWaitMs(c.bitRate, rig.context().timing) + 20;
    QVERIFY2(searchTook < bound, qPrintable(QStringLiteral("%1 of %2").arg(searchTook).arg(bound)));
    const QString configured = receiver == QLatin1String("silent") ? silent.path() : rig.sim.path();
    const QString port = foundOn == QLatin1String("next") ? next.path() : configured;
    QCOMPARE(rig.portOpen(), !foundOn.isEmpty());
    QCOMPARE(rig.context().CommSettings.PortName, port);
    QCOMPARE(rig.panel0(), port + (foundOn.isEmpty() ? QStringLiteral(":OFF") : QStringLiteral(":OK")));
    QTest::qWait(300);
    QCOMPARE(rig.hand.messages, QStringList());
    QCOMPARE(rig.portOpen(), !foundOn.isEmpty());

    QVERIFY(idleAfter(searchTook));
}

void TestFaults::idleFaults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("1 MB of random bytes") << Fault::Noise;
    QTest::newRow("5000-byte line") << Fault::LongLine;
    QTest::newRow("hang-up") << Fault::HangUp;
}

// Faults while the tool only watches the line: the monitor keeps its 500-line rule and shows
// what came, the port stays open (or its loss is reported and shown), the tool stays idle.
void TestFaults::idleFaults()
{
    QFETCH(Fault, fault);
    FaultRig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.portOpen());
    QPlainTextEdit* monitor = rig.main().memoRecv();

    QElapsedTimer clock;
    clock.start();
    switch (fault) {
    case Fault::Noise:
        rig.sim.transport->sendRaw(noise(1 << 20, 7) + "\r\nEND\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(monitor->toPlainText().endsWith(QStringLiteral("END")), 60000);
        QVERIFY(monitor->document()->blockCount() <= 502);
        break;
    case Fault::LongLine: {
        rig.sim.transport->sendRaw(QByteArray(5000, 'L') + "\r\nEND\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(monitor->toPlainText().endsWith(QStringLiteral("END")), 10000);
        // Cut after 4097 bytes; the rest is a line of its own.
        const QStringList lines = monitor->toPlainText().split(QLatin1Char('\n'));
        QVERIFY(lines.contains(QString(4097, QLatin1Char('L'))));
        QVERIFY(lines.contains(QString(903, QLatin1Char('L'))));
        break;
    }
    case Fault::HangUp:
        rig.sim.transport->hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(rig.hand.messages.contains(removedText(rig.sim.path())), 5000);
        QTRY_VERIFY(!rig.portOpen());
        QCOMPARE(rig.panel0(), rig.sim.path() + QStringLiteral(":OFF"));
        QVERIFY(rig.tool().link->state().reportLink);
        break;
    default:
        break;
    }

    QVERIFY(idleAfter(clock.elapsed()));
    if (fault != Fault::HangUp) {
        QVERIFY(rig.portOpen());
        QCOMPARE(rig.panel0(), rig.sim.path() + QStringLiteral(":OK"));
        Exchange probe = rig.context().exchange.begin(QStringLiteral("test"));
        probe.send("Ver");
        QVERIFY(probe.waitAck(2000));
    }
}

void TestFaults::portVanishesUnderModalDialog_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("write confirmation") << QStringLiteral("confirm");
    QTest::newRow("receiver parameter panel") << QStringLiteral("panel");
    QTest::newRow("link settings dialog") << QStringLiteral("settings");
    QTest::newRow("pairing wait, QVRA setup window") << QStringLiteral("pairing");
}

// The receiver's port disappears while a modal dialog waits for the user: the loss is reported on
// top of it, and whatever the user then answers ends in the closed state without a long wait.
void TestFaults::portVanishesUnderModalDialog()
{
    QFETCH(QString, dialog);
    const bool pairing = dialog == QLatin1String("pairing");
    FaultRig rig;
    QVERIFY(rig.start(pairing ? QStringLiteral("VORNEK K-SERLNK-QVRA Tool")
                              : QStringLiteral("VORNEK K-SERLNK-LX Tool")));
    if (pairing) {
        rig.context().ExtendedMode = Extended::On; // the setup window opens modeless
        rig.tool().setup->OpenSetupWindow();
        QVERIFY(rig.tool().frmSetup->isVisible());
        QTRY_VERIFY(!rig.context().exchange.busy()); // the window's first talk is over
    } else {
        QVERIFY(rig.enterSetupMode());
    }
    rig.hand.hold = true;
    rig.hand.messages.clear();
    rig.hand.other = [](QWidget* w) {
        if (auto* panel = qobject_cast<TfrmPopupMenu*>(w)) {
            panel->reject();
            return true;
        }
        if (auto* com = qobject_cast<TfrmCom*>(w)) {
            com->findChild<QPushButton*>(QStringLiteral("btnOk"))->click();
            return true;
        }
        return false;
    };

    // The dialog's own loop runs what follows: hang up once it is up, then wait for the report.
    QWidget* first = nullptr;
    QString onTop;
    QElapsedTimer clock;
    QTimer script;
    connect(&script, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!first && modal && modal->isVisible()) {
            first = modal;
            QTimer::singleShot(200, [&] {
                clock.start();
                rig.sim.transport->hangUp();
                // With the port closed for the settings dialog nothing notices the loss before OK.
                if (dialog == QLatin1String("settings"))
                    rig.hand.hold = false;
            });
        } else if (first && rig.hand.hold && modal && modal != first) {
            onTop = ModalHand::textOf(modal);
            rig.hand.hold = false;
        }
    });
    script.start(10);
    if (dialog == QLatin1String("confirm"))
        rig.main().btnKCWrite()->click();
    else if (dialog == QLatin1String("panel"))
        rig.main().btnBps()->click();
    else if (pairing)
        rig.tool().frmSetup->btnPairing()->click();
    else
        rig.main().mmComPortClick();
    script.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 5000);
    const qint64 took = clock.elapsed();

    const QString messages = rig.hand.messages.join(QLatin1Char(';'));
    if (dialog == QLatin1String("settings")) {
        // The reason follows the port's name.
        QVERIFY2(messages.contains(QStringLiteral("Warning|Can't Open ") + rig.sim.path() +
                                   QStringLiteral("    \n\n")),
                 qPrintable(messages));
    } else {
        QCOMPARE(onTop, removedText(rig.sim.path()));
        QCOMPARE(rig.hand.messages.value(0), removedText(rig.sim.path()));
        if (dialog == QLatin1String("confirm"))
            QVERIFY2(rig.hand.messages.value(rig.hand.messages.size() - 1)
                         .startsWith(QStringLiteral("確認|登録失敗！")),
                     qPrintable(messages));
    }
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
    QVERIFY(!rig.portOpen());
    QCOMPARE(rig.panel0(), rig.sim.path() + QStringLiteral(":OFF"));

    QVERIFY(idleAfter(took));
}

namespace {
// An Intel HEX image of size bytes in 16-byte records from address 0, then the end-of-file record.
QByteArray hexImage(int size)
{
    QByteArray text;
    for (int address = 0; address < size; address += 16) {
        QByteArray raw;
        raw.append(char(16)).append(char(address >> 8)).append(char(address & 0xFF)).append(char(0));
        for (int i = 0; i < 16; ++i)
            raw.append(char((address + i) * 7));
        quint8 sum = 0;
        for (const char c : std::as_const(raw))
            sum += quint8(c);
        raw.append(char(quint8(-sum)));
        text += ':' + raw.toHex().toUpper() + "\r\n";
    }
    return text + ":00000001FF\r\n";
}
} // namespace

void TestFaults::firmwareFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("result"); // the notice, empty when none comes
    QTest::addColumn<bool>("portOpen");
    QTest::newRow("hang-up while sending") << "hang-up"
                                           << "Failure" << false;
    // The update ends there: its request for the image, when it comes, starts nothing.
    QTest::newRow("loader error before sending") << "error before"
                                                 << "Failure" << true;
    QTest::newRow("loader error while sending") << "error while"
                                                << "Failure" << true;
}

// A firmware update through the update window with a fault of the loader or of the line: the
// result the user is told, the port state, no busy CPU, and a link that reads again once the
// port is reopened.
void TestFaults::firmwareFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, result);
    QFETCH(bool, portOpen);

    FaultRig rig;
    QVERIFY(rig.start());
    const QString image = rig.dir.filePath(QStringLiteral("image.Hex"));
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(hexImage(8 * 1024));
    }
    rig.context().Hex_File = image;
    ReceiverModel& model = rig.sim.model();
    TfrmDownload* window = rig.tool().frmDownload.get();
    FirmwareDownload* download = rig.tool().firmware->download();
    // The image is asked for only after the erasing, which leaves time for a failure before it.
    model.setErasePageMs(fault == QLatin1String("error before") ? 100 : 1);

    QString resultSound;
    rig.hand.seen = [&](const QString& text) {
        if (text.endsWith(QStringLiteral("|Failure")) || text.endsWith(QStringLiteral("|Completed")))
            resultSound = rig.tool().sounds->played().value(rig.tool().sounds->played().size() - 1);
    };
    bool downloadClicked = false;
    QElapsedTimer sinceFault;
    rig.hand.other = [&](QWidget* w) {
        if (w != window)
            return false;
        if (!downloadClicked) {
            downloadClicked = true;
            QTimer::singleShot(0, window->btnDownload(), [window] { window->btnDownload()->click(); });
            return false;
        }
        // The user closes the window once the attempt has ended.
        if (sinceFault.isValid() && sinceFault.elapsed() > 1500 && !download->sending()) {
            window->reject();
            return true;
        }
        return false;
    };

    QTimer injector;
    connect(&injector, &QTimer::timeout, [&] {
        if (sinceFault.isValid())
            return;
        if (fault == QLatin1String("error before") && model.inLoader()) {
            rig.sim.transport->sendRaw("error\r\n");
            sinceFault.start();
        } else if (fault != QLatin1String("error before") && model.receivedRecords().size() >= 100) {
            if (fault == QLatin1String("hang-up"))
                rig.sim.transport->hangUp();
            else
                rig.sim.transport->sendRaw("error\r\n");
            sinceFault.start();
        }
    });
    injector.start(1);
    rig.tool().firmware->mmUpdateClick();
    injector.stop();
    QVERIFY(sinceFault.isValid());
    const qint64 took = sinceFault.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 5000);

    const QString messages = rig.hand.messages.join(QLatin1Char(';'));
    if (result.isEmpty()) {
        QVERIFY2(!messages.contains(QStringLiteral("|Failure")) &&
                     !messages.contains(QStringLiteral("|Completed")),
                 qPrintable(messages));
        QVERIFY(window->memoRecv()->toPlainText().split(QLatin1Char('\n')).contains(QStringLiteral("error")));
        QVERIFY(model.receivedRecords().isEmpty());
    } else {
        QVERIFY2(messages.contains(QLatin1Char('|') + result), qPrintable(messages));
        QCOMPARE(resultSound, QStringLiteral("chord.wav"));
        QVERIFY(model.receivedRecords().size() < 512);
        if (fault == QLatin1String("error before"))
            QVERIFY(model.receivedRecords().isEmpty());
    }
    if (fault == QLatin1String("hang-up"))
        QVERIFY2(rig.hand.messages.contains(removedText(rig.sim.path())), qPrintable(messages));
    QVERIFY2(took < 10000, qPrintable(QString::number(took)));
    QTRY_COMPARE_WITH_TIMEOUT(rig.portOpen(), portOpen, 5000);
    QCOMPARE(rig.panel0(), rig.context().CommSettings.PortName +
                               (portOpen ? QStringLiteral(":OK") : QStringLiteral(":OFF")));

    QVERIFY(idleAfter(took));

    // The user reconnects: the reopened port reads whole lines again.
    if (portOpen) {
        rig.main().btnConnect()->click();
        QVERIFY(!rig.portOpen());
        rig.main().btnConnect()->click();
        QVERIFY(rig.portOpen());
        rig.sim.transport->sendRaw("HELLO\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(rig.main().memoRecv()->toPlainText().contains(QStringLiteral("HELLO")),
                                 5000);
    }
}

void TestFaults::hostileRepliesToEveryHandler_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("setupWindow");
    QTest::newRow("LX, main window") << "VORNEK K-SERLNK-LX Tool" << false;
    QTest::newRow("QVRA, setup window open") << "VORNEK K-SERLNK-QVRA Tool" << true;
}

// Lines shaped to reach every reply handler of the windows with fields cut short, numbers out of
// range, bytes that are no CP932 text and a line at the cut length: the windows take what is
// valid, the rest changes nothing, and the tool stays connected and idle.
void TestFaults::hostileRepliesToEveryHandler()
{
    QFETCH(QString, title);
    QFETCH(bool, setupWindow);
    FaultRig rig;
    QVERIFY(rig.start(title));
    if (setupWindow) {
        rig.context().ExtendedMode = Extended::On;
        rig.tool().setup->OpenSetupWindow();
        QVERIFY(rig.tool().frmSetup->isVisible());
    }
    const QList<QByteArray> lines = {
        "Dev:",
        "Dev:12",
        "Dev:128=8341-0001,05,01",
        "Dev:-01=8341-0001,05,01",
        "Dev:0x1=8341-0001,05,01",
        "Dev:005=",
        "Dev:005=8341-0001",
        "Dev:005=8341-0001,ZZ,01 Saved",
        "Dev:006=\x82\xA0\x82\x93\x80\xFF,0",
        "Dev:127=FFFF-FFFF,FF,FF",
        "DID",
        "DID:",
        "DID:\x93\x21\x93",
        "Already",
        "RF:",
        "RF:RFch:",
        "RF:RFch:99,QVRA",
        "RF:RFch:5 QVRB PID: DID:",
        "CUSTOM:",
        "CUSTOM:\x82",
        "MKID:",
        "MKID:\x82\xA0-",
        "K-SERLNK-",
        "K-SERLNK-LX Bps:",
        "K-SERLNK-LX Bps:99999999999999999999,P_ODD,S2,RTS_ON CUSTOM:",
        "KC:",
        "KC:00,\"x\",DLM:1,REP:1",
        "KC:99,\"x\",DLM:9,REP:9",
        "KC:05,\",DLM:",
        "KC:5",
        "Erase Page No.",
        "-Loader",
        "error",
        "Dev:001=" + QByteArray(4089, 'D'),
    };
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line + "\r\n";
    const RS232C before = rig.context().CommSettings;

    QElapsedTimer clock;
    clock.start();
    rig.sim.transport->sendRaw(bytes + "END\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(rig.main().memoRecv()->toPlainText().endsWith(QStringLiteral("END")), 10000);
    const qint64 took = clock.elapsed();
    QTest::qWait(200);
    QVERIFY2(rig.hand.messages.isEmpty(), qPrintable(rig.hand.messages.join(QLatin1Char(';'))));
    QVERIFY(rig.portOpen());
    QCOMPARE(rig.context().CommSettings.PortName, before.PortName);
    if (setupWindow) {
        // Valid records were taken, the rest left the grid alone.
        RegistryTable table = rig.tool().frmSetup->registry();
        QVERIFY(table.row(1).isEmpty()); // "Dev:0x1", "Dev:-01" and "Dev:128" are no entries
        QCOMPARE(table.row(2).deviceId, QStringLiteral("DDDDDDDDD"));
        QCOMPARE(table.row(6).deviceId, QStringLiteral("8341-0001"));
        QCOMPARE(table.row(6).channel, QStringLiteral(" 0"));
        QVERIFY(!table.row(7).deviceId.isEmpty());
        QVERIFY(table.row(128).isEmpty());
    }
    QVERIFY(idleAfter(took));
    Exchange probe = rig.context().exchange.begin(QStringLiteral("test"));
    probe.send("Ver");
    QVERIFY(probe.waitAck(2000));
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
