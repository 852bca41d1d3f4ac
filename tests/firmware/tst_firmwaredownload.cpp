// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The download procedure against the simulated receiver and its boot loader on a real pty,
// without windows: the hooks record what a window would show.

#include "MakeHexImage.h"
#include "QuickTiming.h"
#include "Ser2net.h"
#include "SimLine.h"

#include "firmware/FirmwareDownload.h"
#include "firmware/HexImage.h"
#include "link/AppContext.h"
#include "link/LinkLifecycle.h"
#include "link/ReplyRouter.h"
#include "link/SerialLink.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

struct Rig
{
    explicit Rig(const QString& linkName = QString())
        : sim(ReceiverModel::Model::LX, linkName.isEmpty() ? QString() : linkDir.filePath(linkName))
    {
        setUp();
    }

    QTemporaryDir linkDir;
    SimLine sim;
    QTemporaryDir dir;
    AppContext context;
    SerialLink link{context};
    ReplyRouter router{link};
    FirmwareDownload download{context, link};

    QString imagePath;
    QString ackText = QStringLiteral("15");
    QStringList monitor, statuses, sounds, results;
    QList<QByteArray> sent; // every command the tool wrote, in order
    QString address;
    qsizetype progressMax = -1, progressValue = -1;
    bool progressShown = false;
    bool closedOk = false;
    bool fileEnabled = true;
    bool inLoader = false; // what the link knows: the receiver waits in its boot loader
    int releases = 0;
    // Called with each progress value while sending.
    std::function<void(qsizetype)> onProgress;
    // When the notice came: whether "Reset" had gone out, and what the panel said.
    bool resetBeforeNotice = false;
    QString statusAtNotice;

    void setUp()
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
        h.notifyResult = [this](const QString& text) {
            resetBeforeNotice = sent.contains("Reset");
            statusAtNotice = statuses.value(statuses.size() - 1);
            results << text;
        };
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
        h.setRunning = [this](bool running) { fileEnabled = !running; };
        h.releaseButton = [this] { ++releases; };
        h.imagePath = [this] { return imagePath; };
        h.ackIntervalText = [this] { return ackText; };
        h.dispHex = [] { return false; };
        h.terminalShown = [] { return false; };
        h.closeWindowOk = [this] { closedOk = true; };
        h.receiverInLoader = [this] { return inLoader; };

        router.loader.visible = [] { return true; };
        download.attachTo(router);
        router.loader.appendMonitor = [this](const QString& line) { monitor << line; };
        QObject::connect(&link, &SerialLink::commandSent, [this](const QByteArray& text) { sent << text; });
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
    void preparationLeavesSilentReceiverAlone();
    void lateBannerAfterCancelStartsNothing();
    void loaderLinesAfterTheEndSendNothing_data();
    void loaderLinesAfterTheEndSendNothing();
    void loaderRestartMidSendEndsTheUpdate_data();
    void loaderRestartMidSendEndsTheUpdate();
    void cancelDuringEraseKeepsItsText();
    void cancelDuringEraseThenRetry();
    void imageReplacedDuringUpdateIsNotSent();
    void endRecordWaitFollowsTheAckPace();
    void fullUpdateOverTheNetwork();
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
    // The new program was started before the notice, which came after the panel said the same.
    QVERIFY(rig.resetBeforeNotice);
    QCOMPARE(rig.statusAtNotice, FirmwareDownload::textCompleted);
    QVERIFY(rig.statuses.contains("K-SERLNK-LX-Loader Ver1.00"));
    QVERIFY(rig.statuses.contains("Erase Page No.127"));
    QVERIFY(rig.statuses.contains("Now Downloading ..."));
    QCOMPARE(rig.statuses.last(), FirmwareDownload::textCompleted);
    QCOMPARE(rig.address, QStringLiteral("0x0001:FFF0"));
    QCOMPARE(rig.progressMax, HexProgressMaximum(text.size()));
    QVERIFY(!rig.progressShown);
    QVERIFY(rig.closedOk);
    QVERIFY(rig.fileEnabled);
    QVERIFY(!rig.download.running());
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
    QCOMPARE(rig.download.result().reason, QStringLiteral("Flash write error Lno:40"));
    QVERIFY(!rig.monitor.contains("Ack Tout!"));
    QVERIFY(m.receivedRecords().size() < 300);
    // No "Reset" into a half-written program: the receiver stays in its loader, the window
    // stays open and the reader runs again.
    QTest::qWait(100);
    QCOMPARE(rig.afterAckLno().count("Reset"), 0);
    QVERIFY(m.inLoader() && !m.bricked());
    QVERIFY(!rig.closedOk);
    QCOMPARE(rig.statuses.last(),
             QStringLiteral("Failure: Flash write error Lno:40; the receiver waits in its boot loader"));
    QVERIFY(rig.link.state().readerAlive);
    QVERIFY(rig.download.leftInLoader());
    QVERIFY(rig.download.result().leftInLoader);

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
    QTest::newRow("srec_cat 255-byte records across 64 KiB")
        << QStringList{srec, "{in}", "-binary", "-offset", "0xFF00", "-o", "{out}", "-intel", "-obs=255"}
        << 1000 << 0xFF00u << 65;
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
    // The whole flash as the check read the image: erased pages hold 0xFF where no record
    // writes, the pages above keep the old program.
    const HexAnalysis a = AnalyseHexImage(out);
    QByteArray expected = a.memory;
    for (int page = pages; page < ReceiverModel::Flash::pages; ++page)
        expected.replace(page * 1024, 1024, QByteArray(1024, char(0x5A)));
    QVERIFY(m.flash().bytes == expected);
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
    QVERIFY(!rig.download.running());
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
    rig.inLoader = true;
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
    QVERIFY(!rig.download.running());
    QVERIFY(rig.fileEnabled);
    QVERIFY(rig.statuses.last().startsWith(QStringLiteral("Cancel: cancelled at record ")));
    QVERIFY(rig.statuses.last().endsWith(QStringLiteral("; the receiver waits in its boot loader")));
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
    QCOMPARE(rig.download.result().reason,
             QStringLiteral("no ACK within %1 ms after line 1").arg(rig.context.timing.recordAckWaitMs));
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
    QVERIFY(!rig.download.running());
    QCOMPARE(rig.download.result().reason, QStringLiteral("port lost"));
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

void TestFirmwareDownload::preparationLeavesSilentReceiverAlone()
{
    // The receiver does not acknowledge "Bps:": the tool keeps its speed, in memory (and so in
    // the settings file the window writes).
    Rig rig;
    rig.context.CommSettings.BaudRate = 9600;
    rig.sim.model().setNoAck(true);
    QVERIFY(rig.download.Prepare());
    QVERIFY(!rig.download.bpsAcknowledged());
    QCOMPARE(rig.context.CommSettings.BaudRate, 9600);

    // A receiver known to wait in its boot loader hears nothing of the preparation.
    rig.sim.model().setNoAck(false);
    rig.inLoader = true;
    rig.sent.clear();
    QVERIFY(rig.download.Prepare());
    QVERIFY(rig.sent.isEmpty());
    QCOMPARE(rig.context.CommSettings.BaudRate, 9600);
}

void TestFirmwareDownload::lateBannerAfterCancelStartsNothing()
{
    // A slow loader: its banner comes long after "Reset". The user cancels the confirmation
    // before it comes; the banner is then shown and nothing is erased.
    Rig rig;
    QByteArray data;
    rig.setImage(MakeHex::image(4 * 1024, 16, 31, &data));
    ReceiverModel& m = rig.sim.model();
    m.setBannerDelay(400);
    rig.download.hooks.confirmStart = [&rig] {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&rig] { rig.download.LoaderEntry(); });
        QTimer::singleShot(200, &loop, &QEventLoop::quit); // Cancel in the confirmation
        loop.exec();
        return false;
    };
    QCOMPARE(rig.update(), FirmwareDownload::textCancel);
    QCOMPARE(rig.download.result().kind, FirmwareDownload::Result::Cancelled);
    QVERIFY(rig.download.result().leftInLoader);
    QVERIFY(rig.statuses.last().endsWith(QStringLiteral("the receiver waits in its boot loader")));
    QTRY_VERIFY(rig.monitor.contains(FirmwareDownload::textIgnoredBanner));
    QTest::qWait(100);
    QVERIFY(!rig.sent.contains("ErasePage:004"));
    QVERIFY(!rig.sent.contains("Download Ready ?"));
    QCOMPARE(m.flash().erasedPages(), 0);
    QVERIFY(!rig.download.running());

    // The next Download finds the loader and goes straight to the erase.
    rig.sent.clear();
    rig.results.clear();
    rig.download.hooks.confirmStart = nullptr;
    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    QCOMPARE(rig.sent.mid(0, 3), (QList<QByteArray>{"Ver", "ErasePage:004", "Download Ready ?"}));
    QVERIFY(Rig::flashHolds(m, 0, data));
}

void TestFirmwareDownload::loaderLinesAfterTheEndSendNothing_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("cancelled at a record") << "cancel";
    QTest::newRow("the loader's error") << "error";
    QTest::newRow("the line lost and back") << "cable";
}

// After an update ended, however it ended, a loader asking for the image (and announcing
// itself) is shown and answered with nothing: no record goes into flash it did not erase,
// whatever image the file now holds.
void TestFirmwareDownload::loaderLinesAfterTheEndSendNothing()
{
    QFETCH(QString, end);
    Rig rig(QStringLiteral("ttyKS0"));
    QVERIFY(rig.sim.opened);
    rig.setImage(MakeHex::image(4 * 1024, 16, 32));
    ReceiverModel& m = rig.sim.model();
    if (end == u"error")
        m.setFailRecord(30);
    rig.onProgress = [&](qsizetype value) {
        if (value < 1200)
            return;
        if (end == u"cancel" && rig.download.phase() == FirmwareDownload::Phase::Sending)
            rig.download.Cancel();
        else if (end == u"cable" && m.cablePulls() == 0)
            rig.sim.pullCable(300);
    };
    const QString result = rig.update();
    QCOMPARE(result, end == u"cancel" ? FirmwareDownload::textCancel : FirmwareDownload::textFailure);
    QVERIFY(!rig.download.running());
    if (end == u"cable") {
        // The port comes back on its path and is opened again, as the tool's reconnection does.
        QVERIFY(QTest::qWaitFor([&rig] { return rig.link.OpenPort(); }, 5000));
    }
    // Another, larger image is picked; the loader asks for an image and announces itself.
    rig.setImage(MakeHex::image(128 * 1024, 16, 33));
    QTest::qWait(50);
    const qsizetype before = rig.sent.size();
    rig.sim.transport->sendRaw("Please send [.hex] file\r\n");
    rig.sim.transport->sendRaw("K-SERLNK-LX-Loader Ver1.00\r\nPlease send [.hex] file\r\n");
    QTRY_COMPARE(rig.monitor.count(FirmwareDownload::textIgnoredUnasked), 2);
    QTest::qWait(300);
    QCOMPARE(rig.sent.size(), before);
    QCOMPARE(m.flash().unerasedWrites, 0);
    QVERIFY(!rig.download.running());
}

void TestFirmwareDownload::loaderRestartMidSendEndsTheUpdate_data()
{
    QTest::addColumn<int>("restartAt"); // the record the loader restarts on (0: the end record)
    QTest::addColumn<QString>("ackLno");
    QTest::newRow("ACK after every record, restart at record 1") << 1 << QStringLiteral("1");
    QTest::newRow("ACK after every record, restart at record 40") << 40 << QStringLiteral("1");
    QTest::newRow("AckLno 15, restart at record 1") << 1 << QStringLiteral("15");
    QTest::newRow("AckLno 15, restart at record 15 (no ACK comes)") << 15 << QStringLiteral("15");
    QTest::newRow("AckLno 15, restart at record 100") << 100 << QStringLiteral("15");
    QTest::newRow("AckLno 15, restart at the end record") << 0 << QStringLiteral("15");
}

// The loader restarts in the middle of the image: the update ends as failed, nothing more is sent,
// and the reason names the record it restarted on, or the records since its last ACK when that
// is all the tool can know; the next Download then takes the whole image.
void TestFirmwareDownload::loaderRestartMidSendEndsTheUpdate()
{
    QFETCH(int, restartAt);
    QFETCH(QString, ackLno);
    Rig rig;
    rig.ackText = ackLno;
    QByteArray data;
    const QByteArray text = MakeHex::image(8 * 1024, 16, 34, &data);
    rig.setImage(text);
    const int lines = int(Rig::lines(text).size());
    QVERIFY(lines % 15 != 0); // the end record comes between two ACKs
    if (restartAt == 0)
        restartAt = lines;
    ReceiverModel& m = rig.sim.model();
    m.setRestartAtRecord(restartAt);

    QCOMPARE(rig.update(), FirmwareDownload::textFailure);
    const QString reason = rig.download.result().reason;
    const QRegularExpression form(
        QStringLiteral("^the boot loader restarted (?:at record (\\d+)|within records (\\d+)\u2013(\\d+))$"));
    const QRegularExpressionMatch match = form.match(reason);
    QVERIFY2(match.hasMatch(), qPrintable(reason));
    const int first = match.captured(1).isEmpty() ? match.captured(2).toInt() : match.captured(1).toInt();
    const int last = match.captured(1).isEmpty() ? match.captured(3).toInt() : first;
    const int interval = ackLno.toInt();
    QVERIFY2(first <= restartAt && restartAt <= last, qPrintable(reason));
    // From the record after the last ACK to the last one sent.
    QVERIFY2((first - 1) % interval == 0 && last - first < interval, qPrintable(reason));
    if (interval == 1)
        QCOMPARE(reason, QStringLiteral("the boot loader restarted at record %1").arg(restartAt));
    QVERIFY(rig.download.result().leftInLoader);
    // Nothing of the handshake went into the image stream, and nothing followed the failure.
    const QList<QByteArray> image = rig.afterAckLno();
    QVERIFY(!image.contains("ErasePage:008") && !image.contains("Download Ready ?") &&
            !image.contains("Reset"));
    const qsizetype before = rig.sent.size();
    QTest::qWait(200);
    QCOMPARE(rig.sent.size(), before);
    QCOMPARE(m.loaderStarts(), 2);

    // The next Download starts from the erase and takes the whole image.
    rig.results.clear();
    rig.sent.clear();
    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    QCOMPARE(rig.sent.mid(0, 3), (QList<QByteArray>{"Ver", "ErasePage:008", "Download Ready ?"}));
    QVERIFY(Rig::flashHolds(m, 0, data));
    QTRY_VERIFY(!m.inLoader());
    QVERIFY(!m.bricked());
}

// Cancel during the erase: the loader completes it and says so page by page. Those lines reach
// the monitor; the panel keeps what the cancel said.
void TestFirmwareDownload::cancelDuringEraseKeepsItsText()
{
    Rig rig;
    rig.setImage(MakeHex::image(32 * 1024, 16, 36));
    ReceiverModel& m = rig.sim.model();
    m.setErasePageMs(20); // 32 pages: about 640 ms
    QObject::connect(&rig.link, &SerialLink::commandSent, &rig.download, [&rig](const QByteArray& text) {
        if (text == "Download Ready ?")
            QTimer::singleShot(100, &rig.download, [&rig] { rig.download.btnDownloadClick(); });
    });
    QCOMPARE(rig.update(), FirmwareDownload::textCancel);
    const QString told = rig.statuses.last();
    QVERIFY2(told.startsWith(QStringLiteral("Cancel: cancelled during the erase")), qPrintable(told));
    // The rest of the erase, then its image request (ignored).
    QTRY_VERIFY_WITH_TIMEOUT(rig.monitor.contains(FirmwareDownload::textIgnoredUnasked), 5000);
    QVERIFY(rig.monitor.contains(QStringLiteral("Erase Page No.031")));
    QCOMPARE(rig.statuses.last(), told);
}

void TestFirmwareDownload::cancelDuringEraseThenRetry()
{
    Rig rig;
    QByteArray data;
    rig.setImage(MakeHex::image(128 * 1024, 16, 35, &data));
    ReceiverModel& m = rig.sim.model();
    m.setErasePageMs(8); // about a second for the 128 pages
    int confirmations = 0;
    rig.download.hooks.confirmStart = [confirm = rig.download.hooks.confirmStart, &confirmations] {
        ++confirmations;
        return confirm();
    };
    // Download pressed during the erase cancels the update: no second confirmation.
    QObject::connect(&rig.link, &SerialLink::commandSent, &rig.download, [&rig](const QByteArray& text) {
        if (text == "Download Ready ?")
            QTimer::singleShot(100, &rig.download, [&rig] { rig.download.btnDownloadClick(); });
    });
    QCOMPARE(rig.update(), FirmwareDownload::textCancel);
    QCOMPARE(confirmations, 1);
    QVERIFY(rig.download.result().reason.contains(QStringLiteral("during the erase")));
    QVERIFY(rig.download.result().leftInLoader);
    QVERIFY(!rig.sent.contains("AckLno:015"));
    QObject::disconnect(&rig.link, &SerialLink::commandSent, &rig.download, nullptr);

    // Download again at once, while the loader still erases: the tool waits for it, the image
    // request of the cancelled erase starts nothing, and the new erase takes the image.
    rig.results.clear();
    rig.sent.clear();
    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    QCOMPARE(confirmations, 2);
    QCOMPARE(rig.sent.mid(0, 3), (QList<QByteArray>{"Ver", "ErasePage:128", "Download Ready ?"}));
    QVERIFY(rig.monitor.contains(FirmwareDownload::textIgnoredUnasked));
    QCOMPARE(m.flash().erasedPages(), 128);
    QVERIFY(Rig::flashHolds(m, 0, data));
}

void TestFirmwareDownload::imageReplacedDuringUpdateIsNotSent()
{
    // The file is rebuilt while the loader erases: the image read at Download is the one sent,
    // and its count is the one erased.
    Rig rig;
    QByteArray data;
    const QByteArray text = MakeHex::image(8 * 1024, 16, 36, &data);
    rig.setImage(text);
    const QString path = rig.imagePath;
    QObject::connect(&rig.link, &SerialLink::commandSent, &rig.download, [&](const QByteArray& command) {
        if (command != "Download Ready ?")
            return;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(MakeHex::image(100 * 1024, 16, 37));
    });
    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    ReceiverModel& m = rig.sim.model();
    QCOMPARE(m.erasePages(), 8);
    QCOMPARE(m.imageBytes().size(), data.size());
    QVERIFY(Rig::flashHolds(m, 0, data));
    QCOMPARE(rig.download.job().image, text);
    QVERIFY(rig.statuses.contains(QStringLiteral("LastAdrs[0x0000:1FFF] ErasePage:008")));
}

void TestFirmwareDownload::endRecordWaitFollowsTheAckPace()
{
    // The loader acknowledges every 7th line only: after the end record (line 130, 4 past the
    // last ACK) it says nothing. The tool waits about as long as 4 lines took, not an ACK time-out.
    Rig rig;
    rig.context.timing.recordAckWaitMs = 5000;
    const QByteArray text = MakeHex::image(128 * 16, 16, 38);
    rig.setImage(text);
    rig.ackText = QStringLiteral("7");
    rig.sim.model().setEndRecordAck(false);
    QElapsedTimer afterEnd;
    QObject::connect(&rig.link, &SerialLink::commandSent, &rig.download, [&](const QByteArray& command) {
        if (command == ":00000001FF")
            afterEnd.start();
    });
    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    QVERIFY(afterEnd.isValid());
    QVERIFY2(afterEnd.elapsed() < 2500, qPrintable(QString::number(afterEnd.elapsed())));
    QVERIFY(!rig.monitor.contains("Ack Tout!"));
}

void TestFirmwareDownload::fullUpdateOverTheNetwork()
{
    // The same update through ser2net: the switch to 115200 travels as a line setting, and the
    // receiver hears the tool only once the line really runs at its new rate.
    REQUIRE_SER2NET();
    Rig rig;
    QVERIFY(rig.sim.opened);
    Ser2net server;
    QVERIFY(server.start(rig.sim.transport->slavePath()));
    rig.sim.transport->setRateChecked(true);
    rig.context.CommSettings.PortName = server.name();
    rig.context.CommSettings.BaudRate = 9600;
    QByteArray data;
    const QByteArray text = MakeHex::image(128 * 1024, 16, 7, &data);
    rig.setImage(text);

    rig.download.hooks.reopenAfterRestart = [&rig](Exchange& exchange) {
        ReopenAfterRestart(exchange, rig.link, rig.context.timing);
    };
    QVERIFY(rig.download.Prepare());
    ReceiverModel& m = rig.sim.model();
    QCOMPARE(m.commands().mid(0, 2), (QList<QByteArray>{"Version:S", "Bps:115200,P_NONE,S1,RTS_OFF"}));
    QCOMPARE(rig.sim.transport->lineBitRate(), 115200);
    QCOMPARE(rig.update(), FirmwareDownload::textCompleted);
    QCOMPARE(rig.sim.transport->droppedForRate(), 0);
    QTRY_COMPARE(rig.afterAckLno().count("Reset"), 1);
    QCOMPARE(rig.afterAckLno().mid(0, MakeHex::lineCount(text)), Rig::lines(text));
    QCOMPARE(m.hexErrors(), 0);
    QVERIFY(m.downloadEnded());
    QVERIFY(Rig::flashHolds(m, 0, data));
}

QTEST_GUILESS_MAIN(TestFirmwareDownload)
#include "tst_firmwaredownload.moc"
