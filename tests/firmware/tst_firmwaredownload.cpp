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
    ReplyRouter router{context, link};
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
        router.loader.loaderReady = [this] { download.LoaderAnnounced(); };
        router.loader.showStatus = [this](const QString& text) { statuses << text; };
        router.loader.HexRequested = [this] { download.HexRequested(); };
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
    void corruptRecordIsFailure();
    void cancelDuringSending();
    void ackIntervalFromEdit_data();
    void ackIntervalFromEdit();
    void ackTimeoutAfterEveryLine();
    void imageShapes_data();
    void imageShapes();
    void unreadableImageSendsNothing();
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

void TestFirmwareDownload::corruptRecordIsFailure()
{
    Rig rig;
    QByteArray text = MakeHex::image(8 * 1024, 16, 3);
    // Break the checksum of the 100th line.
    qsizetype pos = 0;
    for (int i = 0; i < 99; ++i)
        pos = text.indexOf('\n', pos) + 1;
    const qsizetype end = text.indexOf('\r', pos);
    text[end - 1] = text[end - 1] == '0' ? '1' : '0';
    rig.setImage(text);

    QCOMPARE(rig.update(), FirmwareDownload::textFailure);
    QCOMPARE(rig.sounds.last(), QStringLiteral("chord.wav"));
    ReceiverModel& m = rig.sim.model();
    QCOMPARE(m.hexErrors(), 1);
    QVERIFY(rig.context.DownloadFailed);
    // The send stopped soon after the bad record, and the receiver was still restarted.
    QVERIFY(m.receivedRecords().size() < MakeHex::lineCount(text));
    QTRY_COMPARE(rig.afterAckLno().count("Reset"), 1);
    QVERIFY(!m.inLoader());
    QVERIFY(rig.closedOk);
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
    // One line, then the wait that failed; the receiver is restarted all the same.
    QTRY_COMPARE(rig.afterAckLno().size(), 2);
    QCOMPARE(rig.afterAckLno().at(1), QByteArray("Reset"));
    QVERIFY(rig.closedOk);
}

void TestFirmwareDownload::imageShapes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("sent");
    const QByteArray a = MakeHex::record(0, 0x0000, "0123456789ABCDEF").trimmed();
    const QByteArray b = MakeHex::record(0, 0x0010, "FEDCBA9876543210").trimmed();
    const QByteArray eof = ":00000001FF";
    QTest::newRow("no end-of-file record") << a + "\r\n" + b << QList<QByteArray>{a, b};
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

void TestFirmwareDownload::unreadableImageSendsNothing()
{
    Rig rig;
    rig.setImage(MakeHex::image(64, 16, 1));
    rig.imagePath = rig.dir.filePath(QStringLiteral("missing.hex"));

    QCOMPARE(rig.update(), FirmwareDownload::textFailure);
    QVERIFY(rig.statuses.contains(QStringLiteral("Can't open ... ") + rig.imagePath));
    QTRY_COMPARE(rig.sim.model().commands().count("Reset"), 2); // entry and restart
    QVERIFY(rig.afterAckLno().isEmpty());                       // not even "AckLno:" went out
    QCOMPARE(rig.sim.model().commands().last(), QByteArray("Reset"));
    QVERIFY(!rig.sim.model().inLoader());
    QVERIFY(rig.closedOk);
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
    QTest::newRow("LinkError raised") << false;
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
                rig.context.CommSettings.LinkError = true;
        };
    }

    QCOMPARE(rig.update(), FirmwareDownload::textFailure);
    QCOMPARE(rig.sounds.last(), QStringLiteral("chord.wav"));
    QVERIFY(!rig.closedOk);
    QTest::qWait(200);
    QCOMPARE(rig.afterAckLno().count("Reset"), 0);
    QCOMPARE(rig.download.state(), FirmwareDownload::Idle);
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
    QVERIFY(s.PortOpen);

    const qsizetype before = rig.sim.model().commands().size();
    rig.download.AfterWindowClosed(false);
    QTest::qWait(100);
    QCOMPARE(rig.sim.model().commands().size(), before);
    rig.download.AfterWindowClosed(true);
    QVERIFY(rig.sim.waitForCommands(int(before) + 1));
    QCOMPARE(rig.sim.model().commands().last(), QByteArray("Ver"));
}

QTEST_GUILESS_MAIN(TestFirmwareDownload)
#include "tst_firmwaredownload.moc"
