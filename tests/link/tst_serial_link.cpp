// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The serial link over a real pseudo-terminal with the simulated receiver on the other side.
#include "CpuTime.h"
#include "SimLine.h"

#include "link/AppContext.h"
#include "link/SerialLink.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class TestSerialLink : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void framesReachTheReceiverExactly_data();
    void framesReachTheReceiverExactly();
    void ackWaitAndTimeout();
    void waitReturnsAtOnceWhenAckIsThere();
    void partialLineAfterTimeout();
    void pausedSenderGivesTwoLines();
    void handlerRunningNestedLoopIsNotReentered();
    void hangUpSetsLinkErrorAndStaysIdle();
    void hangUpEndsAWaitEarly();
    void openFailureWarnsOnlyWhileReporting();
    void sendWhileClosedWritesNothing();
    void downloadFailedStopsReading();
    void fullBufferIsWaitedOut();
    void bufferThatNeverDrainsIsAFailure();

private:
    std::unique_ptr<SimLine> m_sim;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<SerialLink> m_link;
    QList<QByteArray> m_lines;
};

void TestSerialLink::init()
{
    m_sim = std::make_unique<SimLine>();
    QVERIFY(m_sim->opened);
    m_context = std::make_unique<AppContext>();
    m_context->CommSettings.PortName = m_sim->path();
    m_link = std::make_unique<SerialLink>(*m_context);
    m_lines.clear();
    connect(m_link.get(), &SerialLink::lineReceived, this,
            [this](const QByteArray& l) { m_lines.append(l); });
}

void TestSerialLink::cleanup()
{
    m_link.reset();
    m_context.reset();
    m_sim.reset();
}

void TestSerialLink::framesReachTheReceiverExactly_data()
{
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("dlmt");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("default crlf") << QStringLiteral("無し") << "CRLF" << QByteArray("Ver\r\n");
    QTest::newRow("stx etx") << "STX"
                             << "ETX" << QByteArray("\x02Ver\x03");
    QTest::newRow("bcc") << "STX"
                         << "BCC" << QByteArray("Ver\x2d\r");
}

void TestSerialLink::framesReachTheReceiverExactly()
{
    QFETCH(QString, head);
    QFETCH(QString, dlmt);
    QFETCH(QByteArray, wire);
    m_context->CommSettings.SendHead = head;
    m_context->CommSettings.SendDlmt = dlmt;
    QByteArray received;
    connect(m_sim->transport.get(), &PtyTransport::received, this,
            [&](const QByteArray& b) { received += b; });
    QVERIFY(m_link->OpenPort());
    m_link->SendCommand("Ver");
    QTRY_COMPARE(received, wire);
}

void TestSerialLink::ackWaitAndTimeout()
{
    QVERIFY(m_link->OpenPort());
    m_link->SendCommand("Ver");
    QVERIFY(m_link->WaitForAck(2000));
    QTRY_COMPARE(m_lines.size(), 1);
    QVERIFY(m_lines.at(0).startsWith("K-SERLNK-LX"));

    m_sim->model().setNoAck(true);
    m_link->SendCommand("Ver");
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_link->WaitForAck(300));
    QVERIFY(clock.elapsed() >= 290);
}

void TestSerialLink::waitReturnsAtOnceWhenAckIsThere()
{
    m_context->setAckReceived(true);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_link->WaitForAck(500));
    QVERIFY(clock.elapsed() < 400);
}

void TestSerialLink::partialLineAfterTimeout()
{
    QVERIFY(m_link->OpenPort());
    m_sim->transport->sendRaw("A\n");
    QTRY_COMPARE(m_lines, QList<QByteArray>{"A\n"});
}

void TestSerialLink::pausedSenderGivesTwoLines()
{
    m_context->CommSettings.RecvTout = 50;
    QVERIFY(m_link->OpenPort());
    m_sim->transport->sendRaw("AB");
    QTest::qWait(200);
    m_sim->transport->sendRaw("CD\r\n");
    QTRY_COMPARE(m_lines, (QList<QByteArray>{"AB", "CD"}));
}

void TestSerialLink::handlerRunningNestedLoopIsNotReentered()
{
    QVERIFY(m_link->OpenPort());
    bool inHandler = false;
    bool reentered = false;
    connect(m_link.get(), &SerialLink::lineReceived, this, [&](const QByteArray& line) {
        reentered |= inHandler;
        if (line != "first")
            return;
        inHandler = true;
        // A modal dialog's loop: readyRead fires in here for the second line.
        QEventLoop loop;
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
        inHandler = false;
    });
    m_sim->transport->sendRaw("first\r\n");
    QTest::qWait(20);
    m_sim->transport->sendRaw("second\r\n");
    QTRY_COMPARE(m_lines, (QList<QByteArray>{"first", "second"}));
    QVERIFY(!reentered);
}

void TestSerialLink::hangUpSetsLinkErrorAndStaysIdle()
{
    QVERIFY(m_link->OpenPort());
    QSignalSpy failed(m_link.get(), &SerialLink::portFailed);
    m_sim->transport->hangUp();
    QTRY_VERIFY(m_context->CommSettings.LinkError);
    QVERIFY(!m_context->CommSettings.ThreadAlive);
    QVERIFY(m_context->CommSettings.PortOpen); // closed only by ClosePort
    QCOMPARE(failed.size(), 1);

    // A vanished pty makes a naive reader spin; this one must stay idle.
    QVERIFY2(cpuWhileIdle(1000) < 0.3, "the process spins after the hang-up");

    // Later commands report the failure; in extended mode the monitor shows the error mask.
    m_context->ExtendedMode = Extended::On;
    QSignalSpy monitor(m_context.get(), &AppContext::monitorLine);
    m_context->CommSettings.LinkError = false;
    m_link->SendCommand("");
    QVERIFY(m_context->CommSettings.LinkError);
    QCOMPARE(monitor.size(), 1);
    QCOMPARE(monitor.at(0).at(0).toString(), QStringLiteral("ErrorMask:0x00000400"));
    m_link->ClosePort();
    QVERIFY(!m_context->CommSettings.PortOpen);
    QVERIFY(!m_context->CommSettings.LinkError);
}

void TestSerialLink::hangUpEndsAWaitEarly()
{
    QVERIFY(m_link->OpenPort());
    m_sim->model().setNoAck(true);
    m_link->SendCommand("Ver");
    QTimer::singleShot(100, m_sim->transport.get(), &PtyTransport::hangUp);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_link->WaitForAck(5000));
    QVERIFY(clock.elapsed() < 4000);
}

void TestSerialLink::openFailureWarnsOnlyWhileReporting()
{
    m_context->CommSettings.PortName = QStringLiteral("/dev/does-not-exist");
    QSignalSpy warning(m_context.get(), &AppContext::warning);
    QVERIFY(!m_link->OpenPort());
    QVERIFY(m_context->CommSettings.LinkError);
    QCOMPARE(warning.size(), 0);
    m_context->ReportLink = true;
    QVERIFY(!m_link->OpenPort());
    QCOMPARE(warning.size(), 1);
    QCOMPARE(warning.at(0).at(0).toString(), QStringLiteral("Can't Open /dev/does-not-exist    "));
}

void TestSerialLink::sendWhileClosedWritesNothing()
{
    m_context->setAckReceived(true);
    m_link->SendCommand("Ver");
    QVERIFY(m_context->AckReceived());
    QTest::qWait(100);
    QVERIFY(m_sim->model().commands().isEmpty());
}

void TestSerialLink::downloadFailedStopsReading()
{
    QVERIFY(m_link->OpenPort());
    connect(m_link.get(), &SerialLink::lineReceived, this, [this](const QByteArray& line) {
        if (line.contains("error"))
            m_context->DownloadFailed = true;
    });
    m_sim->transport->sendRaw("an error\r\nafter\r\n");
    QTRY_VERIFY(!m_context->CommSettings.ThreadAlive);
    QTest::qWait(150);
    QCOMPARE(m_lines, QList<QByteArray>{"an error"});
    // Opening again reads anew.
    m_context->DownloadFailed = false;
    QVERIFY(m_link->OpenPort());
    m_sim->transport->sendRaw("fresh\r\n");
    QTRY_COMPARE(m_lines.last(), QByteArray("fresh"));
}

void TestSerialLink::fullBufferIsWaitedOut()
{
    // A port whose other end reads only now and then: a large frame fills the transmit buffer.
    SilentLine silent;
    AppContext context;
    context.CommSettings.PortName = silent.path();
    context.CommSettings.SendDlmt = QStringLiteral("CR");
    SerialLink link(context);
    QVERIFY(link.OpenPort());
    QByteArray received;
    QTimer reader;
    connect(&reader, &QTimer::timeout, [&] { received += silent.drain(); });
    reader.start(20);
    // A reply arriving meanwhile is read after the frame, not in the middle of it.
    QCOMPARE(::write(silent.master, "reply\r\n", 7), ssize_t(7));
    QList<QByteArray> lines;
    connect(&link, &SerialLink::lineReceived, [&](const QByteArray& l) { lines << l; });
    // A command sent while the first frame waits goes out whole, after it.
    QTimer::singleShot(30, [&] { link.SendCommand("second"); });

    const QByteArray big(300 * 1024, 'x');
    link.SendCommand(big);
    QVERIFY(link.fullBufferWaits() > 0);
    QVERIFY(!context.CommSettings.LinkError);
    QVERIFY(context.CommSettings.ThreadAlive);
    QTRY_COMPARE(received.size(), big.size() + 8);
    QCOMPARE(received, big + "\r" + "second\r");
    QTRY_COMPARE(lines, QList<QByteArray>{"reply"});
}

void TestSerialLink::bufferThatNeverDrainsIsAFailure()
{
    SilentLine silent;
    AppContext context;
    context.CommSettings.PortName = silent.path();
    context.CommSettings.BaudRate = 115200;
    SerialLink link(context);
    link.setWriteStallMs(100);
    QVERIFY(link.OpenPort());
    QSignalSpy failed(&link, &SerialLink::portFailed);
    link.SendCommand(QByteArray(300 * 1024, 'x'));
    QVERIFY(context.CommSettings.LinkError);
    QCOMPARE(link.failureReason(), QStringLiteral("write stalled"));
    QCOMPARE(failed.count(), 1);
    // Opening again starts clean.
    QVERIFY(link.OpenPort());
    QVERIFY(link.failureReason().isEmpty());
}

QTEST_GUILESS_MAIN(TestSerialLink)
#include "tst_serial_link.moc"
