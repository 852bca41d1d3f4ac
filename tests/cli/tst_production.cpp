// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// Several receivers served by one kserlnk run: eight simulated receivers, three of them failing
// in different ways, must not disturb the other five, and the report must say why for each.
#include "CliProcess.h"
#include "MakeHexImage.h"
#include "SimLine.h"

#include "ProductionRun.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
constexpr int receiverCount = 8;
constexpr int hangsUp = 5, naks = 6, silent = 7;

using Run = CliRun;

QJsonObject byPort(const QJsonDocument& report, const QString& port)
{
    for (const QJsonValue& v : report.object().value(u"ports").toArray()) {
        if (v.toObject().value(u"port").toString() == port)
            return v.toObject();
    }
    return {};
}
} // namespace

class TestProduction : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void writeKeysOnEightReceivers();
    void flashOnEightReceivers();
    void ctrlCStopsEveryFlashBetweenRecords();
    void readKeysNeedsOneFilePerPort();
    void brokenImageTouchesNoPort();
    void allPortsTakesThoseThatAnswer();
    void expandNameStaysInTheFolder_data();
    void expandNameStaysInTheFolder();

private:
    Run run(const QStringList& arguments);
    QStringList portArguments() const;
    void makeReceivers();
    QString writeFile(const QString& name, const QByteArray& bytes);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_settings;
    std::vector<std::unique_ptr<SimLine>> m_sims; // the first seven
    std::unique_ptr<SilentLine> m_quiet;          // the eighth: nothing ever answers
    QStringList m_paths;                          // all eight
};

void TestProduction::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_settings = writeFile(QStringLiteral("tool.ini"), "[COMPORT]\r\nPortName=/dev/kserlnk-none\r\n");
    m_sims.clear();
}

QString TestProduction::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir->filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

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

QStringList TestProduction::portArguments() const
{
    QStringList a;
    for (const QString& path : m_paths)
        a << QStringLiteral("--port") << path;
    return a;
}

Run TestProduction::run(const QStringList& arguments)
{
    return runCliProcess(QStringLiteral(KSERLNK_CLI),
                         arguments + QStringList{QStringLiteral("--settings"), m_settings}, 120000);
}

void TestProduction::writeKeysOnEightReceivers()
{
    // The table of a single run: read from a receiver with its own codes.
    SimLine source;
    for (int key = 1; key <= ReceiverModel::keyCount; ++key)
        source.model().setKey(key, {"P" + QByteArray::number(key * 7), key % 3, key % 2});
    const QString table = m_dir->filePath(QStringLiteral("keys.Csv"));
    Run r = run({"read-keys", "--port", source.path(), "--out", table});
    QCOMPARE(r.code, 0);

    makeReceivers();
    const QString report = m_dir->filePath(QStringLiteral("report.json"));
    r = run(QStringList{"write-keys", table, "--report", report} + portArguments());
    QCOMPARE(r.code, 1);
    QFile f(report);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonDocument json = QJsonDocument::fromJson(f.readAll());
    QCOMPARE(json.object().value(u"ports").toArray().size(), receiverCount);

    for (int i = 0; i < receiverCount; ++i) {
        const QJsonObject o = byPort(json, m_paths[i]);
        QCOMPARE(o.value(u"job").toString(), QStringLiteral("write-keys"));
        QCOMPARE(o.value(u"file").toString(), table);
        QCOMPARE(o.value(u"sha256").toString().size(), 64);
        QVERIFY(o.value(u"start").toString() <= o.value(u"end").toString());
        if (i == hangsUp || i == naks || i == silent) {
            QCOMPARE(o.value(u"result").toString(), QStringLiteral("failed"));
            QVERIFY2(!o.value(u"reason").toString().isEmpty(), qPrintable(r.out));
            continue;
        }
        QVERIFY2(o.value(u"result").toString() == u"succeeded", qPrintable(o.value(u"reason").toString()));
        QCOMPARE(o.value(u"version").toString(), QStringLiteral("K-SERLNK-LX Ver2.10"));
        QCOMPARE(o.value(u"verified").toBool(false), true);
        QCOMPARE(o.value(u"differing_keys").toArray(), QJsonArray());
        // Progress off a terminal: a line at each tenth (70 keys written and 70 read back make
        // exact tenths), none lost, late or doubled.
        const QRegularExpression line(QStringLiteral("^\\[%1\\] progress (\\d+)% (?:verify )?key \\d+$")
                                          .arg(QRegularExpression::escape(m_paths[i])),
                                      QRegularExpression::MultilineOption);
        QList<int> percents;
        for (auto it = line.globalMatch(r.err); it.hasNext();)
            percents << it.next().captured(1).toInt();
        QCOMPARE(percents, (QList<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
        for (int k = 0; k < ReceiverModel::keyCount; ++k) {
            const ReceiverModel::KeyEntry &got = m_sims[i]->model().keyTable().at(k),
                                          &want = source.model().keyTable().at(k);
            QCOMPARE(got.code, want.code);
            QCOMPARE(got.dlm, want.dlm);
            QCOMPARE(got.rep, want.rep);
        }
    }
    QVERIFY2(byPort(json, m_paths[silent]).value(u"reason").toString().contains(u"Version:S"),
             qPrintable(r.out));
    QCOMPARE(byPort(json, m_paths[naks]).value(u"reason").toString(),
             QStringLiteral("the receiver did not acknowledge key 1"));
    QVERIFY(byPort(json, m_paths[naks]).value(u"verified").isNull());
    QVERIFY2(byPort(json, m_paths[hangsUp]).value(u"reason").toString().contains(u"key"), qPrintable(r.out));
    // The table names every port once.
    for (const QString& path : std::as_const(m_paths))
        QCOMPARE(r.out.count(path + QLatin1Char(' ')), 1);
}

void TestProduction::flashOnEightReceivers()
{
    makeReceivers();
    const QByteArray image = MakeHex::image(6 * 1024, 16, 11);
    const QString path = writeFile(QStringLiteral("fw.hex"), image);
    const Run r = run(QStringList{"flash", path, "--report", "-"} + portArguments());
    QCOMPARE(r.code, 1);
    const QJsonDocument json = QJsonDocument::fromJson(r.out.toUtf8()); // stdout holds the report alone
    QVERIFY2(json.isObject(), qPrintable(r.out));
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
    QVERIFY(QTest::qWaitFor(
        [&] {
            err += QString::fromUtf8(process.readAllStandardError());
            if (!sent && err.contains(QStringLiteral("] progress 20%"))) {
                sent = true;
                ::kill(pid_t(process.processId()), SIGINT);
            }
            return process.state() == QProcess::NotRunning;
        },
        60000));
    QVERIFY2(sent, qPrintable(err));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    const QJsonDocument json = QJsonDocument::fromJson(process.readAllStandardOutput());
    for (const auto& sim : sims) {
        const QJsonObject o = byPort(json, sim->path());
        QCOMPARE(o.value(u"result").toString(), QStringLiteral("interrupted"));
        QVERIFY2(o.value(u"reason").toString().contains(u"boot loader"), qPrintable(err));
        // Each left in its loader after a whole record, never with a half-written program run.
        QVERIFY(sim->model().inLoader() && !sim->model().bricked() && !sim->model().downloadEnded());
        QCOMPARE(sim->model().commands().last().left(1), QByteArray(":"));
    }
}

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
    image.replace(":10", ":11"); // every byte count wrong
    const QString path = writeFile(QStringLiteral("bad.hex"), image);
    const Run r = run(QStringList{"flash", path} + portArguments());
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.startsWith(QStringLiteral("kserlnk: Invalid HEX line 2: byte count")), qPrintable(r.err));
    for (const auto& sim : m_sims)
        QVERIFY(sim->model().commands().isEmpty());
    QVERIFY(m_quiet->drain().isEmpty());
}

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
    QCOMPARE(production.run(), 0);
    QCOMPARE(production.results().size(), 2);
    QCOMPARE(production.results().at(0).port, a.path());
    QCOMPARE(production.results().at(1).port, b.path());
    QVERIFY(errText.contains(QStringLiteral("2 of 3 listed ports answer")));
}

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
    QTest::newRow("hostile serial") << "/dev/ttyUSB1"
                                    << "../../etc/x"
                                    << "out/ttyUSB1-.._.._etc_x.Csv";
    QTest::newRow("dot-dot serial") << "/dev/ttyUSB2"
                                    << ".."
                                    << "out/ttyUSB2-_.Csv";
}

void TestProduction::expandNameStaysInTheFolder()
{
    QFETCH(QString, port);
    QFETCH(QString, serial);
    QTEST(ProductionRun::expandName(QStringLiteral("out/{port}-{serial}.Csv"), port, serial), "expected");
}

QTEST_GUILESS_MAIN(TestProduction)
#include "tst_production.moc"
