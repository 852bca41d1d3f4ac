// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "CliOptions.h"

#include "link/SerialLink.h"
#include "link/TextRules.h"

namespace {
const QStringList commands = {"ports", "probe", "read-keys", "write-keys", "watch-keys",
                              "flash", "send",  "monitor",   "help"};
// Options that take the next argument as their value, whatever the command.
const QStringList valueOptions = {"--port", "--settings", "--baud",   "--out",    "--ack-lines",
                                  "--log",  "--report",   "--expect", "--timeout"};

const QStringList jobCommands = {"probe", "read-keys", "write-keys", "watch-keys", "flash", "send"};

CliParse fail(const QString& text)
{
    return {std::nullopt, text};
}

// The command is the first argument that is neither an option nor an option's value, so global
// options may stand before it or after it.
qsizetype commandIndex(const QStringList& arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == u"--")
            return -1;
        if (valueOptions.contains(a))
            ++i;
        else if (!a.startsWith(u'-'))
            return i;
    }
    return -1;
}
} // namespace

bool IsJobCommand(const QString& command)
{
    return jobCommands.contains(command);
}

QString BitRateList()
{
    QStringList rates;
    for (int rate : SupportedBitRates())
        rates << QString::number(rate);
    return rates.join(QStringLiteral(", "));
}

std::optional<QList<int>> ParseKeyList(const QString& text)
{
    QList<int> keys;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QStringList ends = part.split(QLatin1Char('-'));
        bool ok1 = false, ok2 = true;
        const int first = ends.value(0).toInt(&ok1);
        int last = first;
        if (ends.size() == 2)
            last = ends.value(1).toInt(&ok2);
        if (ends.size() > 2 || !ok1 || !ok2 || first < 1 || last > 70 || first > last)
            return std::nullopt;
        for (int key = first; key <= last; ++key) {
            if (!keys.contains(key))
                keys << key;
        }
    }
    return keys;
}

QString CliUsage()
{
    // The bit rates wrapped under their option, so that no line is wider than 80 columns.
    const QString indent(19, QLatin1Char(' '));
    QString rates;
    qsizetype column = 40; // where the list starts
    for (int rate : SupportedBitRates()) {
        const QString item = QString::number(rate) + (rate == SupportedBitRates().last() ? "" : ",");
        if (column + 1 + item.size() > 80) {
            rates += QLatin1Char('\n') + indent;
            column = indent.size();
        } else if (!rates.isEmpty()) {
            rates += QLatin1Char(' ');
            ++column;
        }
        rates += item;
        column += item.size();
    }
    return QStringLiteral(
               "usage: kserlnk [options] COMMAND [options]\n"
               "commands:\n"
               "  ports                        list serial ports and which one answers \"Ver\"\n"
               "  probe                        print the receiver's version line\n"
               "  read-keys --out TABLE        read the 70 keys into a table file (\"-\": stdout)\n"
               "  write-keys TABLE [--no-verify]\n"
               "                               write a table file into the receiver, then read\n"
               "                               the keys back and compare them (--no-verify:\n"
               "                               trust the acknowledgements)\n"
               "  watch-keys [TABLE] [--expect all|N,M-K] [--timeout S]\n"
               "                               print each remote key pressed (\"key 12 POWER\")\n"
               "                               by the table file or the receiver's own table;\n"
               "                               with --expect, until every key given was seen\n"
               "                               (exit 0) or S seconds passed (60; exit 1 naming\n"
               "                               the keys not seen)\n"
               "  flash IMAGE [--ack-lines N]  update the firmware from an Intel HEX image\n"
               "  send TEXT...                 send commands, print what the receiver answers\n"
               "  monitor [--hex] [--timestamps] [--log FILE]\n"
               "                               print the traffic until interrupted (and keep\n"
               "                               it in FILE)\n"
               "  help                         print this help\n"
               "options for every command, before or after it:\n"
               "  --port P         the port (default: the tool's settings file); repeat it to\n"
               "                   serve several receivers at once\n"
               "  --all            every listed port whose receiver answers \"Ver\"\n"
               "  --report FILE    write a JSON report of every port's job (\"-\": stdout)\n"
               "  --baud N         the bit rate: one of %1\n"
               "  --settings FILE  another settings file\n"
               "  -h, --help       print this help and exit\n"
               "  -V, --version    print the version and exit\n"
               "read-keys --out with several ports: {port} or {serial} in the name gives each\n"
               "receiver its own file\n"
               "files: the tool's settings file, kserlnk-tool.ini beside the programs or in\n"
               "  ~/.config/kserlnk-tool/ ($XDG_CONFIG_HOME) when the programs are installed\n"
               "exit codes:\n"
               "  0    success (on several ports: every receiver)\n"
               "  1    a receiver refused, did not answer or failed, or a port did not open;\n"
               "       a write's read-back found a key that differs; watch-keys --expect\n"
               "       timed out\n"
               "  2    usage, file or settings error, found before any port is touched; a\n"
               "       report that cannot be written\n"
               "  130  stopped by Ctrl+C, SIGTERM or SIGHUP (each job at its next step)\n"
               "see kserlnk(1) for examples\n")
        .arg(rates);
}

QString CliVersion()
{
    return QStringLiteral(
               "kserlnk %1\nCopyright 2026 VORNEK. Licensed under the Apache License, Version 2.0.\n")
        .arg(QStringLiteral(KSERLNK_VERSION));
}

CliParse ParseCliArguments(const QStringList& arguments)
{
    // --help and --version win wherever they stand before "--"; the first of them decides.
    for (const QString& a : arguments) {
        if (a == u"--")
            break;
        const bool help = a == u"--help" || a == u"-h";
        if (help || a == u"--version" || a == u"-V") {
            CliOptions o;
            o.command = help ? QStringLiteral("help") : QStringLiteral("version");
            return {o, QString()};
        }
    }
    if (arguments.isEmpty()) {
        CliOptions o;
        o.command = QStringLiteral("usage");
        return {o, QString()};
    }
    const qsizetype at = commandIndex(arguments);
    if (at < 0)
        return fail(QStringLiteral("no command given (try: kserlnk help)"));
    CliOptions o;
    o.command = arguments.at(at);
    if (!commands.contains(o.command))
        return fail(QStringLiteral("unknown command \"%1\" (try: kserlnk help)").arg(o.command));

    QStringList positional;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (i == at)
            continue;
        const QString& a = arguments.at(i);
        auto value = [&](QString* out) {
            if (i + 1 >= arguments.size())
                return false;
            *out = arguments.at(++i);
            return true;
        };
        QString v;
        if (a == u"--port") {
            QString port;
            if (!value(&port) || port.isEmpty())
                return fail(QStringLiteral("--port needs a port name"));
            if (o.ports.contains(port))
                return fail(QStringLiteral("port %1 given twice").arg(port));
            o.ports << port;
            if (o.port.isEmpty())
                o.port = port;
        } else if (a == u"--all" && IsJobCommand(o.command)) {
            o.allPorts = true;
        } else if (a == u"--report" && IsJobCommand(o.command)) {
            if (!value(&o.report) || o.report.isEmpty())
                return fail(QStringLiteral("--report needs a file (or - for stdout)"));
        } else if (a == u"--settings") {
            if (!value(&o.settingsFile) || o.settingsFile.isEmpty())
                return fail(QStringLiteral("--settings needs a file"));
        } else if (a == u"--out" && o.command == u"read-keys") {
            if (!value(&o.file) || o.file.isEmpty())
                return fail(QStringLiteral("--out needs a file"));
        } else if (a == u"--log" && o.command == u"monitor") {
            if (!value(&o.logFile) || o.logFile.isEmpty())
                return fail(QStringLiteral("--log needs a file"));
        } else if (a == u"--baud") {
            bool ok = false;
            if (!value(&v) || (o.baudRate = v.toInt(&ok), !ok) || !IsSupportedBitRate(o.baudRate))
                return fail(QStringLiteral("--baud %1 is not a bit rate of the receiver (one of %2)")
                                .arg(v, BitRateList()));
        } else if (a == u"--ack-lines" && o.command == u"flash") {
            bool ok = false;
            if (!value(&v) || (o.ackLines = v.toInt(&ok), !ok) || o.ackLines < 1 || o.ackLines > 999)
                return fail(QStringLiteral("--ack-lines needs a number from 1 to 999"));
        } else if (a == u"--no-verify" && o.command == u"write-keys") {
            o.verify = false;
        } else if (a == u"--expect" && o.command == u"watch-keys") {
            if (!value(&v))
                v.clear();
            if (v == u"all") {
                o.expectAll = true;
            } else if (const auto keys = ParseKeyList(v)) {
                o.expectKeys = *keys;
            } else {
                return fail(
                    QStringLiteral("--expect takes all or key numbers 1 to 70 (1,3,5-9), not \"%1\"").arg(v));
            }
        } else if (a == u"--timeout" && o.command == u"watch-keys") {
            bool ok = false;
            if (!value(&v) || (o.timeoutSeconds = v.toInt(&ok), !ok) || o.timeoutSeconds < 1)
                return fail(QStringLiteral("--timeout needs a number of seconds (1 or more)"));
        } else if (a == u"--hex" && o.command == u"monitor") {
            o.hex = true;
        } else if (a == u"--timestamps" && o.command == u"monitor") {
            o.timestamps = true;
        } else if (a == u"--timing") {
            if (!value(&v) || v != u"quick")
                return fail(QStringLiteral("--timing takes only \"quick\""));
            o.quickTiming = true;
        } else if (a == u"--") {
            positional += arguments.mid(i + 1);
            break;
        } else if (a.startsWith(u"--")) {
            return fail(QStringLiteral("unknown option %1 for %2").arg(a, o.command));
        } else {
            positional << a;
        }
    }

    if (o.command == u"send") {
        if (positional.isEmpty())
            return fail(QStringLiteral("send needs at least one command text"));
        // A text that would not go out as one command unchanged is refused before any port.
        for (const QString& text : std::as_const(positional)) {
            if (const auto reason = TextRules::refusal(TextRules::Kind::Command, text))
                return fail(
                    QStringLiteral("\"%1\" cannot be sent: %2").arg(TextRules::toDisplay(text), *reason));
        }
        o.texts = positional;
    } else if (o.command == u"write-keys" || o.command == u"flash") {
        if (positional.size() != 1)
            return fail(QStringLiteral("%1 needs exactly one file").arg(o.command));
        o.file = positional.first();
    } else if (o.command == u"watch-keys" && positional.size() <= 1) {
        o.file = positional.value(0);
    } else if (!positional.isEmpty()) {
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(positional.first()));
    }
    if (o.command == u"read-keys" && o.file.isEmpty())
        return fail(QStringLiteral("read-keys needs --out FILE"));
    if (o.ports.size() > 1 && !IsJobCommand(o.command))
        return fail(QStringLiteral("%1 takes one port").arg(o.command));
    if (o.allPorts && !o.ports.isEmpty())
        return fail(QStringLiteral("--all and --port exclude each other"));
    const bool several = o.ports.size() > 1 || o.allPorts;
    if (several && o.command == u"read-keys" && !o.file.contains(u"{port}") && !o.file.contains(u"{serial}"))
        return fail(QStringLiteral("read-keys on several ports needs {port} or {serial} in the --out name, "
                                   "so that each receiver gets its own file"));
    return {o, QString()};
}
