// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The serial link over a real pseudo-terminal with the simulated receiver on the other side.
#include "CpuTime.h"
#include "SimLine.h"

#include "link/AppContext.h"
#include "link/SerialLink.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>

#include <unistd.h>

namespace {
// A receiver on a thread of its own: it goes on answering while the link blocks this thread.
class SimThread : public QThread
{
public:
    std::function<void(ReceiverModel&, PtyTransport&)> setUp;
    QString path;
    QSemaphore ready;

protected:
    void run() override
    {
        ReceiverModel model;
        PtyTransport transport(&model);
        QString error;
        if (transport.open(&error))
            path = transport.slavePath();
        if (setUp)
            setUp(model, transport);
        ready.release();
        if (!path.isEmpty())
            exec();
    }
};
} // namespace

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
    void answerCountsOnlyForTheOutstandingCommand();
    void commandOnlyThroughTheRunningExchange();
    void claimedLineReachesNoWindow();
    void partialLineAfterTimeout();
    void pausedSenderGivesTwoLines();
    void handlerRunningNestedLoopIsNotReentered();
    void hangUpSetsLinkErrorAndStaysIdle();
    void hangUpEndsAWaitEarly();
    void openFailureWarnsOnlyWhileReporting();
    void openFailureNamesTheReason();
    void sendWhileClosedWritesNothing();
    void stoppedReaderReadsNothingUntilReopened();
    void fullBufferIsWaitedOut();
    void bufferThatNeverDrainsIsAFailure();
    void closingWaitsOnlyForWhatNobodyAwaited_data();
    void closingWaitsOnlyForWhatNobodyAwaited();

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
    Exchange exchange = m_context->exchange.begin(QStringLiteral("test"));
    exchange.send("Ver");
    QTRY_COMPARE(received, wire);
}

void TestSerialLink::ackWaitAndTimeout()
{
    QVERIFY(m_link->OpenPort());
    Exchange exchange = m_context->exchange.begin(QStringLiteral("test"));
    exchange.send("Ver");
    QVERIFY(exchange.waitAck(2000));
    QTRY_COMPARE(m_lines.size(), 1);
    QVERIFY(m_lines.at(0).startsWith("K-SERLNK-LX"));

    m_sim->model().setNoAck(true);
    exchange.send("Ver");
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!exchange.waitAck(300));
    QVERIFY(clock.elapsed() >= 290);
}

void TestSerialLink::waitReturnsAtOnceWhenAckIsThere()
{
    QVERIFY(m_link->OpenPort());
    Exchange exchange = m_context->exchange.begin(QStringLiteral("test"));
    // Nothing sent: nothing to wait for.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!exchange.waitAck(500));
    QVERIFY(clock.elapsed() < 100);
    exchange.send("Ver");
    QTRY_VERIFY(m_lines.size() == 1);
    clock.restart();
    QVERIFY(exchange.waitAck(500));
    QVERIFY(clock.elapsed() < 100);
}

// An ACK or a reply counts only for the command that is outstanding: one that comes while none is
// (before anything was sent, after the exchange that sent it has ended, a second ACK for one
// command) ends no wait, and a reply line answers only the command it was named for.
void TestSerialLink::answerCountsOnlyForTheOutstandingCommand()
{
    // A line whose other end the test writes byte by byte.
    SilentLine silent;
    AppContext context;
    context.CommSettings.PortName = silent.path();
    SerialLink link(context);
    QVERIFY(link.OpenPort());
    QList<QByteArray> lines;
    connect(&link, &SerialLink::lineReceived, [&](const QByteArray& l) { lines << l; });
    auto put = [&](const QByteArray& bytes) {
        QCOMPARE(::write(silent.master, bytes.data(), bytes.size()), bytes.size());
    };
    {
        Exchange first = context.exchange.begin(QStringLiteral("first"));
        first.send("Dump:1"); // answered late, after this exchange has ended
    }
    Exchange exchange = context.exchange.begin(QStringLiteral("second"));
    put("\x06\x06");
    QTRY_COMPARE(link.strayAcks(), quint64(2));
    QVERIFY(!exchange.waitAck(100)); // they answered nothing of this exchange
    exchange.send("KC:05,?", Answer::KeyReply(5));
    put("KC:04,\"A\",DLM:0,REP:0\r\n");
    QVERIFY(!exchange.waitAck(150)); // another key's reply
    QCOMPARE(lines, QList<QByteArray>{"KC:04,\"A\",DLM:0,REP:0"});
    QTimer::singleShot(50, [&] { put("KC:05,\"B\",DLM:0,REP:0\r\n"); });
    QVERIFY(exchange.waitAck(2000)); // its own
    exchange.send("KC:06,?", Answer::KeyReply(6));
    QTimer::singleShot(50, [&] { put("\x06"); });
    QVERIFY(exchange.waitAck(2000));
    put("\x06"); // the same command acknowledged twice
    QTRY_COMPARE(link.strayAcks(), quint64(3));
    exchange.send("Setup:IRSET");
    QVERIFY(!exchange.waitAck(150));
}

// A command reaches the port only through the running exchange's handle: a handle whose exchange
// has ended sends nothing, and a second exchange is not granted while one runs.
void TestSerialLink::commandOnlyThroughTheRunningExchange()
{
    QVERIFY(m_link->OpenPort());
    Exchange exchange = m_context->exchange.begin(QStringLiteral("first"));
    QVERIFY(exchange);
    QVERIFY(!m_context->exchange.begin(QStringLiteral("second")));
    Exchange moved = std::move(exchange);
    QVERIFY(!exchange);
    exchange.send("Ver"); // moved from: speaks for no one
    moved.send("Ver");
    QVERIFY(moved.waitAck(2000));
    moved.release();
    moved.send("Ver");
    QTest::qWait(100);
    QCOMPARE(m_sim->model().commands(), QList<QByteArray>{"Ver"});
    QCOMPARE(m_link->commandsSent(), quint64(1));
    QCOMPARE(m_link->sendsRefused(), quint64(0)); // an ended handle is empty, not refused
    QVERIFY(!m_context->exchange.busy());
}

// A claimed line (the restart report a parameter change waits for) is the exchange's alone: no
// window sees it; once the exchange has ended the same line is routed as any other.
void TestSerialLink::claimedLineReachesNoWindow()
{
    QVERIFY(m_link->OpenPort());
    {
        Exchange exchange = m_context->exchange.begin(QStringLiteral("change"));
        exchange.claim(Answer::SystemReset);
        exchange.send("Sim:SystemReset");
        const auto line = exchange.takeLine(2000);
        QVERIFY(line);
        QCOMPARE(*line, QByteArray("SystemReset"));
        QVERIFY(m_lines.isEmpty());
    }
    m_sim->transport->sendRaw("SystemReset\r\n");
    QTRY_COMPARE(m_lines, QList<QByteArray>{"SystemReset"});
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
    QTRY_VERIFY(m_link->state().linkError);
    QVERIFY(!m_link->state().readerAlive);
    QVERIFY(m_link->isOpen()); // closed only by ClosePort
    QCOMPARE(failed.size(), 1);

    // A vanished pty makes a naive reader spin; this one must stay idle.
    QVERIFY2(cpuWhileIdle(1000) < 0.3, "the process spins after the hang-up");

    // Later commands report the failure; in extended mode the monitor shows the error mask.
    m_context->ExtendedMode = Extended::On;
    QSignalSpy monitor(m_context.get(), &AppContext::monitorLine);
    Exchange exchange = m_context->exchange.begin(QStringLiteral("test"));
    exchange.send("");
    QVERIFY(!exchange.waitAck(1000)); // nothing went out: nothing to wait for
    QVERIFY(m_link->state().linkError);
    QCOMPARE(monitor.size(), 1);
    QCOMPARE(monitor.at(0).at(0).toString(), QStringLiteral("ErrorMask:0x00000400"));
    m_link->ClosePort();
    QVERIFY(!m_link->isOpen());
    QVERIFY(!m_link->state().linkError);
}

void TestSerialLink::hangUpEndsAWaitEarly()
{
    QVERIFY(m_link->OpenPort());
    m_sim->model().setNoAck(true);
    Exchange exchange = m_context->exchange.begin(QStringLiteral("test"));
    exchange.send("Ver");
    QTimer::singleShot(100, m_sim->transport.get(), &PtyTransport::hangUp);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!exchange.waitAck(5000));
    QVERIFY(clock.elapsed() < 4000);
}

void TestSerialLink::openFailureWarnsOnlyWhileReporting()
{
    m_context->CommSettings.PortName = QStringLiteral("/dev/does-not-exist");
    QSignalSpy warning(m_context.get(), &AppContext::warning);
    QVERIFY(!m_link->OpenPort());
    QVERIFY(m_link->state().linkError);
    QCOMPARE(warning.size(), 0);
    m_link->setReportLink(true);
    QVERIFY(!m_link->OpenPort());
    QCOMPARE(warning.size(), 1);
    QCOMPARE(warning.at(0).at(0).toString(),
             QStringLiteral("Can't Open /dev/does-not-exist    \n\nno such device"));
}

// Every refusal to open says why, in the same words for the window and the command line.
void TestSerialLink::openFailureNamesTheReason()
{
    m_context->CommSettings.PortName = QStringLiteral("/dev/does-not-exist");
    QVERIFY(!m_link->OpenPort());
    QCOMPARE(m_link->openProblem(), QStringLiteral("no such device"));
    // The device itself is locked, so a second open under any name is refused with its holder.
    m_context->CommSettings.PortName = m_sim->path();
    QVERIFY(m_link->OpenPort());
    QVERIFY(m_link->openProblem().isEmpty());
    AppContext other;
    other.CommSettings.PortName = m_sim->path();
    SerialLink second(other);
    QVERIFY(!second.OpenPort());
    QCOMPARE(second.openProblem(), QStringLiteral("in use by another program (PID %1)").arg(::getpid()));
    m_link->ClosePort();
    QVERIFY(second.OpenPort());
}

void TestSerialLink::sendWhileClosedWritesNothing()
{
    Exchange exchange = m_context->exchange.begin(QStringLiteral("test"));
    exchange.send("Ver");
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!exchange.waitAck(500));
    QVERIFY(clock.elapsed() < 100);
    QTest::qWait(100);
    QVERIFY(m_sim->model().commands().isEmpty());
}

void TestSerialLink::stoppedReaderReadsNothingUntilReopened()
{
    QVERIFY(m_link->OpenPort());
    connect(m_link.get(), &SerialLink::lineReceived, this, [this](const QByteArray& line) {
        if (line.contains("error"))
            m_link->stopReading();
    });
    m_sim->transport->sendRaw("an error\r\nafter\r\n");
    QTRY_VERIFY(!m_link->state().readerAlive);
    QTest::qWait(150);
    QCOMPARE(m_lines, QList<QByteArray>{"an error"});
    // Opening again reads anew.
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
    Exchange exchange = context.exchange.begin(QStringLiteral("test"));
    QTimer::singleShot(30, [&] { exchange.send("second"); });

    const QByteArray big(300 * 1024, 'x');
    exchange.send(big);
    QVERIFY(link.fullBufferWaits() > 0);
    QVERIFY(!link.state().linkError);
    QVERIFY(link.state().readerAlive);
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
    Exchange exchange = context.exchange.begin(QStringLiteral("test"));
    exchange.send(QByteArray(300 * 1024, 'x'));
    QVERIFY(link.state().linkError);
    QCOMPARE(link.failureReason(), QStringLiteral("write stalled"));
    QCOMPARE(failed.count(), 1);
    // Opening again starts clean.
    QVERIFY(link.OpenPort());
    QVERIFY(link.failureReason().isEmpty());
}

QTEST_GUILESS_MAIN(TestSerialLink)
#include "tst_serial_link.moc"

void TestSerialLink::closingWaitsOnlyForWhatNobodyAwaited_data()
{
    QTest::addColumn<QString>("receiver"); // late, silent, pulled (the cable, while the closing waits)
    QTest::addColumn<QString>("wait");     // none, timed out, stopped
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    QTest::addColumn<int>("acks"); // ACKs the closing took in
    QTest::newRow("nobody waited, answered 300 ms later") << "late"
                                                          << "none" << 280 << 1200 << 1;
    QTest::newRow("nobody waited, receiver silent") << "silent"
                                                    << "none" << 1400 << 2500 << 0;
    QTest::newRow("nobody waited, cable pulled while the closing waits") << "pulled"
                                                                         << "none" << 0 << 900 << 0;
    QTest::newRow("its wait timed out") << "silent"
                                        << "timed out" << 0 << 150 << 0;
    QTest::newRow("its wait ended by a stop request") << "silent"
                                                      << "stopped" << 0 << 150 << 0;
}

// The port closes once its last command has had its answer, if nobody waited for it (a "Reset",
// a greeting): at most the answer's time, never a spinning wait, and not at all for a command
// whose exchange has already waited for it (a search step, a quit in the middle of a wait).
void TestSerialLink::closingWaitsOnlyForWhatNobodyAwaited()
{
    QFETCH(QString, receiver);
    QFETCH(QString, wait);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    QFETCH(int, acks);
    SimThread sim;
    sim.setUp = [receiver](ReceiverModel& model, PtyTransport& transport) {
        model.setNoAck(receiver == u"silent");
        model.setReplyDelay(receiver == u"late" ? 300 : receiver == u"pulled" ? 3000 : 0);
        if (receiver == u"pulled")
            QObject::connect(&transport, &PtyTransport::received, &transport, [&transport] {
                QTimer::singleShot(200, &transport, [&transport] { transport.pullCable(5000); });
            });
    };
    sim.start();
    sim.ready.acquire();
    const auto stop = qScopeGuard([&sim] {
        sim.quit();
        sim.wait();
    });
    QVERIFY(!sim.path.isEmpty());
    m_context->CommSettings.PortName = sim.path;
    m_context->timing.answerMs = 1500;
    QVERIFY(m_link->OpenPort());
    QSignalSpy ackBytes(m_link.get(), &SerialLink::ackByte);
    {
        Exchange exchange = m_context->exchange.begin(QStringLiteral("test"));
        exchange.send("Ver");
        if (wait == u"timed out") {
            QVERIFY(!exchange.waitAck(50));
        } else if (wait == u"stopped") {
            QTimer::singleShot(30, m_context.get(), [this] { m_context->exchange.requestStop(); });
            QVERIFY(!exchange.waitAck(1000));
        }
    }
    QCOMPARE(m_link->lastCommandPending(), wait == u"none");
    const double cpu = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    m_link->ClosePort();
    const qint64 took = clock.elapsed();
    QVERIFY(!m_link->isOpen());
    QVERIFY2(took >= minMs && took < maxMs, qPrintable(QString::number(took)));
    QCOMPARE(int(ackBytes.size()), acks);
    QVERIFY2(cpuSeconds() - cpu < 0.2, qPrintable(QString::number(cpuSeconds() - cpu)));
}
