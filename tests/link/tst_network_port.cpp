// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// A port on another machine: "rfc2217://HOST:PORT" through ser2net serving the simulated receiver's
// pseudo-terminal, and the telnet client below the link on its own.
#include "CliProcess.h"
#include "QuickTiming.h"
#include "Ser2net.h"
#include "SimLine.h"

#include "keycodes/DeviceParameters.h"
#include "link/AppContext.h"
#include "link/Commands.h"
#include "link/LinkLifecycle.h"
#include "link/LinkTransport.h"
#include "link/PortCatalog.h"
#include "link/RateSearch.h"
#include "link/Rfc2217.h"
#include "link/SerialLink.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr char IAC = char(255);

// The receiver on a pseudo-terminal, ser2net serving it, and a link of the tool on the network name.
struct NetRig
{
    explicit NetRig(bool rfc2217 = true)
    {
        started = sim.opened && server.start(sim.transport->slavePath(), 0, rfc2217);
        context.timing = quickTiming();
        context.CommSettings.PortName = server.name();
        link = std::make_unique<SerialLink>(context);
    }
    // "Ver" and its answer through the link.
    bool probe()
    {
        Exchange exchange = context.exchange.begin(QStringLiteral("test"));
        exchange.send(Cmd::Ver, Answer::VersionLine);
        return exchange.waitAck(2000);
    }

    SimLine sim;
    Ser2net server;
    AppContext context;
    std::unique_ptr<SerialLink> link;
    bool started = false;
};

// A listening socket whose queue is full: the host takes no further connection and says nothing.
struct SilentHost
{
    SilentHost()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 0);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Fill the queue: these are never accepted.
        for (int i = 0; i < 2; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers << s;
        }
        QTest::qWait(100);
    }
    ~SilentHost()
    {
        for (int s : fillers)
            ::close(s);
        ::close(listener);
    }
    int listener = -1;
    quint16 port = 0;
    QList<int> fillers;
};
// A slow link between the tool and the server: the tool's bytes reach the server no faster than
// bytesPerSecond, the rest waiting in the kernels' buffers, kept small as on a slow line's router.
struct SlowLink
{
    SlowLink(quint16 target, int bytesPerSecond) : perTick(std::max(1, bytesPerSecond / 100))
    {
        server.listen(QHostAddress::LocalHost, 0);
        const int small = 2048;
        ::setsockopt(int(server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        QObject::connect(&server, &QTcpServer::newConnection, [this, target] {
            client = server.nextPendingConnection();
            client->setReadBufferSize(1);
            const int window = 1024;
            ::setsockopt(int(client->socketDescriptor()), IPPROTO_TCP, TCP_WINDOW_CLAMP, &window,
                         sizeof window);
            upstream.connectToHost(QHostAddress::LocalHost, target);
            QObject::connect(&upstream, &QTcpSocket::readyRead, client,
                             [this] { client->write(upstream.readAll()); });
            QObject::connect(client, &QTcpSocket::disconnected, &upstream, &QTcpSocket::disconnectFromHost);
            QObject::connect(&upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        });
        QObject::connect(&tick, &QTimer::timeout, [this] {
            if (!client || upstream.state() != QAbstractSocket::ConnectedState)
                return;
            QByteArray bytes = client->read(1);
            char buf[4096];
            const ssize_t n =
                ::recv(int(client->socketDescriptor()), buf,
                       size_t(std::min<qsizetype>(perTick - bytes.size(), sizeof buf)), MSG_DONTWAIT);
            if (n > 0)
                bytes.append(buf, n);
            upstream.write(bytes);
        });
        tick.start(10);
    }
    QString name() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.serverPort()); }

    int perTick;
    QTcpServer server;
    QTcpSocket* client = nullptr;
    QTcpSocket upstream;
    QTimer tick;
};
} // namespace

class TestNetworkPort : public QObject
{
    Q_OBJECT
private slots:
    void portNames_data();
    void portNames();
    void telnetClientInAnySplit();
    void telnetNegotiationEndsAndRefusesWhatItDoesNotSpeak();
    void telnetSeededRandomStreams();
    void probeAndKeysByteForByte();
    void parameterChangeReachesTheReceiverAtTheNewRate();
    void rateSearchRetunesThroughTheServer();
    void serverWithoutLineSettingsIsNotedAndTheRateStays();
    void secondClientIsRefusedWithTheServersWords();
    void serverGoneAndBackIsReopened();
    void hostThatDoesNotAnswerAndPortWithoutServer();
    void slowNetworkCountsFromTheLastByteSent();
    void peerClientReadsTheSameReceiver();
};

void TestNetworkPort::portNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("problem");
    QTest::newRow("ipv4") << "rfc2217://127.0.0.1:7000"
                          << "127.0.0.1" << 7000 << "";
    QTest::newRow("host name, upper-case scheme") << "RFC2217://ser2net-box.lan:2001"
                                                  << "ser2net-box.lan" << 2001 << "";
    QTest::newRow("ipv6") << "rfc2217://[::1]:7000"
                          << "::1" << 7000 << "";
    QTest::newRow("highest port") << "rfc2217://a:65535"
                                  << "a" << 65535 << "";
    QTest::newRow("no port") << "rfc2217://host"
                             << "" << 0 << "no port number";
    QTest::newRow("empty port") << "rfc2217://host:"
                                << "" << 0 << "is not a number from 1 to 65535";
    QTest::newRow("port 0") << "rfc2217://host:0"
                            << "" << 0 << "is not a number from 1 to 65535";
    QTest::newRow("port too big") << "rfc2217://host:65536"
                                  << "" << 0 << "is not a number from 1 to 65535";
    QTest::newRow("port with sign") << "rfc2217://host:+80"
                                    << "" << 0 << "is not a number from 1 to 65535";
    QTest::newRow("trailing path") << "rfc2217://host:80/x"
                                   << "" << 0 << "is not a number from 1 to 65535";
    QTest::newRow("no host") << "rfc2217://:7000"
                             << "" << 0 << "no host name";
    QTest::newRow("user part") << "rfc2217://user@host:7000"
                               << "" << 0 << "is not a host name";
    QTest::newRow("option in host") << "rfc2217://-oProxy:7000"
                                    << "" << 0 << "is not a host name";
    QTest::newRow("space") << "rfc2217://ho st:7000"
                           << "" << 0 << "is not a host name";
    QTest::newRow("bad ipv4") << "rfc2217://300.1.1.1:7000"
                              << "" << 0 << "is not a host name";
    QTest::newRow("ipv6 without brackets") << "rfc2217://::1:7000"
                                           << "" << 0 << "is not a host name";
    QTest::newRow("ipv6 with zone") << "rfc2217://[fe80::1%eth0]:7000"
                                    << "" << 0 << "is not an IPv6 address";
    QTest::newRow("ipv6 unclosed") << "rfc2217://[::1:7000"
                                   << "" << 0 << "no closing ]";
    QTest::newRow("local port") << "/dev/ttyUSB0"
                                << "" << 0 << "not a network port name";
}

void TestNetworkPort::portNames()
{
    QFETCH(QString, name);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, problem);
    const Rfc2217::ParsedName parsed = Rfc2217::ParsePortName(name);
    if (host.isEmpty()) {
        QVERIFY(!parsed.address);
        QVERIFY2(parsed.problem.contains(problem), qPrintable(parsed.problem));
    } else {
        QVERIFY2(parsed.address, qPrintable(parsed.problem));
        QCOMPARE(parsed.address->host, host);
        QCOMPARE(int(parsed.address->port), port);
    }
}

void TestNetworkPort::telnetClientInAnySplit()
{
    // Data with 0xFF, a negotiation, and the server's answer to the rate, split at every place.
    const QByteArray data("A\xff"
                          "B\xff",
                          4);
    QByteArray wire = "x" + Rfc2217::TelnetClient::escape(data);
    QCOMPARE(wire, QByteArray("xA\xff\xff"
                              "B\xff\xff",
                              7));
    wire += QByteArray("\xff\xfb\x03", 3);                                      // WILL SGA
    wire += QByteArray("\xff\xfa\x2c\x65\x00\xff\xff\xff\xff\x00\xff\xf0", 12); // rate 0xFFFF00, IAC doubled
    wire += "y";
    for (int cut = 0; cut <= wire.size(); ++cut) {
        Rfc2217::TelnetClient client;
        Rfc2217::Line line;
        line.bitRate = 0xFFFF00;
        client.setLine(line);
        client.feed(wire.left(cut));
        client.feed(wire.mid(cut));
        QCOMPARE(client.takeData(), "x" + data + "y");
        QCOMPARE(client.takeReplies(), QByteArray("\xff\xfd\x03", 3)); // DO SGA, once
        QCOMPARE(client.requests().first().answered, true);
        QCOMPARE(client.requests().first().answer, 0xFFFF00u);
    }
}

void TestNetworkPort::telnetNegotiationEndsAndRefusesWhatItDoesNotSpeak()
{
    Rfc2217::TelnetClient client;
    const QByteArray start = client.start();
    QVERIFY(start.contains(QByteArray("\xff\xfb\x2c", 3))); // WILL COM-PORT-OPTION
    // What ser2net says first: agreements to what we asked, WILL ECHO, and DO COM-PORT-OPTION.
    client.feed(QByteArray(
        "\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfe\x01\xff\xfd\x00\xff\xfb\x00\xff\xfd\x2c", 21));
    QVERIFY(client.comPortAgreed());
    // Only the echo is refused; agreements to our own requests are not answered again.
    QCOMPARE(client.takeReplies(), QByteArray("\xff\xfe\x01", 3));
    // The same agreements again change nothing and draw no answer (no negotiation loop).
    client.feed(QByteArray("\xff\xfd\x2c\xff\xfb\x03", 6));
    QCOMPARE(client.takeReplies(), QByteArray());
    // An option we do not speak is refused on both sides.
    client.feed(QByteArray("\xff\xfd\x18\xff\xfb\x18", 6));
    QCOMPARE(client.takeReplies(), QByteArray("\xff\xfc\x18\xff\xfe\x18", 6));
    // A server refusing COM-PORT-OPTION is told apart.
    client.feed(QByteArray("\xff\xfe\x2c", 3));
    QVERIFY(client.comPortRefused());
    // An endless subnegotiation is cut to its limit, and the data after it still arrives.
    Rfc2217::TelnetClient other;
    other.feed(QByteArray("\xff\xfa\x2c\x65", 4) + QByteArray(100000, 'z') + QByteArray("\xff\xf0ok", 4));
    QCOMPARE(other.takeData(), QByteArray("ok"));
    QVERIFY(!other.requests().size());
}

void TestNetworkPort::telnetSeededRandomStreams()
{
    // Random data (0xFF often) between random commands, negotiations and answers, cut at random
    // places: the data comes out whole and in order, and every answer is taken.
    for (quint32 seed = 1; seed <= 200; ++seed) {
        QRandomGenerator random(seed);
        QByteArray data, wire;
        int answers = 0;
        for (int part = 0; part < 40; ++part) {
            switch (random.bounded(5)) {
            case 0: {
                QByteArray chunk(random.bounded(1, 30), Qt::Uninitialized);
                for (char& c : chunk)
                    c = random.bounded(4) == 0 ? IAC : char(random.bounded(256));
                data += chunk;
                wire += Rfc2217::TelnetClient::escape(chunk);
                break;
            }
            case 1: // a negotiation, of an option we speak or not
                wire.append(IAC).append(char(random.bounded(251, 255))).append(char(random.bounded(0, 50)));
                break;
            case 2: // NOP, GA, a lone SE
                wire.append(IAC).append(char(random.bounded(240, 250)));
                break;
            case 3: { // an answer to the rate, its value holding 0xFF
                const char value[4] = {0, char(random.bounded(256)), IAC, char(random.bounded(256))};
                wire += QByteArray("\xff\xfa\x2c\x65", 4) +
                        Rfc2217::TelnetClient::escape(QByteArrayView(value, 4)) + QByteArray("\xff\xf0", 2);
                ++answers;
                break;
            }
            default: // a notice of the modem lines, not asked for
                wire += QByteArray("\xff\xfa\x2c\x6b\x30\xff\xf0", 7);
                break;
            }
        }
        Rfc2217::TelnetClient client;
        for (int i = 0; i < answers; ++i)
            client.setLine({});
        QByteArray out;
        for (qsizetype at = 0; at < wire.size();) {
            const qsizetype n = std::min<qsizetype>(random.bounded(1, 9), wire.size() - at);
            client.feed(wire.mid(at, n));
            out += client.takeData();
            at += n;
        }
        QVERIFY2(out == data, qPrintable(QStringLiteral("seed %1").arg(seed)));
        int answered = 0;
        for (const Rfc2217::Request& r : client.requests())
            answered += r.command == Rfc2217::SetBaudRate && r.answered;
        QCOMPARE(answered, answers);
    }
}

void TestNetworkPort::probeAndKeysByteForByte()
{
    REQUIRE_SER2NET();
    NetRig rig;
    QVERIFY(rig.started);
    QSignalSpy monitor(&rig.context, &AppContext::monitorLine);
    QVERIFY2(rig.link->OpenPort(), qPrintable(rig.link->openProblem()));
    QVERIFY(rig.probe());
    QCOMPARE(rig.sim.model().commands(), QList<QByteArray>{"Ver"});

    // Every byte value a key code may hold, 0xFF doubled on the wire and undone, both ways.
    QByteArray code;
    for (int b = 0x20; b < 0x100; ++b) {
        if (b != '"')
            code += char(b);
    }
    code += QByteArray(5, IAC);
    QByteArray reply;
    connect(rig.link.get(), &SerialLink::lineReceived, this, [&](const QByteArray& l) { reply = l; });
    {
        Exchange exchange = rig.context.exchange.begin(QStringLiteral("keys"));
        exchange.send(Cmd::KeyWrite(7, code, 1, 1));
        QVERIFY(exchange.waitAck(2000));
        exchange.send(Cmd::KeyRead(7), Answer::KeyReply(7));
        QVERIFY(exchange.waitAck(2000));
    }
    QCOMPARE(rig.sim.model().commands().at(1), Cmd::KeyWrite(7, code, 1, 1));
    QTRY_VERIFY(!reply.isEmpty());
    QVERIFY2(reply.startsWith("KC:07,\"" + code + "\",DLM:1,REP:1"), reply.toHex().constData());

    // A pseudo-terminal takes no RTS or DTR, so the server never answers them: noted once, however
    // often the port is opened again.
    for (int i = 0; i < 2; ++i) {
        rig.link->ClosePort();
        QVERIFY2(rig.link->OpenPort(), qPrintable(rig.link->openProblem()));
        QVERIFY(rig.probe());
    }
    QTest::qWait(rig.context.timing.networkAnswerMs + 300);
    QStringList notes;
    for (const QList<QVariant>& m : monitor)
        notes << m.at(0).toString();
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes.first().contains("no answer from the server for DTR, RTS"), qPrintable(notes.first()));
}

void TestNetworkPort::parameterChangeReachesTheReceiverAtTheNewRate()
{
    REQUIRE_SER2NET();
    NetRig rig;
    QVERIFY(rig.started);
    // From its restart on, the receiver hears only bytes at its new rate.
    rig.sim.transport->setRateChecked(true);
    rig.context.CommSettings.BaudRate = 19200;
    QVERIFY(rig.link->OpenPort());
    QCOMPARE(rig.sim.transport->lineBitRate(), 19200);
    ParameterChange change(rig.context, *rig.link);
    change.choose = [] { return ParameterChoice{"9600", "EVEN", "S2", false}; };
    change.setChangeMarker = [](bool) {};
    QStringList notices;
    change.notice = [&](const QString&, const QString& text) { notices << text; };
    change.reopenAfterRestart = [&](Exchange& exchange) {
        ReopenAfterRestart(exchange, *rig.link, rig.context.timing);
    };
    QCOMPARE(change.run(), ParameterChange::Result::Sent);
    QVERIFY2(notices.isEmpty(), qPrintable(notices.join('\n')));
    QCOMPARE(rig.sim.model().lineSettings().bitRate, 9600);
    QCOMPARE(rig.sim.transport->lineBitRate(), 9600);
    QVERIFY(rig.probe());
    QCOMPARE(rig.sim.transport->droppedForRate(), 0);
    QCOMPARE(rig.sim.model().commands().last(), QByteArray("Ver"));

    // The update's switch to 115200 and back, the same way.
    rig.context.CommSettings.BaudRate = 115200;
    rig.link->ClosePort();
    QVERIFY(rig.link->OpenPort());
    QCOMPARE(rig.sim.transport->lineBitRate(), 115200);
    QVERIFY(!rig.probe()); // the receiver is still at 9600: it hears nothing
    QVERIFY(rig.sim.transport->droppedForRate() > 0);
}

// The rate search steps through the rates on the open connection: each step's settings reach the
// receiver's line through the server, and the receiver is found where it is.
void TestNetworkPort::rateSearchRetunesThroughTheServer()
{
    REQUIRE_SER2NET();
    NetRig rig;
    QVERIFY(rig.started);
    ReceiverModel::LineSettings line;
    line.bitRate = 9600;
    rig.sim.model().setLineSettings(line);
    rig.sim.transport->setLineCheck(PtyTransport::LineCheck::Noise);
    rig.context.CommSettings.BaudRate = 19200;
    QVERIFY(rig.link->OpenPort());
    Exchange exchange = rig.context.exchange.begin(QStringLiteral("test"));
    const ProbeResult found =
        ProbeReceiver(exchange, *rig.link, rig.context.CommSettings, rig.context.timing);
    QVERIFY(found.answered);
    QVERIFY(found.moved);
    QCOMPARE(rig.context.CommSettings.BaudRate, 9600);
    QCOMPARE(rig.sim.transport->lineBitRate(), 9600);
    QVERIFY(rig.sim.transport->mismatchedReads() > 0);
    QCOMPARE(rig.sim.model().commands(), QList<QByteArray>{"Ver"});
}

void TestNetworkPort::serverWithoutLineSettingsIsNotedAndTheRateStays()
{
    REQUIRE_SER2NET();
    NetRig rig(false);
    QVERIFY(rig.started);
    rig.context.CommSettings.BaudRate = 9600;
    QSignalSpy monitor(&rig.context, &AppContext::monitorLine);
    QVERIFY(rig.link->OpenPort());
    QTRY_COMPARE(monitor.size(), 1);
    QVERIFY2(monitor.at(0).at(0).toString().contains("takes no line settings"),
             qPrintable(monitor.at(0).at(0).toString()));
    QVERIFY(rig.probe());
}

void TestNetworkPort::secondClientIsRefusedWithTheServersWords()
{
    REQUIRE_SER2NET();
    NetRig rig;
    QVERIFY(rig.started);
    QVERIFY(rig.link->OpenPort());
    AppContext other;
    other.CommSettings.PortName = rig.server.name();
    SerialLink second(other);
    QSignalSpy warning(&other, &AppContext::warning);
    second.setReportLink(true);
    QVERIFY(!second.OpenPort());
    QVERIFY2(second.openProblem().contains("refused: \"Port already in use\""),
             qPrintable(second.openProblem()));
    QCOMPARE(warning.size(), 1);
    QVERIFY(warning.at(0).at(0).toString().contains("Port already in use"));
    // The first client is untouched.
    QVERIFY(rig.probe());
}

void TestNetworkPort::serverGoneAndBackIsReopened()
{
    REQUIRE_SER2NET();
    NetRig rig;
    QVERIFY(rig.started);
    PortCatalog catalog;
    catalog.setPorts({});
    LinkLifecycle lifecycle(rig.context, *rig.link, catalog);
    QStringList notices;
    lifecycle.showNotice = [&](const QString& t) { notices << t; };
    QVERIFY(rig.link->OpenPort());
    QVERIFY(rig.probe());

    // The server goes away in the middle of a wait: the wait ends early, as for a pulled cable.
    rig.sim.model().setNoAck(true);
    QSignalSpy failed(rig.link.get(), &SerialLink::portFailed);
    QElapsedTimer clock;
    clock.start();
    {
        Exchange exchange = rig.context.exchange.begin(QStringLiteral("test"));
        exchange.send(Cmd::Ver);
        QTimer::singleShot(200, [&] { rig.server.stop(); });
        QVERIFY(!exchange.waitAck(10000));
    }
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(failed.size(), 1);
    QVERIFY(rig.link->state().linkError);
    QCOMPARE(rig.link->failureReason(), QStringLiteral("port lost"));
    rig.link->ClosePort();
    rig.sim.model().setNoAck(false);

    // Back on the same address: reopened and greeted with "Ver", nothing else.
    QSignalSpy returned(&lifecycle, &LinkLifecycle::portReturned);
    lifecycle.AwaitReturn();
    QTest::qWait(1500);
    QVERIFY(!rig.link->isOpen());
    const int before = rig.sim.model().commands().size();
    QVERIFY(rig.server.restart());
    QTRY_COMPARE_WITH_TIMEOUT(returned.size(), 1, 5000);
    QVERIFY(rig.link->isOpen());
    QTRY_COMPARE(rig.sim.model().commands().size(), before + 1);
    QCOMPARE(rig.sim.model().commands().last(), QByteArray("Ver"));
    QCOMPARE(notices, QStringList{rig.server.name() + QStringLiteral(" が再接続されました。")});
    QVERIFY(rig.probe());
}

void TestNetworkPort::hostThatDoesNotAnswerAndPortWithoutServer()
{
    AppContext context;
    context.timing.networkConnectMs = 1000;
    SerialLink link(context);
    SilentHost silent;
    context.CommSettings.PortName = QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.port);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!link.OpenPort());
    QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 4000, QByteArray::number(clock.elapsed()));
    QVERIFY2(link.openProblem().contains("does not answer"), qPrintable(link.openProblem()));

    context.CommSettings.PortName = QStringLiteral("rfc2217://127.0.0.1:%1").arg(Ser2net::freePort());
    QVERIFY(!link.OpenPort());
    QVERIFY2(link.openProblem().startsWith("connection refused"), qPrintable(link.openProblem()));

    // A name that is no address is refused before anything is contacted.
    context.CommSettings.PortName = QStringLiteral("rfc2217://evil host:1");
    QVERIFY(!link.OpenPort());
    QVERIFY2(link.openProblem().contains("is not a host name"), qPrintable(link.openProblem()));
    // And the local port still opens as before, through the same link.
    SimLine sim;
    context.CommSettings.PortName = sim.path();
    QVERIFY(link.OpenPort());
}

void TestNetworkPort::slowNetworkCountsFromTheLastByteSent()
{
    REQUIRE_SER2NET();
    NetRig rig;
    QVERIFY(rig.started);
    SlowLink slow(quint16(rig.server.name().section(':', -1).toUInt()), 2000);
    // Shorter than the key's way to the server, longer than what the slow link's far end holds
    // of it (its kernel's receive buffer, about 2 KiB here).
    rig.context.timing.keyWriteAckMs = 1500;
    rig.context.CommSettings.PortName = slow.name();
    QVERIFY2(rig.link->OpenPort(), qPrintable(rig.link->openProblem()));
    QVERIFY(rig.probe());

    // A key of 4000 bytes takes two seconds to reach the server; its acknowledgement is awaited
    // for the key's time from then on, not from the moment the bytes were handed on.
    const QByteArray code(4000, 'k');
    QElapsedTimer clock;
    clock.start();
    {
        Exchange exchange = rig.context.exchange.begin(QStringLiteral("keys"));
        exchange.send(Cmd::KeyWrite(3, code, 0, 0));
        QVERIFY(rig.link->transport()->bytesInFlight() > 0);
        QVERIFY(exchange.waitAck(rig.context.timing.keyWriteAckMs));
    }
    QVERIFY2(clock.elapsed() > 1800, QByteArray::number(clock.elapsed()));
    QCOMPARE(rig.sim.model().keyTable().at(2).code, code);

    // Once the bytes are through, an answer that does not come is still a time-out of its own length.
    rig.sim.model().setNoAck(true);
    clock.restart();
    {
        Exchange exchange = rig.context.exchange.begin(QStringLiteral("keys"));
        exchange.send(Cmd::Ver);
        QVERIFY(!exchange.waitAck(rig.context.timing.probeMs));
    }
    QVERIFY2(clock.elapsed() < rig.context.timing.probeMs + 1000, QByteArray::number(clock.elapsed()));
}

void TestNetworkPort::peerClientReadsTheSameReceiver()
{
    REQUIRE_SER2NET();
    // Debian's own Python, where python3-serial installs the module.
    const QString python = QStandardPaths::findExecutable("python3", {"/usr/bin"});
    if (python.isEmpty())
        QFAIL("python3 is not installed (scripts/setup installs python3-serial)");
    NetRig rig;
    QVERIFY(rig.started);
    QVERIFY(rig.link->OpenPort());
    QByteArray ours;
    connect(rig.link.get(), &SerialLink::lineReceived, this, [&](const QByteArray& l) { ours = l; });
    QVERIFY(rig.probe());
    QTRY_VERIFY(!ours.isEmpty());
    rig.link->ClosePort();

    // pyserial's own RFC 2217 client, through the same server to the same receiver. Told not to
    // wait for the answer to DTR and RTS, which a pseudo-terminal's server never gives.
    const QString script =
        QStringLiteral("import sys\n"
                       "try:\n"
                       "    import serial, serial.rfc2217\n"
                       "except ImportError:\n"
                       "    sys.exit(77)\n"
                       "p = serial.serial_for_url(sys.argv[1], baudrate=19200, timeout=3)\n"
                       "p.write(b'Ver\\r\\n')\n"
                       "sys.stdout.buffer.write(p.read_until(b'\\r\\n'))\n");
    const CliRun run = runCliProcess(python, {"-c", script, rig.server.name() + "?ign_set_control"}, 20000);
    if (run.code == 77)
        QFAIL("python3-serial is not installed (scripts/setup installs it)");
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QCOMPARE(run.out.toLatin1(), "\x06" + ours + "\r\n");
}

QTEST_GUILESS_MAIN(TestNetworkPort)
#include "tst_network_port.moc"
