// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The user's files survive a killed tool: a save cut off by SIGKILL at any moment leaves the
// previous complete file or the new complete file, never a part; SIGTERM saves like Quit.
#include "CliProcess.h"
#include "SaveContent.h"
#include "SimLine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
// Starts the window program and waits until its start-up search has probed the receiver with
// "Ver", then a moment for the connection to settle. Empty when so, else what went wrong.
QString startConnected(QProcess& tool, const QString& program, SimLine& sim)
{
    const qsizetype before = sim.model().commands().size();
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startOffscreen(tool, program);
    if (!tool.waitForStarted(5000))
        return QStringLiteral("the tool did not start");
    if (!sim.waitForCommands(int(before) + 1, 20000))
        return QStringLiteral("the receiver was never probed");
    if (sim.model().commands().at(before) != QByteArray("Ver"))
        return QStringLiteral("the first command was not \"Ver\"");
    QTest::qWait(300);
    return {};
}
} // namespace

class TestDataSafety : public QObject
{
    Q_OBJECT

private slots:
    void killedWhileSaving_data();
    void killedWhileSaving();
    void sigtermSavesLikeQuit();
    void variantUsesItsOwnSettings();
    void sigtermWithABoxOpen();
    void folderWithAccentsKeepsTheTable();
};

void TestDataSafety::killedWhileSaving_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("key-code table") << QStringLiteral("table");
    QTest::newRow("registry file") << QStringLiteral("registry");
    QTest::newRow("settings file") << QStringLiteral("settings");
    // The control: a save that truncates and writes, killed the same way, must be caught.
    QTest::newRow("control: truncating save") << QStringLiteral("table-truncating");
}

// Runs the save loop 50 times, each killed with SIGKILL after a random time, and checks the file
// after each kill: the generation whose save returned last, or the one that was being saved.
void TestDataSafety::killedWhileSaving()
{
    QFETCH(QString, kind);
    const bool control = kind == QLatin1String("table-truncating");
    QTemporaryDir dir;
    const QString folder = dir.path();
    QString path;
    std::function<std::optional<long>(const QString&)> generationOf;
    if (kind.startsWith(QLatin1String("table"))) {
        path = SaveContent::tablePath(folder);
        generationOf = SaveContent::tableGeneration;
    } else if (kind == QLatin1String("registry")) {
        path = SaveContent::registryPath(folder);
        generationOf = SaveContent::registryGeneration;
    } else {
        path = SaveContent::settingsPath(folder);
        generationOf = SaveContent::settingsGeneration;
        QFile seed(path);
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write(SaveContent::foreignSettings());
    }

    constexpr int kills = 50;
    QRandomGenerator rng(20240601);
    long saves = 0;
    QStringList broken;
    for (int run = 0; run < kills; ++run) {
        const long first = (run + 1) * 1000000L;
        QProcess loop;
        loop.start(QStringLiteral(SAVE_LOOP_PATH), {kind, folder, QString::number(first)});
        QVERIFY2(loop.waitForStarted(5000), qPrintable(loop.errorString()));
        // Once the first save has returned, the loop does nothing but save: a kill after a
        // random few milliseconds lands somewhere inside one.
        QVERIFY(loop.waitForReadyRead(20000));
        QTest::qSleep(rng.bounded(25));
        ::kill(pid_t(loop.processId()), SIGKILL);
        QVERIFY(loop.waitForFinished(5000));
        QCOMPARE(loop.exitStatus(), QProcess::CrashExit);

        long last = 0;
        for (const QByteArray& line : loop.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                last = line.toLong();
        }
        const std::optional<long> now = generationOf(path);
        QVERIFY(last >= first);
        saves += last - first + 1;
        const bool whole = now == last || now == last + 1;
        if (!whole)
            broken << QStringLiteral("run %1: %2 after generation %3 was saved")
                          .arg(run)
                          .arg(now ? QString::number(*now) : QStringLiteral("a broken file"))
                          .arg(last);
    }
    // Leftovers of cut-off saves are the temporary files beside the real one, never the file.
    const QStringList leftovers = QDir(folder)
                                      .entryList(QDir::Files | QDir::Hidden)
                                      .filter(QRegularExpression(QStringLiteral("^\\.kserlnk-")));
    qInfo("figure: kill_%s %d kills, %ld saves, %lld broken files, %lld temporary files left",
          qPrintable(kind), kills, saves, qlonglong(broken.size()), qlonglong(leftovers.size()));
    if (control)
        QVERIFY2(!broken.isEmpty(), "a truncating save was never caught: the check proves nothing");
    else
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(QLatin1Char('\n'))));
}

// SIGTERM on the real program: it closes like "終了 (&Quit)", saving the table beside itself and
// the settings file, and exits normally.
void TestDataSafety::sigtermSavesLikeQuit()
{
    SimLine sim;
    QVERIFY(sim.opened);
    QTemporaryDir dir;
    // The program keeps its files beside itself when that folder is writable.
    const QString program = dir.filePath(QStringLiteral("kserlnk-tool"));
    QVERIFY(QFile::copy(QStringLiteral(TOOL_PATH), program));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
    const QString table = dir.filePath(QStringLiteral("my.Csv"));
    {
        QFile f(table);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Written by hand with LF line ends: the tool writes CR LF, which shows it saved.
        f.write("KC:01,\"power\",DLM:1,REP:0,CMT:first\nKC:02,\"vol+\",DLM:0,REP:1,CMT:\n");
        QFile ini(dir.filePath(QStringLiteral("kserlnk-tool.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[COMPORT]\r\nPortName=" + sim.path().toLocal8Bit() +
                  "\r\n[FILE]\r\nDataFile=" + table.toLocal8Bit() + "\r\n");
    }

    QProcess tool;
    // Up and connected: the start-up search has probed the receiver.
    const QString started = startConnected(tool, program, sim);
    QVERIFY2(started.isEmpty(), qPrintable(started));

    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(tool.processId()), SIGTERM);
    QTRY_COMPARE_WITH_TIMEOUT(tool.state(), QProcess::NotRunning, 10000);
    qInfo("figure: sigterm_exit_ms %lld ms", clock.elapsed());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);

    const auto saved = SaveContent::readAll(dir.filePath(QStringLiteral("kserlnk-tool.Csv")));
    QVERIFY(saved);
    QCOMPARE(*saved,
             QByteArray("KC:01,\"power\",DLM:1,REP:0,CMT:first\r\nKC:02,\"vol+\",DLM:0,REP:1,CMT:\r\n"));
    IniFile ini(dir.filePath(QStringLiteral("kserlnk-tool.ini")));
    QVERIFY(ini.load());
    QCOMPARE(ini.readString("FILE", "DataFile", QString()), dir.filePath(QStringLiteral("kserlnk-tool.Csv")));
    QCOMPARE(ini.readString("COMPORT", "PortName", QString()), sim.path());
    QCOMPARE(ini.readString("COMPORT", "RecvDlmt", QString()), QStringLiteral("CRLF"));
    // The original table file is left as it was.
    QCOMPARE(SaveContent::readAll(table)->count('\r'), 0);
}

// A radio variant started under its own name reads its own settings file (the port it was
// given is the one it probes) and writes it back on close; the LX program's file is not touched.
void TestDataSafety::variantUsesItsOwnSettings()
{
    SimLine sim(ReceiverModel::Model::QVRA);
    QVERIFY(sim.opened);
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("kserlnk-tool-qvra"));
    QVERIFY(QFile::copy(QStringLiteral(TOOL_QVRA_PATH), program));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
    const QByteArray lxSettings =
        "[COMPORT]\r\nPortName=" + dir.filePath(QStringLiteral("lx-port")).toUtf8() + "\r\n";
    {
        QFile lx(dir.filePath(QStringLiteral("kserlnk-tool.ini")));
        QVERIFY(lx.open(QIODevice::WriteOnly));
        lx.write(lxSettings);
        QFile own(dir.filePath(QStringLiteral("kserlnk-tool-qvra.ini")));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("[COMPORT]\r\nPortName=" + sim.path().toUtf8() +
                  "\r\nBaudRate=115200\r\n[OTHER]\r\nKeep=1\r\n");
    }
    QProcess tool;
    const QString started = startConnected(tool, program, sim);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    ::kill(pid_t(tool.processId()), SIGTERM);
    QTRY_COMPARE_WITH_TIMEOUT(tool.state(), QProcess::NotRunning, 10000);

    IniFile own(dir.filePath(QStringLiteral("kserlnk-tool-qvra.ini")));
    QVERIFY(own.load());
    QCOMPARE(own.readString("COMPORT", "PortName", QString()), sim.path());
    QCOMPARE(own.readString("OTHER", "Keep", QString()), QStringLiteral("1"));
    // Written on close: the keys it did not have are there now, the table named is its own.
    QCOMPARE(own.readString("COMPORT", "RecvDlmt", QString()), QStringLiteral("CRLF"));
    QCOMPARE(own.readString("FILE", "DataFile", QString()),
             dir.filePath(QStringLiteral("kserlnk-tool-qvra.Csv")));
    QFile lx(dir.filePath(QStringLiteral("kserlnk-tool.ini")));
    QVERIFY(lx.open(QIODevice::ReadOnly));
    QCOMPARE(lx.readAll(), lxSettings);
}

// SIGTERM while a box waits for the user (here the warning about a settings file that cannot be
// read, a folder in its place): the box is cancelled and the tool ends; the folder stays.
void TestDataSafety::sigtermWithABoxOpen()
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("kserlnk-tool"));
    QVERIFY(QFile::copy(QStringLiteral(TOOL_PATH), program));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("kserlnk-tool.ini")));
    QProcess tool;
    startOffscreen(tool, program);
    QVERIFY(tool.waitForStarted(5000));
    QTest::qWait(1500);
    QCOMPARE(tool.state(), QProcess::Running);
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(tool.processId()), SIGTERM);
    QVERIFY(QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, 5000));
    qInfo("figure: sigterm_with_box_exit_ms %lld ms", clock.elapsed());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("kserlnk-tool.ini"))).isDir());
}

// The program in a folder whose name CP932 cannot hold ("café"): two runs in a row keep the
// 70-key table that the first one loaded and saved (the path of the autosave survives the
// settings file, so the second run loads it instead of saving an empty grid over it).
void TestDataSafety::folderWithAccentsKeepsTheTable()
{
    SimLine sim;
    QVERIFY(sim.opened);
    QTemporaryDir root;
    const QString dir = root.filePath(QStringLiteral("café"));
    QVERIFY(QDir().mkpath(dir));
    const QString program = dir + QStringLiteral("/kserlnk-tool");
    QVERIFY(QFile::copy(QStringLiteral(TOOL_PATH), program));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
    QByteArray table;
    for (int key = 1; key <= 70; ++key)
        table += "KC:" + QByteArray::number(key).rightJustified(2, '0') + ",\"K\",DLM:0,REP:0,CMT:\r\n";
    const QString mine = dir + QStringLiteral("/mine.Csv");
    {
        QFile f(mine);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(table);
        IniFile ini(dir + QStringLiteral("/kserlnk-tool.ini"));
        ini.writeString("COMPORT", "PortName", sim.path());
        ini.writeString("FILE", "DataFile", mine);
        QVERIFY(ini.save());
    }
    const QString autosave = dir + QStringLiteral("/kserlnk-tool.Csv");
    for (int run = 0; run < 2; ++run) {
        QProcess tool;
        const QString started = startConnected(tool, program, sim);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        ::kill(pid_t(tool.processId()), SIGTERM);
        QTRY_COMPARE_WITH_TIMEOUT(tool.state(), QProcess::NotRunning, 10000);
        QCOMPARE(SaveContent::readAll(autosave).value_or(QByteArray()), table);
    }
    IniFile ini(dir + QStringLiteral("/kserlnk-tool.ini"));
    QVERIFY(ini.load());
    QCOMPARE(ini.readString("FILE", "DataFile", QString()), autosave);
}

QTEST_MAIN(TestDataSafety)
#include "tst_datasafety.moc"
