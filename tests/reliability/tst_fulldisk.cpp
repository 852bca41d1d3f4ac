// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// A full disk never empties or damages a file and is never reported as a success: for each of
// the three files the tool keeps, through its save functions, its windows, the command line and
// a close on SIGTERM. Each case runs on a small tmpfs filled to the brim (mounting needs root;
// the cases are skipped with a message without it).
#include "CliProcess.h"
#include "FullDisk.h"
#include "SimLine.h"

#include "keycodes/KeyCodeFile.h"
#include "keycodes/KeyCodesPart.h"
#include "keycodes/KeyGrid.h"
#include "link/AppContext.h"
#include "link/IniFile.h"
#include "link/PortCatalog.h"
#include "link/Settings.h"
#include "setup/RegistryFile.h"
#include "shell/D_Main.h"
#include "shell/ToolApp.h"
#include "ui/Sounds.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <csignal>

#include <unistd.h>

namespace {

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// 70 keys of about 33 bytes each: the 2,310-byte table of the report.
QByteArray seventyKeys()
{
    QByteArray out;
    for (int key = 1; key <= 70; ++key)
        out += QStringLiteral("KC:%1,\"K%2\",DLM:0,REP:0,CMT:c\r\n")
                   .arg(key, 2, 10, QLatin1Char('0'))
                   .arg(key, 4, 10, QLatin1Char('0'))
                   .toLatin1();
    return out;
}

const QByteArray otherSection = "[OTHER]\r\nKeep=this\r\n";

// Answers every message box that comes up with OK, recording its text.
struct BoxAnswerer : QObject
{
    BoxAnswerer()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        timer.start(5);
    }
    QStringList texts;
    QTimer timer;
};

} // namespace

class TestFullDisk : public QObject
{
    Q_OBJECT

private slots:
    void saveFunctions_data();
    void saveFunctions();
    void windowClose();
    void commandLine();
    void sigtermWithFailingSave();
};

void TestFullDisk::saveFunctions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("size"); // of the new content, about
    QTest::newRow("key-code table") << QStringLiteral("table") << 0;
    QTest::newRow("registry file") << QStringLiteral("registry") << 0;
    QTest::newRow("settings file") << QStringLiteral("settings") << 0;
    // Beyond the 4 KiB a buffered write holds back: the reason was once "Unknown error".
    QTest::newRow("key-code table of 10 KB") << QStringLiteral("table") << 10000;
    QTest::newRow("registry file of 10 KB") << QStringLiteral("registry") << 10000;
    QTest::newRow("settings file of 10 KB") << QStringLiteral("settings") << 10000;
    // Written in place after a copy of the old content: the copy itself finds no room.
    QTest::newRow("hard-linked key-code table") << QStringLiteral("linked table") << 0;
    // Room for a part of the file: the save fails in the middle of its bytes.
    QTest::newRow("key-code table of 20 KB, 8 KiB free") << QStringLiteral("table, 8 KiB free") << 20000;
    QTest::newRow("settings file of 20 KB, 8 KiB free") << QStringLiteral("settings, 8 KiB free") << 20000;
}

// The save functions the windows call: false, the old file as it was, no temporary file left;
// the same save succeeds once there is room again (so the failure was the disk's).
void TestFullDisk::saveFunctions()
{
    QFETCH(QString, kind);
    QFETCH(int, size);
    FullDisk disk;
    REQUIRE_FULL_DISK(disk);
    QString path;
    QByteArray old;
    QString error;
    std::function<bool()> save;
    KeyTable table;
    RegistryTable registry;
    AppContext context;
    const QString filler(size / 70, u'c');
    if (kind.contains(u"table")) {
        path = disk.path(QStringLiteral("table.Csv"));
        old = seventyKeys();
        for (int key = 1; key <= 70; ++key)
            table.setRow(key, KeyRow{"new", "CR", "Rep", filler});
        save = [&] { return KeyCodeFile::write(path, table, &error); };
    } else if (kind.startsWith(u"registry")) {
        path = disk.path(QStringLiteral("K-SERLNK-QVRA_1234-ABCD.Txt"));
        old = "[001],CND:\x81\x5A,DID:1234-ABCD,RCH: 5,MEM:kitchen\r\n";
        for (int row = 1; row <= 70; ++row)
            registry.setRow(row, {ConditionActive.toString(), "1234-ABCD", " 5", "hall" + filler});
        save = [&] { return RegistryFile::write(path, registry, &error); };
    } else {
        context.baseDir = disk.dir.path();
        path = context.settingsPath();
        old = "[COMPORT]\r\nPortName=/dev/ttyS7\r\n" + otherSection;
        writeBytes(path, old);
        LoadSettings(context);
        context.CommSettings.PortName = QStringLiteral("/dev/ttyUSB3") + QString(size, u'p');
        save = [&] { return SaveSettings(context, &error); };
    }
    writeBytes(path, old);
    if (kind == u"linked table")
        QVERIFY(::link(QFile::encodeName(path).constData(),
                       QFile::encodeName(disk.path(QStringLiteral("other name.Csv"))).constData()) == 0);
    const QStringList before = disk.names();
    disk.fill();
    if (kind.endsWith(u"8 KiB free"))
        disk.leave(8192);

    QVERIFY(!save());
    QCOMPARE(error, QStringLiteral("No space left on device"));
    QCOMPARE(readBytes(path), old);
    QCOMPARE(disk.names(), before);
    if (kind == u"linked table")
        QCOMPARE(readBytes(disk.path(QStringLiteral("other name.Csv"))), old);

    disk.release();
    QVERIFY(save());
    QVERIFY(readBytes(path) != old);
}

// The window's own paths: Save and the close (autosave and settings) on a full disk show
// "Can't Save" and "NG", and leave both files as they were.
void TestFullDisk::windowClose()
{
    FullDisk disk;
    REQUIRE_FULL_DISK(disk);
    const QString autosave = disk.path(QStringLiteral("kserlnk-tool.Csv"));
    const QString settings = disk.path(QStringLiteral("kserlnk-tool.ini"));
    const QByteArray settingsBytes =
        "[COMPORT]\r\nPortName=" + disk.path(QStringLiteral("no-port")).toUtf8() +
        "\r\n[FILE]\r\nDataFile=" + autosave.toUtf8() + "\r\n" + otherSection;
    writeBytes(settings, settingsBytes);
    writeBytes(autosave, seventyKeys());

    PortCatalog catalog;
    catalog.setPortNames({});
    ToolApp app(QStringLiteral("VORNEK K-SERLNK-LX Tool"), disk.dir.path(), &catalog);
    Tool& t = app.tool();
    t.sounds->setMuted(true);
    t.frmMain->show();
    QVERIFY(QTest::qWaitFor([&] { return t.frmMain->firstShowDone(); }, 5000));
    QCOMPARE(KeyGrid::cell(t.frmMain->sGrid(), 70, KeyTable::ColCode), QStringLiteral("K0070"));
    KeyGrid::setCell(t.frmMain->sGrid(), 1, KeyTable::ColCode, QStringLiteral("changed"));
    t.context->CommSettings.BaudRate = 9600;
    disk.fill();

    BoxAnswerer boxes;
    t.keyCodes->SaveKeyCodeFile(disk.path(QStringLiteral("copy.Csv")));
    QVERIFY(!QFile::exists(disk.path(QStringLiteral("copy.Csv"))));
    t.frmMain->close();
    // The settings too: the status bar goes with the window, so the failure comes as a box.
    QCOMPARE(boxes.texts,
             (QStringList{QStringLiteral("Can't Save ! ... copy.Csv\nNo space left on device"),
                          QStringLiteral("Can't Save ! ... kserlnk-tool.Csv\nNo space left on device"),
                          QStringLiteral("Can't Save ! ... kserlnk-tool.ini\nNo space left on device")}));
    QCOMPARE(t.frmMain->statusPanel(1)->text(), QStringLiteral("NG ... ") + settings);
    QCOMPARE(readBytes(autosave), seventyKeys());
    QCOMPARE(readBytes(settings), settingsBytes);
}

// kserlnk read-keys --out onto a full disk: exit 2, one error line on stderr, the old table kept.
void TestFullDisk::commandLine()
{
    FullDisk disk;
    REQUIRE_FULL_DISK(disk);
    SimLine sim;
    QVERIFY(sim.opened);
    QTemporaryDir config;
    const QString ini = config.filePath(QStringLiteral("tool.ini"));
    writeBytes(ini, "[COMPORT]\r\nPortName=" + sim.path().toUtf8() + "\r\n");
    const QString table = disk.path(QStringLiteral("table.Csv"));
    writeBytes(table, seventyKeys());
    disk.fill();

    QProcess cli;
    cli.start(QStringLiteral(KSERLNK_CLI), {"read-keys", "--out", table, "--settings", ini});
    QVERIFY(QTest::qWaitFor([&] { return cli.state() == QProcess::NotRunning; }, 60000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitCode(), 2);
    // Progress lines share stderr; the error is one line of its own.
    QCOMPARE(err.count(QStringLiteral("kserlnk: ")), 1);
    QVERIFY2(err.contains(QStringLiteral("Can't Save ! ... table.Csv")), qPrintable(err));
    QVERIFY(!QString::fromUtf8(cli.readAllStandardOutput()).contains(QStringLiteral("read 70 keys")));
    QCOMPARE(readBytes(table), seventyKeys());
}

// A logout while the disk is full: the close cannot save the table; the failure goes to stderr
// instead of a box nobody answers, and the process ends at once with the old files intact.
void TestFullDisk::sigtermWithFailingSave()
{
    const qint64 programSize = QFileInfo(QStringLiteral(TOOL_PATH)).size();
    FullDisk disk(programSize + 256 * 1024);
    REQUIRE_FULL_DISK(disk);
    SimLine sim;
    QVERIFY(sim.opened);
    const QString program = disk.path(QStringLiteral("kserlnk-tool"));
    QVERIFY(QFile::copy(QStringLiteral(TOOL_PATH), program));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
    const QString autosave = disk.path(QStringLiteral("kserlnk-tool.Csv"));
    const QString settings = disk.path(QStringLiteral("kserlnk-tool.ini"));
    const QByteArray settingsBytes = "[COMPORT]\r\nPortName=" + sim.path().toUtf8() +
                                     "\r\n[FILE]\r\nDataFile=" + autosave.toUtf8() + "\r\n" + otherSection;
    writeBytes(settings, settingsBytes);
    // LF line ends: the close would write CR LF, so any save shows.
    QByteArray table = seventyKeys();
    table.replace("\r\n", "\n");
    writeBytes(autosave, table);

    QProcess tool;
    startOffscreen(tool, program);
    QVERIFY(tool.waitForStarted(5000));
    QVERIFY(sim.waitForCommands(1, 20000));
    QTest::qWait(300);
    disk.fill();

    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(tool.processId()), SIGTERM);
    QVERIFY(QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, 5000));
    qInfo("figure: sigterm_failing_save_exit_ms %lld ms", clock.elapsed());
    const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("Can't Save ! ... kserlnk-tool.Csv No space left on device")),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("Can't Save ! ... kserlnk-tool.ini No space left on device")),
             qPrintable(err));
    QCOMPARE(readBytes(autosave), table);
    QCOMPARE(readBytes(settings), settingsBytes);
}

QTEST_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
