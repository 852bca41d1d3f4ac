// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// Reply routing: which handler takes a line, what reaches the monitors, the loader dialogue.
#include "SimLine.h"

#include "link/AppContext.h"
#include "link/ReplyRouter.h"
#include "link/SerialLink.h"
#include "ui/Monitor.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

// Feeds raw reply lines to ReplyRouter and checks which callback takes each one. Qt Test runs
// init() before each test function and data row; it builds a fresh context, link and router, and
// record() installs callbacks that write to m_calls and to one list per monitor. The lists are
// compared whole, so an extra call fails as surely as a missing one. m_loaderVisible switches the
// router between its main and loader rules. The last test uses no router object and checks the
// line limit of the monitor widget.
class TestRouter : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void mainMarkers_data();
    void mainMarkers();
    void loaderWindowTakesEverything();
    void routerSendsNothing();
    void monitorLimit_data();
    void monitorLimit();

private:
    void record();
    // Declared in order of dependence: the link is built on the context and the router on the
    // link, so members are destroyed from the router down.
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<SerialLink> m_link;
    std::unique_ptr<ReplyRouter> m_router;
    QStringList m_calls;
    QStringList m_monitor;
    QStringList m_loaderMonitor;
    bool m_loaderVisible = false;
};

void TestRouter::init()
{
    m_context = std::make_unique<AppContext>();
    m_link = std::make_unique<SerialLink>(*m_context);
    m_router = std::make_unique<ReplyRouter>(*m_link);
    m_calls.clear();
    m_monitor.clear();
    m_loaderMonitor.clear();
    m_loaderVisible = false;
    record();
}

void TestRouter::record()
{
    auto named = [this](const char* name) {
        // Latin-1 maps each byte to one character, so control bytes and CP932 bytes can be
        // compared in m_calls unchanged. The name is kept as a bare pointer, which suits the
        // string literals passed below.
        return [this, name](const QByteArray& text) {
            m_calls << QString::fromLatin1(name) + ':' + QString::fromLatin1(text);
        };
    };
    ReplyRouter::MainHandlers& h = m_router->main;
    h.HandleSystemReset = [this] { m_calls << QStringLiteral("reset"); };
    h.HandleRegistryReply = named("registry");
    h.HandleIdentityReply = named("identity");
    h.HandleVersionReply = named("version");
    h.HandleKeyCodeReply = named("key");
    h.appendMonitor = [this](const QString& line) { m_monitor << line; };
    ReplyRouter::LoaderHandlers& l = m_router->loader;
    // Reads the flag at the time of the call, so a test may set it after init() has installed the
    // callbacks.
    l.visible = [this] { return m_loaderVisible; };
    l.loaderReady = [this](const QString& banner) { m_calls << QStringLiteral("loaderReady:") + banner; };
    l.loaderError = [this](const QString& line) { m_calls << QStringLiteral("error:") + line; };
    l.showStatus = [this](const QString& s) { m_calls << QStringLiteral("status:") + s; };
    l.HexRequested = [this] { m_calls << QStringLiteral("hex"); };
    l.appendMonitor = [this](const QString& line) { m_loaderMonitor << line; };
}

void TestRouter::mainMarkers_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("monitor");
    const QStringList none;
    // A reset counts only at the start of the line; the next row has the same word later, and
    // there the line goes to the monitor as ordinary text.
    QTest::newRow("reset") << QByteArray("SystemReset") << QStringList{"reset"} << none;
    QTest::newRow("reset later in line")
        << QByteArray("x SystemReset") << none << QStringList{"x SystemReset"};
    QTest::newRow("registry") << QByteArray("Dev:001=1234-5678,05,01")
                              << QStringList{"registry:Dev:001=1234-5678,05,01"} << none;
    // Two markers in one line still give a single call.
    QTest::newRow("dev and did") << QByteArray("DID:1 Dev:1") << QStringList{"registry:DID:1 Dev:1"} << none;
    // This line also holds "DID:", which alone means a registry reply as in the pairing row; the
    // leading "RF:" has to win.
    QTest::newRow("rf identity") << QByteArray("RF:DID:1234-5678") << QStringList{"identity:RF:DID:1234-5678"}
                                 << none;
    QTest::newRow("version") << QByteArray("K-SERLNK-LX") << QStringList{"version:K-SERLNK-LX"} << none;
    QTest::newRow("custom") << QByteArray("CUSTOM:8341") << QStringList{"identity:CUSTOM:8341"} << none;
    QTest::newRow("pairing") << QByteArray("DID:1234-5678") << QStringList{"registry:DID:1234-5678"} << none;
    // The key-code handler gets the line's bytes; the monitor its printable form.
    QTest::newRow("key reply echoed")
        << QByteArray("KC:01,\"a\tb\",DLM:0,REP:0\r") << QStringList{"key:KC:01,\"a\tb\",DLM:0,REP:0\r"}
        << QStringList{"KC:01,\"a 09h b\",DLM:0,REP:0 0Dh"};
    // The STX moves the marker away from the start, so no handler takes the line and the monitor
    // shows the byte as " 02h ".
    QTest::newRow("stx before marker")
        << QByteArray("\x02K-SERLNK-LX") << none << QStringList{" 02h K-SERLNK-LX"};
    QTest::newRow("japanese text") << QByteArray("\x83\x65\x83\x58\x83\x67") << none
                                   << QStringList{QStringLiteral("テスト")};
}

void TestRouter::mainMarkers()
{
    QFETCH(QByteArray, raw);
    m_router->RouteReply(raw);
    QTEST(m_calls, "calls");
    QTEST(m_monitor, "monitor");
    QVERIFY(m_loaderMonitor.isEmpty());
}

void TestRouter::loaderWindowTakesEverything()
{
    m_loaderVisible = true;
    // Eight lines, four calls. The capitalised "Error" is no error line, "line error 3" is one,
    // and a loader banner containing "error" counts as a banner only. Reset, key and version lines
    // lose their main-window meaning here.
    for (const QByteArray& raw :
         {QByteArray("SystemReset"), QByteArray("KC:01,?"), QByteArray("K-SERLNK-LX Ver2.10"),
          QByteArray("Erase Page No.001"), QByteArray("Please send [.hex] file"), QByteArray("Error"),
          QByteArray("line error 3"), QByteArray("K-SERLNK-LX-Loader Ver1.00 error")})
        m_router->RouteReply(raw);
    QCOMPARE(m_calls, (QStringList{"status:Erase Page No.001", "hex", "error:line error 3",
                                   "loaderReady:K-SERLNK-LX-Loader Ver1.00 error"}));
    // Each of the eight lines reaches the loader monitor, including those that already caused a
    // call.
    QCOMPARE(m_loaderMonitor.size(), 8);
    QVERIFY(m_monitor.isEmpty());
}

// The router only classifies: a loader's banner on an open port, routed while the update window
// is up, is handed on and answered by no command of the router's own.
void TestRouter::routerSendsNothing()
{
    SimLine sim;
    QVERIFY(sim.opened);
    m_context->CommSettings.PortName = sim.path();
    QVERIFY(m_link->OpenPort());
    m_loaderVisible = true;
    // With a page count present, a missing count cannot be the reason that nothing is sent.
    m_context->ErasePageCount = 7;
    m_router->RouteReply("K-SERLNK-LX-Loader Ver1.00");
    QCOMPARE(m_calls, (QStringList{"loaderReady:K-SERLNK-LX-Loader Ver1.00"}));
    // Runs the event loop for a while, so that a command written by mistake would have time to
    // reach the simulated receiver. Both ends are then checked.
    QTest::qWait(100);
    QVERIFY(sim.model().commands().isEmpty());
    QCOMPARE(m_link->commandsSent(), quint64(0));
}

void TestRouter::monitorLimit_data()
{
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("after");
    // The length is tested before the new line goes in: 500 held lines are still within the limit
    // and grow to 501, while 501 are cleared first, leaving just the new one.
    QTest::newRow("500 lines: appended") << 500 << 501;
    QTest::newRow("501 lines: cleared first") << 501 << 1;
    QTest::newRow("empty") << 0 << 1;
}

void TestRouter::monitorLimit()
{
    QFETCH(int, held);
    QPlainTextEdit memo;
    for (int i = 0; i < held; ++i)
        memo.appendPlainText(QString::number(i));
    // An empty text document still has one block, yet the count must be 0 for the "empty" row.
    QCOMPARE(MonitorLineCount(&memo), held);
    AppendMonitorLine(&memo, QStringLiteral("new"), ReplyRouter::mainMonitorLimit);
    QTEST(MonitorLineCount(&memo), "after");
    QCOMPARE(memo.document()->lastBlock().text(), QStringLiteral("new"));
}

QTEST_MAIN(TestRouter)
#include "tst_router.moc"
