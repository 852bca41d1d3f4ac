// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The command-line front end: argument handling, and every subcommand run as its own process
// against a simulated receiver on a pseudo-terminal, failures included.
#include "CliProcess.h"
#include "FullDisk.h"
#include "MakeHexImage.h"
#include "QuickTiming.h"
#include "SimLine.h"

#include "CliOptions.h"

#include "keycodes/KeyCodeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <sys/stat.h>
#include <tuple>

namespace {
using Run = CliRun;
} // namespace

// Each private slot without "_data" in its name is a test run by QTest, and its "_data" partner,
// where there is one, fills the rows it runs over. Most tests follow one pattern: a SimLine stands
// in for the receiver, settingsFor() writes a settings file naming its port, the program runs as a
// child process, and the test then compares exit code, stdout, stderr and the commands the
// receiver model recorded. An empty command list is the proof used here that a refusal came before
// the port was used.
class TestCli : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void arguments_data();
    void arguments();
    void optionValueForms_data();
    void optionValueForms();
    void usageErrorsExitTwo_data();
    void usageErrorsExitTwo();
    void helpOfOneCommand_data();
    void helpOfOneCommand();
    void readsStandardInput_data();
    void readsStandardInput();
    void probe();
    void probeWithoutReceiver();
    void probeFindsTheRate();
    void keysRefusedWhileInLoader();
    void portsMarksTheAnsweringPort();
    void readKeysThenWriteKeysRoundTrip();
    void readKeysStopsAtTimeOut();
    void refusedInputTouchesNoPort_data();
    void refusedInputTouchesNoPort();
    void writeKeysTakesASpreadsheetsTable();
    void readKeysRefusesWhatIsNoFile_data();
    void readKeysRefusesWhatIsNoFile();
    void standardOutputCarriesOnlyTheData_data();
    void standardOutputCarriesOnlyTheData();
    void tableThatCannotReachStandardOutput_data();
    void tableThatCannotReachStandardOutput();
    void unwritableTargetsRefusedBeforeAnyPort_data();
    void unwritableTargetsRefusedBeforeAnyPort();
    void settingsSaveFailureIsSaid_data();
    void settingsSaveFailureIsSaid();
    void receiverTextIsEscaped();
    void namesThatAreNoUtf8();
    void flashCompletesWithTheImageIntact();
    void flashRefusesBrokenImage();
    void flashLoaderErrorSaysWhereTheReceiverIs();
    void flashThroughFullTransmitBuffer();
    void flashPortLost();
    void flashInterruptedBetweenRecords();
    void flashSignalInEveryWait_data();
    void flashSignalInEveryWait();
    void flashLineDiesAfterImageRequest();
    void flashSilentReceiverKeepsItsSpeed();
    void sendAndRefusal();
    void monitorEndsOnEverySignal_data();
    void monitorEndsOnEverySignal();
    void settingsRateNotInTheTable();
    void monitorShowsEveryAckAndKeepsALog();
    void monitorLogOnAFullDisk();
    void refusedPortNamesTheGroup();
    void cannotOpenPortSaysWhy();
    void writeKeysVerifies();
    void interruptedWriteSaysWhatTheReceiverHolds_data();
    void interruptedWriteSaysWhatTheReceiverHolds();
    void watchKeysExpect();
    void watchKeysEndsOnASignal();

private:
    // Runs with "--timing quick" (see QuickTiming.h): no test here is about the receiver's patience, so a
    // silent port or a missing ACK costs a fifth of the time.
    Run run(const QStringList& arguments, int timeoutMs = 60000);
    // The same with one more argument given as raw bytes (made by the shell's printf), as a name
    // that is no UTF-8 reaches a program from a shell.
    Run runWithRawLast(const QStringList& arguments, const QByteArray& raw);
    // The program through bash with a redirection after it ("| true", ">&-"); the exit code is
    // the program's own.
    Run runShell(const QStringList& arguments, const QString& redirect);
    void settingsFor(const QString& port, int baudRate = 115200);
    QString writeImage(const QByteArray& text);
    QString writeTable(const QString& name, const QByteArray& bytes);
    // Owns the folder that holds a test's tables, images, reports and logs. It is a pointer so
    // that init() can replace it, since a QTemporaryDir cannot be assigned.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Path of the settings file, not its content. It is handed over with --settings, so a run
    // never depends on the user's own settings. settingsSaveFailureIsSaid() points it at another
    // disk for one of its rows, and init() sets it back.
    QString m_settings;
};

// QTest calls this slot before each test and again before each data row. Replacing m_dir destroys
// the previous QTemporaryDir, which removes its folder, so no row sees the files of another. The
// settings file does not exist yet after this; a test that needs one calls settingsFor() first.
void TestCli::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_settings = m_dir->filePath(QStringLiteral("tool.ini"));
}

// Writes the file anew each time, so a test with two receivers calls it again to point the next
// run at the second one. The keys and the CR LF line ends are written by hand, and
// probeFindsTheRate() later looks for "BaudRate=9600" with the same line end in the file the
// program saved.
void TestCli::settingsFor(const QString& port, int baudRate)
{
    QFile f(m_settings);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[COMPORT]\r\nPortName=" + port.toUtf8() + "\r\nBaudRate=" + QByteArray::number(baudRate) +
            "\r\n");
}

// The name is fixed, so a second call within one test replaces the first image. The bytes go out
// without text conversion, which keeps the CR LF ends of the HEX records as MakeHex made them.
QString TestCli::writeImage(const QByteArray& text)
{
    const QString path = m_dir->filePath(QStringLiteral("fw.hex"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
    return path;
}

// The name may contain a subfolder, as "out/t.Csv" does, provided the folder was made before.
// Bytes are written unchanged, so CP932 text and odd line ends reach the program exactly as a test
// spells them. It also serves for files that are no tables, such as an old report or a standard
// input.
QString TestCli::writeTable(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir->filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

// The timing option goes after the caller's arguments. So this helper does not fit a call that
// ends in an option with its value missing, which would swallow "--timing", nor one that uses
// "--", after which the option would count as plain text. Such command lines go to runCliProcess()
// directly.
Run TestCli::run(const QStringList& arguments, int timeoutMs)
{
    return runCliProcess(QStringLiteral(KSERLNK_CLI), arguments + quickTimingArguments(), timeoutMs);
}

// The program and its arguments travel as "$@", so no quoting is needed for them; only the
// redirection is spliced into the script as shell syntax. For "| true" the script reads: "$@" |
// true; exit ${PIPESTATUS[0]}. Without PIPESTATUS the exit code would be that of "true". It is a
// bash array, hence bash and not sh here. The word "sh" after the script only fills $0.
Run TestCli::runShell(const QStringList& arguments, const QString& redirect)
{
    return runCliProcess(QStringLiteral("/bin/bash"),
                         QStringList{"-c", QStringLiteral("\"$@\" %1; exit ${PIPESTATUS[0]}").arg(redirect),
                                     "sh", QStringLiteral(KSERLNK_CLI)} +
                             arguments + quickTimingArguments(),
                         60000);
}

// QProcess takes its arguments as QString, which cannot carry bytes that are no valid text, so the
// shell's printf rebuilds them. The command comes first, then the timing option, then the rest,
// and the raw bytes last: {"read-keys", ..., "--out"} makes the raw name the value of --out. With
// exec the shell is replaced, so the exit code is the program's. Command substitution drops line
// breaks at the end, so a raw name must not end in one.
Run TestCli::runWithRawLast(const QStringList& arguments, const QByteArray& raw)
{
    QString octal;
    // Each byte becomes a backslash and exactly three octal digits: 0x83 gives "\203". Padding to
    // three matters because printf would otherwise take a following digit into the escape. The
    // cast keeps bytes above 0x7F from turning negative where char is signed.
    for (const char c : raw)
        octal += QStringLiteral("\\%1").arg(quint8(c), 3, 8, QLatin1Char('0'));
    const QString script = QStringLiteral("exec \"$0\" \"$@\" \"$(printf '%1')\"").arg(octal);
    return runCliProcess(QStringLiteral("/bin/sh"),
                         QStringList{"-c", script, QStringLiteral(KSERLNK_CLI), arguments.first()} +
                             quickTimingArguments() + arguments.mid(1),
                         60000);
}

// These rows go to the parser inside the test process, without starting the program. An empty file
// or port means that the field must stay empty, so each row also checks that an argument did not
// land in the wrong field.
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
    // After "--" a text beginning with dashes is no option. Without it the parser would have to
    // refuse "--literal" as unknown.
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
    // The word after --port is consumed as its value even though it is also a command name. The
    // command is therefore "ports", the first word that belongs to no option.
    QTest::newRow("value named like a command") << QStringList{"--port", "probe", "ports"} << "ports"
                                                << ""
                                                << "probe";
    // Help and version win over the command already read: the result's command is "help" or
    // "version", not "probe". That they also win over missing operands is checked by "write-keys
    // -h" and its like in helpOfOneCommand().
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
    // An empty command line parses without error to the command "usage". Options without a command
    // are another case and count as a mistake; see the row "only global options" in
    // usageErrorsExitTwo_data().
    QTest::newRow("no argument") << QStringList{} << "usage"
                                 << ""
                                 << "";
    // The split is at the first "=" only, so "--out=a=b.Csv" gives the option "--out" and the
    // value "a=b.Csv".
    QTest::newRow("values after =") << QStringList{"--port=/dev/x", "read-keys", "--out=a=b.Csv"}
                                    << "read-keys"
                                    << "a=b.Csv"
                                    << "/dev/x";
    // "--" ends the options, not the search for the command: the next word is still taken as the
    // command.
    QTest::newRow("-- before the command") << QStringList{"--port", "/dev/x", "--", "probe"} << "probe"
                                           << ""
                                           << "/dev/x";
    QTest::newRow("a table named like an option")
        << QStringList{"write-keys", "--", "--odd.Csv"} << "write-keys"
        << "--odd.Csv"
        << "";
    QTest::newRow("a table from standard input") << QStringList{"write-keys", "-"} << "write-keys"
                                                 << "-"
                                                 << "";
    QTest::newRow("help of a command") << QStringList{"help", "flash"} << "help"
                                       << ""
                                       << "";
}

// Every option that takes a value takes it as the next argument or after "=", alike.
void TestCli::optionValueForms_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");
    // The values are chosen to trip a careless split: "s=1.ini" contains the separator itself, the
    // rfc2217 address has colons and slashes, and a lone "-" must be accepted as a value although
    // it starts like an option. An option that takes a value and is added to the program belongs
    // in this list too.
    const QList<std::tuple<const char*, const char*, const char*>> cases = {
        {"probe", "--port", "rfc2217://rack:7000"},
        {"probe", "--settings", "s=1.ini"},
        {"probe", "--baud", "9600"},
        {"probe", "--report", "-"},
        {"read-keys", "--out", "t.Csv"},
        {"flash", "--ack-lines", "8"},
        {"monitor", "--log", "x.log"},
        {"watch-keys", "--expect", "1,3-5"},
        {"watch-keys", "--timeout", "5"},
        {"probe", "--timing", "quick"},
    };
    for (const auto& [command, option, value] : cases)
        QTest::addRow("%s %s", command, option) << command << option << value;
}

// Parses the same command line twice, once with the value as its own argument and once joined by
// "=", and requires both results to agree field by field.
void TestCli::optionValueForms()
{
    QFETCH(QString, command);
    QFETCH(QString, option);
    QFETCH(QString, value);
    QStringList base{command};
    // Some commands do not parse without their file, so one is supplied. For read-keys that
    // happens only when --out is not the option under test; otherwise the option would stand in
    // the line twice.
    if (command == u"flash")
        base << "f.hex";
    if (command == u"read-keys" && option != u"--out")
        base << "--out"
             << "t.Csv";
    const CliParse apart = ParseCliArguments(base + QStringList{option, value});
    const CliParse joined = ParseCliArguments(base + QStringList{option + QLatin1Char('=') + value});
    QVERIFY2(apart.options && joined.options, qPrintable(apart.error + joined.error));
    const CliOptions &a = *apart.options, &j = *joined.options;
    // Comparing all eleven fields shows a value that was lost or put in the wrong place in one of
    // the two forms. Agreement alone would also hold if both forms dropped the value, so the check
    // after this one looks for the value itself in one of the fields. Numbers are compared after
    // toInt(), and --expect and --timing only by having had an effect.
    QCOMPARE(std::tie(a.command, a.port, a.settingsFile, a.baudRate, a.report, a.file, a.ackLines, a.logFile,
                      a.expectKeys, a.timeoutSeconds, a.quickTiming),
             std::tie(j.command, j.port, j.settingsFile, j.baudRate, j.report, j.file, j.ackLines, j.logFile,
                      j.expectKeys, j.timeoutSeconds, j.quickTiming));
    // The value is taken whole, "=" and all, and nothing else is.
    QVERIFY(a.port == value || a.settingsFile == value || a.report == value || a.file == value ||
            a.logFile == value || a.baudRate == value.toInt() || a.ackLines == value.toInt() ||
            a.timeoutSeconds == value.toInt() || !a.expectKeys.isEmpty() || a.quickTiming);
}

// QTEST compares a result with the column of that name in the current row, so the names here must
// match those given in arguments_data().
void TestCli::arguments()
{
    QFETCH(QStringList, args);
    const CliParse parse = ParseCliArguments(args);
    QVERIFY2(parse.options.has_value(), qPrintable(parse.error));
    QTEST(parse.options->command, "command");
    QTEST(parse.options->file, "file");
    QTEST(parse.options->port, "port");
}

// The way "says" is written decides how strictly it is checked: with a line break at its end it
// must be the whole of stderr, without one it need only occur there. An empty text occurs in every
// string, so those rows check just the exit code, the single line and the "kserlnk: " prefix.
void TestCli::usageErrorsExitTwo_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says"); // the real mistake, named (empty: not checked)
    // Nothing may follow "--port" here, or it would be taken as the value. This row is why the
    // test starts the program without the timing option.
    QTest::newRow("value missing at the end") << QStringList{"--port"} << "kserlnk: --port needs a value\n";
    QTest::newRow("value missing after =")
        << QStringList{"probe", "--port="} << "kserlnk: --port needs a value\n";
    QTest::newRow("baud value missing")
        << QStringList{"probe", "--baud"} << "kserlnk: --baud needs a value\n";
    QTest::newRow("out missing") << QStringList{"read-keys", "--out"} << "kserlnk: --out needs a value\n";
    QTest::newRow("a value for a switch") << QStringList{"probe", "--all=yes"} << "--all takes no value";
    QTest::newRow("unknown short option") << QStringList{"-x", "probe"} << "unknown option -x";
    QTest::newRow("unknown long option") << QStringList{"probe", "--frob"} << "unknown option --frob";
    // The option exists, but for another command. The message has to say which command it belongs
    // to and not call it unknown.
    QTest::newRow("option of another command")
        << QStringList{"probe", "--hex"} << "--hex is not an option of probe (only of monitor)";
    QTest::newRow("report for monitor")
        << QStringList{"monitor", "--report", "r.json"} << "--report is not an option of monitor";
    QTest::newRow("help of an unknown command") << QStringList{"help", "frob"} << "unknown command \"frob\"";
    QTest::newRow("two tables") << QStringList{"write-keys", "a.Csv", "b.Csv"}
                                << "unexpected argument \"b.Csv\" (write-keys takes one)";
    QTest::newRow("no table") << QStringList{"write-keys"} << "write-keys needs a table file";
    // A control character in an argument stays escaped on its one line.
    QTest::newRow("port with a line break twice")
        << QStringList{"probe", "--port", "a\nb", "--port", "a\nb"} << "kserlnk: port a\\x0Ab given twice\n";
    QTest::newRow("unknown command") << QStringList{"frob"} << QString();
    QTest::newRow("read-keys without out") << QStringList{"read-keys"} << QString();
    QTest::newRow("write-keys without file") << QStringList{"write-keys"} << QString();
    QTest::newRow("ack lines zero") << QStringList{"flash", "x.hex", "--ack-lines", "0"} << QString();
    QTest::newRow("timing other than quick") << QStringList{"probe", "--timing", "slow"} << QString();
    // From here on the command line itself is well formed, and it is the named file that is
    // missing or unusable. That counts as a usage error too, with the same exit code 2.
    QTest::newRow("missing table file") << QStringList{"write-keys", "/nonexistent/table.Csv"} << QString();
    QTest::newRow("missing image") << QStringList{"flash", "/nonexistent/image.hex"} << QString();
    QTest::newRow("missing settings") << QStringList{"probe", "--settings", "/nonexistent.ini"} << QString();
    // Files that never end or never open are refused before a byte is read.
    QTest::newRow("endless table") << QStringList{"write-keys", "/dev/zero"} << QString();
    QTest::newRow("endless image") << QStringList{"flash", "/dev/zero"} << QString();
    // "@fifo" is a placeholder. This function runs before init() has made the row's folder, so the
    // path is not known yet; usageErrorsExitTwo() creates the FIFO and puts its path in.
    QTest::newRow("table FIFO") << QStringList{"write-keys", "@fifo"} << QString();
    QTest::newRow("image FIFO") << QStringList{"flash", "@fifo"} << QString();
    QTest::newRow("settings FIFO") << QStringList{"probe", "--settings", "@fifo"} << QString();
    // The test applies an extra check to rows whose tag begins with "rate ", namely that the
    // message lists the accepted rates. Renaming one of these rows would silently drop that check.
    QTest::newRow("rate not in the table") << QStringList{"probe", "--baud", "12345"} << QString();
    QTest::newRow("rate before the command") << QStringList{"--baud", "9601", "probe"} << QString();
    QTest::newRow("rate not a number") << QStringList{"--baud", "fast", "probe"} << QString();
    QTest::newRow("only global options") << QStringList{"--port", "/dev/x"} << QString();
    // The keys run from 1 to 70, so 0 and 71 are the nearest numbers outside. In "1,71" the first
    // number is good, which shows that the whole list is checked and not just its start.
    QTest::newRow("expect key 0") << QStringList{"watch-keys", "--expect", "0"} << QString();
    QTest::newRow("expect key 71") << QStringList{"watch-keys", "--expect", "1,71"} << QString();
    QTest::newRow("expect a word") << QStringList{"watch-keys", "--expect", "some"} << QString();
    QTest::newRow("expect backwards") << QStringList{"watch-keys", "--expect", "9-3"} << QString();
    QTest::newRow("timeout zero") << QStringList{"watch-keys", "--timeout", "0"} << QString();
    QTest::newRow("watch two tables") << QStringList{"watch-keys", "a.Csv", "b.Csv"} << QString();
    QTest::newRow("no-verify elsewhere")
        << QStringList{"read-keys", "--out", "x.Csv", "--no-verify"} << QString();
}

// Runs each faulty command line as a real process and checks the shape all such errors share: exit
// code 2 and exactly one line on stderr, beginning with the program's name.
void TestCli::usageErrorsExitTwo()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    const QString fifo = m_dir->filePath(QStringLiteral("fifo"));
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody
    // does here. A program that opened it like a plain file would hang, so the row passes only if
    // the kind of file is looked at first.
    if (args.contains(QStringLiteral("@fifo")))
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    args.replaceInStrings(QStringLiteral("@fifo"), fifo);
    // As typed: no option added after them (a value missing at the end must stay missing).
    const Run r = runCliProcess(QStringLiteral(KSERLNK_CLI), args, 10000);
    QCOMPARE(r.code, 2);
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1); // one clear line
    QVERIFY(r.err.startsWith(QStringLiteral("kserlnk: ")));
    // The first two rates and the highest one stand for the list, so the check does not break when
    // the spacing or a rate in between changes.
    if (QString(QTest::currentDataTag()).startsWith(QStringLiteral("rate ")))
        QVERIFY2(r.err.contains(QStringLiteral("1200, 2400")) && r.err.contains(QStringLiteral("115200")),
                 qPrintable(r.err));
    // For example "kserlnk: --port needs a value" with its line break must match exactly, while
    // "unknown option -x" may be followed by more words. Giving a row an exact text means ending
    // it with a line break.
    QVERIFY2(says.endsWith(u'\n') ? r.err == says : r.err.contains(says), qPrintable(r.err));
}

// The usage of one command, asked for in any of the usual ways: on stdout, exit 0.
void TestCli::helpOfOneCommand_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("first"); // the usage's first line
    // One text for four rows: the option after the command, the short option after a complete
    // command line, the option before the command, and the word "help" in front must all give the
    // same usage.
    const QString write = QStringLiteral("usage: kserlnk [options] write-keys TABLE [--no-verify]\n");
    QTest::newRow("write-keys --help") << QStringList{"write-keys", "--help"} << write;
    QTest::newRow("write-keys -h") << QStringList{"write-keys", "t.Csv", "-h"} << write;
    QTest::newRow("--help write-keys") << QStringList{"--help", "write-keys"} << write;
    QTest::newRow("help write-keys") << QStringList{"help", "write-keys"} << write;
    QTest::newRow("help monitor") << QStringList{"help", "monitor"}
                                  << "usage: kserlnk [options] monitor [--hex] [--timestamps] [--log FILE]\n";
    QTest::newRow("help") << QStringList{"help"}
                          << "usage: kserlnk [options] COMMAND [options] [--] [ARGUMENTS]\n";
    // "help" has no usage of its own, so asking for it gives the general one and no error.
    QTest::newRow("help help") << QStringList{"help", "help"}
                               << "usage: kserlnk [options] COMMAND [options] [--] [ARGUMENTS]\n";
}

// No settings file and no simulated line are set up here: the help has to work without a port or
// settings.
void TestCli::helpOfOneCommand()
{
    QFETCH(QStringList, args);
    QFETCH(QString, first);
    const Run r = runCliProcess(QStringLiteral(KSERLNK_CLI), args, 10000);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString());
    // Takes everything up to and including the first line break. With no line break in the output
    // indexOf() gives -1, left(0) is empty, and the comparison fails as it should.
    QCOMPARE(r.out.left(r.out.indexOf(u'\n') + 1), first);
    QVERIFY(r.out.contains(QStringLiteral("exit codes:")));
    // A command serving one port is not offered the options of several.
    QCOMPARE(r.out.contains(QStringLiteral("--report")), !args.contains(QStringLiteral("monitor")));
}

// "-" where a file is read takes it from standard input: the table or image sent is those bytes,
// and a report names it "-" with their hash.
void TestCli::readsStandardInput_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("withReport");
    QTest::newRow("write-keys -") << "write-keys" << false;
    QTest::newRow("write-keys -, with a report") << "write-keys" << true;
    QTest::newRow("flash -") << "flash" << false;
}

// Starts the program through its own QProcess, because run() has no way to give it a standard
// input. The same bytes are then compared with what the receiver model holds and, in one row, with
// the hash in the report.
void TestCli::readsStandardInput()
{
    QFETCH(QString, command);
    QFETCH(bool, withReport);
    SimLine sim;
    settingsFor(sim.path());
    const bool flash = command == u"flash";
    const QByteArray bytes =
        flash ? MakeHex::image(2048, 16, 9) : QByteArray("KC:01,\"STDIN\",DLM:2,REP:1,CMT:from a pipe\r\n");
    const QString input = writeTable(QStringLiteral("input"), bytes);
    QStringList args{command, "-", "--settings", m_settings};
    if (withReport)
        args << "--report"
             << "-";
    QProcess cli;
    cli.setStandardInputFile(input);
    cli.start(QStringLiteral(KSERLNK_CLI), args + quickTimingArguments());
    // qWaitFor() keeps this thread's event loop running while it waits. Both the child's state and
    // the signals of the simulated line depend on that loop, so a blocking waitForFinished() would
    // not do in its place. The same form of waiting is used wherever a test starts its own
    // QProcess.
    QVERIFY(QTest::qWaitFor([&] { return cli.state() == QProcess::NotRunning; }, 60000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() == 0, qPrintable(err));
    if (flash) {
        // The model keeps the records without line ends, so the sent image is cut the same way.
        // Splitting at "\n" leaves an empty piece after the last line break, which removeLast()
        // drops, and chop(1) takes the "\r" off each record: "X\r\nY\r\n" gives "X" and "Y".
        QList<QByteArray> lines = bytes.split('\n');
        lines.removeLast();
        for (QByteArray& line : lines)
            line.chop(1);
        QCOMPARE(sim.model().receivedImage(), lines);
    } else {
        // The model's table is indexed from 0, so key 1 is at(0). That shift by one applies
        // wherever keyTable() is used.
        QCOMPARE(sim.model().keyTable().at(0).code, QByteArray("STDIN"));
        QCOMPARE(sim.model().keyTable().at(0).dlm, 2);
    }
    if (withReport) {
        const QJsonObject port = QJsonDocument::fromJson(cli.readAllStandardOutput())
                                     .object()
                                     .value(u"ports")
                                     .toArray()
                                     .at(0)
                                     .toObject();
        QCOMPARE(port.value(u"file").toString(), QStringLiteral("-"));
        // The hash is taken over the bytes as they were piped in, CR LF included. A program that
        // hashed a parsed or rewritten table would not match.
        QCOMPARE(port.value(u"sha256").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }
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
    // The refusal has to come before the greeting: the receiver must not have heard anything at a
    // rate that nobody asked for.
    QVERIFY(sim.model().commands().isEmpty());
    // A rate on the command line takes the place of the file's, so the same settings file with its
    // unusable rate no longer stops the command.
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

// Two different failures with the same exit code. The first port exists and opens but nobody
// answers; the second cannot be opened at all. The first run also shows that --port goes before
// the port in the settings file, which names a device that does not exist.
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

// A receiver at another rate than the settings file's is found, the rate used is told and kept
// for the next run; --baud pins the rate and nothing is sought.
void TestCli::probeFindsTheRate()
{
    // Three runs against a receiver at 9600: the first starts from 115200 and has to search, the
    // second starts from the saved rate, and the third is told to use the wrong one.
    SimLine sim;
    ReceiverModel::LineSettings line;
    line.bitRate = 9600;
    sim.model().setLineSettings(line);
    // A pseudo-terminal carries bytes whatever rate is set on it, so without this check the wrong
    // rate would go unnoticed. With it on, the run pinned to 115200 at the end leaves the model
    // without a single recorded command.
    sim.transport->setLineCheck(PtyTransport::LineCheck::Noise);
    settingsFor(sim.path(), 115200);
    Run r = run({"probe", "--settings", m_settings});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(r.out, QStringLiteral("K-SERLNK-LX Ver2.10\n"));
    QVERIFY2(r.err.contains(sim.path() + QStringLiteral(": found at 9600 bit/s; settings updated")),
             qPrintable(r.err));
    // The saved rate is read from the file itself, so the second run's success cannot come from
    // another search.
    QFile f(m_settings);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("BaudRate=9600\r\n"));
    f.close();

    r = run({"probe", "--settings", m_settings});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.contains(sim.path() + QStringLiteral(" at 9600 bit/s")), qPrintable(r.err));

    // Forgets the commands of the first two runs, so that the final comparison with an empty list
    // speaks of the pinned run alone.
    sim.model().clearCommands();
    r = run({"--baud", "115200", "probe", "--settings", m_settings});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("no answer")), qPrintable(r.err));
    QVERIFY(!r.err.contains(QStringLiteral("found at")));
    QCOMPARE(sim.model().commands(), QList<QByteArray>{});
}

// A receiver left in its boot loader is recognised by its banner: the key jobs are refused with
// the reason, and the loader hears nothing but "Ver".
void TestCli::keysRefusedWhileInLoader()
{
    SimLine sim;
    // Puts the model into its loader with the two commands that lead there, fed in directly. The
    // answers are then taken out and the commands forgotten, because the program must find a
    // receiver that is already waiting, and the loop at the end must see nothing but what the
    // program sent.
    sim.model().feed("DNL:on\r\nReset\r\n", 0);
    sim.model().takeOutput();
    sim.model().clearCommands();
    settingsFor(sim.path());
    const QString table = m_dir->filePath(QStringLiteral("t.Csv"));
    for (const QStringList& job :
         {QStringList{"read-keys", "--out", table}, QStringList{"write-keys", table}}) {
        // write-keys needs a readable table, or it would stop with a usage error before it met the
        // receiver. read-keys runs first, while the file does not exist yet.
        if (job.first() == u"write-keys") {
            QFile f(table);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("KC:01,\"A\",DLM:0,REP:0,CMT:\r\n");
        }
        const Run r = run(job + QStringList{"--settings", m_settings});
        QCOMPARE(r.code, 1);
        QVERIFY2(
            r.err.endsWith(QStringLiteral("kserlnk: the receiver waits in its boot loader: an update did "
                                          "not finish; kserlnk flash retries\n")),
            qPrintable(r.err));
    }
    QVERIFY(sim.model().inLoader());
    // The number of greetings is left open, since a search may repeat them; what counts is that
    // each recorded command is "Ver".
    for (const QByteArray& command : sim.model().commands())
        QCOMPARE(command, QByteArray("Ver"));
}

void TestCli::portsMarksTheAnsweringPort()
{
    SimLine sim;
    settingsFor(sim.path());
    const Run r = run({"ports", "--settings", m_settings});
    QCOMPARE(r.code, 0);
    // The listing has one line per port with tab-separated columns, the path first and the answer
    // last. The test reads only the first line and so also requires the port from the settings
    // file to come first.
    const QStringList first = r.out.split('\n').first().split('\t');
    QCOMPARE(first.first(), sim.path());
    QCOMPARE(first.last(), QStringLiteral("answers: K-SERLNK-LX Ver2.10"));
}

void TestCli::readKeysThenWriteKeysRoundTrip()
{
    SimLine sim;
    settingsFor(sim.path());
    // The code is given as CP932 bytes and not as UTF-8. It must come out of read-keys with the
    // same bytes and go into the second receiver unchanged, so a conversion on the way that loses
    // something would show.
    sim.model().setKey(1, {QByteArray("\x83\x65\x83\x58\x83\x67"), 1, 1}); // テスト
    const QString table = m_dir->filePath(QStringLiteral("keys.Csv"));
    Run r = run({"read-keys", "--out", table, "--settings", m_settings});
    QCOMPARE(r.code, 0);
    QFile file(table);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("KC:01,\"\x83\x65\x83\x58\x83\x67\",DLM:1,REP:1"));
    // The greeting that finds the receiver at its rate, then the job.
    const QList<QByteArray> commands = sim.model().commands();
    // The first three commands and the last are fixed, and what lies between is the reading of the
    // remaining keys. "Setup:EXIT" at the end matters: without it the receiver would be left in
    // its setup mode.
    QCOMPARE(commands.first(), QByteArray("Ver"));
    QCOMPARE(commands.at(1), QByteArray("Version:S"));
    QCOMPARE(commands.at(2), QByteArray("KC:01,?"));
    QCOMPARE(commands.last(), QByteArray("Setup:EXIT"));

    // A second, fresh receiver takes the table. Writing back to the first one would prove little,
    // since it holds these values already.
    SimLine other;
    settingsFor(other.path());
    r = run({"write-keys", table, "--settings", m_settings});
    QCOMPARE(r.code, 0);
    // Compares code, delimiter and repeat for each key, not just key 1, so a shift by one key or a
    // lost field is seen.
    for (int i = 0; i < ReceiverModel::keyCount; ++i) {
        const ReceiverModel::KeyEntry &a = other.model().keyTable().at(i), &b = sim.model().keyTable().at(i);
        QCOMPARE(a.code, b.code);
        QCOMPARE(a.dlm, b.dlm);
        QCOMPARE(a.rep, b.rep);
    }
}

// The model stops acknowledging at key 37. The message has to name that key, and no table may be
// left behind: a file with the first keys alone could be mistaken for a complete one.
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

// A table file that is not a table, one whose code would not reach a receiver unchanged, and a
// command text that would go out as two commands: exit 2 with one line before any port is
// touched, on one port or several.
void TestCli::refusedInputTouchesNoPort_data()
{
    // Two kinds of empty are used here. The empty table file is a QByteArray made from "", empty
    // but not null, while the send row has a default-made one, which is null. The test tells them
    // apart with isNull(), so isEmpty() would not do there.
    QTest::addColumn<QByteArray>("file"); // empty: the send case
    QTest::addColumn<QString>("reasonPart");
    QTest::addColumn<int>("ports");
    const QList<std::tuple<const char*, QByteArray, QString>> cases = {
        {"firmware image given by mistake", ":10000000214601360121470136007EFE09D2190140\r\n",
         "line 1: not a key line"},
        {"empty file", "", "no key line"},
        {"UTF-16 without a byte order mark",
         QByteArray("K\0C\0:\0"
                    "0\0"
                    "1\0,\0\"\0A\0\"\0",
                    20),
         "line 1"},
        {"a code the receiver reads as a marker", "KC:01,\"xREP:1\",DLM:0,REP:0,CMT:\r\n", "Key 1: 「REP:」"},
        {"a code with an ACK byte", "KC:03,\"a\x06\",DLM:0,REP:0,CMT:\r\n", "Key 3: ACK (06h)"},
        {"send: a line break inside", QByteArray(), "改行"},
    };
    // Each case runs with one port and with two, because a refusal has to come before the first of
    // several ports is used, and as one line for the whole run, not one per port.
    for (const auto& [name, file, reason] : cases) {
        for (int ports : {1, 2})
            QTest::addRow("%s, %d port(s)", name, ports) << file << reason << ports;
    }
}

// Builds either a send or a write-keys command line from the row, with one or both simulated lines
// named by --port. Both models are checked at the end; with one port the second one stays empty by
// itself.
void TestCli::refusedInputTouchesNoPort()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reasonPart);
    QFETCH(int, ports);
    SimLine a, b;
    QStringList args;
    if (QString(QTest::currentDataTag()).startsWith(u"send")) {
        // The text holds a complete command, a line break and a second command. Sent as it is, the
        // receiver would carry out "Erase:0" too.
        args = {"send", "Ver\r\nErase:0"};
    } else {
        const QString table = m_dir->filePath(QStringLiteral("t.Csv"));
        QFile f(table);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        f.close();
        args = {"write-keys", table};
    }
    args << "--port" << a.path();
    if (ports == 2)
        args << "--port" << b.path();
    // The settings name a port that answers, so an empty command list cannot be explained by a
    // port that was not there.
    settingsFor(a.path());
    args << "--settings" << m_settings;
    const Run r = run(args, 10000);
    QCOMPARE(r.code, 2);
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(r.err.startsWith(QStringLiteral("kserlnk: ")) && r.err.contains(reasonPart), qPrintable(r.err));
    // Refused as a table, not as a file that cannot be written.
    if (!file.isNull())
        QVERIFY2(r.err.startsWith(QStringLiteral("kserlnk: table %1 refused: ").arg(args.at(1))),
                 qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QCOMPARE(a.model().commands(), QList<QByteArray>());
    QCOMPARE(b.model().commands(), QList<QByteArray>());
}

// A table a spreadsheet saved (quotes removed, semicolons, one key with NONE) is written as its
// keys say, and read back it saves in the tool's own form.
void TestCli::writeKeysTakesASpreadsheetsTable()
{
    SimLine sim;
    settingsFor(sim.path());
    // The shape a spreadsheet leaves: semicolons in place of commas and no quotes around the
    // codes. DLM:4 on key 2 checks a value other than the usual small ones.
    const QString table = writeTable(QStringLiteral("sheet.csv"),
                                     "KC:01;1001;DLM:0;REP:0;CMT:power\r\nKC:02;1002;DLM:4;REP:1;CMT:\r\n");
    Run r = run({"write-keys", table, "--settings", m_settings});
    QCOMPARE(r.code, 0);
    QCOMPARE(sim.model().keyTable().at(0).code, QByteArray("1001"));
    QCOMPARE(sim.model().keyTable().at(1).dlm, 4);
    // Key 3 is not in the table and must be empty afterwards: writing a table sets the keys it
    // leaves out as well, and does not keep what the receiver held.
    QCOMPARE(sim.model().keyTable().at(2).code, QByteArray());
    const QString out = m_dir->filePath(QStringLiteral("back.Csv"));
    r = run({"read-keys", "--out", out, "--settings", m_settings});
    QCOMPARE(r.code, 0);
    QFile back(out);
    QVERIFY(back.open(QIODevice::ReadOnly));
    // The result has two lines, not seventy, since keys without a code are not saved. The comment
    // "power" is gone as well: it stood in the file that was written, and the receiver does not
    // give it back.
    QCOMPARE(back.readAll(),
             QByteArray("KC:01,\"1001\",DLM:0,REP:0,CMT:\r\nKC:02,\"1002\",DLM:4,REP:1,CMT:\r\n"));
}

// --out onto something that is no regular file: refused with the reason before the receiver is
// asked, and the thing left as it was (not replaced by a file).
void TestCli::readKeysRefusesWhatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("device node") << "device";
    QTest::newRow("folder") << "folder";
}

// Makes the odd target, notes its inode and mode, runs read-keys onto it and looks again. A save
// that writes a new file and renames it over the old name would replace a FIFO or device with a
// plain file, and the changed inode or mode would show that.
void TestCli::readKeysRefusesWhatIsNoFile()
{
    QFETCH(QString, kind);
    SimLine sim;
    settingsFor(sim.path());
    const QString target = m_dir->filePath(QStringLiteral("node"));
    const QByteArray name = QFile::encodeName(target);
    if (kind == u"fifo") {
        QVERIFY(::mkfifo(name.constData(), 0666) == 0);
    } else if (kind == u"device") {
        // The null device's numbers, in the test's own folder.
        if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("a device node cannot be made here (needs root)");
    } else {
        QVERIFY(QDir().mkdir(target));
    }
    // The word struct is needed because stat is also the name of the function called below. The
    // empty braces set every field to zero.
    struct stat before
    {
    };
    QVERIFY(::stat(name.constData(), &before) == 0);
    const Run r = run({"read-keys", "--out", target, "--settings", m_settings});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(kind == u"folder" ? QStringLiteral("is a folder")
                                              : QStringLiteral("is not a regular file")),
             qPrintable(r.err));
    struct stat after
    {
    };
    QVERIFY(::stat(name.constData(), &after) == 0);
    // The inode tells whether it is still the same object under that name; the mode tells its kind
    // and its permissions.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QVERIFY(sim.model().commands().isEmpty());
}

// Standard output holds the data alone when the data goes there: the table read (under any name
// of standard output, into a pipe or a file) is a table write-keys takes, the summary and the
// report's lines go to stderr, and the report names the table "-"; the report on standard output
// is one JSON document.
void TestCli::standardOutputCarriesOnlyTheData_data()
{
    QTest::addColumn<QString>("out");    // read-keys --out
    QTest::addColumn<QString>("report"); // --report (empty: none)
    QTest::addColumn<bool>("toFile");    // standard output is a file, else a pipe
    // Names starting with "@" are placeholders for paths in the row's folder and are filled in by
    // resolve() in the test. The first six rows send the table to standard output under different
    // names, the last three send the report there. The spellings matter because the program has to
    // recognise them all as the same stream.
    const QList<std::pair<QString, QString>> targets = {
        {"-", ""},
        {"/dev/stdout", ""},
        {"/proc/self/fd/1", ""},
        {"@link", ""}, // a link to /dev/stdout
        {"-", "@report"},
        {"/dev/fd/1", "@report"},
        {"@table", "-"},
        {"@table", "/dev/stdout"},
        {"@table", "/proc/self/fd/1"},
    };
    for (const auto& [out, report] : targets) {
        for (const bool toFile : {false, true})
            QTest::addRow("--out %s%s%s, into a %s", qPrintable(out), report.isEmpty() ? "" : " --report ",
                          qPrintable(report), toFile ? "file" : "pipe")
                << out << report << toFile;
    }
}

// Runs read-keys with the table or the report on standard output and collects it from a pipe or a
// file. What arrives must be exactly that data, with the summary on stderr, and the folder must
// hold no other files afterwards.
void TestCli::standardOutputCarriesOnlyTheData()
{
    QFETCH(QString, out);
    QFETCH(QString, report);
    QFETCH(bool, toFile);
    SimLine sim;
    settingsFor(sim.path());
    sim.model().setKey(1, {QByteArray("\x83\x65\x83\x58\x83\x67"), 1, 1});
    const QString table = m_dir->filePath(QStringLiteral("t.Csv"));
    const QString reportFile = m_dir->filePath(QStringLiteral("r.json"));
    const QString link = m_dir->filePath(QStringLiteral("link"));
    // The link is made for every row, so the list of expected files at the end contains it even
    // where it is not used. Opened by the program, it leads to the program's own standard output.
    QVERIFY(QFile::link(QStringLiteral("/dev/stdout"), link));
    const auto resolve = [&](QString name) {
        return name == u"@link" ? link : name == u"@table" ? table : name == u"@report" ? reportFile : name;
    };
    QStringList args{"read-keys", "--out", resolve(out), "--settings", m_settings};
    if (!report.isEmpty())
        args << "--report" << resolve(report);
    const QString captured = m_dir->filePath(QStringLiteral("stdout.Csv"));
    QProcess cli;
    // Qt puts the child's output straight into the file, so readAllStandardOutput() gives nothing
    // in that case and the data is read from the file further down. For the program the difference
    // is real: a regular file can be replaced or truncated by name, a pipe cannot.
    if (toFile)
        cli.setStandardOutputFile(captured);
    cli.start(QStringLiteral(KSERLNK_CLI), args + quickTimingArguments());
    QVERIFY(QTest::qWaitFor([&] { return cli.state() == QProcess::NotRunning; }, 60000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QByteArray data = cli.readAllStandardOutput();
    if (toFile) {
        QFile f(captured);
        QVERIFY(f.open(QIODevice::ReadOnly));
        data = f.readAll();
    }
    QVERIFY2(cli.exitCode() == 0, qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("read 70 keys into ")), qPrintable(err));

    if (out != u"@table") {
        // The table alone, as write-keys takes it.
        QVERIFY2(data.startsWith("KC:01,\"\x83\x65\x83\x58\x83\x67\",DLM:1,REP:1,CMT:\r\n"),
                 data.left(80).constData());
        // One line per key for 70 keys. A summary line mixed into the data would change the count.
        QCOMPARE(data.count("\r\n"), 70);
        // The parser write-keys relies on for its format is called directly, so the pipe rows are
        // checked as well, although they leave no file that could be handed to a second run.
        QVERIFY2(KeyCodeFile::parse(data).table.has_value(), qPrintable(KeyCodeFile::parse(data).refusal));
        if (!report.isEmpty()) {
            QFile f(reportFile);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QJsonObject port =
                QJsonDocument::fromJson(f.readAll()).object().value(u"ports").toArray().at(0).toObject();
            QCOMPARE(port.value(u"file").toString(), QStringLiteral("-"));
            // The hash in the report must be that of the bytes that came out of the stream, taken
            // here from the captured data.
            QCOMPARE(port.value(u"sha256").toString(),
                     QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
        }
        // The round is closed only where the data is in a file: that file goes back in as the
        // argument of write-keys and must be accepted.
        if (toFile) {
            const Run w = run({"write-keys", captured, "--settings", m_settings});
            QVERIFY2(w.code == 0, qPrintable(w.err));
        }
    } else {
        // The report alone.
        QJsonParseError error{};
        // QJsonDocument refuses text with anything but white space after the document, so a valid
        // object here means that no summary line came before or after the report.
        const QJsonDocument json = QJsonDocument::fromJson(data, &error);
        QVERIFY2(json.isObject(), qPrintable(error.errorString() + QString::fromUtf8(data)));
        QCOMPARE(json.object().value(u"ports").toArray().at(0).toObject().value(u"file").toString(), table);
        QVERIFY(err.contains(QStringLiteral("RESULT")));
    }
    // Lists what the row may leave behind. A temporary file forgotten after saving, or a file made
    // under the name "-", would be one entry too many. The System filter is needed for entries
    // that are not regular files, as the link may be, and sorting makes the order match that of
    // entryList().
    QStringList expected{"link", "tool.ini"};
    if (toFile)
        expected << "stdout.Csv";
    if (out == u"@table")
        expected << "t.Csv";
    if (report == u"@report")
        expected << "r.json";
    expected.sort();
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::System), expected);
}

// A table that never reached standard output is a failed job, never a success; a standard output
// closed from the start is refused before any port is touched. The report (when asked for) says
// the same.
void TestCli::tableThatCannotReachStandardOutput_data()
{
    QTest::addColumn<QString>("redirect");
    QTest::addColumn<bool>("withReport");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    // A reader that goes away is noticed only when the table is written, after the receiver has
    // been read: a failed job, exit 1. A closed output can be seen at the start: refused, exit 2.
    // The two therefore differ in whether the receiver has heard anything.
    for (const bool withReport : {false, true}) {
        const char* tag = withReport ? ", with a report" : "";
        QTest::addRow("no reader (| true)%s", tag)
            << "| true" << withReport << 1
            << "the table could not be written to standard output (Broken pipe)";
        QTest::addRow("closed (>&-)%s", tag)
            << ">&-" << withReport << 2 << "standard output is closed: the table read would be lost";
    }
    // withReport is false here because the test adds "--report -" itself when the redirection is
    // empty. Setting it to true would give two reports.
    QTest::newRow("table and report both on standard output")
        << "" << false << 2 << "--out and --report both name standard output";
}

// The empty redirection marks the row with table and report on the same stream. The other rows go
// through the shell with a pipe to "true", which ends without reading, or with the output closed.
// Exit code 1 in the pipe rows also shows that SIGPIPE did not end the program, since the shell
// would then report 141.
void TestCli::tableThatCannotReachStandardOutput()
{
    QFETCH(QString, redirect);
    QFETCH(bool, withReport);
    QFETCH(int, code);
    QFETCH(QString, says);
    SimLine sim;
    settingsFor(sim.path());
    const QString report = m_dir->filePath(QStringLiteral("r.json"));
    QStringList args{"read-keys", "--out", "-", "--settings", m_settings};
    if (withReport)
        args << "--report" << report;
    if (redirect.isEmpty())
        args << "--report"
             << "-";
    const Run r = runShell(args, redirect);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    // Only the refusals promise an untouched receiver. With exit 1 the keys had been read already.
    if (code == 2)
        QCOMPARE(sim.model().commands(), QList<QByteArray>());
    if (redirect.isEmpty()) {
        // The refusal's report is on standard output, alone.
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QVERIFY2(o.value(u"reason").toString().contains(says), qPrintable(r.out));
    }
    if (withReport) {
        QFile f(report);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        // A refusal has no port to report on, so "ports" is empty and the reason stands at the top
        // level. A failed job has an entry for its port, with the reason inside it and no file
        // name, because no table was delivered.
        if (code == 2) {
            QCOMPARE(o.value(u"ports").toArray(), QJsonArray());
            QVERIFY2(o.value(u"reason").toString().contains(says), qPrintable(o.value(u"reason").toString()));
        } else {
            const QJsonObject port = o.value(u"ports").toArray().at(0).toObject();
            QCOMPARE(port.value(u"result").toString(), QStringLiteral("failed"));
            QCOMPARE(port.value(u"reason").toString(), says);
            QVERIFY(port.value(u"file").isNull());
        }
    }
}

// A target that cannot be written, found as the save would find it: refused before the receiver
// hears a word, the target left as it was, and the report (when asked for) says why.
void TestCli::unwritableTargetsRefusedBeforeAnyPort_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("withReport");
    QTest::addColumn<QString>("says");
    // The immutable flag is used and not plain permissions because these rows need root, and root
    // may write in spite of permission bits. The error is then "Operation not permitted", not
    // "Permission denied".
    for (const bool withReport : {false, true}) {
        const char* tag = withReport ? ", with a report" : "";
        QTest::addRow("--out an immutable file%s", tag)
            << "file" << withReport << "t.Csv cannot be written: Operation not permitted";
        QTest::addRow("--out in an immutable folder%s", tag)
            << "folder" << withReport << "t.Csv cannot be written: Operation not permitted";
        QTest::addRow("flash with an immutable settings file%s", tag)
            << "settings" << withReport << "cannot be written (Operation not permitted)";
    }
}

// Locks one thing (the old table, its folder or the settings file), runs the command, and checks
// that it stopped with one line, that the receiver heard nothing and that the locked thing is
// unchanged.
void TestCli::unwritableTargetsRefusedBeforeAnyPort()
{
    QFETCH(QString, kind);
    QFETCH(bool, withReport);
    QFETCH(QString, says);
    SimLine sim;
    settingsFor(sim.path());
    const QString folder = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(folder));
    const QString table = folder + QStringLiteral("/t.Csv");
    if (kind == u"file")
        writeTable(QStringLiteral("out/t.Csv"), "old");
    // Exactly one object is locked per row. For the folder it is the directory itself: its entries
    // can then neither be added nor removed, so a new t.Csv cannot be made.
    const QString locked = kind == u"file" ? table : kind == u"folder" ? folder : m_settings;
    const QByteArray before = [&] {
        QFile f(m_settings);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // execute() also gives a value other than 0 when chattr cannot be started, so a system without
    // the tool skips the row in the same way as one without the rights.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), locked}) != 0)
        QSKIP("chattr +i is not possible here (needs root and a file system that has the flag)");
    // Runs on every way out, also when a QVERIFY returns early. While the flag is set the
    // temporary folder cannot be removed, and it has to come off before init() replaces m_dir.
    const auto unlock = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), locked});
    });
    // flash needs to write the settings file because it saves the new speed after the update, so a
    // locked one stops it before it starts. read-keys is refused for its output file instead.
    QStringList args = kind == u"settings" ? QStringList{"flash", writeImage(MakeHex::image(1024, 16, 3))}
                                           : QStringList{"read-keys", "--out", table};
    args << "--settings" << m_settings;
    const QString report = m_dir->filePath(QStringLiteral("r.json"));
    if (withReport) {
        // Plants the report of an earlier run. The empty "ports" checked at the end then shows
        // that it was replaced, so nobody reads an old success as the result of this run.
        writeTable(QStringLiteral("r.json"), "{\"ports\": [\"an earlier run\"]}");
        args << "--report" << report;
    }
    const Run r = run(args);
    QCOMPARE(r.code, 2);
    QCOMPARE(r.err.count(u'\n'), 1);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    QCOMPARE(sim.model().commands(), QList<QByteArray>());
    if (kind == u"file") {
        QFile f(table);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old"));
    } else if (kind == u"folder") {
        // Hidden entries are listed too, because a trial file made to see whether the folder can
        // be written may well have a name starting with a dot.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    } else {
        QFile f(m_settings);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }
    if (withReport) {
        QFile f(report);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        QCOMPARE(o.value(u"ports").toArray(), QJsonArray());
        QVERIFY2(o.value(u"reason").toString().contains(says), qPrintable(o.value(u"reason").toString()));
    }
}

// A rate search whose find cannot be saved says so with the reason, and every later run that
// searches again says why.
void TestCli::settingsSaveFailureIsSaid_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("immutable settings file") << "immutable"
                                             << "Operation not permitted";
    QTest::newRow("full disk") << "full"
                               << "No space left on device";
}

// The receiver runs at 9600 and the settings say 115200, so the probe has to search, finds the
// rate and then cannot save it. The job itself still succeeds with exit 0; the failed save is only
// told.
void TestCli::settingsSaveFailureIsSaid()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    SimLine sim;
    ReceiverModel::LineSettings line;
    line.bitRate = 9600;
    sim.model().setLineSettings(line);
    sim.transport->setLineCheck(PtyTransport::LineCheck::Noise);
    FullDisk disk;
    if (kind == u"full") {
        // The path is moved to the small disk before settingsFor() writes the file. The order is
        // fixed: first the path, then the file, then fill(), since after that the file could no
        // longer be created.
        REQUIRE_FULL_DISK(disk);
        m_settings = disk.path(QStringLiteral("tool.ini"));
    }
    settingsFor(sim.path(), 115200);
    const QByteArray before = [&] {
        QFile f(m_settings);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    if (kind == u"full") {
        disk.fill();
    } else if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_settings}) != 0) {
        QSKIP("chattr +i is not possible here (needs root and a file system that has the flag)");
    }
    // Takes the immutable flag off again, so that the temporary folder can be removed. The
    // full-disk row has set no flag.
    const auto unlock = qScopeGuard([&] {
        if (kind != u"full")
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_settings});
    });
    const QString said = QStringLiteral("%1: found at 9600 bit/s; settings not saved: %2 (%3): the next run "
                                        "searches again\n")
                             .arg(sim.path(), reason, m_settings);
    // The second round meets the same unchanged file, searches again and must give the same
    // message. That is what "the next run searches again" promises.
    for (int round = 0; round < 2; ++round) {
        const Run r = run({"probe", "--settings", m_settings});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
    }
    QFile f(m_settings);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // A save that truncated the file before it noticed the full disk would leave it empty or cut
    // short. The content must be what it was.
    QCOMPARE(f.readAll(), before);
}

// Names that are no UTF-8 (a CP932 name from a Windows archive) reach the system as they are:
// read-keys writes the file of that name, and write-keys sends that file, not the one whose name
// is its UTF-8 look-alike (the bytes replaced by U+FFFD). Messages show the bytes as "\xNN".
void TestCli::namesThatAreNoUtf8()
{
    SimLine sim;
    settingsFor(sim.path());
    sim.model().setKey(1, {QByteArray("REAL"), 0, 0});
    // Built from bytes and not as a QString, since the name is no valid UTF-8 and would not
    // survive the conversion.
    const QByteArray raw = QFile::encodeName(m_dir->path()) + "/\x83\x65\x83\x58\x83\x67.Csv";
    // What the real name turns into when each stray byte 0x83 is replaced by U+FFFD (EF BF BD):
    // the bytes 83 65 83 58 83 67 become that mark, "e", the mark, "X", the mark, "g". The literal
    // is broken into pieces because a hex escape takes in every hex digit after it, so "\xBD"
    // directly before "e" would be read as one longer number.
    const QByteArray lookAlike = QFile::encodeName(m_dir->path()) + "/\xEF\xBF\xBD"
                                                                    "e\xEF\xBF\xBD"
                                                                    "X\xEF\xBF\xBD"
                                                                    "g.Csv";
    // "--out" stands last on purpose: the helper appends the raw name after it, which makes it the
    // option's value.
    Run r = runWithRawLast({"read-keys", "--settings", m_settings, "--out"}, raw);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // Only bytes that are no text are shown as escapes. 0x65, 0x58 and 0x67 are the letters e, X
    // and g, so the name appears as \x83e\x83X\x83g.Csv.
    QVERIFY2(r.out.contains(QStringLiteral("\\x83e\\x83X\\x83g.Csv")), qPrintable(r.out));
    // Opens by the raw bytes with the system call and hands the descriptor to QFile, which closes
    // it when done. The name given to the QFile object plays no part. A file that does not exist
    // gives empty data, which the check on the look-alike relies on.
    const auto content = [](const QByteArray& path) {
        QFile f(QString::fromUtf8(path)); // both names below are looked up by their bytes
        const int fd = ::open(path.constData(), O_RDONLY);
        QByteArray data;
        if (fd >= 0 && f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            data = f.readAll();
        return data;
    };
    QVERIFY(content(raw).startsWith("KC:01,\"REAL\""));
    QVERIFY(content(lookAlike).isEmpty());

    // A decoy under the look-alike name; write-keys on the real name sends the real file.
    {
        // Made only now, after the check that read-keys did not create a file under this name.
        const int fd = ::open(lookAlike.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        const QByteArray decoy = "KC:01,\"DECOY\",DLM:0,REP:0,CMT:\r\n";
        QCOMPARE(::write(fd, decoy.constData(), size_t(decoy.size())), decoy.size());
        ::close(fd);
    }
    // A fresh receiver, so that "REAL" in its table can only have come from the file. Had the
    // program opened the look-alike, it would hold "DECOY".
    SimLine other;
    settingsFor(other.path());
    r = runWithRawLast({"write-keys", "--settings", m_settings}, raw);
    QCOMPARE(r.code, 0);
    QCOMPARE(other.model().keyTable().at(0).code, QByteArray("REAL"));
    ::unlink(raw.constData());
    ::unlink(lookAlike.constData());
}

// The complete update with nothing going wrong: the image arrives record for record, the chosen
// acknowledgement interval is used, and the receiver restarts and is greeted again. The settings
// start at 9600 and must end at 115200, the speed after the update.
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
    // Shows that --ack-lines reached the receiver and was not just accepted on the command line.
    QCOMPARE(sim.model().ackInterval(), 8);
    // The same trimming as in readsStandardInput(): no line ends, and no empty piece after the
    // last one.
    QList<QByteArray> lines = image.split('\n');
    lines.removeLast();
    for (QByteArray& line : lines)
        line.chop(1);
    QCOMPARE(sim.model().receivedImage(), lines);
    // The model counts writes to flash that was not erased first. Zero means that the erase
    // covered the whole image and came before the records.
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

// The receiver reports a write error at record 20. The program must pass on the receiver's own
// reason and say in what state it was left, and a second run must be able to start from there.
void TestCli::flashLoaderErrorSaysWhereTheReceiverIs()
{
    SimLine sim;
    settingsFor(sim.path());
    sim.model().setFailRecord(20);
    const QString path = writeImage(MakeHex::image(4 * 1024, 16, 5));
    // The image has 4096 / 16 = 256 data records, fewer than the 300 lines between two
    // acknowledgements. The error therefore comes while no ACK is due, and the program has to
    // notice it without waiting for one.
    Run r = run({"flash", path, "--ack-lines", "300", "--settings", m_settings});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QStringLiteral("Failure\n"));
    QVERIFY2(
        r.err.endsWith(QStringLiteral("kserlnk: the update failed: Flash write error Lno:20; the receiver "
                                      "waits in its boot loader; run kserlnk flash again\n")),
        qPrintable(r.err));
    QVERIFY(sim.model().inLoader());
    // The cause was a write error. A message about a missing ACK would send the user looking at
    // the cable.
    QVERIFY(!r.err.contains(QStringLiteral("ACK")));

    // Run again: the loader is found as it was left and takes the image.
    sim.model().setFailRecord(0);
    // The loader is still waiting from the first run. The program must recognise that, erase again
    // and complete the update; the zero in unerasedWrites shows that the part already written was
    // erased before it was sent again.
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
    // Answers are paced like a real line, and the other side takes the bytes slowly, so the
    // program's writes meet a full buffer again and again and have to continue where they stopped.
    sim.model().setPaceBitRate(115200);
    sim.transport->setReadRate(60000);
    settingsFor(sim.path());
    QByteArray data;
    // A record of 16 bytes is 43 characters and a CR LF, so 999 of them are about 45,000 bytes
    // that go out before an ACK is due. The image's plain bytes are also returned through the last
    // parameter, for the size check below.
    const Run r = run({"flash", writeImage(MakeHex::image(32 * 1024, 16, 6, &data)), "--ack-lines", "999",
                       "--settings", m_settings});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(sim.model().imageBytes().size(), data.size());
    // A partial write that was not continued correctly would cut or merge records, and the model
    // would count them as bad lines.
    QCOMPARE(sim.model().hexErrors(), 0);
}

// The line hangs up after a counted number of commands. The steps before the image add up to 1 + 2
// + 1 + 3 + 2 + 1 = 10, so with 30 more the cut falls among the records, where the receiver is in
// its loader. A change to the sequence of commands in the update means counting these terms again.
void TestCli::flashPortLost()
{
    SimLine sim;
    settingsFor(sim.path());
    // Probe, preparation, loader entry and handshake, AckLno, then 30 records.
    sim.model().setHangUpAfter(1 + 2 + 1 + 3 + 2 + 1 + 30);
    const Run r = run({"flash", writeImage(MakeHex::image(8 * 1024, 16, 7)), "--settings", m_settings});
    QCOMPARE(r.code, 1);
    // In the command line's words, naming the receiver's state as the progress line did.
    QVERIFY2(r.err.contains(QStringLiteral("Failure: port lost; link stopped: reconnect, then open the port; "
                                           "the receiver waits in its boot loader\n")),
             qPrintable(r.err));
    QVERIFY2(
        r.err.endsWith(QStringLiteral("kserlnk: the update failed: port lost (%1); the receiver waits in "
                                      "its boot loader; run kserlnk flash again\n")
                           .arg(sim.path())),
        qPrintable(r.err));
}

// Sends Ctrl+C in the middle of the image and checks that the program stops after a complete
// record, ends by itself with exit 130 and says how to go on.
void TestCli::flashInterruptedBetweenRecords()
{
    SimLine sim;
    // Slows the receiving side, so that the update lasts long enough for the signal to come in
    // while records are still to be sent.
    sim.transport->setReadRate(20000);
    settingsFor(sim.path());
    const QString path = writeImage(MakeHex::image(32 * 1024, 16, 8));
    QProcess process;
    // Started directly and not through run(), because the test has to watch the progress and send
    // a signal while the program is at work.
    process.start(QStringLiteral(KSERLNK_CLI), {"flash", path, "--settings", m_settings});
    QString err;
    bool sent = false;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Each read returns only what is new, and a message may arrive in two parts, so the
            // text is collected before it is searched. The flag keeps the signal to a single one,
            // since the collected text goes on containing "progress 20%".
            err += QString::fromUtf8(process.readAllStandardError());
            if (!sent && err.contains(QStringLiteral("progress 20%"))) {
                sent = true;
                ::kill(pid_t(process.processId()), SIGINT);
            }
            return process.state() == QProcess::NotRunning;
        },
        60000));
    // Picks up what was written between the last look and the exit. The final message, which is
    // checked below, is often in that rest.
    err += QString::fromUtf8(process.readAllStandardError());
    QVERIFY(sent);
    // NormalExit means the program caught the signal and returned by itself; a process killed by
    // it would be a CrashExit. 130 is 128 + 2, the shell's usual code for SIGINT.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), QStringLiteral("Cancel\n"));
    QVERIFY2(err.contains(QStringLiteral("kserlnk: interrupted at record ")), qPrintable(err));
    QVERIFY2(
        err.endsWith(QStringLiteral("; the receiver waits in its boot loader; run kserlnk flash again\n")),
        qPrintable(err));
    QVERIFY(sim.model().inLoader() && !sim.model().bricked());
    QVERIFY(!sim.model().downloadEnded());
    QCOMPARE(sim.model().commands().last().left(1), QByteArray(":")); // stopped after a whole record
}

void TestCli::flashSignalInEveryWait_data()
{
    QTest::addColumn<QByteArray>("when"); // the command whose arrival at the receiver triggers the signal
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("state");    // what the receiver is said to be left as
    QTest::addColumn<QByteArray>("never"); // a command that must not follow
    // Each row pairs the command at which the signal comes with the next step that must then not
    // happen. At "Version:S" nothing has been changed, so "Bps:" must not follow; from "Reset" on
    // the receiver is in its loader, and the message has to say so.
    QTest::newRow("SIGINT in the preparation")
        << QByteArray("Version:S") << int(SIGINT) << "the receiver was not changed" << QByteArray("Bps:");
    QTest::newRow("SIGTERM in the preparation")
        << QByteArray("Version:S") << int(SIGTERM) << "the receiver was not changed" << QByteArray("Bps:");
    QTest::newRow("SIGINT at the loader entry")
        << QByteArray("Reset") << int(SIGINT)
        << "the receiver waits in its boot loader; run kserlnk flash again" << QByteArray("ErasePage:");
    QTest::newRow("SIGTERM during the erase")
        << QByteArray("Download Ready ?") << int(SIGTERM)
        << "the receiver waits in its boot loader; run kserlnk flash again" << QByteArray("AckLno:");
}

// Ctrl+C or SIGTERM ends every wait of the update at once, names the receiver's state as it is,
// and nothing more goes out (no "Reset" after the signal).
void TestCli::flashSignalInEveryWait()
{
    // The signal is triggered by the receiver's side: when the command arrives there, the program
    // has sent it and is waiting for the answer, which is held back. So the signal falls into that
    // wait in every row without guessing at times.
    QFETCH(QByteArray, when);
    QFETCH(int, signal);
    QFETCH(QString, state);
    QFETCH(QByteArray, never);
    SimLine sim;
    settingsFor(sim.path(), 115200);
    ReceiverModel& m = sim.model();
    // Slow answers, so that the signal comes inside the wait for them.
    m.setCommandDelay(when, 600);
    // Makes the erase take noticeable time for the row that interrupts it.
    m.setErasePageMs(30);
    const QString path = writeImage(MakeHex::image(32 * 1024, 16, 12));
    QProcess process;
    process.start(QStringLiteral(KSERLNK_CLI),
                  QStringList{"flash", path, "--settings", m_settings} + quickTimingArguments());
    bool sent = false;
    QElapsedTimer since;
    // With the process as context object the connection ends when the process object does, so the
    // lambda cannot run with a process that no longer exists.
    connect(sim.transport.get(), &PtyTransport::received, &process, [&](const QByteArray& bytes) {
        if (!sent && bytes.contains(when)) {
            sent = true;
            since.start();
            ::kill(pid_t(process.processId()), signal);
        }
    });
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000));
    QVERIFY(sent);
    // Measured from the signal, not from the start. Two seconds leave room for a slow machine and
    // are still far too short for a program that first sits out its waits.
    QVERIFY2(since.elapsed() < 2000, qPrintable(QString::number(since.elapsed())));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // SIGTERM gives 130 as well, not the 143 a shell would derive from its number: the program
    // uses one code for being interrupted.
    QCOMPARE(process.exitCode(), 130);
    QVERIFY2(err.contains(QStringLiteral("kserlnk: interrupted")), qPrintable(err));
    QVERIFY2(err.endsWith(QStringLiteral("; ") + state + QLatin1Char('\n')), qPrintable(err));
    // Longer than the 600 ms the answer was held back. Anything the program sent before it ended
    // has been recorded by now, and a late command would still be caught by the checks below.
    QTest::qWait(700);
    const QList<QByteArray> cmds = m.commands();
    QVERIFY(std::none_of(cmds.begin(), cmds.end(), [&](const QByteArray& c) { return c.startsWith(never); }));
    // Looks only behind the command that brought the signal. In the row where that command is
    // "Reset" itself, it is rightly not counted.
    QVERIFY(!cmds.mid(cmds.indexOf(when) + 1).contains("Reset"));
    QCOMPARE(m.flash().unerasedWrites, 0);
}

void TestCli::flashLineDiesAfterImageRequest()
{
    // The line dies the moment the loader asks for the image: the run ends with the reason.
    SimLine sim;
    settingsFor(sim.path());
    // "written" reports what the receiver sends, so the request for the image can be seen here.
    // The hang-up is put off with a zero timer until the signal has returned, so the transport is
    // not closed from inside its own output step.
    connect(sim.transport.get(), &PtyTransport::written, sim.transport.get(),
            [&sim](const QByteArray& bytes) {
                if (bytes.contains("Please send"))
                    QTimer::singleShot(0, sim.transport.get(), [&sim] { sim.transport->hangUp(); });
            });
    const Run r =
        run({"flash", writeImage(MakeHex::image(8 * 1024, 16, 13)), "--settings", m_settings}, 20000);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("port lost")), qPrintable(r.err));
}

// The acknowledgement of the speed change is held back for 5 seconds, longer than the program
// waits with quick timing. The update has to give up before "DNL:on", and the saved rate has to
// stay at 9600, or the next run would start at a speed the receiver never took over.
void TestCli::flashSilentReceiverKeepsItsSpeed()
{
    // No ACK to "Bps:": the settings file keeps the speed the receiver still runs at.
    SimLine sim;
    settingsFor(sim.path(), 9600);
    sim.model().setCommandDelay("Bps:", 5000);
    const Run r = run({"flash", writeImage(MakeHex::image(1024, 16, 14)), "--settings", m_settings});
    QCOMPARE(r.code, 1);
    QVERIFY2(
        r.err.endsWith(
            QStringLiteral("no ACK to \"Bps:115200\" on %1; the receiver was not changed\n").arg(sim.path())),
        qPrintable(r.err));
    QFile settings(m_settings);
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(settings.readAll().contains("BaudRate=9600"));
    QVERIFY(!sim.model().commands().contains("DNL:on"));
}

void TestCli::sendAndRefusal()
{
    SimLine sim;
    settingsFor(sim.path());
    Run r = run({"send", "Dump:1", "Erase:0", "--settings", m_settings});
    QCOMPARE(r.code, 0);
    // The greeting goes first, then the given texts in their order, each as a command of its own.
    QCOMPARE(sim.model().commands(), (QList<QByteArray>{"Ver", "Dump:1", "Erase:0"}));
    QVERIFY(r.out.contains(QStringLiteral("Dump:1")));
    // From now on the model refuses. A refusal is an answer, so the message must say "refused" and
    // not that nobody answered, and the exit code is 1.
    sim.model().setNak(true);
    r = run({"send", "Ver", "--settings", m_settings});
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains(QStringLiteral("refused")));
}

void TestCli::monitorEndsOnEverySignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// The monitor runs until a signal, and a stop by a signal is exit 130, as for every command.
void TestCli::monitorEndsOnEverySignal()
{
    QFETCH(int, signal);
    SimLine sim;
    settingsFor(sim.path());
    QProcess process;
    process.start(QStringLiteral(KSERLNK_CLI),
                  QStringList{"monitor", "--hex", "--settings", m_settings} + quickTimingArguments());
    // Waits until the program says it is monitoring: bytes sent before the port is open could be
    // lost. Reading stderr here also removes that line from the buffer, which is why the
    // comparison at the end can ask for the interruption line alone.
    QVERIFY(QTest::qWaitFor([&] { return process.readAllStandardError().contains("monitoring"); }, 10000));
    sim.transport->sendRaw("AB\r\n\x06");
    QByteArray out;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += process.readAllStandardOutput();
            return out.contains("<ACK>");
        },
        10000));
    // In hex mode "A" and "B" appear as 41 and 42, while the acknowledgement byte is still shown
    // by name.
    QVERIFY(out.contains("41 42"));
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The same code for all three signals. SIGHUP is among them because a closed terminal must end
    // the monitor in an orderly way too.
    QCOMPARE(process.exitCode(), 130);
    QCOMPARE(process.readAllStandardError(), QByteArray("kserlnk: interrupted\n"));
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
            // Collected over several reads, since the lines may come in parts. Waiting for exactly
            // five fails by time-out if two acknowledgements in a row are merged into one.
            out += process.readAllStandardOutput();
            return out.count("<ACK>") == 5;
        },
        10000));
    // terminate() sends SIGTERM on Unix, so the log is also shown to be complete after a stop by a
    // signal.
    process.terminate();
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(process.exitCode(), 130);
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // Five acknowledgements and "OK" are six lines; split() adds an empty seventh piece after the
    // last line break. A log cut off in its last line would give six.
    QCOMPARE(lines.size(), 7); // six lines and the final line end
    const QRegularExpression stamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (<ACK>|OK)$"));
    for (int i = 0; i < 6; ++i)
        QVERIFY2(stamped.match(QString::fromUtf8(lines.at(i))).hasMatch(), lines.at(i).constData());
    // Three acknowledgements were sent before the text, so "OK" must be the fourth line: the order
    // in the log is the order on the line.
    QVERIFY(lines.at(3).endsWith("OK"));
}

void TestCli::monitorLogOnAFullDisk()
{
    // On Linux /dev/full opens like a normal file and fails every write with "no space left". So
    // the monitor starts as usual, which the wait for "monitoring" confirms, and meets the error
    // only at the first line to be logged.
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

// What the receiver sends, and a port name, reach the terminal with every control character as
// "\xNN" (never as "1Bh", never acting on the terminal or breaking the line).
void TestCli::receiverTextIsEscaped()
{
    SimLine sim;
    settingsFor(sim.path());
    // The version text holds the sequence that clears a terminal's screen and a DEL byte. Printed
    // raw, it would act on the user's terminal; DEL is in it because it lies outside the range
    // below 20h.
    sim.model().setVersionText("Ver\x1b[2J\x7f");
    const QString version = QStringLiteral("K-SERLNK-LX Ver\\x1B[2J\\x7F");
    Run r = run({"probe", "--settings", m_settings});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, version + QLatin1Char('\n'));
    r = run({"send", "Ver", "--settings", m_settings});
    QCOMPARE(r.code, 0);
    // "send" prints the answer by another way than "probe" and must use the same form. The check
    // for "1Bh" excludes the other notation for control characters, which the table refusals use,
    // as in "ACK (06h)".
    QVERIFY2(r.out.contains(version + QLatin1Char('\n')) && !r.out.contains(u"1Bh"), qPrintable(r.out));

    QProcess monitor;
    monitor.start(QStringLiteral(KSERLNK_CLI),
                  QStringList{"monitor", "--settings", m_settings} + quickTimingArguments());
    QVERIFY(QTest::qWaitFor([&] { return monitor.readAllStandardError().contains("monitoring"); }, 10000));
    // The literal is split because "\x1b" followed directly by "B" would be read as one longer hex
    // number.
    sim.transport->sendRaw("A\x1b"
                           "B\x01\r\n");
    QByteArray out;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += monitor.readAllStandardOutput();
            return out.contains('\n');
        },
        10000));
    ::kill(pid_t(monitor.processId()), SIGTERM);
    QVERIFY(QTest::qWaitFor([&] { return monitor.state() == QProcess::NotRunning; }, 10000));
    // The CR LF from the receiver ends the line and comes out as a single line break, while the
    // control bytes within it are shown as escapes.
    QCOMPARE(out, QByteArray("A\\x1BB\\x01\n"));

    // A line break in a port name stays on the error's one line.
    r = run({"probe", "--port", m_dir->filePath(QStringLiteral("no\nsuch\x1b")), "--settings", m_settings});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err.count(u'\n'), 1);
    QVERIFY2(r.err.startsWith(
                 QStringLiteral("kserlnk: cannot open port %1/no\\x0Asuch\\x1B: ").arg(m_dir->path())),
             qPrintable(r.err));
}

void TestCli::cannotOpenPortSaysWhy()
{
    // A regular file, to be named as a port in one of the cases below.
    const QString file = writeTable(QStringLiteral("plain.txt"), "text");
    SimLine held;
    // Another program holds the receiver: its lock is on the device itself.
    const int fd = ::open(held.path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    // The lock belongs to this open descriptor, so it stands against the program's own attempt
    // just as a lock of another process would. LOCK_NB makes the test fail at once if the lock is
    // already taken.
    QVERIFY(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0);
    const QList<std::pair<QString, QString>> cases{
        {m_dir->filePath(QStringLiteral("none")), QStringLiteral("no such device")},
        {m_dir->path(), QStringLiteral("not a serial device")},
        {file, QStringLiteral("not a serial device")},
        {QStringLiteral("/dev/null"), QStringLiteral("not a serial device")},
        {held.path(), QStringLiteral("in use by another program")},
    };
    // The settings name a port that does not exist and is in none of the cases. If --port were
    // ignored, the message would name the wrong path.
    settingsFor(QStringLiteral("/dev/kserlnk-none"));
    for (const auto& [port, reason] : cases) {
        const Run r = run({"probe", "--port", port, "--settings", m_settings});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.startsWith(QStringLiteral("kserlnk: cannot open port %1: %2").arg(port, reason)),
                 qPrintable(r.err));
    }
    ::close(fd);
    // The receiver on the locked port must not have been sent even a greeting: the lock has to be
    // tried before the first byte goes out.
    QVERIFY(held.model().commands().isEmpty());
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
    // With owner root, group dialout and mode 0660, a user outside the group has no access at all.
    // That is the usual state of a serial device on many Linux systems.
    QVERIFY(::chown(pts.constData(), 0, dialout->gr_gid) == 0);
    QVERIFY(::chmod(pts.constData(), 0660) == 0);
    // A QTemporaryDir is open to its owner alone. The other user must be able to enter the folder
    // and read the settings, or the run would fail on the settings file and never get to the port.
    QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
    settingsFor(sim.path());
    QFile::setPermissions(m_settings,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    QProcess process;
    // Runs the program under another user and group number and without additional groups. If
    // root's groups were kept, dialout could be among them and the port would open.
    process.start(QStringLiteral("setpriv"),
                  {"--reuid=65534", "--regid=65534", "--clear-groups", QStringLiteral(KSERLNK_CLI), "probe",
                   "--settings", m_settings});
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains(QStringLiteral("cannot open port %1: Permission denied").arg(sim.path())),
             qPrintable(err));
    // "Permission denied" alone does not help a user much, so the message has to contain the
    // command that adds one to the group.
    QVERIFY2(err.contains(QStringLiteral("usermod -aG dialout")), qPrintable(err));
    QVERIFY(sim.model().commands().isEmpty());
}

// Supplies main() with a QCoreApplication, so the tests need no display. The moc file must be
// included here because the class with Q_OBJECT is declared in a .cpp. Tests defined below this
// point run as well: QTest finds them by their declarations in the class.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"

// A write reads the keys back and compares them: a receiver that keeps another code fails the
// job, names the key and says what it holds, in the report too.
void TestCli::writeKeysVerifies()
{
    SimLine sim;
    settingsFor(sim.path());
    const QString table = writeTable(QStringLiteral("keys.Csv"),
                                     "KC:01,\"A\",DLM:0,REP:0,CMT:\r\nKC:12,\"POWER\",DLM:1,REP:1,CMT:\r\n");
    Run r = run({"write-keys", table, "--settings", m_settings});
    QCOMPARE(r.code, 0);
    // The file has two lines, but the message speaks of 70 keys, since the keys not listed are
    // written too, without a code.
    QCOMPARE(r.out, QStringLiteral("wrote 70 keys from %1 and read them back: the same\n").arg(table));

    // From now on the model stores key 12 other than it was sent and still acknowledges it:
    // "POWER" becomes "POWEX". Reading the keys back is what brings this out.
    sim.model().setAlterKey(12);
    r = run({"write-keys", table, "--settings", m_settings});
    QCOMPARE(r.code, 1);
    QVERIFY2(
        r.err.endsWith(QStringLiteral("key 12: wrote \"POWER\" CR Rep, the receiver holds \"POWEX\" CR Rep\n"
                                      "kserlnk: verify: key 12 differs from what was written\n")),
        qPrintable(r.err));
    // Each of the two runs asks for key 70 once. The second therefore did not stop at the
    // difference in key 12 but read back to the end, so every differing key can be named.
    QCOMPARE(sim.model().commands().count(QByteArray("KC:70,?")), 2);

    r = run({"write-keys", table, "--report", "-", "--settings", m_settings});
    QCOMPARE(r.code, 1);
    const QJsonObject port =
        QJsonDocument::fromJson(r.out.toUtf8()).object().value(u"ports").toArray().at(0).toObject();
    // The field has three states: true after a matching read-back, false after a difference, and
    // null when there was no complete comparison. Here it must be false and not null.
    QCOMPARE(port.value(u"verified"), QJsonValue(false));
    QCOMPARE(port.value(u"differing_keys").toArray(), QJsonArray{12});
    QCOMPARE(port.value(u"reason").toString(),
             QStringLiteral("verify: key 12 differs from what was written"));

    // Trusting the acknowledgements: no read-back, and the report says it did not run.
    sim.model().clearCommands();
    // Key 12 is still stored wrongly, yet the run succeeds, because without the read-back nobody
    // looks. That is why the report must say null and not true.
    r = run({"write-keys", table, "--no-verify", "--report", "-", "--settings", m_settings});
    QCOMPARE(r.code, 0);
    QVERIFY(!sim.model().commands().contains(QByteArray("KC:01,?")));
    const QJsonObject trusted =
        QJsonDocument::fromJson(r.out.toUtf8()).object().value(u"ports").toArray().at(0).toObject();
    QVERIFY(trusted.value(u"verified").isNull());
}

// A write stopped by a signal says what the receiver holds: the keys written and acknowledged,
// the key whose acknowledgement was not seen (unknown), the keys not sent (only those "as
// before"); stopped in the read-back, the keys are written and not verified, and only a key
// compared and found different is called differing. What it says is checked against what the
// receiver holds.
void TestCli::interruptedWriteSaysWhatTheReceiverHolds_data()
{
    QTest::addColumn<QByteArray>("when");  // the command whose arrival brings the signal
    QTest::addColumn<int>("delayMs");      // its answer held back this long
    QTest::addColumn<int>("alterKey");     // a key the receiver keeps otherwise than written
    QTest::addColumn<QString>("reason");   // empty: only checked against the receiver
    QTest::addColumn<int>("written");      // keys 1 to this acknowledged (-1: not checked)
    QTest::addColumn<QString>("verified"); // "true", "false", "null"
    QTest::addColumn<QList<int>>("differing");
    // The counts add up: keys 1 to 16 are 16, key 17 is one, keys 18 to 70 are 53, together 70.
    // The receiver may have stored key 17 although its answer did not arrive, so the text must not
    // claim either.
    const QString inWrite = QStringLiteral(
        "interrupted in the write: keys 1-16 written and acknowledged; key 17 sent, its acknowledgement not "
        "seen: unknown whether stored; keys 18-70 not sent: as before");
    const QString inReadBack =
        QStringLiteral("interrupted in the read-back at key 17: the 70 keys are written, not verified");
    // The trigger texts tell the two phases apart: KC:17 followed by a quote writes the key, and
    // KC:17 with a question mark asks for it. Where the answer comes at once, the signal may be
    // handled before or after it, so that row fixes neither reason nor count and relies on the
    // comparison with the receiver.
    for (const bool report : {false, true}) {
        const char* tag = report ? ", with a report" : "";
        QTest::addRow("key 17 sent, no ACK yet%s", tag)
            << QByteArray("KC:17,\"") << 800 << 0 << inWrite << 16 << "null" << QList<int>{};
        QTest::addRow("key 17 sent, ACK at once%s", tag)
            << QByteArray("KC:17,\"") << 0 << 0 << QString() << -1 << "null" << QList<int>{};
        QTest::addRow("read-back at key 17%s", tag)
            << QByteArray("KC:17,?") << 800 << 0 << inReadBack << 70 << "null" << QList<int>{};
        QTest::addRow("read-back at key 17 after a differing key 5%s", tag)
            << QByteArray("KC:17,?") << 800 << 5
            << inReadBack + QStringLiteral("; key 5 read back otherwise than written") << 70 << "false"
            << QList<int>{5};
    }
}

void TestCli::interruptedWriteSaysWhatTheReceiverHolds()
{
    // Interrupts a write-keys run at a chosen command and then holds the message and the report
    // against the model's table.
    QFETCH(QByteArray, when);
    QFETCH(int, delayMs);
    QFETCH(int, alterKey);
    QFETCH(QString, reason);
    QFETCH(int, written);
    QFETCH(QString, verified);
    QFETCH(QList<int>, differing);
    // Taken from the row's tag and not from a column, so the ending ", with a report" in the data
    // function must stay as it is.
    const bool withReport = QString(QTest::currentDataTag()).endsWith(u"with a report");
    SimLine sim;
    settingsFor(sim.path());
    QByteArray bytes;
    // Gives every key a new code, N1 to N70, while the receiver starts with K01 to K70. The code
    // found later thus shows for each key whether it was written or left alone.
    for (int key = 1; key <= 70; ++key)
        bytes += QStringLiteral("KC:%1,\"N%2\",DLM:0,REP:0,CMT:\r\n")
                     .arg(key, 2, 10, QLatin1Char('0'))
                     .arg(key)
                     .toUtf8();
    const QString table = writeTable(QStringLiteral("new.Csv"), bytes);
    sim.model().setCommandDelay(when, delayMs);
    // 0 alters nothing, as the keys are numbered from 1.
    sim.model().setAlterKey(alterKey);
    QStringList args{"write-keys", table, "--settings", m_settings};
    if (withReport)
        args << "--report"
             << "-";
    // The receiver's own patience: the signal, not a time-out, ends the wait.
    QProcess process;
    process.start(QStringLiteral(KSERLNK_CLI), args);
    bool sent = false;
    connect(sim.transport.get(), &PtyTransport::received, &process, [&](const QByteArray& received) {
        if (!sent && received.contains(when)) {
            sent = true;
            ::kill(pid_t(process.processId()), SIGINT);
        }
    });
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000));
    QVERIFY(sent);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    // Even after the signal the program has to take the receiver out of its setup mode. The exit
    // of the process can be seen here sooner than the last command, so the test waits for that
    // command to be recorded.
    QVERIFY(sim.waitForCommands(1) &&
            QTest::qWaitFor([&] { return sim.model().commands().last() == "Setup:EXIT"; }, 3000));
    if (!reason.isEmpty())
        QVERIFY2(err.contains(QStringLiteral("kserlnk: ") + reason + QLatin1Char('\n')), qPrintable(err));
    // "as before" is a promise that a key was not touched. It may stand only after "not sent",
    // never beside a key whose fate is unknown.
    QVERIFY2(!err.contains(u"as before") || err.contains(u"not sent: as before"), qPrintable(err));
    if (!withReport)
        return;
    const QJsonObject port = QJsonDocument::fromJson(process.readAllStandardOutput())
                                 .object()
                                 .value(u"ports")
                                 .toArray()
                                 .at(0)
                                 .toObject();
    QCOMPARE(port.value(u"result").toString(), QStringLiteral("interrupted"));
    if (!reason.isEmpty())
        QCOMPARE(port.value(u"reason").toString(), reason);
    // Turns the three-state field into a word, testing for null first, since toBool() gives false
    // for null as well.
    QCOMPARE(port.value(u"verified").isNull()   ? QStringLiteral("null")
             : port.value(u"verified").toBool() ? QStringLiteral("true")
                                                : QStringLiteral("false"),
             verified);
    QList<int> differ;
    for (const QJsonValue& v : port.value(u"differing_keys").toArray())
        differ << v.toInt();
    QCOMPARE(differ, differing);
    // Every key accounted for once, and each as the receiver holds it.
    const auto keysOf = [&](const char* field) {
        QList<int> keys;
        for (const QJsonValue& v : port.value(QLatin1String(field)).toArray())
            keys << v.toInt();
        return keys;
    };
    const QList<int> acknowledged = keysOf("written_keys"), unknown = keysOf("unknown_keys"),
                     unsent = keysOf("unsent_keys");
    // The sum catches a key that is missing from the report or counted twice. In the row with the
    // delayed write it is 16 + 1 + 53 = 70.
    QCOMPARE(acknowledged.size() + unknown.size() + unsent.size(), 70);
    if (written >= 0)
        QCOMPARE(acknowledged.size(), written);
    // The key the model was told to alter is left out, as its stored code differs on purpose.
    for (int key : acknowledged) {
        if (key != alterKey)
            QCOMPARE(sim.model().keyTable().at(key - 1).code, "N" + QByteArray::number(key));
    }
    // These must still hold what the receiver started with, for example K18 for key 18.
    for (int key : unsent)
        QCOMPARE(sim.model().keyTable().at(key - 1).code,
                 QStringLiteral("K%1").arg(key, 2, 10, QLatin1Char('0')).toUtf8());
    // One key is sent at a time and its acknowledgement awaited, so no more than one can be in
    // doubt.
    QVERIFY(unknown.size() <= 1);
}

// An end-of-line test: the remote's keys pressed one after the other until every expected key was
// seen, or a time-out naming the ones that were not.
void TestCli::watchKeysExpect()
{
    SimLine sim;
    settingsFor(sim.path());
    ReceiverModel& model = sim.model();
    model.setKey(1, {"PWR", 0, 0});
    model.setKey(2, {"VOL+", 1, 1}); // held: its repeats are one press
    model.setKey(3, {QByteArray("\x83\x81\x83\x6a\x83\x85\x81\x5b"), 2, 0}); // メニュー
    model.setKey(5, {"ZZ", 0, 0});                                           // not in the file's table
    const QString table =
        writeTable(QStringLiteral("remote.Csv"),
                   "KC:01,\"PWR\",DLM:0,REP:0,CMT:POWER\r\nKC:02,\"VOL+\",DLM:1,REP:1,CMT:\r\n"
                   "KC:03,\"\x83\x81\x83\x6a\x83\x85\x81\x5b\",DLM:2,REP:0,CMT:\x83\x81\r\n"
                   "KC:04,\"EXTRA\",DLM:0,REP:0,CMT:EX\r\n");
    // The receiver presses the keys 1, 2, 5 and 3 in turn, 120 ms apart, starting from now on the
    // transport's own clock. service() makes the transport take the new schedule into account.
    model.setPressSchedule({1, 2, 5, 3}, 120, sim.transport->nowMs());
    sim.transport->service();

    Run r = run({"watch-keys", table, "--expect", "1-3", "--settings", m_settings});
    QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
    // Key 2 has no comment in the file, so its line is just "key 2"; key 1 shows its comment
    // "POWER". The count of one means that the repeats of the held key were taken as a single
    // press.
    QCOMPARE(r.out.count(QStringLiteral("key 2\n")), 1);
    QVERIFY2(r.out.contains(QStringLiteral("key 1 POWER\n")) &&
                 r.out.contains(QStringLiteral("key 3 メ\n")) &&
                 r.out.endsWith(QStringLiteral("all 3 expected keys seen\n")),
             qPrintable(r.out));
    // Only the receiver's lines were heard: nothing was sent to it.
    QVERIFY(model.commands().isEmpty());

    // Key 4 is never pressed: the time-out names it; the unknown code was shown as it came.
    r = run({"watch-keys", table, "--expect", "all", "--timeout", "2", "--settings", m_settings});
    // "all" stands for the keys that have a code in the file, here 1 to 4. The message names only
    // 4, so 1, 2 and 3 were seen again in this second run.
    QCOMPARE(r.code, 1);
    // The receiver sends ZZ for key 5, which is not in the file. Its line is shown complete, with
    // the CR LF at its end as escapes, so one can see what is missing from the table.
    QVERIFY2(r.out.contains(QStringLiteral("no key: ZZ\\x0D\\x0A\n")), qPrintable(r.out));
    QVERIFY2(r.err.endsWith(QStringLiteral("kserlnk: time-out after 2 s; keys not seen: 4 (EX)\n")),
             qPrintable(r.err));

    // A key without a code can never be seen: refused before the port is opened.
    r = run({"watch-keys", table, "--expect", "1,6", "--settings", m_settings});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(QStringLiteral("key 6 has no code")), qPrintable(r.err));

    // Without a file, the receiver's own table is read first; the report lists what was seen.
    r = run({"watch-keys", "--expect", "1,5", "--report", "-", "--settings", m_settings});
    QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
    // In contrast to the first run with a file, commands do go out here: the greeting, then the
    // start of reading the keys.
    QCOMPARE(model.commands().mid(0, 3), (QList<QByteArray>{"Ver", "Version:S", "KC:01,?"}));
    const QJsonObject port =
        QJsonDocument::fromJson(r.out.toUtf8()).object().value(u"ports").toArray().at(0).toObject();
    QCOMPARE(port.value(u"missing_keys").toArray(), QJsonArray());
    // Key 5 counts as known this time, because the receiver's own table holds its code ZZ.
    QVERIFY(port.value(u"seen_keys").toArray().contains(5));
}

void TestCli::watchKeysEndsOnASignal()
{
    SimLine sim;
    settingsFor(sim.path());
    // Key 7 was not set up by the test; its code comes from the table the model starts with, which
    // the program reads first as no file is given.
    sim.model().setPressSchedule({7}, 100, sim.transport->nowMs());
    sim.transport->service();
    QProcess process;
    process.start(QStringLiteral(KSERLNK_CLI),
                  QStringList{"watch-keys", "--settings", m_settings} + quickTimingArguments());
    QByteArray out;
    // Seeing "key 7" proves that the table has been read and the watch is on. A signal sent
    // earlier would test the reading of the table instead. Without --expect nothing but the signal
    // ends the run.
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += process.readAllStandardOutput();
            return out.contains("key 7\n");
        },
        20000));
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The same code as for the other commands, although here the signal is the normal way to stop.
    QCOMPARE(process.exitCode(), 130);
    QVERIFY(
        QString::fromUtf8(process.readAllStandardError()).endsWith(QStringLiteral("kserlnk: interrupted\n")));
}
