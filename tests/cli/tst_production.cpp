// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// Several receivers served by one kserlnk run: eight simulated receivers, three of them failing
// in different ways, must not disturb the other five, and the report must say why for each.
#include "CliProcess.h"
#include "MakeHexImage.h"
#include "Ser2net.h"
#include "SimLine.h"

#include "ProductionRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The order of these numbers matters: makeReceivers() builds simulated receivers for indexes 0 to
// silent - 1 and adds the line that never answers last. So silent must stay receiverCount - 1, and
// hangsUp and naks must stay below it, since they index m_sims, which holds seven entries.
constexpr int receiverCount = 8;
constexpr int hangsUp = 5, naks = 6, silent = 7;

using Run = CliRun;

// Returns the first entry of the report's "ports" array whose "port" equals the given path, or an
// empty object if there is none. With an empty object value() gives an undefined value: toString()
// is then empty and isNull() is false. The isNull() checks below therefore prove that the field is
// present and explicitly null, not merely absent.
QJsonObject byPort(const QJsonDocument& report, const QString& port)
{
    for (const QJsonValue& v : report.object().value(u"ports").toArray()) {
        if (v.toObject().value(u"port").toString() == port)
            return v.toObject();
    }
    return {};
}
} // namespace

// Most tests start the command line program as a child process against pseudo-terminals served by
// this process, then judge it from three sides: the exit code, the JSON report, and what the
// simulated receivers got. A few build a ProductionRun here instead, to supply their own list of
// ports. As the tests use them, exit codes are 0 for success, 1 for a failed job or no answering
// port, 2 for a refusal and 130 for an interruption.
class TestProduction : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void writeKeysOnEightReceivers();
    void flashOnEightReceivers();
    void ctrlCStopsEveryFlashBetweenRecords();
    void hangUpAfterImageRequestEndsThatJobOnly();
    void readKeysNeedsOneFilePerPort();
    void brokenImageTouchesNoPort();
    void allPortsTakesThoseThatAnswer();
    void expandNameStaysInTheFolder_data();
    void expandNameStaysInTheFolder();
    void closedOutputNeverStopsTheJobs_data();
    void closedOutputNeverStopsTheJobs();
    void oneSignalStopsKeyJobs_data();
    void oneSignalStopsKeyJobs();
    void oneSignalStopsSend();
    void signalAtRandomMoments_data();
    void signalAtRandomMoments();
    void reportTargets();
    void reportOfEveryRun();
    void refusedOnceBeforeAnyPort_data();
    void refusedOnceBeforeAnyPort();
    void receiverTextIsEscaped();
    void networkPortsNamedBesideLocalOnes();

private:
    Run run(const QStringList& arguments);
    QStringList portArguments() const;
    void makeReceivers();
    QString writeFile(const QString& name, const QByteArray& bytes);
    QString keyTable();
    void expectUntouched();

    // Owns the files a test makes. Replacing it in init() deletes the previous test's folder with
    // its tables, reports and settings.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_settings;
    std::vector<std::unique_ptr<SimLine>> m_sims; // the first seven
    std::unique_ptr<SilentLine> m_quiet;          // the eighth: nothing ever answers
    QStringList m_paths;                          // all eight
};

// Qt Test calls this before each test function and again before each data row, so a row starts
// with an empty folder and no simulated receivers. m_quiet and m_paths keep their old contents
// until makeReceivers() or the test itself replaces them.
void TestProduction::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_settings = writeFile(QStringLiteral("tool.ini"), "[COMPORT]\r\nPortName=/dev/kserlnk-none\r\n");
    m_sims.clear();
}

// Overwrites a file of the same name. The QFile is flushed and closed when the function returns,
// before the caller hands the path to a child process. A failure aborts the whole test program,
// because a function that returns a value cannot leave through QVERIFY.
QString TestProduction::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir->filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Builds the eight lines so that m_paths[i] belongs to m_sims[i] for i from 0 to 6, and m_paths[7]
// to m_quiet. It appends to m_sims, so call it once per test, after init() has emptied that
// vector; a second call would clear m_paths but leave the old receivers at the front, and the
// indexes would no longer match.
void TestProduction::makeReceivers()
{
    m_paths.clear();
    for (int i = 0; i < silent; ++i) {
        m_sims.push_back(std::make_unique<SimLine>());
        QVERIFY(m_sims.back()->opened);
        m_paths << m_sims.back()->path();
    }
    m_quiet = std::make_unique<SilentLine>();
    m_paths << m_quiet->path();
    m_sims[hangsUp]->model().setHangUpAfter(30); // in the middle of the job
    m_sims[naks]->model().setNak(true);
}

// Gives one "--port path" pair per entry of m_paths, in the same order, so a test can fill m_paths
// itself and still use this.
QStringList TestProduction::portArguments() const
{
    QStringList a;
    for (const QString& path : m_paths)
        a << QStringLiteral("--port") << path;
    return a;
}

// Adds the test's own settings file to the arguments. A test that needs another settings file
// calls runCliProcess() directly, as otherwise --settings would be given twice.
Run TestProduction::run(const QStringList& arguments)
{
    return runCliProcess(QStringLiteral(KSERLNK_CLI),
                         arguments + QStringList{QStringLiteral("--settings"), m_settings}, 120000);
}

void TestProduction::writeKeysOnEightReceivers()
{
    // The table of a single run: read from a receiver with its own codes.
    SimLine source;
    // The three values vary differently from key to key, so a shifted key or swapped fields would
    // show in the comparison below. Key 5, for example, gets code P35 with 5 % 3 = 2 and 5 % 2 =
    // 1, while key 6 gets P42 with 0 and 0.
    for (int key = 1; key <= ReceiverModel::keyCount; ++key)
        source.model().setKey(key, {"P" + QByteArray::number(key * 7), key % 3, key % 2});
    const QString table = m_dir->filePath(QStringLiteral("keys.Csv"));
    // The table is written by the program itself, so the test covers the round trip from one
    // receiver through the file to the others.
    Run r = run({"read-keys", "--port", source.path(), "--out", table});
    QCOMPARE(r.code, 0);

    makeReceivers();
    const QString report = m_dir->filePath(QStringLiteral("report.json"));
    r = run(QStringList{"write-keys", table, "--report", report} + portArguments());
    // Five jobs succeed, yet the exit code is 1: a single failed job is enough for that, and the
    // report tells which one it was.
    QCOMPARE(r.code, 1);
    QFile f(report);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonDocument json = QJsonDocument::fromJson(f.readAll());
    QCOMPARE(json.object().value(u"ports").toArray().size(), receiverCount);

    for (int i = 0; i < receiverCount; ++i) {
        const QJsonObject o = byPort(json, m_paths[i]);
        QCOMPARE(o.value(u"job").toString(), QStringLiteral("write-keys"));
        QCOMPARE(o.value(u"file").toString(), table);
        // A SHA-256 digest is 32 bytes, hence 64 hexadecimal digits.
        QCOMPARE(o.value(u"sha256").toString().size(), 64);
        // The times are compared as text, which puts them in order of time only as long as both
        // are written in the same fixed-width format with the year first.
        QVERIFY(o.value(u"start").toString() <= o.value(u"end").toString());
        if (i == hangsUp || i == naks || i == silent) {
            QCOMPARE(o.value(u"result").toString(), QStringLiteral("failed"));
            QVERIFY2(!o.value(u"reason").toString().isEmpty(), qPrintable(r.out));
            continue;
        }
        // QVERIFY2 in place of QCOMPARE, so that a failure prints the reason the report gives for
        // this port.
        QVERIFY2(o.value(u"result").toString() == u"succeeded", qPrintable(o.value(u"reason").toString()));
        QCOMPARE(o.value(u"version").toString(), QStringLiteral("K-SERLNK-LX Ver2.10"));
        QCOMPARE(o.value(u"verified").toBool(false), true);
        QCOMPARE(o.value(u"differing_keys").toArray(), QJsonArray());
        // Progress off a terminal: a line at each tenth (70 keys written and 70 read back make
        // exact tenths), none lost, late or doubled.
        const QRegularExpression line(QStringLiteral("^\\[%1\\] progress (\\d+)% (?:verify )?key \\d+$")
                                          .arg(QRegularExpression::escape(m_paths[i])),
                                      QRegularExpression::MultilineOption);
        // Writing 70 keys and reading 70 back makes 140 steps, so 10% falls on step 14, 50% on the
        // last key written and 60% on the fourteenth key read back. The optional "verify " in the
        // pattern takes in the second half. The multiline option lets ^ and $ match at each line
        // of stderr, and the escaped path keeps its characters from acting as pattern syntax.
        QList<int> percents;
        for (auto it = line.globalMatch(r.err); it.hasNext();)
            percents << it.next().captured(1).toInt();
        QCOMPARE(percents, (QList<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
        // keyTable() counts from 0 while setKey() counts from 1, so index k holds key k + 1.
        for (int k = 0; k < ReceiverModel::keyCount; ++k) {
            const ReceiverModel::KeyEntry &got = m_sims[i]->model().keyTable().at(k),
                                          &want = source.model().keyTable().at(k);
            QCOMPARE(got.code, want.code);
            QCOMPARE(got.dlm, want.dlm);
            QCOMPARE(got.rep, want.rep);
        }
    }
    // This receiver failed at the opening "Version:S" command, the one that refuses to acknowledge
    // failed at key 1, and the one that hangs up failed at some key in the middle. Each reason
    // must name the point that job had reached.
    QVERIFY2(byPort(json, m_paths[silent]).value(u"reason").toString().contains(u"Version:S"),
             qPrintable(r.out));
    QCOMPARE(byPort(json, m_paths[naks]).value(u"reason").toString(),
             QStringLiteral("the receiver did not acknowledge key 1"));
    // Nothing was written, so nothing could be compared: the field is null, which is different
    // from false.
    QVERIFY(byPort(json, m_paths[naks]).value(u"verified").isNull());
    QVERIFY2(byPort(json, m_paths[hangsUp]).value(u"reason").toString().contains(u"key"), qPrintable(r.out));
    // The table names every port once.
    for (const QString& path : std::as_const(m_paths))
        QCOMPARE(r.out.count(path + QLatin1Char(' ')), 1);
}

void TestProduction::flashOnEightReceivers()
{
    makeReceivers();
    // Records of 16 data bytes, so 6 KiB of data make 384 data records per receiver.
    const QByteArray image = MakeHex::image(6 * 1024, 16, 11);
    const QString path = writeFile(QStringLiteral("fw.hex"), image);
    const Run r = run(QStringList{"flash", path, "--report", "-"} + portArguments());
    QCOMPARE(r.code, 1);
    // QJsonDocument::fromJson() gives a null document if anything but one JSON text is present. A
    // progress line or a table on stdout would therefore fail the isObject() check below.
    const QJsonDocument json = QJsonDocument::fromJson(r.out.toUtf8()); // stdout holds the report alone
    QVERIFY2(json.isObject(), qPrintable(r.out));
    // The image ends with a newline, so split() leaves an empty last element, which is dropped.
    // chop(1) then takes off the line-end character still standing before each newline, because
    // receivedImage() is compared as bare records.
    QList<QByteArray> lines = image.split('\n');
    lines.removeLast();
    for (QByteArray& line : lines)
        line.chop(1);
    int succeeded = 0;
    for (int i = 0; i < receiverCount; ++i) {
        const QJsonObject o = byPort(json, m_paths[i]);
        if (o.value(u"result").toString() != u"succeeded") {
            QVERIFY(i == hangsUp || i == naks || i == silent);
            QVERIFY(!o.value(u"reason").toString().isEmpty());
            continue;
        }
        ++succeeded;
        QCOMPARE(m_sims[i]->model().receivedImage(), lines);
    }
    // The loop accepts a failure of the three faulty receivers but would also accept their
    // success. This count closes that gap: exactly five may succeed.
    QCOMPARE(succeeded, receiverCount - 3);
}

void TestProduction::ctrlCStopsEveryFlashBetweenRecords()
{
    std::vector<std::unique_ptr<SimLine>> sims;
    QStringList ports;
    for (int i = 0; i < 3; ++i) {
        sims.push_back(std::make_unique<SimLine>());
        sims.back()->transport->setReadRate(20000); // slow enough to be caught in the middle
        ports << QStringLiteral("--port") << sims.back()->path();
    }
    const QString image = writeFile(QStringLiteral("fw.hex"), MakeHex::image(16 * 1024, 16, 8));
    QProcess process;
    process.start(QStringLiteral(KSERLNK_CLI),
                  QStringList{"flash", image, "--report", "-", "--settings", m_settings} + ports);
    QString err;
    bool sent = false;
    // qWaitFor() keeps the event loop of this process running while the child works. A blocking
    // waitForFinished() would stop it, and the simulated lines live in this process. The same
    // pattern is used for the other child processes below.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Output arrives in pieces of arbitrary size, so it is collected: "progress 20%" may
            // be split between two reads. The first port to reach 20% triggers the signal, and the
            // flag sees to it that one signal is sent for all three jobs.
            err += QString::fromUtf8(process.readAllStandardError());
            if (!sent && err.contains(QStringLiteral("] progress 20%"))) {
                sent = true;
                ::kill(pid_t(process.processId()), SIGINT);
            }
            return process.state() == QProcess::NotRunning;
        },
        60000));
    // If the program failed to start, or ended before 20%, the wait above would also end. This
    // check tells that apart from a real interruption.
    QVERIFY2(sent, qPrintable(err));
    // A process killed by a signal reports CrashExit. NormalExit together with 130, which is 128
    // plus the number 2 of SIGINT, shows that the program caught the signal and ended by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    const QJsonDocument json = QJsonDocument::fromJson(process.readAllStandardOutput());
    for (const auto& sim : sims) {
        const QJsonObject o = byPort(json, sim->path());
        QCOMPARE(o.value(u"result").toString(), QStringLiteral("interrupted"));
        QVERIFY2(o.value(u"reason").toString().contains(u"boot loader"), qPrintable(err));
        // Each left in its loader after a whole record, never with a half-written program run.
        QVERIFY(sim->model().inLoader() && !sim->model().bricked() && !sim->model().downloadEnded());
        // Intel HEX records begin with a colon. A last command of that kind means that nothing
        // else was sent after the final record.
        QCOMPARE(sim->model().commands().last().left(1), QByteArray(":"));
    }
}

// One of three receivers hangs up the moment its loader asks for the image: that job ends as a
// lost port, the others complete, and the run ends with the report (it used to wait for ever).
void TestProduction::hangUpAfterImageRequestEndsThatJobOnly()
{
    std::vector<std::unique_ptr<SimLine>> sims;
    QStringList ports;
    for (int i = 0; i < 3; ++i) {
        sims.push_back(std::make_unique<SimLine>());
        QVERIFY(sims.back()->opened);
        ports << QStringLiteral("--port") << sims.back()->path();
    }
    // The reference names the object on the heap, not the vector's slot, so it stays good for as
    // long as sims lives. The connection below has the transport as both sender and context and
    // disappears with it.
    SimLine& dying = *sims[1];
    connect(dying.transport.get(), &PtyTransport::written, dying.transport.get(),
            [&dying](const QByteArray& bytes) {
                // The written signal carries what the simulated receiver sends, here the loader's
                // prompt. The zero timer puts the hang-up off until control is back in the event
                // loop, so the line is not torn down from within its own signal.
                if (bytes.contains("Please send"))
                    QTimer::singleShot(0, dying.transport.get(), [&dying] { dying.transport->hangUp(); });
            });
    const QByteArray image = MakeHex::image(4 * 1024, 16, 21);
    const QString path = writeFile(QStringLiteral("fw.hex"), image);
    const Run r = run(QStringList{"flash", path, "--report", "-"} + ports);
    QCOMPARE(r.code, 1);
    const QJsonDocument json = QJsonDocument::fromJson(r.out.toUtf8());
    QVERIFY2(json.isObject(), qPrintable(r.out + r.err));
    // Only the middle job may fail. The neighbours on both sides must succeed, which shows that
    // neither earlier nor later ports depend on it.
    for (int i = 0; i < 3; ++i) {
        const QJsonObject o = byPort(json, sims[size_t(i)]->path());
        if (i == 1) {
            QCOMPARE(o.value(u"result").toString(), QStringLiteral("failed"));
            QVERIFY2(o.value(u"reason").toString().contains(QStringLiteral("port lost")),
                     qPrintable(o.value(u"reason").toString()));
        } else {
            QCOMPARE(o.value(u"result").toString(), QStringLiteral("succeeded"));
        }
    }
}

// With several ports the --out name needs a placeholder, or the tables would overwrite each other.
// The first run has none and must end with 2 before a byte is sent; the second has one that
// adapters of this kind cannot fill.
void TestProduction::readKeysNeedsOneFilePerPort()
{
    makeReceivers();
    // No placeholder: refused before any port is touched.
    Run r =
        run(QStringList{"read-keys", "--out", m_dir->filePath(QStringLiteral("one.Csv"))} + portArguments());
    QCOMPARE(r.code, 2);
    for (const auto& sim : m_sims)
        QVERIFY(sim->model().commands().isEmpty());
    QVERIFY(m_quiet->drain().isEmpty());

    // {serial} on adapters without a serial number falls back to the port: still one file each.
    const QStringList two{"--port", m_sims[0]->path(), "--port", m_sims[1]->path()};
    // A pseudo-terminal has no serial number, so {serial} takes the text of the port: /dev/pts/3
    // would give t-pts_3.Csv. The expected names are computed below with an empty serial number
    // for the same reason.
    r = run(QStringList{"read-keys", "--out", m_dir->filePath(QStringLiteral("t-{serial}.Csv"))} + two);
    QCOMPARE(r.code, 0);
    for (int i = 0; i < 2; ++i)
        QVERIFY(QFile::exists(ProductionRun::expandName(m_dir->filePath(QStringLiteral("t-{serial}.Csv")),
                                                        m_sims[i]->path(), QString())));
}

void TestProduction::brokenImageTouchesNoPort()
{
    makeReceivers();
    QByteArray image = MakeHex::image(2048, 16, 4);
    // The count field is hexadecimal: 10 stands for 16 data bytes and 11 for 17, one more than the
    // record holds. The image is checked as a whole before the ports are opened, so the error
    // names a line of the file and no port.
    image.replace(":10", ":11"); // every byte count wrong
    const QString path = writeFile(QStringLiteral("bad.hex"), image);
    const Run r = run(QStringList{"flash", path} + portArguments());
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.startsWith(QStringLiteral("kserlnk: Invalid HEX line 2: byte count")), qPrintable(r.err));
    for (const auto& sim : m_sims)
        QVERIFY(sim->model().commands().isEmpty());
    QVERIFY(m_quiet->drain().isEmpty());
}

// Runs ProductionRun in this process because its last argument, a function returning the list of
// ports, lets the test decide what --all finds. The results keep the order of that list.
void TestProduction::allPortsTakesThoseThatAnswer()
{
    SimLine a, b;
    SilentLine quiet;
    CliOptions options;
    options.command = QStringLiteral("probe");
    options.allPorts = true;
    options.settingsFile = m_settings;
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    ProductionRun production(options, out, err, [&] {
        return QStringList{a.path(), quiet.path(), b.path()};
    });
    // The silent line does not make the run fail. With --all a port that gives no answer is left
    // out, whereas a port named with --port becomes a failed job, as in the tests above.
    QCOMPARE(production.run(), 0);
    QCOMPARE(production.results().size(), 2);
    QCOMPARE(production.results().at(0).port, a.path());
    QCOMPARE(production.results().at(1).port, b.path());
    QVERIFY(errText.contains(QStringLiteral("2 of 3 listed ports answer")));
}

// The rows spell out how a port or serial number becomes part of a file name: a leading /dev/ is
// dropped, and characters such as slashes, colons and brackets each become an underscore. Both
// placeholders use the port when the serial number is empty.
void TestProduction::expandNameStaysInTheFolder_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("expected");
    QTest::newRow("usb") << "/dev/ttyUSB0"
                         << "A6008isP"
                         << "out/ttyUSB0-A6008isP.Csv";
    QTest::newRow("pty") << "/dev/pts/3"
                         << ""
                         << "out/pts_3-pts_3.Csv";
    // The slashes turn into underscores and the dots stay, so "../../etc/x" becomes ".._.._etc_x",
    // a plain name with no folder in it.
    QTest::newRow("hostile serial") << "/dev/ttyUSB1"
                                    << "../../etc/x"
                                    << "out/ttyUSB1-.._.._etc_x.Csv";
    // A value that is just ".." would name the parent folder if it stood alone, so it becomes a
    // single underscore, unlike the dots inside the longer value above.
    QTest::newRow("dot-dot serial") << "/dev/ttyUSB2"
                                    << ".."
                                    << "out/ttyUSB2-_.Csv";
    // The six characters "://[::" give six underscores before the 1, and "]:" gives two before
    // 7000.
    QTest::newRow("network port") << "rfc2217://[::1]:7000"
                                  << ""
                                  << "out/rfc2217______1__7000-rfc2217______1__7000.Csv";
}

void TestProduction::expandNameStaysInTheFolder()
{
    QFETCH(QString, port);
    QFETCH(QString, serial);
    QTEST(ProductionRun::expandName(QStringLiteral("out/{port}-{serial}.Csv"), port, serial), "expected");
}

// Makes a table in which key n has the code P followed by 3n, so key 70 has P210, the value the
// tests look for at the end of a write. A new simulated receiver starts with codes such as K07, so
// a written key can be told from an untouched one.
QString TestProduction::keyTable()
{
    SimLine source;
    for (int key = 1; key <= ReceiverModel::keyCount; ++key)
        source.model().setKey(key, {"P" + QByteArray::number(key * 3), 0, 0});
    const QString table = m_dir->filePath(QStringLiteral("keys.Csv"));
    const Run r = run({"read-keys", "--port", source.path(), "--out", table});
    if (r.code != 0)
        qFatal("cannot make a table: %s", qPrintable(r.err));
    return table;
}

// Checks that no receiver got anything. It looks at commands() for the simulated ones and at raw
// bytes for the silent line. drain() also takes those bytes away, so a later call sees just what
// came after. m_quiet is null until makeReceivers() has run once.
void TestProduction::expectUntouched()
{
    for (const auto& sim : m_sims)
        QVERIFY(sim->model().commands().isEmpty());
    if (m_quiet)
        QVERIFY(m_quiet->drain().isEmpty());
}

void TestProduction::closedOutputNeverStopsTheJobs_data()
{
    QTest::addColumn<QString>("redirect");
    // A reader that leaves after the first line (SIGPIPE would end the run there), and a start
    // with stdout and stderr closed (the signal socket must not become fd 2).
    QTest::newRow("| head -1") << QStringLiteral("2>&1 | head -1 >/dev/null; exit ${PIPESTATUS[0]}");
    QTest::newRow(">&- 2>&-") << QStringLiteral(">&- 2>&-");
    // With descriptors 0, 1 and 2 all closed, the first files the program opens would get those
    // numbers, and a port or socket could end up where output is written.
    QTest::newRow("<&- >&- 2>&-") << QStringLiteral("<&- >&- 2>&-");
}

void TestProduction::closedOutputNeverStopsTheJobs()
{
    QFETCH(QString, redirect);
    const QString table = keyTable();
    std::vector<std::unique_ptr<SimLine>> sims;
    QStringList arguments{QStringLiteral(KSERLNK_CLI), "write-keys", table, "--settings", m_settings};
    for (int i = 0; i < 3; ++i) {
        sims.push_back(std::make_unique<SimLine>());
        sims.back()->transport->setReadRate(4000 + 2000 * i); // ends one after the other
        arguments << QStringLiteral("--port") << sims.back()->path();
    }
    const QString report = m_dir->filePath(QStringLiteral("report.json"));
    arguments << QStringLiteral("--report") << report;
    QProcess process;
    // Bash is required because PIPESTATUS is its own feature: the status of a pipeline is normally
    // that of its last command, here head, while the test wants the program's. After -c the first
    // word, "sh", becomes $0, so "$@" expands to the program and its arguments without further
    // quoting.
    process.start(
        QStringLiteral("/bin/bash"),
        QStringList{QStringLiteral("-c"), QStringLiteral("\"$@\" ") + redirect, QStringLiteral("sh")} +
            arguments);
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 120000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // The output is closed or cut off in these rows, so the report file and the simulated
    // receivers are the remaining evidence that the jobs ran to their end.
    QFile f(report);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonDocument json = QJsonDocument::fromJson(f.readAll());
    for (const auto& sim : sims) {
        QCOMPARE(byPort(json, sim->path()).value(u"result").toString(), QStringLiteral("succeeded"));
        // Index 69 is key 70, the last one, and P210 is 70 times 3. Finding it there shows that
        // the write went through to the end of the table.
        QCOMPARE(sim->model().keyTable().at(69).code, QByteArray("P210"));
        QCOMPARE(sim->model().commands().last(), QByteArray("Setup:EXIT"));
    }
}

void TestProduction::oneSignalStopsKeyJobs_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("signal");
    QTest::newRow("write-keys, 3 ports, SIGINT") << QStringLiteral("write-keys") << 3 << SIGINT;
    QTest::newRow("write-keys, 1 port, SIGTERM") << QStringLiteral("write-keys") << 1 << SIGTERM;
    QTest::newRow("read-keys, 3 ports, SIGHUP") << QStringLiteral("read-keys") << 3 << SIGHUP;
    QTest::newRow("read-keys, 1 port, SIGINT") << QStringLiteral("read-keys") << 1 << SIGINT;
}

// The signal is sent once, at 20% of the first job to get there. The program must then stop each
// job, take each receiver out of setup mode, and end with 130 whichever of the three signals it
// was.
void TestProduction::oneSignalStopsKeyJobs()
{
    QFETCH(QString, command);
    QFETCH(int, ports);
    QFETCH(int, signal);
    const QString table = keyTable();
    std::vector<std::unique_ptr<SimLine>> sims;
    QStringList arguments{command};
    // The two commands differ in their file arguments: write-keys takes the table itself,
    // read-keys takes --out and a name. That name needs {port} as soon as there is more than one
    // port.
    arguments << (command == u"write-keys" ? table : QStringLiteral("--out"));
    if (command == u"read-keys")
        arguments << m_dir->filePath(ports > 1 ? QStringLiteral("{port}.Csv") : QStringLiteral("one.Csv"));
    for (int i = 0; i < ports; ++i) {
        sims.push_back(std::make_unique<SimLine>());
        sims.back()->transport->setReadRate(3000); // some 3 s a job
        arguments << QStringLiteral("--port") << sims.back()->path();
    }
    const QString report = m_dir->filePath(QStringLiteral("report.json"));
    if (ports > 1)
        arguments << QStringLiteral("--report") << report;
    QProcess process;
    process.start(QStringLiteral(KSERLNK_CLI), arguments + QStringList{"--settings", m_settings});
    QString err;
    bool sent = false;
    QVERIFY(QTest::qWaitFor(
        [&] {
            err += QString::fromUtf8(process.readAllStandardError());
            // Searched without the bracket that closes a port name, so that the text is found in
            // the runs with one port as well as in those with three.
            if (!sent && err.contains(QStringLiteral("progress 20%"))) {
                sent = true;
                ::kill(pid_t(process.processId()), signal);
            }
            return process.state() == QProcess::NotRunning;
        },
        60000));
    QVERIFY2(sent, qPrintable(err));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    QVERIFY2(err.contains(u"interrupted"), qPrintable(err));
    // The program can end while its last bytes are still on their way through the pseudo-terminal.
    // This gives the first simulated receiver up to two seconds to take in the closing command
    // before the commands are checked.
    const auto drained = [&] {
        const QList<QByteArray> commands = sims.front()->model().commands();
        return !commands.isEmpty() && commands.last() == "Setup:EXIT";
    };
    QVERIFY(QTest::qWaitFor(drained, 2000));
    for (const auto& sim : sims) {
        // Left out of setup mode, the job stopped short of its end.
        QCOMPARE(sim->model().commands().last(), QByteArray("Setup:EXIT"));
        // A complete job needs at least one command per key, so fewer than 70 commands prove that
        // it stopped early.
        QVERIFY(sim->model().commands().size() < ReceiverModel::keyCount);
    }
    // The one table left is keys.Csv, made by keyTable(). An interrupted read must not leave a
    // partial table behind.
    if (command == u"read-keys")
        QVERIFY(QDir(m_dir->path()).entryList({QStringLiteral("*.Csv")}, QDir::Files).size() ==
                1); // the table
    if (ports > 1) {
        QFile f(report);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonDocument json = QJsonDocument::fromJson(f.readAll());
        for (const auto& sim : sims) {
            const QJsonObject o = byPort(json, sim->path());
            QCOMPARE(o.value(u"result").toString(), QStringLiteral("interrupted"));
            // The report names a file for a read only if one was written, so the field is null
            // here.
            if (command == u"read-keys")
                QVERIFY(o.value(u"file").isNull());
        }
    }
}

void TestProduction::oneSignalStopsSend()
{
    // Receivers that never answer: each text waits its full time, unless a signal ends the wait.
    for (const int ports : {1, 2}) {
        std::vector<std::unique_ptr<SilentLine>> lines;
        QStringList arguments{"send", "A:1", "A:2", "A:3", "A:4", "A:5", "A:6", "--settings", m_settings};
        for (int i = 0; i < ports; ++i) {
            lines.push_back(std::make_unique<SilentLine>());
            arguments << QStringLiteral("--port") << lines.back()->path();
        }
        QProcess process;
        process.start(QStringLiteral(KSERLNK_CLI), arguments);
        QByteArray sent;
        // Waiting for "A:1" on the line makes sure that the signal comes while the program waits
        // for an answer, and not during its start.
        QVERIFY(QTest::qWaitFor(
            [&] {
                sent += lines.front()->drain();
                return sent.contains("A:1");
            },
            20000));
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 130);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // "no answer" would mean that the wait ran its full time. Its absence shows that the
        // signal ended it.
        QVERIFY2(err.contains(u"interrupted") && !err.contains(u"no answer"), qPrintable(err));
        for (const auto& line : lines) {
            // drain() removes what it returns, so the first line's earlier bytes are in sent and
            // must be put in front of the rest.
            const QByteArray all = line == lines.front() ? sent + line->drain() : line->drain();
            QVERIFY2(!all.contains("A:6"), all.constData());
        }
    }
}

void TestProduction::signalAtRandomMoments_data()
{
    QTest::addColumn<quint32>("seed");
    // Fixed seeds make each row repeatable, and the row name tells which one failed.
    for (quint32 seed : {11u, 12u, 13u, 14u, 15u, 16u})
        QTest::addRow("seed %u", seed) << seed;
}

void TestProduction::signalAtRandomMoments()
{
    // A signal at any moment of a key job: the run ends 0 or 130, a port is "succeeded" only with
    // the whole job done, and a receiver taken into setup mode is always taken out of it.
    QFETCH(quint32, seed);
    // The draws below are taken from one sequence, so their order is part of each case. A new draw
    // in the middle changes everything after it for all six seeds. The ranges are 1 to 3 ports, a
    // delay of 0 to 699 ms and read rates of 2000 to 5999.
    QRandomGenerator random(seed);
    const QString table = keyTable();
    const bool write = random.bounded(2) == 0;
    const int ports = 1 + random.bounded(3);
    const int signal = std::array{SIGINT, SIGTERM, SIGHUP}[random.bounded(3)];
    const int delayMs = random.bounded(700);
    std::vector<std::unique_ptr<SimLine>> sims;
    QStringList arguments{write ? QStringLiteral("write-keys") : QStringLiteral("read-keys")};
    arguments << (write ? table : QStringLiteral("--out"));
    if (!write)
        arguments << m_dir->filePath(QStringLiteral("out-{port}.Csv"));
    for (int i = 0; i < ports; ++i) {
        sims.push_back(std::make_unique<SimLine>());
        sims.back()->transport->setReadRate(2000 + int(random.bounded(4000)));
        arguments << QStringLiteral("--port") << sims.back()->path();
    }
    const QString report = m_dir->filePath(QStringLiteral("report.json"));
    arguments << QStringLiteral("--report") << report << QStringLiteral("--settings") << m_settings;
    const QString steps = QStringLiteral("%1 on %2 ports, signal %3 %4 ms after the first progress line")
                              .arg(arguments.first())
                              .arg(ports)
                              .arg(signal)
                              .arg(delayMs);
    QProcess process;
    process.start(QStringLiteral(KSERLNK_CLI), arguments);
    QString err;
    QElapsedTimer sinceProgress;
    bool sent = false;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     err += QString::fromUtf8(process.readAllStandardError());
                     // The delay counts from the first progress line, not from the start of the
                     // process, so the signal falls into the job and not into the time spent
                     // starting up. It may still come too late or not be sent at all, which is why
                     // exit code 0 is accepted below.
                     if (!sinceProgress.isValid() && err.contains(u"progress"))
                         sinceProgress.start();
                     if (!sent && sinceProgress.isValid() && sinceProgress.elapsed() >= delayMs) {
                         sent = true;
                         ::kill(pid_t(process.processId()), signal);
                     }
                     return process.state() == QProcess::NotRunning;
                 },
                 60000),
             qPrintable(steps));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0 || process.exitCode() == 130, qPrintable(steps + err));
    QTest::qWait(100); // the last commands reach the simulated receivers
    QFile f(report);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(steps));
    const QJsonDocument json = QJsonDocument::fromJson(f.readAll());
    for (const auto& sim : sims) {
        const QJsonObject o = byPort(json, sim->path());
        const QList<QByteArray> commands = sim->model().commands();
        const QString result = o.value(u"result").toString();
        // A port may have succeeded in a run that ends with 130, because jobs finish at different
        // times. An interrupted port, however, requires that exit code.
        QVERIFY2(result == u"succeeded" || (result == u"interrupted" && process.exitCode() == 130),
                 qPrintable(steps + result));
        // The condition leaves out a receiver that was interrupted before it got this command: it
        // was not taken into setup mode, so no "Setup:EXIT" is due.
        if (commands.contains("Version:S"))
            QVERIFY2(commands.last() == "Setup:EXIT", qPrintable(steps));
        if (write) {
            // What the report says the receiver holds is what it holds: every key accounted for
            // once, the acknowledged ones new, the ones not sent as they were.
            QList<int> written, unknown, unsent;
            for (const QJsonValue& v : o.value(u"written_keys").toArray())
                written << v.toInt();
            for (const QJsonValue& v : o.value(u"unknown_keys").toArray())
                unknown << v.toInt();
            for (const QJsonValue& v : o.value(u"unsent_keys").toArray())
                unsent << v.toInt();
            // The three lists must add up to 70. At most one key can be unknown: the one sent but
            // not yet acknowledged when the signal came. Its code is not checked, as either the
            // old or the new one may be there.
            QVERIFY2(written.size() + unknown.size() + unsent.size() == ReceiverModel::keyCount &&
                         unknown.size() <= 1,
                     qPrintable(steps));
            for (int key : written)
                QVERIFY2(sim->model().keyTable().at(key - 1).code == "P" + QByteArray::number(key * 3),
                         qPrintable(steps + QStringLiteral(" key %1").arg(key)));
            // An unsent key must still have its first code, K and the key number in two digits:
            // key 7 has K07. A written key 7 would have P21.
            for (int key : unsent)
                QVERIFY2(sim->model().keyTable().at(key - 1).code ==
                             QStringLiteral("K%1").arg(key, 2, 10, QLatin1Char('0')).toUtf8(),
                         qPrintable(steps + QStringLiteral(" key %1").arg(key)));
            // No key is called differing unless it was compared and differed: these receivers
            // keep every key as written.
            QVERIFY2(o.value(u"differing_keys").toArray().isEmpty(), qPrintable(steps));
            // Null if the comparison was not finished, true if it was. False would mean a
            // difference, and these receivers have none.
            QVERIFY2(o.value(u"verified").isNull() || o.value(u"verified").toBool(), qPrintable(steps));
        }
        // What follows applies to complete jobs. An interrupted read has to name no file, and an
        // interrupted write has been checked by its key lists above.
        if (result != u"succeeded") {
            if (!write)
                QVERIFY2(o.value(u"file").isNull(), qPrintable(steps));
            continue;
        }
        if (write) {
            QCOMPARE(sim->model().keyTable().at(ReceiverModel::keyCount - 1).code, QByteArray("P210"));
            QCOMPARE(o.value(u"verified").toBool(), true);
        } else {
            QVERIFY2(QFile::exists(o.value(u"file").toString()), qPrintable(steps));
        }
    }
}

void TestProduction::reportTargets()
{
    const QString table = keyTable();
    SimLine a, b;
    const QStringList ports{"--port", a.path(), "--port", b.path()};
    // A FIFO a script reads: written through, still a FIFO.
    const QString fifo = m_dir->filePath(QStringLiteral("report.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The reader must be open before the program starts, since a FIFO without one is refused.
    // O_NONBLOCK lets open() return at once although nobody writes yet.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    Run r = run(QStringList{"probe", "--report", fifo} + ports);
    QCOMPARE(r.code, 0);
    QByteArray written(65536, '\0');
    // The report is read after the run has ended, so it has to wait in the pipe meanwhile. The
    // 65536 bytes match the usual capacity of a Linux pipe. A result of 0 would mean that nothing
    // was written and -1 an error, so n is checked before truncate() uses it.
    const ssize_t n = ::read(reader, written.data(), size_t(written.size()));
    ::close(reader);
    QVERIFY(n > 0);
    written.truncate(n);
    const QJsonDocument json = QJsonDocument::fromJson(written);
    QCOMPARE(json.object().value(u"ports").toArray().size(), 2);
    // A report saved by renaming a temporary file over the target would have left a regular file
    // here.
    QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    // A FIFO nobody reads is refused with its reason before any port is touched, never replaced
    // or waited on.
    a.model().clearCommands();
    // The first run has already spoken to both receivers. Without clearing, the check for
    // untouched ports below would see those old commands.
    b.model().clearCommands();
    r = run(QStringList{"probe", "--report", fifo} + ports);
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(u"no program reads the FIFO"), qPrintable(r.err));
    QVERIFY(!QFileInfo(fifo).isFile());
    QVERIFY(a.model().commands().isEmpty() && b.model().commands().isEmpty());
    // A device that cannot take it: exit 2, the device left as it is.
    r = run(QStringList{"probe", "--report", "/dev/full"} + ports);
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(u"cannot write report /dev/full"), qPrintable(r.err));
    QVERIFY(!QFileInfo(QStringLiteral("/dev/full")).isFile());
    // --report - onto a full disk.
    QProcess full;
    full.setStandardOutputFile(QStringLiteral("/dev/full"));
    full.start(QStringLiteral(KSERLNK_CLI),
               QStringList{"probe", "--report", "-", "--settings", m_settings} + ports);
    QVERIFY(QTest::qWaitFor([&] { return full.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(full.exitCode(), 2);

    // A report naming what the run reads or writes is refused before any port is touched.
    SimLine c, d;
    // New receivers with no commands yet, so the checks in the loop need no clearing in between.
    const QStringList untouched{"--port", c.path(), "--port", d.path()};
    // Kept to compare at the end: the first two cases would overwrite the table if the refusal
    // came too late.
    const QByteArray tableBytes = [&] {
        QFile t(table);
        return t.open(QIODevice::ReadOnly) ? t.readAll() : QByteArray();
    }();
    const QString link = m_dir->filePath(QStringLiteral("link.json"));
    QVERIFY(QFile::link(table, link));
    const QString image = writeFile(QStringLiteral("fw.hex"), MakeHex::image(1024, 16, 2));
    // The cases are the table itself, a symbolic link to it, the image, the settings file that
    // run() adds, an output file of the same run, a name far beyond the length limit, and a
    // missing folder. The output file does not exist yet and is recognised from the name that
    // {port} expands to for the first port.
    const QList<QStringList> refused{
        {"write-keys", table, "--report", table},
        {"write-keys", table, "--report", link},
        {"flash", image, "--report", image},
        {"probe", "--report", m_settings},
        {"read-keys", "--out", m_dir->filePath(QStringLiteral("{port}.json")), "--report",
         ProductionRun::expandName(m_dir->filePath(QStringLiteral("{port}.json")), c.path(), QString())},
        {"probe", "--report", m_dir->filePath(QString(100000, u'r'))},
        {"probe", "--report", m_dir->filePath(QStringLiteral("nodir/report.json"))},
    };
    for (const QStringList& arguments : refused) {
        r = run(arguments + untouched);
        QVERIFY2(r.code == 2, qPrintable(arguments.join(u' ') + r.err));
        // Two ports are given, but the message must appear once, as one line.
        QCOMPARE(r.err.count(u'\n'), 1);
        QVERIFY(c.model().commands().isEmpty() && d.model().commands().isEmpty());
    }
    QFile t(table);
    QVERIFY(t.open(QIODevice::ReadOnly));
    QCOMPARE(t.readAll(), tableBytes);
}

void TestProduction::reportOfEveryRun()
{
    // --all with no port answering: a report of this run, with no jobs and the reason, in place
    // of the last run's.
    const QString report = writeFile(QStringLiteral("report.json"), "{\"last\": \"run\"}");
    SilentLine quiet;
    CliOptions options;
    options.command = QStringLiteral("probe");
    options.allPorts = true;
    options.settingsFile = m_settings;
    options.report = report;
    options.quickTiming = true;
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    {
        // The inner block destroys the run before the report is opened, so nothing it might still
        // hold can affect what is read.
        ProductionRun production(options, out, err, [&] { return QStringList{quiet.path()}; });
        // No answering port counts as a failed run, 1, and not as a refusal, 2: the ports had to
        // be tried to find out.
        QCOMPARE(production.run(), 1);
    }
    QFile f(report);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    QCOMPARE(o.value(u"ports").toArray(), QJsonArray());
    QCOMPARE(o.value(u"reason").toString(), QStringLiteral("no listed port answers \"Ver\""));
    QVERIFY(!o.value(u"start").toString().isEmpty());

    // The port taken from the settings file is named; a failed read-keys names no file.
    SilentLine sim;
    const QString settings =
        writeFile(QStringLiteral("port.ini"), "[COMPORT]\r\nPortName=" + sim.path().toUtf8() + "\r\n");
    // No --port is given, so the port has to come from PortName in the settings file. "--timing
    // quick" belongs to a line that never answers and whose waits would otherwise make up the
    // test's running time.
    const Run r = runCliProcess(QStringLiteral(KSERLNK_CLI),
                                {"read-keys", "--out", m_dir->filePath(QStringLiteral("t.Csv")), "--report",
                                 "-", "--settings", settings, "--timing", "quick"},
                                60000);
    QCOMPARE(r.code, 1);
    const QJsonObject port =
        QJsonDocument::fromJson(r.out.toUtf8()).object().value(u"ports").toArray().at(0).toObject();
    QCOMPARE(port.value(u"port").toString(), sim.path());
    QVERIFY(port.value(u"file").isNull());
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("t.Csv"))));
}

// Refused once, before any port is touched, whatever the number of ports; the report of the run
// names no port and says why, in place of an earlier run's.
void TestProduction::refusedOnceBeforeAnyPort_data()
{
    // Qt Test builds the rows before init() runs for them, so the folder and files of a row do not
    // exist yet. The words beginning with @ stand for them and are replaced in the test itself.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("table is a folder") << QStringList{"write-keys", "@dir"} << QStringLiteral("");
    QTest::newRow("table is /dev/zero") << QStringList{"write-keys", "/dev/zero"} << QStringLiteral("");
    QTest::newRow("no settings file")
        << QStringList{"probe", "--settings", "@dir/none.ini"} << QStringLiteral("settings file");
    QTest::newRow("rate not in the table")
        << QStringList{"probe", "--settings", "@rate"} << QStringLiteral("12345 bit/s");
    QTest::newRow("--out folder missing")
        << QStringList{"read-keys", "--out", "@dir/nodir/{port}.Csv"} << QStringLiteral("does not exist");
    QTest::newRow("--out is a folder")
        << QStringList{"read-keys", "--out", "@dir/{port}"} << QStringLiteral("folder");
    QTest::newRow("one receiver named twice (a link)")
        << QStringList{"probe", "--port", "@link"} << QStringLiteral("are the same device");
    // The immutable flag stops even root from creating files in the folder, which ordinary
    // permission bits would not do.
    QTest::newRow("--out immutable") << QStringList{"read-keys", "--out", "@dir/locked/{port}.Csv"}
                                     << QStringLiteral("Operation not permitted");
    QTest::newRow("flash, settings immutable")
        << QStringList{"flash", "@image", "--settings", "@locked-settings"}
        << QStringLiteral("cannot be written (Operation not permitted)");
    QTest::newRow("a broken image") << QStringList{"flash", "@broken"} << QStringLiteral("byte count");
}

void TestProduction::refusedOnceBeforeAnyPort()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    makeReceivers();
    const QString rate = writeFile(QStringLiteral("rate.ini"), "[COMPORT]\r\nBaudRate=12345\r\n");
    const QString lockedSettings = writeFile(QStringLiteral("locked.ini"), "[COMPORT]\r\n");
    const QString image = writeFile(QStringLiteral("fw.hex"), MakeHex::image(1024, 16, 2));
    QByteArray broken = MakeHex::image(1024, 16, 2);
    broken.replace(":10", ":11");
    const QString brokenImage = writeFile(QStringLiteral("broken.hex"), broken);
    const QString link = m_dir->filePath(QStringLiteral("link-to-the-first"));
    QVERIFY(QFile::link(m_paths.first(), link));
    for (const QString& path : std::as_const(m_paths)) {
        // Makes a folder with the very name that {port} expands to for each port, such as pts_3.
        // The row with "@dir/{port}" then meets a folder where it wants to write a file.
        QString name = ProductionRun::expandName(QStringLiteral("{port}"), path, QString());
        QDir(m_dir->path()).mkpath(name);
    }
    QDir(m_dir->path()).mkpath(QStringLiteral("locked"));
    QStringList locked;
    // Runs on each way out of the test, a failed check or a skip included. An entry that is still
    // immutable could not be deleted with the temporary folder. The list holds just the paths
    // whose flag was really set.
    const auto unlock = qScopeGuard([&] {
        for (const QString& path : std::as_const(locked))
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
    });
    // The flag is set only for the rows that mention "locked", so the other rows also run without
    // root. It comes after the files and folders have been made, because nothing can be written to
    // them afterwards.
    for (const QString& path : {m_dir->filePath(QStringLiteral("locked")), lockedSettings}) {
        if (!arguments.join(u' ').contains(u"locked"))
            break;
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) != 0)
            QSKIP("chattr +i is not possible here (needs root and a file system that has the flag)");
        locked << path;
    }
    for (QString& a : arguments) {
        a.replace(QStringLiteral("@dir"), m_dir->path());
        a.replace(QStringLiteral("@rate"), rate);
        a.replace(QStringLiteral("@link"), link);
        a.replace(QStringLiteral("@image"), image);
        a.replace(QStringLiteral("@broken"), brokenImage);
        a.replace(QStringLiteral("@locked-settings"), lockedSettings);
    }
    // A row about settings brings its own file; the others get the usual one.
    if (!arguments.contains(QStringLiteral("--settings")))
        arguments << QStringLiteral("--settings") << m_settings;
    // The old contents let the checks below tell a report of this run from one that was left
    // alone.
    const QString report = writeFile(QStringLiteral("report.json"), "{\"ports\": [\"an earlier run\"]}");
    const Run r = runCliProcess(QStringLiteral(KSERLNK_CLI),
                                arguments + portArguments() + QStringList{"--report", report}, 60000);
    QCOMPARE(r.code, 2);
    // Exactly one line for eight ports: the fault lies in the arguments or files, so it is found
    // once for the run and not once per job.
    QVERIFY2(r.err.count(u'\n') == 1 && r.err.contains(message), qPrintable(r.err));
    expectUntouched();
    QFile f(report);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    QCOMPARE(o.value(u"ports").toArray(), QJsonArray());
    QVERIFY2(o.value(u"reason").toString().contains(message), qPrintable(o.value(u"reason").toString()));
    QCOMPARE(o.value(u"job").toString(), arguments.first());
}

// Two receivers are probed so that the table is checked; with a single port the program prints the
// bare version text.
void TestProduction::receiverTextIsEscaped()
{
    SimLine a, b;
    // ESC (0x1b) and the one-byte form of ESC [ (0x9b) both start terminal control sequences. The
    // literal is split because a hexadecimal escape takes in as many digits as follow: "\x9b31"
    // would be read as one number.
    a.model().setVersionText("Ver\x1b[2J\x9b"
                             "31m2.10");
    const Run r = run({"probe", "--port", a.path(), "--port", b.path()});
    QCOMPARE(r.code, 0);
    for (const QChar c : {QChar(0x1b), QChar(0x9b)})
        QVERIFY2(!r.out.contains(c) && !r.err.contains(c), qPrintable(r.out));
    // The harmless rest of the text must survive next to the visible escape: the byte 0x9b appears
    // as the four characters \x9B.
    QVERIFY2(r.out.contains(QStringLiteral("[2J\\x9B31m2.10")), qPrintable(r.out));
}

void TestProduction::networkPortsNamedBesideLocalOnes()
{
    // Two receivers served by ser2net and one on this machine, in one run; the report and the
    // table name each as given.
    REQUIRE_SER2NET();
    // m_paths is filled by hand, two network names and then a local path, so portArguments() and
    // the indexes below work as in the other tests.
    m_paths.clear();
    std::vector<std::unique_ptr<Ser2net>> servers;
    for (int i = 0; i < 3; ++i) {
        m_sims.push_back(std::make_unique<SimLine>());
        QVERIFY(m_sims.back()->opened);
        // Each receiver gets its own code for key 1, N0, N1 or N2, so a table file can be traced
        // back to the receiver it was read from.
        m_sims.back()->model().setKey(1, {"N" + QByteArray::number(i), 0, 0});
        if (i == 2) {
            m_paths << m_sims.back()->path();
            continue;
        }
        servers.push_back(std::make_unique<Ser2net>());
        // ser2net opens the slave side of the pseudo-terminal, as it would a real serial port, and
        // the program sees only the network name.
        QVERIFY(servers.back()->start(m_sims.back()->transport->slavePath()));
        m_paths << servers.back()->name();
    }
    Run r = run({"probe", "--port", m_paths[0]});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(r.out.trimmed(), QStringLiteral("K-SERLNK-LX Ver2.10"));

    const QString report = m_dir->filePath(QStringLiteral("report.json"));
    r = run(QStringList{"read-keys", "--out", m_dir->filePath("{port}.Csv"), "--report", report} +
            portArguments());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QFile f(report);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonDocument json = QJsonDocument::fromJson(f.readAll());
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(byPort(json, m_paths[i]).value(u"result").toString(), QStringLiteral("succeeded"));
        QFile table(m_dir->filePath(ProductionRun::expandName("{port}.Csv", m_paths[i], QString())));
        QVERIFY2(table.open(QIODevice::ReadOnly), qPrintable(table.fileName()));
        // The first line of a table is key 1. For the second receiver it begins with KC:01,"N1",
        // which shows that the tables were not mixed up between ports.
        QVERIFY(table.readLine().startsWith("KC:01,\"N" + QByteArray::number(i) + "\""));
    }

    // A network port that cannot be used is that port's failure alone, named with its reason.
    servers[1]->stop();
    r = run(QStringList{"read-keys", "--out", m_dir->filePath("{port}.Csv"), "--report", report} +
            portArguments());
    QCOMPARE(r.code, 1);
    // The file was read to its end and the second run has written the report anew, so it is opened
    // again by its path.
    f.close();
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonDocument second = QJsonDocument::fromJson(f.readAll());
    QCOMPARE(byPort(second, m_paths[0]).value(u"result").toString(), QStringLiteral("succeeded"));
    QCOMPARE(byPort(second, m_paths[2]).value(u"result").toString(), QStringLiteral("succeeded"));
    QCOMPARE(byPort(second, m_paths[1]).value(u"result").toString(), QStringLiteral("failed"));
    QVERIFY2(byPort(second, m_paths[1]).value(u"reason").toString().contains(u"connection refused"),
             qPrintable(byPort(second, m_paths[1]).value(u"reason").toString()));
}

// Needs no display: the tests use a QCoreApplication, which provides the event loop for the
// simulated lines and child processes.
QTEST_GUILESS_MAIN(TestProduction)
#include "tst_production.moc"
