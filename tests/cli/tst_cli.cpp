// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The command-line front end: argument handling, and every subcommand run as its own process
// against a simulated receiver on a pseudo-terminal, failures included.
#include "CliProcess.h"
#include "MakeHexImage.h"
#include "QuickTiming.h"
#include "SimLine.h"

#include "CliOptions.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <QTemporaryDir>
#include <QTest>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <sys/stat.h>

namespace {
using Run = CliRun;
} // namespace

class TestCli : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void arguments_data();
    void arguments();
    void usageErrorsExitTwo_data();
    void usageErrorsExitTwo();
    void probe();
    void probeWithoutReceiver();
    void portsMarksTheAnsweringPort();
    void readKeysThenWriteKeysRoundTrip();
    void readKeysStopsAtTimeOut();
    void flashCompletesWithTheImageIntact();
    void flashRefusesBrokenImage();
    void flashLoaderErrorSaysWhereTheReceiverIs();
    void flashThroughFullTransmitBuffer();
    void flashPortLost();
    void flashInterruptedBetweenRecords();
    void sendAndRefusal();
    void monitorPrintsTraffic();
    void settingsRateNotInTheTable();
    void monitorShowsEveryAckAndKeepsALog();
    void monitorLogOnAFullDisk();
    void refusedPortNamesTheGroup();

private:
    // Runs with "--timing quick" (see QuickTiming.h): no test here is about the receiver's patience, so a
    // silent port or a missing ACK costs a fifth of the time.
    Run run(const QStringList& arguments, int timeoutMs = 60000);
    void settingsFor(const QString& port, int baudRate = 115200);
    QString writeImage(const QByteArray& text);
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_settings;
};

void TestCli::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_settings = m_dir->filePath(QStringLiteral("tool.ini"));
}

void TestCli::settingsFor(const QString& port, int baudRate)
{
    QFile f(m_settings);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[COMPORT]\r\nPortName=" + port.toUtf8() + "\r\nBaudRate=" + QByteArray::number(baudRate) +
            "\r\n");
}

QString TestCli::writeImage(const QByteArray& text)
{
    const QString path = m_dir->filePath(QStringLiteral("fw.hex"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
    return path;
}

Run TestCli::run(const QStringList& arguments, int timeoutMs)
{
    return runCliProcess(QStringLiteral(KSERLNK_CLI), arguments + quickTimingArguments(), timeoutMs);
}

void TestCli::arguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("port");
    QTest::newRow("probe with port") << QStringList{"probe", "--port", "/dev/x"} << "probe"
                                     << ""
                                     << "/dev/x";
    QTest::newRow("read-keys out") << QStringList{"read-keys", "--out", "a.Csv"} << "read-keys"
                                   << "a.Csv"
                                   << "";
    QTest::newRow("write-keys") << QStringList{"write-keys", "a.Csv"} << "write-keys"
                                << "a.Csv"
                                << "";
    QTest::newRow("flash") << QStringList{"flash", "f.hex", "--ack-lines", "8"} << "flash"
                           << "f.hex"
                           << "";
    QTest::newRow("send after --") << QStringList{"send", "--", "--literal"} << "send"
                                   << ""
                                   << "";
    QTest::newRow("help") << QStringList{"--help"} << "help"
                          << ""
                          << "";
    QTest::newRow("global option before") << QStringList{"--port", "/dev/x", "probe"} << "probe"
                                          << ""
                                          << "/dev/x";
    QTest::newRow("options on both sides")
        << QStringList{"--settings", "s.ini", "--baud", "9600",  "read-keys",
                       "--out",      "a.Csv", "--port", "/dev/y"}
        << "read-keys"
        << "a.Csv"
        << "/dev/y";
    QTest::newRow("value named like a command") << QStringList{"--port", "probe", "ports"} << "ports"
                                                << ""
                                                << "probe";
    QTest::newRow("help after a command") << QStringList{"probe", "-h"} << "help"
                                          << ""
                                          << "";
    QTest::newRow("version") << QStringList{"-V"} << "version"
                             << ""
                             << "";
    QTest::newRow("version after a command") << QStringList{"write-keys", "a.Csv", "--version"} << "version"
                                             << ""
                                             << "";
    QTest::newRow("version as a text to send") << QStringList{"send", "--", "--version"} << "send"
                                               << ""
                                               << "";
    QTest::newRow("no argument") << QStringList{} << "usage"
                                 << ""
                                 << "";
}

void TestCli::arguments()
{
    QFETCH(QStringList, args);
    const CliParse parse = ParseCliArguments(args);
    QVERIFY2(parse.options.has_value(), qPrintable(parse.error));
    QTEST(parse.options->command, "command");
    QTEST(parse.options->file, "file");
    QTEST(parse.options->port, "port");
}

void TestCli::usageErrorsExitTwo_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frob"};
    QTest::newRow("read-keys without out") << QStringList{"read-keys"};
    QTest::newRow("write-keys without file") << QStringList{"write-keys"};
    QTest::newRow("ack lines zero") << QStringList{"flash", "x.hex", "--ack-lines", "0"};
    QTest::newRow("option of another command") << QStringList{"probe", "--hex"};
    QTest::newRow("timing other than quick") << QStringList{"probe", "--timing", "slow"};
    QTest::newRow("missing table file") << QStringList{"write-keys", "/nonexistent/table.Csv"};
    QTest::newRow("missing image") << QStringList{"flash", "/nonexistent/image.hex"};
    QTest::newRow("missing settings") << QStringList{"probe", "--settings", "/nonexistent.ini"};
    // Files that never end or never open are refused before a byte is read.
    QTest::newRow("endless table") << QStringList{"write-keys", "/dev/zero"};
    QTest::newRow("endless image") << QStringList{"flash", "/dev/zero"};
    QTest::newRow("table FIFO") << QStringList{"write-keys", "@fifo"};
    QTest::newRow("image FIFO") << QStringList{"flash", "@fifo"};
    QTest::newRow("settings FIFO") << QStringList{"probe", "--settings", "@fifo"};
    QTest::newRow("rate not in the table") << QStringList{"probe", "--baud", "12345"};
    QTest::newRow("rate before the command") << QStringList{"--baud", "9601", "probe"};
    QTest::newRow("rate not a number") << QStringList{"--baud", "fast", "probe"};
    QTest::newRow("only global options") << QStringList{"--port", "/dev/x"};
}

void TestCli::usageErrorsExitTwo()
{
    QFETCH(QStringList, args);
    const QString fifo = m_dir->filePath(QStringLiteral("fifo"));
    if (args.contains(QStringLiteral("@fifo")))
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    args.replaceInStrings(QStringLiteral("@fifo"), fifo);
    const Run r = run(args, 10000);
    QCOMPARE(r.code, 2);
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1); // one clear line
    QVERIFY(r.err.startsWith(QStringLiteral("kserlnk: ")));
    if (QString(QTest::currentDataTag()).startsWith(QStringLiteral("rate")))
        QVERIFY2(r.err.contains(QStringLiteral("1200, 2400")) && r.err.contains(QStringLiteral("115200")),
                 qPrintable(r.err));
}

void TestCli::settingsRateNotInTheTable()
{
    // A rate the link would quietly replace by 19200 stops the command instead.
    SimLine sim;
    QFile f(m_settings);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[COMPORT]\r\nPortName=" + sim.path().toUtf8() + "\r\nBaudRate=12345\r\n");
    f.close();
    Run r = run({"probe", "--settings", m_settings});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(QStringLiteral("12345")) && r.err.contains(QStringLiteral("115200")),
             qPrintable(r.err));
    QVERIFY(sim.model().commands().isEmpty());
    r = run({"--baud", "115200", "probe", "--settings", m_settings});
    QCOMPARE(r.code, 0);
}

void TestCli::probe()
{
    SimLine sim;
    settingsFor(sim.path());
    const Run r = run({"probe", "--settings", m_settings});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("K-SERLNK-LX Ver2.10\n"));
}

void TestCli::probeWithoutReceiver()
{
    SilentLine silent;
    settingsFor(QStringLiteral("/dev/kserlnk-none"));
    Run r = run({"probe", "--settings", m_settings, "--port", silent.path()});
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains(QStringLiteral("no answer")));
    r = run({"probe", "--settings", m_settings});
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains(QStringLiteral("cannot open port /dev/kserlnk-none")));
}

void TestCli::portsMarksTheAnsweringPort()
{
    SimLine sim;
    settingsFor(sim.path());
    const Run r = run({"ports", "--settings", m_settings});
    QCOMPARE(r.code, 0);
    const QStringList first = r.out.split('\n').first().split('\t');
    QCOMPARE(first.first(), sim.path());
    QCOMPARE(first.last(), QStringLiteral("answers: K-SERLNK-LX Ver2.10"));
}

void TestCli::readKeysThenWriteKeysRoundTrip()
{
    SimLine sim;
    settingsFor(sim.path());
    sim.model().setKey(1, {QByteArray("\x83\x65\x83\x58\x83\x67"), 1, 1}); // テスト
    const QString table = m_dir->filePath(QStringLiteral("keys.Csv"));
    Run r = run({"read-keys", "--out", table, "--settings", m_settings});
    QCOMPARE(r.code, 0);
    QFile file(table);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("KC:01,\"\x83\x65\x83\x58\x83\x67\",DLM:1,REP:1"));
    const QList<QByteArray> commands = sim.model().commands();
    QCOMPARE(commands.first(), QByteArray("Version:S"));
    QCOMPARE(commands.at(1), QByteArray("KC:01,?"));
    QCOMPARE(commands.last(), QByteArray("Setup:EXIT"));

    SimLine other;
    settingsFor(other.path());
    r = run({"write-keys", table, "--settings", m_settings});
    QCOMPARE(r.code, 0);
    for (int i = 0; i < ReceiverModel::keyCount; ++i) {
        const ReceiverModel::KeyEntry &a = other.model().keyTable().at(i), &b = sim.model().keyTable().at(i);
        QCOMPARE(a.code, b.code);
        QCOMPARE(a.dlm, b.dlm);
        QCOMPARE(a.rep, b.rep);
    }
}

void TestCli::readKeysStopsAtTimeOut()
{
    SimLine sim;
    settingsFor(sim.path());
    sim.model().setAckStopAtKey(37);
    const QString table = m_dir->filePath(QStringLiteral("keys.Csv"));
    const Run r = run({"read-keys", "--out", table, "--settings", m_settings});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("key 37")), qPrintable(r.err));
    QVERIFY(!QFile::exists(table));
}

void TestCli::flashCompletesWithTheImageIntact()
{
    SimLine sim;
    settingsFor(sim.path(), 9600);
    const QByteArray image = MakeHex::image(8 * 1024, 16, 3);
    const QString path = writeImage(image);
    const Run r = run({"flash", path, "--ack-lines", "8", "--settings", m_settings});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("Completed\n"));
    QVERIFY(r.err.contains(QStringLiteral("progress 100%")));
    QCOMPARE(sim.model().ackInterval(), 8);
    QList<QByteArray> lines = image.split('\n');
    lines.removeLast();
    for (QByteArray& line : lines)
        line.chop(1);
    QCOMPARE(sim.model().receivedImage(), lines);
    QCOMPARE(sim.model().flash().unerasedWrites, 0);
    // The restarted receiver is greeted, and the settings keep the speed it now runs at.
    QCOMPARE(sim.model().commands().mid(sim.model().commands().size() - 2),
             (QList<QByteArray>{"Reset", "Ver"}));
    QVERIFY2(r.err.contains(QStringLiteral("receiver restarted: K-SERLNK-LX Ver2.10")), qPrintable(r.err));
    QFile settings(m_settings);
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray saved = settings.readAll();
    QVERIFY2(saved.contains("BaudRate=115200"), saved.constData());
    QVERIFY(saved.contains("PortName=" + sim.path().toUtf8()));
}

void TestCli::flashRefusesBrokenImage()
{
    SimLine sim;
    settingsFor(sim.path());
    QByteArray image = MakeHex::image(2048, 16, 4);
    image.replace(":10", ":11"); // wrong byte counts
    const Run r = run({"flash", writeImage(image), "--settings", m_settings});
    QCOMPARE(r.code, 2);
    QCOMPARE(r.err, QStringLiteral("kserlnk: Invalid HEX line 2: byte count\n"));
    QVERIFY(r.out.isEmpty());
    QVERIFY(sim.model().commands().isEmpty()); // the receiver never heard a word
}

void TestCli::flashLoaderErrorSaysWhereTheReceiverIs()
{
    SimLine sim;
    settingsFor(sim.path());
    sim.model().setFailRecord(20);
    const QString path = writeImage(MakeHex::image(4 * 1024, 16, 5));
    Run r = run({"flash", path, "--ack-lines", "300", "--settings", m_settings});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QStringLiteral("Failure\n"));
    QVERIFY2(
        r.err.endsWith(QStringLiteral("kserlnk: Failure: Flash write error Lno:20; the receiver waits in its "
                                      "boot loader; run kserlnk flash again\n")),
        qPrintable(r.err));
    QVERIFY(sim.model().inLoader());
    QVERIFY(!r.err.contains(QStringLiteral("ACK")));

    // Run again: the loader is found as it was left and takes the image.
    sim.model().setFailRecord(0);
    r = run({"flash", path, "--ack-lines", "300", "--settings", m_settings});
    QCOMPARE(r.code, 0);
    QVERIFY(r.err.contains(QStringLiteral("in its boot loader")));
    QVERIFY(!sim.model().bricked() && !sim.model().inLoader());
    QCOMPARE(sim.model().flash().unerasedWrites, 0);
}

void TestCli::flashThroughFullTransmitBuffer()
{
    // Paced like a 115200 bit/s line and slow to take the bytes: more lines between two ACKs
    // than the pty holds.
    SimLine sim;
    sim.model().setPaceBitRate(115200);
    sim.transport->setReadRate(60000);
    settingsFor(sim.path());
    QByteArray data;
    const Run r = run({"flash", writeImage(MakeHex::image(32 * 1024, 16, 6, &data)), "--ack-lines", "999",
                       "--settings", m_settings});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(sim.model().imageBytes().size(), data.size());
    QCOMPARE(sim.model().hexErrors(), 0);
}

void TestCli::flashPortLost()
{
    SimLine sim;
    settingsFor(sim.path());
    // Probe, preparation, loader entry and handshake, AckLno, then 30 records.
    sim.model().setHangUpAfter(1 + 2 + 1 + 3 + 2 + 1 + 30);
    const Run r = run({"flash", writeImage(MakeHex::image(8 * 1024, 16, 7)), "--settings", m_settings});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.endsWith(QStringLiteral("kserlnk: Failure: port lost; link stopped\n")),
             qPrintable(r.err));
}

void TestCli::flashInterruptedBetweenRecords()
{
    SimLine sim;
    sim.transport->setReadRate(20000);
    settingsFor(sim.path());
    const QString path = writeImage(MakeHex::image(32 * 1024, 16, 8));
    QProcess process;
    process.start(QStringLiteral(KSERLNK_CLI), {"flash", path, "--settings", m_settings});
    QString err;
    bool sent = false;
    QVERIFY(QTest::qWaitFor(
        [&] {
            err += QString::fromUtf8(process.readAllStandardError());
            if (!sent && err.contains(QStringLiteral("progress 20%"))) {
                sent = true;
                ::kill(pid_t(process.processId()), SIGINT);
            }
            return process.state() == QProcess::NotRunning;
        },
        60000));
    err += QString::fromUtf8(process.readAllStandardError());
    QVERIFY(sent);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), QStringLiteral("Cancel\n"));
    QVERIFY2(
        err.endsWith(QStringLiteral("kserlnk: interrupted between records; the receiver waits in its boot "
                                    "loader; run kserlnk flash again\n")),
        qPrintable(err));
    QVERIFY(sim.model().inLoader() && !sim.model().bricked());
    QVERIFY(!sim.model().downloadEnded());
    QCOMPARE(sim.model().commands().last().left(1), QByteArray(":")); // stopped after a whole record
}

void TestCli::sendAndRefusal()
{
    SimLine sim;
    settingsFor(sim.path());
    Run r = run({"send", "Dump:1", "Erase:0", "--settings", m_settings});
    QCOMPARE(r.code, 0);
    QCOMPARE(sim.model().commands(), (QList<QByteArray>{"Dump:1", "Erase:0"}));
    QVERIFY(r.out.contains(QStringLiteral("Dump:1")));
    sim.model().setNak(true);
    r = run({"send", "Ver", "--settings", m_settings});
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains(QStringLiteral("refused")));
}

void TestCli::monitorPrintsTraffic()
{
    SimLine sim;
    settingsFor(sim.path());
    QProcess process;
    process.start(QStringLiteral(KSERLNK_CLI),
                  QStringList{"monitor", "--hex", "--settings", m_settings} + quickTimingArguments());
    QVERIFY(QTest::qWaitFor([&] { return process.readAllStandardError().contains("monitoring"); }, 10000));
    sim.transport->sendRaw("AB\r\n\x06");
    QByteArray out;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += process.readAllStandardOutput();
            return out.contains("<ACK>");
        },
        10000));
    QVERIFY(out.contains("41 42"));
    process.terminate();
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(process.exitCode(), 0);
}

void TestCli::monitorShowsEveryAckAndKeepsALog()
{
    SimLine sim;
    settingsFor(sim.path());
    const QString logPath = m_dir->filePath(QStringLiteral("session.log"));
    QProcess process;
    process.start(QStringLiteral(KSERLNK_CLI),
                  {"--settings", m_settings, "monitor", "--timestamps", "--log", logPath});
    QVERIFY(QTest::qWaitFor([&] { return process.readAllStandardError().contains("monitoring"); }, 10000));
    // Five acknowledgements with no command between them: the flag never drops in between.
    sim.transport->sendRaw("\x06\x06\x06OK\r\n\x06\x06");
    QByteArray out;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += process.readAllStandardOutput();
            return out.count("<ACK>") == 5;
        },
        10000));
    process.terminate();
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(process.exitCode(), 0);
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    QCOMPARE(lines.size(), 7); // six lines and the final line end
    const QRegularExpression stamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (<ACK>|OK)$"));
    for (int i = 0; i < 6; ++i)
        QVERIFY2(stamped.match(QString::fromUtf8(lines.at(i))).hasMatch(), lines.at(i).constData());
    QVERIFY(lines.at(3).endsWith("OK"));
}

void TestCli::monitorLogOnAFullDisk()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full");
    SimLine sim;
    settingsFor(sim.path());
    QProcess process;
    process.start(QStringLiteral(KSERLNK_CLI), {"monitor", "--log", "/dev/full", "--settings", m_settings});
    QVERIFY(QTest::qWaitFor([&] { return process.readAllStandardError().contains("monitoring"); }, 10000));
    sim.transport->sendRaw("AB\r\n");
    // The first line that cannot be kept ends the run with an error, not a silent loss.
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().contains("writing the log /dev/full failed"));
}

void TestCli::refusedPortNamesTheGroup()
{
    // A device of group dialout, opened by a user outside it: the message says what to do.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs root and setpriv to run the command as another user");
    SimLine sim;
    const QByteArray pts = sim.path().toLocal8Bit();
    const group* dialout = ::getgrnam("dialout");
    if (!dialout)
        QSKIP("no dialout group");
    QVERIFY(::chown(pts.constData(), 0, dialout->gr_gid) == 0);
    QVERIFY(::chmod(pts.constData(), 0660) == 0);
    QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
    settingsFor(sim.path());
    QFile::setPermissions(m_settings,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    QProcess process;
    process.start(QStringLiteral("setpriv"),
                  {"--reuid=65534", "--regid=65534", "--clear-groups", QStringLiteral(KSERLNK_CLI), "probe",
                   "--settings", m_settings});
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains(QStringLiteral("cannot open port %1: Permission denied").arg(sim.path())),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("usermod -aG dialout")), qPrintable(err));
    QVERIFY(sim.model().commands().isEmpty());
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
