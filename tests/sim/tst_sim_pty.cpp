// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "PtyTransport.h"
#include "ReceiverModel.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The tool's side of the line: the slave, opened with plain POSIX calls.
class Client
{
public:
    // speed: the line's bit rate (the receiver's own by default, as its tool would set it).
    explicit Client(const QString& path, bool raw = true, speed_t speed = B115200)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd >= 0 && raw) {
            termios tio{};
            tcgetattr(m_fd, &tio);
            cfmakeraw(&tio);
            cfsetspeed(&tio, speed);
            tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    void write(const QByteArray& bytes)
    {
        QCOMPARE(::write(m_fd, bytes.constData(), bytes.size()), bytes.size());
    }

    // Reads, while the event loop runs the in-process simulator, until `until` is in the bytes
    // read, the line fails, or the time is up. Returns what was read.
    QByteArray readUntil(const QByteArray& until, int timeoutMs = 5000, qsizetype size = -1)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0) {
                char buf[65536];
                const ssize_t n = ::read(m_fd, buf, sizeof buf);
                if (n > 0) {
                    m_data.append(buf, n);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    m_failed = true;
                    m_errno = n == 0 ? 0 : errno;
                    break;
                }
            }
            if ((!until.isEmpty() && m_data.contains(until)) || (size >= 0 && m_data.size() >= size))
                break;
        }
        QByteArray out;
        out.swap(m_data);
        return out;
    }
    bool failed() const { return m_failed; }
    int lastErrno() const { return m_errno; }

private:
    int m_fd = -1;
    QByteArray m_data;
    bool m_failed = false;
    int m_errno = 0;
};

} // namespace

class TestSimPty : public QObject
{
    Q_OBJECT
private slots:
    void verOverPty_data();
    void verOverPty();
    void hangUp();
    void hangUpAfterCommands();
    void fullLineNeverBlocks();
    void timedEvents();
    void cablePulledAndPutBack();
    void program();
    void programLinkSafety();
};

void TestSimPty::verOverPty_data()
{
    QTest::addColumn<bool>("raw");
    QTest::newRow("client sets raw mode") << true;
    // The simulator's own raw mode holds until the tool configures the line: no echo, no CR/NL
    // translation.
    QTest::newRow("client leaves termios alone") << false;
}

void TestSimPty::verOverPty()
{
    QFETCH(bool, raw);
    ReceiverModel model;
    PtyTransport transport(&model);
    QString error;
    QVERIFY2(transport.open(&error), qPrintable(error));
    QVERIFY(transport.slavePath().startsWith(QLatin1String("/dev/pts/")));

    Client client(transport.slavePath(), raw);
    QVERIFY(client.isOpen());
    client.write("Ver\r\n");
    QCOMPARE(client.readUntil("\r\n"), QByteArray("\x06K-SERLNK-LX Ver2.10\r\n"));
    QCOMPARE(model.commands(), QByteArrayList{"Ver"});

    // A second connection after the first closed still works: the line survives the tool's close.
    {
        Client again(transport.slavePath(), raw);
        again.write("Version:S\r\n");
        QVERIFY(again.readUntil("\r\n").contains("Bps:115200"));
    }
}

void TestSimPty::hangUp()
{
    ReceiverModel model;
    PtyTransport transport(&model);
    QVERIFY(transport.open());
    QSignalSpy hung(&transport, &PtyTransport::hungUp);
    Client client(transport.slavePath());
    client.write("Ver\r\n");
    QVERIFY(client.readUntil("\r\n").endsWith("Ver2.10\r\n"));
    transport.hangUp();
    QCOMPARE(hung.count(), 1);
    QVERIFY(!transport.isOpen());
    client.readUntil({}, 2000);
    QVERIFY(client.failed());
    QVERIFY2(client.lastErrno() == EIO || client.lastErrno() == 0, strerror(client.lastErrno()));
}

void TestSimPty::hangUpAfterCommands()
{
    ReceiverModel model;
    model.setHangUpAfter(1);
    PtyTransport transport(&model);
    QVERIFY(transport.open());
    Client client(transport.slavePath());
    client.write("Ver\r\n");
    // The answer comes first, then the line dies.
    QCOMPARE(client.readUntil("never", 3000), QByteArray("\x06K-SERLNK-LX Ver2.10\r\n"));
    QVERIFY(client.failed());
    QVERIFY(!transport.isOpen());
}

void TestSimPty::fullLineNeverBlocks()
{
    ReceiverModel model;
    PtyTransport transport(&model);
    QVERIFY(transport.open());
    // Nobody has the port open: far more than a pty holds must not block the simulator...
    QByteArray big;
    for (int i = 0; big.size() < 1024 * 1024; ++i)
        big += QByteArray::number(i) + "\r\n";
    QElapsedTimer t;
    t.start();
    transport.sendRaw(big);
    QVERIFY(t.elapsed() < 2000);
    QVERIFY(transport.queuedBytes() > 0);
    // ...and nothing is lost: a reader that comes later gets it all, in order.
    Client client(transport.slavePath());
    const QByteArray got = client.readUntil({}, 20000, big.size());
    QCOMPARE(got.size(), big.size());
    QVERIFY(got == big);
    QCOMPARE(transport.queuedBytes(), 0);
    QCOMPARE(transport.droppedBytes(), 0);
}

void TestSimPty::timedEvents()
{
    ReceiverModel model(ReceiverModel::Model::QVRA);
    model.setReplyDelay(100);
    model.setPairingDelay(50);
    PtyTransport transport(&model);
    QVERIFY(transport.open());
    Client client(transport.slavePath());
    QElapsedTimer t;
    t.start();
    client.write("Setup:RFDEV\r\n");
    const QByteArray ack = client.readUntil("\x06");
    QCOMPARE(ack, QByteArray("\x06"));
    QVERIFY(t.elapsed() >= 90); // the reply delay holds (no upper bound: machines are busy)
    QCOMPARE(client.readUntil("Saved\r\n"), QByteArray("Dev:000=8341-2001,05,01 Saved\r\n"));

    // Events injected from outside go out through service().
    model.requestSystemReset(transport.nowMs());
    transport.service();
    QCOMPARE(client.readUntil("\r\n"), QByteArray("SystemReset\r\n"));
}

// A pulled cable: the tool's side reads an error and the port's name goes away; it comes back
// under the same name (a new pseudo-terminal) with the receiver as it was.
void TestSimPty::cablePulledAndPutBack()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyCable"));
    ReceiverModel model;
    PtyTransport transport(&model);
    transport.setLinkPath(link);
    QVERIFY(transport.open());
    const QString first = transport.slavePath();
    QCOMPARE(QFileInfo(link).symLinkTarget(), first);
    QSignalSpy pulled(&transport, &PtyTransport::cablePulled);
    QSignalSpy back(&transport, &PtyTransport::cablePluggedIn);
    {
        Client client(link);
        client.write("Version:S\r\n");
        QVERIFY(client.readUntil("\r\n").contains("Bps:"));
        model.setCablePullAfterCommand(int(model.commands().size()) + 1, 300);
        client.write("KC:05,\"Z\",DLM:1,REP:1\r\n");
        client.readUntil(QByteArray(), 2000);
        QVERIFY(client.failed());
    }
    QCOMPARE(pulled.size(), 1);
    QVERIFY(transport.unplugged());
    QVERIFY(!QFileInfo::exists(link));
    QTRY_COMPARE(back.size(), 1);
    QVERIFY(QFileInfo(link).isSymLink());
    Client again(link);
    QVERIFY(again.isOpen());
    again.write("KC:05,?\r\n");
    QCOMPARE(again.readUntil("\r\n"), QByteArray("\x06KC:05,\"Z\",DLM:1,REP:1\r\n"));
    QVERIFY(model.inSetupMode());
}

void TestSimPty::program()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyKSER"));
    QFile::link(QStringLiteral("/nonexistent"), link); // stale link from an earlier run
    QProcess sim;
    sim.start(QStringLiteral(KSERLNK_SIM_EXE),
              {QStringLiteral("--model"), QStringLiteral("QVRB"), QStringLiteral("--link"), link,
               QStringLiteral("--registry"), QStringLiteral("2")});
    QVERIFY(sim.waitForStarted());
    QVERIFY(sim.waitForReadyRead(5000));
    const QString port = QString::fromLocal8Bit(sim.readLine()).trimmed();
    QVERIFY(port.startsWith(QLatin1String("/dev/pts/")));
    QCOMPARE(QFileInfo(link).symLinkTarget(), port);

    {
        Client client(link);
        QVERIFY(client.isOpen());
        client.write("Dev:?\r\n");
        QByteArray got;
        QDeadlineTimer deadline(5000);
        while (!got.contains("Dev:001") && !deadline.hasExpired())
            got += client.readUntil("\r\n", 100);
        while (!got.endsWith("\r\n") && !deadline.hasExpired())
            got += client.readUntil("\r\n", 100);
        QCOMPARE(got, QByteArray("\x06"
                                 "Dev:000=8341-1001,18,01\r\nDev:001=8341-1002,18,01\r\n"));
    }
    {
        // At another rate the receiver understands nothing: noise comes back, never an answer.
        Client client(link, true, B9600);
        client.write("Ver\r\n");
        const QByteArray got = client.readUntil("\r\n", 500);
        QVERIFY(!got.isEmpty());
        QVERIFY(!got.contains("K-SERLNK") && !got.contains('\x06'));
    }

    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!QFileInfo::exists(link));
}

void TestSimPty::programLinkSafety()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("precious"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    f.close();
    QProcess sim;
    sim.start(QStringLiteral(KSERLNK_SIM_EXE), {QStringLiteral("--link"), file});
    QVERIFY(sim.waitForFinished(5000));
    QVERIFY(sim.exitCode() != 0);
    QVERIFY(sim.readAllStandardError().contains("not a symbolic link"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep me"));

    for (const QStringList& bad :
         {QStringList{QStringLiteral("--model"), QStringLiteral("XYZ")},
          QStringList{QStringLiteral("--cable-pull-after"), QStringLiteral("0")},
          QStringList{QStringLiteral("--cable-pull-into-erase"), QStringLiteral("5:x")}}) {
        sim.start(QStringLiteral(KSERLNK_SIM_EXE), bad);
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitCode(), 2);
    }
}

QTEST_GUILESS_MAIN(TestSimPty)
#include "tst_sim_pty.moc"
