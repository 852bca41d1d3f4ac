// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The download procedure against the simulated receiver and its boot loader on a real pty,
// without windows: the hooks record what a window would show.

#include "MakeHexImage.h"
#include "QuickTiming.h"
#include "SimLine.h"

#include "firmware/FirmwareDownload.h"
#include "firmware/HexImage.h"
#include "link/AppContext.h"
#include "link/ReplyRouter.h"
#include "link/SerialLink.h"

#include <QEventLoop>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

struct Rig
{
    SimLine sim;
    QTemporaryDir dir;
    AppContext context;
    SerialLink link{context};
    ReplyRouter router{link};
    FirmwareDownload download{context, link};

    QString imagePath;
    QString ackText = QStringLiteral("15");
    QStringList monitor, statuses, sounds, results;
    QString address;
    qsizetype progressMax = -1, progressValue = -1;
    bool progressShown = false;
    bool closedOk = false;
    bool fileEnabled = true;
    int releases = 0;
    // Called with each progress value while sending.
    std::function<void(qsizetype)> onProgress;

    Rig()
    {
        context.timing = quickTiming();
        context.baseDir = dir.path();
        context.CommSettings.PortName = sim.path();
        FirmwareDownload::Hooks& h = download.hooks;
        h.detectPort = [this] { return link.OpenPort(); };
        // The start confirmation: Start pressed once, then open until the loader closes it.
        h.confirmStart = [this] {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [this] { download.LoaderEntry(); });
            download.hooks.closeConfirmation = [&loop] { loop.quit(); };
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec();
            download.hooks.closeConfirmation = nullptr;
            return false;
        };
        h.notifyResult = [this](const QString& text) { results << text; };
        h.appendMonitor = [this](const QString& line) { monitor << line; };
        h.clearMonitor = [this] { monitor.clear(); };
        h.showAddress = [this](const QString& text) { address = text; };
        h.showStatus = [this](const QString& text) { statuses << text; };
        h.progress = [this](bool visible, qsizetype value, qsizetype maximum) {
            progressShown = visible;
            if (!visible)
                return;
            progressValue = value;
            progressMax = maximum;
            if (onProgress)
                onProgress(value);
        };
        h.playSound = [this](const QString& name) { sounds << name; };
        h.setFileEnabled = [this](bool enabled) { fileEnabled = enabled; };
        h.releaseButton = [this] { ++releases; };
        h.imagePath = [this] { return imagePath; };
        h.ackIntervalText = [this] { return ackText; };
        h.dispHex = [] { return false; };
        h.terminalShown = [] { return false; };
        h.closeWindowOk = [this] { closedOk = true; };

        router.loader.visible = [] { return true; };
        router.loader.loaderReady = [this](const QString& banner) { download.LoaderAnnounced(banner); };
        router.loader.showStatus = [this](const QString& text) { statuses << text; };
        router.loader.HexRequested = [this] { download.HexRequested(); };
        router.loader.loaderError = [this](const QString& line) { download.LoaderError(line); };
        router.loader.appendMonitor = [this](const QString& line) { monitor << line; };
    }

    void setImage(const QByteArray& text)
    {
        imagePath = dir.filePath(QStringLiteral("image.hex"));
        QFile f(imagePath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        context.ErasePageCount = AnalyseHexImage(imagePath).erasePageCount;
    }

    // The flash holds exactly data from address base on, and nothing was written unerased.
    static bool flashHolds(const ReceiverModel& m, quint32 base, const QByteArray& data)
    {
        const ReceiverModel::Flash& flash = m.flash();
        return flash.unerasedWrites == 0 && flash.bytes.mid(base, data.size()) == data;
    }

    // Download pressed with the receiver in normal operation; returns the result notice.
    QString update(int timeoutMs = 60000)
    {
        download.btnDownloadClick();
        (void)QTest::qWaitFor([this] { return !results.isEmpty(); }, timeoutMs);
        return results.value(0);
    }

    // What the loader received after "AckLno:", in order.
    QList<QByteArray> afterAckLno() const
    {
        const QList<QByteArray> all = sim.receiver->commands();
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all[i].startsWith("AckLno:"))
                return all.mid(i + 1);
        }
        return {};
    }

    static QList<QByteArray> lines(const QByteArray& text)
    {
        QList<QByteArray> out;
        for (const HexSendLine& line : HexSendPlan(text))
            out << line.text;
        return out;
    }
};

} // namespace

class TestFirmwareDownload : public QObject
{
    Q_OBJECT
private slots:
    void fullUpdateIsReceivedIntact();
    void imagesFromTools_data();
    void imagesFromTools();
    void refusedImageTouchesNothing_data();
    void refusedImageTouchesNothing();
    void imageRebuiltAfterAnalysisIsCheckedAgain();
    void loaderErrorEndsSendThenRetry();
    void repeatedImageRequestIsIgnored();
    void receiverRestartedSinceItWasLeftInLoader();
    void fullTransmitBufferIsWaitedOut();
    void cancelDuringSending();
    void ackIntervalFromEdit_data();
    void ackIntervalFromEdit();
    void ackTimeoutAfterEveryLine();
    void imageShapes_data();
    void imageShapes();
    void terminalKeepsWindowOpen();
    void lostLinkIsFailureWithoutReset_data();
    void lostLinkIsFailureWithoutReset();
    void preparationSwitchesTo115200();
};

void TestFirmwareDownload::fullUpdateIsReceivedIntact()
{
    Rig rig;
    QVERIFY(rig.sim.opened);
    QByteArray data;
    const QByteArray text = MakeHex::image(128 * 1024, 16, 7, &data);
    rig.setImage(text);
    QCOMPARE(rig.context.ErasePageCount, 128);

    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);

    ReceiverModel& m = rig.sim.model();
    const QList<QByteArray> cmds = m.commands();
    QCOMPARE(cmds.mid(0, 6), (QList<QByteArray>{"Version:S", "DNL:on", "Reset", "ErasePage:128",
                                                "Download Ready ?", "AckLno:015"}));
    QTRY_COMPARE(rig.afterAckLno().count("Reset"), 1); // after the last record
    QVERIFY(!m.inLoader());
    QCOMPARE(rig.afterAckLno().mid(0, MakeHex::lineCount(text)), Rig::lines(text));
    QCOMPARE(m.hexErrors(), 0);
    QVERIFY(m.downloadEnded());
    QCOMPARE(m.erasePages(), 128);
    QVERIFY(Rig::flashHolds(m, 0, data));
    QVERIFY(!m.bricked());
    // Every byte of the image arrived at its address.
    const QMap<quint32, quint8>& image = m.imageBytes();
    QCOMPARE(image.size(), data.size());
    bool same = true;
    for (auto it = image.cbegin(); it != image.cend() && same; ++it)
        same = quint8(data.at(it.key())) == it.value();
    QVERIFY(same);

    QCOMPARE(rig.sounds, (QStringList{"chimes.wav", "chimesW10.wav"}));
    QVERIFY(rig.statuses.contains("K-SERLNK-LX-Loader Ver1.00"));
    QVERIFY(rig.statuses.contains("Erase Page No.127"));
    QVERIFY(rig.statuses.contains("Now Downloading ..."));
    QCOMPARE(rig.statuses.last(), FirmwareDownload::textCompleted);
    QCOMPARE(rig.address, QStringLiteral("0x0001:FFF0"));
    QCOMPARE(rig.progressMax, HexProgressMaximum(text.size()));
    QVERIFY(!rig.progressShown);
    QVERIFY(rig.closedOk);
    QVERIFY(rig.fileEnabled);
    QCOMPARE(rig.download.state(), FirmwareDownload::Idle);
    QVERIFY(!rig.monitor.contains("Ack Tout!"));
}

void TestFirmwareDownload::loaderErrorEndsSendThenRetry()
{
    Rig rig;
    QByteArray data;
    const QByteArray text = MakeHex::image(8 * 1024, 16, 3, &data);
    rig.setImage(text);
    rig.ackText = QStringLiteral("300"); // the next ACK wait lies far behind the error
    ReceiverModel& m = rig.sim.model();
    m.setFailRecord(40);

    QCOMPARE(rig.update(), FirmwareDownload::textFailure);
    QCOMPARE(rig.sounds.last(), QStringLiteral("chord.wav"));
    // The loader's line is the reason; the send ended before the 300th line's wait.
    QCOMPARE(rig.download.failureReason(), QStringLiteral("Flash write error Lno:40"));
    QVERIFY(!rig.monitor.contains("Ack Tout!"));
    QVERIFY(m.receivedRecords().size() < 300);
    // No "Reset" into a half-written program: the receiver stays in its loader, the window
    // stays open and the reader runs again.
    QTest::qWait(100);
    QCOMPARE(rig.afterAckLno().count("Reset"), 0);
    QVERIFY(m.inLoader() && !m.bricked());
    QVERIFY(!rig.closedOk);
    QVERIFY(
        rig.statuses.last().startsWith(QStringLiteral("Failure: Flash write error Lno:40; port reopened; ")));
    QVERIFY(rig.link.state().readerAlive);
    QVERIFY(rig.download.leftInLoader());

    // Download again: the loader is asked for its banner, not reset, and takes the whole image.
    m.setFailRecord(0);
    m.clearCommands();
    rig.results.clear();
    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    QCOMPARE(m.commands().mid(0, 3), (QList<QByteArray>{"Ver", "ErasePage:008", "Download Ready ?"}));
    QTRY_VERIFY(!m.inLoader());
    QVERIFY(!m.bricked());
    QVERIFY(Rig::flashHolds(m, 0, data));
    QVERIFY(!rig.download.leftInLoader());
}

void TestFirmwareDownload::imagesFromTools_data()
{
    // Each row: how the image is made from the binary, where the binary lands, the pages.
    QTest::addColumn<QStringList>("command"); // {in} and {out} are replaced
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("base");
    QTest::addColumn<int>("pages");
    const QString srec = QStringLiteral("srec_cat");
    const QString objcopy = QStringLiteral("objcopy");
    QTest::newRow("objcopy 20 KiB, 16-bit")
        << QStringList{objcopy, "-I", "binary", "-O", "ihex", "{in}", "{out}"} << 20 * 1024 << 0u << 20;
    QTest::newRow("objcopy 100 KiB, type 02")
        << QStringList{objcopy, "-I", "binary", "-O", "ihex", "{in}", "{out}"} << 100 * 1024 << 0u << 100;
    QTest::newRow("srec_cat 100 KiB, type 04")
        << QStringList{srec, "{in}", "-binary", "-o", "{out}", "-intel"} << 100 * 1024 << 0u << 100;
    QTest::newRow("srec_cat 100 KiB, type 02")
        << QStringList{srec, "{in}", "-binary", "-o", "{out}", "-intel", "--address-length=3"} << 100 * 1024
        << 0u << 100;
    QTest::newRow("srec_cat 40 KiB, 16-bit")
        << QStringList{srec, "{in}", "-binary", "-o", "{out}", "-intel", "--address-length=2"} << 40 * 1024
        << 0u << 40;
    QTest::newRow("srec_cat 32-byte records across a page")
        << QStringList{srec, "{in}", "-binary", "-offset", "0x3FF0", "-o", "{out}", "-intel", "-obs=32"}
        << 100 << 0x3FF0u << 17;
    QTest::newRow("srec_cat up to the last byte")
        << QStringList{srec, "{in}", "-binary", "-offset", "0x1F000", "-o", "{out}", "-intel"} << 4096
        << 0x1F000u << 128;
}

void TestFirmwareDownload::imagesFromTools()
{
    QFETCH(QStringList, command);
    QFETCH(int, size);
    QFETCH(quint32, base);
    QFETCH(int, pages);
    Rig rig;
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(size);
    for (char& c : data)
        c = char(random.bounded(256));
    const QString in = rig.dir.filePath(QStringLiteral("fw.bin"));
    const QString out = rig.dir.filePath(QStringLiteral("fw.hex"));
    QFile bin(in);
    QVERIFY(bin.open(QIODevice::WriteOnly) && bin.write(data) == size);
    bin.close();
    QVERIFY(MakeHex::run(command, in, out));
    rig.imagePath = out;

    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    ReceiverModel& m = rig.sim.model();
    QCOMPARE(m.erasePages(), pages);
    QCOMPARE(m.flash().erasedPages(), pages);
    QVERIFY(Rig::flashHolds(m, base, data));
    QCOMPARE(m.imageBytes().size(), size);
    QCOMPARE(m.imageBytes().firstKey(), base);
    QCOMPARE(m.hexErrors(), 0);
}

void TestFirmwareDownload::refusedImageTouchesNothing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("status");
    const QByteArray d = MakeHex::record(0, 0x0000, QByteArray(16, '\x22'));
    QTest::newRow("empty file") << QByteArray() << "Invalid HEX line 1: no end-of-file record";
    QTest::newRow("text file") << QByteArray("hello\n") << "Invalid HEX line 1: no record mark";
    QTest::newRow("end record alone")
        << QByteArray(":00000001FF\r\n") << "Invalid HEX line 1: no data record";
    QTest::newRow("cut before the end record") << d + d << "Invalid HEX line 3: no end-of-file record";
    QTest::newRow("bad checksum") << d + QByteArray(d).replace(41, 2, "00") + ":00000001FF\r\n"
                                  << "Invalid HEX line 2: checksum";
    QTest::newRow("above 128 KiB") << MakeHex::record(4, 0, QByteArray("\x00\x02", 2)) + d + ":00000001FF\r\n"
                                   << "Invalid HEX line 2: outside the 128 KiB flash";
    QTest::newRow("missing file") << QByteArray("-") << "Can't open ... ";
}

void TestFirmwareDownload::refusedImageTouchesNothing()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, status);
    Rig rig;
    rig.setImage(text);
    if (text == "-") {
        rig.imagePath = rig.dir.filePath(QStringLiteral("missing.hex"));
        status += rig.imagePath;
    }
    bool confirmed = false;
    rig.download.hooks.confirmStart = [&] { return confirmed = true; };

    rig.download.btnDownloadClick();
    QCOMPARE(rig.statuses.last(), status);
    QVERIFY(!confirmed);
    QCOMPARE(rig.releases, 1);
    QCOMPARE(rig.download.state(), FirmwareDownload::Idle);
    QCOMPARE(rig.sounds, QStringList{"chord.wav"});
    QTest::qWait(100);
    QVERIFY(rig.sim.model().commands().isEmpty()); // no "Version:S", no "DNL:on"
}

void TestFirmwareDownload::imageRebuiltAfterAnalysisIsCheckedAgain()
{
    Rig rig;
    rig.setImage(MakeHex::image(20 * 1024, 16, 8));
    QCOMPARE(rig.context.ErasePageCount, 20);
    // Rebuilt while the window is open: the count shown is stale.
    QByteArray data;
    QFile file(rig.imagePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(MakeHex::image(100 * 1024, 16, 9, &data));
    file.close();

    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    ReceiverModel& m = rig.sim.model();
    QVERIFY(m.commands().contains("ErasePage:100"));
    QCOMPARE(m.flash().erasedPages(), 100);
    QVERIFY(Rig::flashHolds(m, 0, data));
}

void TestFirmwareDownload::receiverRestartedSinceItWasLeftInLoader()
{
    // Left in its loader by an earlier attempt, then power-cycled: "Ver" gets the program's
    // version line, not the banner, and the usual entry follows.
    Rig rig;
    rig.setImage(MakeHex::image(1024, 16, 2));
    rig.download.setLeftInLoader(true);
    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    QCOMPARE(rig.sim.model().commands().mid(0, 5),
             (QList<QByteArray>{"Ver", "Version:S", "DNL:on", "Reset", "ErasePage:001"}));
}

void TestFirmwareDownload::repeatedImageRequestIsIgnored()
{
    Rig rig;
    QByteArray data;
    const QByteArray text = MakeHex::image(8 * 1024, 16, 6, &data);
    rig.setImage(text);
    bool asked = false;
    rig.onProgress = [&](qsizetype value) {
        if (!asked && value > 3000) {
            asked = true;
            rig.sim.transport->sendRaw("Please send [.hex] file\r\n");
        }
    };

    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    QVERIFY(asked);
    QTRY_VERIFY(rig.monitor.contains(FirmwareDownload::textIgnoredRequest));
    // Every line once, in order, then the restart.
    QTRY_COMPARE(rig.afterAckLno().count("Reset"), 1);
    QCOMPARE(rig.afterAckLno(), Rig::lines(text) + QList<QByteArray>{"Reset"});
    QVERIFY(Rig::flashHolds(rig.sim.model(), 0, data));
}

void TestFirmwareDownload::fullTransmitBufferIsWaitedOut()
{
    Rig rig;
    // The receiver takes bytes slower than the tool writes them, and acknowledges only after
    // more lines than the pty holds: the tool's writes meet a full buffer many times.
    rig.sim.transport->setReadRate(60000);
    QByteArray data;
    const QByteArray text = MakeHex::image(32 * 1024, 16, 12, &data);
    rig.setImage(text);
    rig.ackText = QStringLiteral("3000");

    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    QVERIFY(rig.link.fullBufferWaits() > 0);
    QVERIFY(!rig.link.state().linkError);
    // The last lines may still be on their way through the slow line.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.model().downloadEnded(), 10000);
    QVERIFY(Rig::flashHolds(rig.sim.model(), 0, data));
    QCOMPARE(rig.sim.model().hexErrors(), 0);
}

void TestFirmwareDownload::cancelDuringSending()
{
    Rig rig;
    const QByteArray text = MakeHex::image(16 * 1024, 16, 5);
    rig.setImage(text);
    bool pressed = false;
    rig.onProgress = [&](qsizetype value) {
        if (!pressed && value > 4000) {
            pressed = true;
            rig.download.btnDownloadClick();
        }
    };

    QCOMPARE(rig.update(), FirmwareDownload::textCancel);
    QCOMPARE(rig.sounds.last(), QStringLiteral("chord.wav"));
    ReceiverModel& m = rig.sim.model();
    // The loop ended after the line being sent; no "Reset", the window stays open.
    QTest::qWait(200);
    QVERIFY(m.receivedRecords().size() < 200);
    QCOMPARE(rig.afterAckLno().count("Reset"), 0);
    QVERIFY(m.inLoader());
    QVERIFY(!rig.closedOk);
    QCOMPARE(rig.download.state(), FirmwareDownload::Idle);
    QVERIFY(rig.fileEnabled);
}

void TestFirmwareDownload::ackIntervalFromEdit_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("interval");
    QTest::newRow("number") << "7" << QByteArray("AckLno:007") << 7;
    QTest::newRow("one: after every line") << "1" << QByteArray("AckLno:001") << 1;
    QTest::newRow("not a number") << "x5" << QByteArray("AckLno:100") << 100;
    QTest::newRow("empty") << "" << QByteArray("AckLno:100") << 100;
    QTest::newRow("zero") << "0" << QByteArray("AckLno:015") << 15;
    QTest::newRow("negative") << "-4" << QByteArray("AckLno:015") << 15;
    QTest::newRow("four digits") << "1234" << QByteArray("AckLno:1234") << 1234;
}

void TestFirmwareDownload::ackIntervalFromEdit()
{
    QFETCH(QString, edit);
    QFETCH(QByteArray, command);
    QFETCH(int, interval);
    Rig rig;
    // 130 lines: the last (end-of-file) line is the 130th, a multiple of some intervals.
    const QByteArray text = MakeHex::image(128 * 16, 16, 11);
    QCOMPARE(MakeHex::lineCount(text), 130);
    rig.setImage(text);
    rig.ackText = edit;

    // The tool's waits match the loader's acknowledgements, or an "Ack Tout!" would end it.
    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    QVERIFY(rig.sim.model().commands().contains(command));
    QCOMPARE(rig.sim.model().ackInterval(), interval);
    QCOMPARE(rig.context.AckInterval, interval);
    QVERIFY(!rig.monitor.contains("Ack Tout!"));
}

void TestFirmwareDownload::ackTimeoutAfterEveryLine()
{
    Rig rig;
    rig.setImage(MakeHex::image(64, 16, 1));
    rig.ackText = QStringLiteral("1");
    // The loader stops acknowledging once it asks for the image.
    QObject::connect(rig.sim.transport.get(), &PtyTransport::written, [&](const QByteArray& bytes) {
        if (bytes.contains("Please send"))
            rig.sim.model().setNoAck(true);
    });

    QCOMPARE(rig.update(), FirmwareDownload::textFailure);
    QVERIFY(rig.monitor.contains("Ack Tout!"));
    QCOMPARE(rig.sounds.last(), QStringLiteral("chord.wav"));
    // One line, then the wait that failed; the receiver stays in its loader and the link reads again.
    QTest::qWait(100);
    QCOMPARE(rig.afterAckLno().size(), 1);
    QCOMPARE(rig.download.failureReason(),
             QStringLiteral("no ACK within %1 ms after line 1").arg(rig.context.timing.recordAckWaitMs));
    QVERIFY(rig.statuses.last().contains(QStringLiteral("port reopened")));
    QVERIFY(rig.link.state().readerAlive);
    QVERIFY(!rig.closedOk);
}

void TestFirmwareDownload::imageShapes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("sent");
    const QByteArray a = MakeHex::record(0, 0x0000, "0123456789ABCDEF").trimmed();
    const QByteArray b = MakeHex::record(0, 0x0010, "FEDCBA9876543210").trimmed();
    const QByteArray eof = ":00000001FF";
    QTest::newRow("blank line is an empty command") << a + "\r\n\r\n" + b + "\r\n" + eof + "\r\n"
                                                    << QList<QByteArray>{a, "", b, eof};
    QTest::newRow("nothing after end-of-file") << a + "\r\n" + eof + "\r\n" + b + "\r\n"
                                               << QList<QByteArray>{a, eof};
    QTest::newRow("LF line ends") << a + "\n" + b + "\n" + eof + "\n" << QList<QByteArray>{a, b, eof};
}

void TestFirmwareDownload::imageShapes()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, sent);
    Rig rig;
    rig.setImage(text);
    rig.ackText = QStringLiteral("2");

    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    QTRY_COMPARE(rig.afterAckLno().count("Reset"), 1);
    QCOMPARE(rig.afterAckLno(), sent + QList<QByteArray>{"Reset"});
}

void TestFirmwareDownload::terminalKeepsWindowOpen()
{
    Rig rig;
    rig.setImage(MakeHex::image(256, 16, 4));
    rig.download.hooks.terminalShown = [] { return true; };

    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    QTRY_COMPARE(rig.afterAckLno().count("Reset"), 1);
    QVERIFY(!rig.closedOk);
}

void TestFirmwareDownload::lostLinkIsFailureWithoutReset_data()
{
    QTest::addColumn<bool>("hangUp");
    QTest::newRow("cable pulled") << false;
    QTest::newRow("receiver hangs up") << true;
}

void TestFirmwareDownload::lostLinkIsFailureWithoutReset()
{
    QFETCH(bool, hangUp);
    Rig rig;
    const QByteArray text = MakeHex::image(8 * 1024, 16, 9);
    rig.setImage(text);
    if (hangUp) {
        // Entry (3), handshake (2), AckLno and 40 records.
        rig.sim.model().setHangUpAfter(3 + 2 + 1 + 40);
    } else {
        rig.onProgress = [&](qsizetype value) {
            if (value > 2000)
                rig.sim.pullCable(60000);
        };
    }

    QCOMPARE(rig.update(), FirmwareDownload::textFailure);
    QCOMPARE(rig.sounds.last(), QStringLiteral("chord.wav"));
    QVERIFY(!rig.closedOk);
    QTest::qWait(200);
    QCOMPARE(rig.afterAckLno().count("Reset"), 0);
    QCOMPARE(rig.download.state(), FirmwareDownload::Idle);
    QCOMPARE(rig.download.failureReason(), QStringLiteral("port lost"));
    QVERIFY(rig.statuses.last().startsWith(QStringLiteral("Failure: port lost; link stopped")));
}

void TestFirmwareDownload::preparationSwitchesTo115200()
{
    Rig rig;
    RS232C& s = rig.context.CommSettings;
    s.BaudRate = 9600;
    s.Parity = QStringLiteral("EVEN");
    s.StopBits = 2;
    s.IsRTS = true;
    s.SendHead = QStringLiteral("STX");

    rig.download.Prepare();
    QCOMPARE(rig.sim.model().commands().mid(0, 2),
             (QList<QByteArray>{"Version:S", "Bps:115200,P_NONE,S1,RTS_OFF"}));
    QCOMPARE(s.BaudRate, 115200);
    QCOMPARE(s.Parity, QStringLiteral("NONE"));
    QCOMPARE(s.StopBits, 1);
    QVERIFY(!s.IsRTS);
    QCOMPARE(s.SendHead, QStringLiteral("STX")); // framing stays
    QVERIFY(rig.link.isOpen());
    QVERIFY(!rig.context.exchange.busy());

    // A window closed other than by a completed update greets nobody; a completed one is followed
    // by "Ver" to the restarted receiver, in the update's own exchange.
    qsizetype before = rig.sim.model().commands().size();
    rig.download.AfterWindowClosed(false);
    QTest::qWait(100);
    QCOMPARE(rig.sim.model().commands().size(), before);
    s.SendHead = QStringLiteral("無し");
    rig.setImage(MakeHex::image(256, 16, 5));
    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    QVERIFY(rig.closedOk);
    QVERIFY(rig.context.exchange.busy()); // until the greeting
    QTRY_COMPARE(rig.afterAckLno().count("Reset"), 1);
    before = rig.sim.model().commands().size();
    rig.download.AfterWindowClosed(true);
    QVERIFY(rig.sim.waitForCommands(int(before) + 1));
    QCOMPARE(rig.sim.model().commands().last(), QByteArray("Ver"));
    QVERIFY(!rig.context.exchange.busy());
}

QTEST_GUILESS_MAIN(TestFirmwareDownload)
#include "tst_firmwaredownload.moc"
