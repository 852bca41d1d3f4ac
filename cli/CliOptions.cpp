// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "CliOptions.h"

#include "link/Codec.h"
#include "link/SerialLink.h"
#include "link/TextRules.h"

namespace {
// One command as the usage shows it: what follows its name, and what it does (lines of the
// description column).
struct CommandText
{
    QString name;
    // Starts with the command's own name, since both usage texts print it straight after the
    // indent or the program name. Its length decides the layout in CliUsage.
    QString head;
    // Broken by hand to fit beside the command column of CliUsage; CliCommandUsage joins the lines
    // again and wraps them anew. At least one line is required, because CliUsage takes the first
    // one unasked when the head is short.
    QStringList description;
};

const QList<CommandText>& commandTexts()
{
    // Built once and kept until exit, so the pointers commandText hands out stay valid. The list
    // is also what isCommand goes by: a command missing here is refused as unknown, and one added
    // here takes no operands until ParseCliArguments gets a branch for it.
    static const QList<CommandText> texts = {
        {"ports", "ports", {"list serial ports and which one answers \"Ver\""}},
        {"probe", "probe", {"print the receiver's version line"}},
        {"read-keys", "read-keys --out TABLE", {"read the 70 keys into a table file (\"-\": stdout)"}},
        {"write-keys",
         "write-keys TABLE [--no-verify]",
         {"write a table file into the receiver, then read",
          "the keys back and compare them (--no-verify:", "trust the acknowledgements)"}},
        {"watch-keys",
         "watch-keys [TABLE] [--expect all|N,M-K] [--timeout S]",
         {"print each remote key pressed (\"key 12 POWER\")",
          "by the table file or the receiver's own table;", "with --expect, until every key given was seen",
          "(exit 0) or S seconds passed (60; exit 1 naming", "the keys not seen)"}},
        {"flash", "flash IMAGE [--ack-lines N]", {"update the firmware from an Intel HEX image"}},
        {"send", "send TEXT...", {"send commands, print what the receiver answers"}},
        {"monitor",
         "monitor [--hex] [--timestamps] [--log FILE]",
         {"print the traffic until interrupted (and keep", "it in FILE)"}},
        {"help", "help [COMMAND]", {"print this help, or one command's usage (also:", "COMMAND --help)"}},
    };
    return texts;
}

const CommandText* commandText(const QString& name)
{
    for (const CommandText& c : commandTexts()) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

bool isCommand(const QString& name)
{
    return commandText(name) != nullptr;
}

// Besides answering IsJobCommand, this list limits --all and --report, and decides whether --port
// may be repeated. Its order is the order in which an error message names the commands.
const QStringList jobCommands = {"probe", "read-keys", "write-keys", "watch-keys", "flash", "send"};

// Options that take a value (the next argument, or after "="), and those that take none.
const QStringList valueOptions = {"--port", "--settings", "--baud",   "--out",     "--ack-lines",
                                  "--log",  "--report",   "--expect", "--timeout", "--timing"};
// --help and --version stand here so that a form such as --help=x is refused as taking no value;
// tokenize keeps them out of the option list.
const QStringList flagOptions = {"--all", "--no-verify", "--hex", "--timestamps", "--help", "--version"};

// The commands an option serves (empty: every command).
QStringList commandsOf(const QString& option)
{
    // An option without a line here counts as serving every command, so a new one meant for a
    // single command has to be added or it is accepted everywhere without effect.
    if (option == u"--all" || option == u"--report")
        return jobCommands;
    if (option == u"--out")
        return {"read-keys"};
    if (option == u"--no-verify")
        return {"write-keys"};
    if (option == u"--expect" || option == u"--timeout")
        return {"watch-keys"};
    if (option == u"--ack-lines")
        return {"flash"};
    if (option == u"--hex" || option == u"--timestamps" || option == u"--log")
        return {"monitor"};
    return {};
}

CliParse fail(const QString& text)
{
    return {std::nullopt, text};
}

// An argument as messages show it: a control character in it stays on the line.
QString shown(const QString& argument);

// The command line cut into options (with their values) and operands, nothing judged yet but
// its form: an option that needs a value and has none, a value given to an option that takes
// none, an option nobody knows. The first such mistake is kept; --help and --version are noted
// wherever they stand before "--", so that they still answer.
struct Tokens
{
    struct Option
    {
        QString name;
        QString value;
    };
    // In the order given, repeats included: a repeated single-value option therefore ends with its
    // last value, while --port collects all of them.
    QList<Option> options;
    QStringList operands; // the command first
    QString error;
    QString helpOrVersion; // "help", "version" or empty: the first of them given
};

Tokens tokenize(const QStringList& arguments)
{
    Tokens t;
    // Noting a mistake does not stop the scan, because a --help further on must still be found and
    // takes precedence over it.
    const auto mistake = [&t](const QString& text) {
        if (t.error.isEmpty())
            t.error = text;
    };
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        // A lone "-" is an operand, as it stands for standard input. After "--" everything is one,
        // so "send -- --help" sends the text "--help" and prints no usage.
        if (optionsEnded || a == u"-" || !a.startsWith(u'-')) {
            t.operands << a;
            continue;
        }
        // Only the first "--" is swallowed; a second one is caught by the test above and becomes
        // an operand.
        if (a == u"--") {
            optionsEnded = true;
            continue;
        }
        if (a == u"-h" || a == u"-V") {
            if (t.helpOrVersion.isEmpty())
                t.helpOrVersion = a == u"-h" ? QStringLiteral("help") : QStringLiteral("version");
            continue;
        }
        // Short options are not bundled: "-hV" ends here as unknown, and so does an operand such
        // as "-5" unless "--" comes before it.
        if (!a.startsWith(u"--")) {
            mistake(QStringLiteral("unknown option %1 (try: kserlnk help)").arg(shown(a)));
            continue;
        }
        // Cut at the first "=" only, so "--out=a=b" gives the name --out and the value "a=b".
        const qsizetype equals = a.indexOf(u'=');
        const QString name = equals < 0 ? a : a.left(equals);
        // Without "=", the next argument is the value whatever it looks like: in "--port --help"
        // the port is "--help" and no help is asked for.
        if (valueOptions.contains(name)) {
            QString value;
            if (equals >= 0)
                value = a.mid(equals + 1);
            else if (i + 1 < arguments.size())
                value = arguments.at(++i);
            // Covers "--port=", an empty argument and an option at the very end alike. As no empty
            // value gets through, the parser can read an empty port or file as "not given".
            if (value.isEmpty())
                mistake(QStringLiteral("%1 needs a value").arg(name));
            else
                t.options << Tokens::Option{name, value};
        } else if (flagOptions.contains(name)) {
            if (equals >= 0) {
                mistake(QStringLiteral("%1 takes no value").arg(name));
            } else if (name == u"--help" || name == u"--version") {
                if (t.helpOrVersion.isEmpty())
                    t.helpOrVersion = name.mid(2);
            } else {
                t.options << Tokens::Option{name, QString()};
            }
        } else {
            mistake(QStringLiteral("unknown option %1 (try: kserlnk help)").arg(shown(name)));
        }
    }
    return t;
}

// job adds --all and --report, which commandsOf allows for job commands only.
QString globalOptionsText(bool job)
{
    QString text = QStringLiteral("options for every command, before or after it:\n"
                                  "  --port P         the port (default: the tool's settings file), or\n"
                                  "                   rfc2217://HOST:PORT for a network port; repeat it to\n"
                                  "                   serve several receivers at once\n");
    if (job)
        text +=
            QStringLiteral("  --all            every listed port of this machine whose receiver answers\n"
                           "                   \"Ver\" (network ports only when named)\n"
                           "  --report FILE    write a JSON report of every port's job (\"-\": stdout)\n");
    // The bit rates wrapped under their option, so that no line is wider than 80 columns.
    const QString indent(19, QLatin1Char(' '));
    QString rates;
    // The width of "  --baud N         the bit rate: one of " below; it has to change together
    // with that text.
    qsizetype column = 40; // where the list starts
    for (int rate : SupportedBitRates()) {
        // The comma belongs to the item, so it counts towards the width and never starts a line.
        // The last rate is recognised by its value, which relies on no rate being listed twice.
        const QString item = QString::number(rate) + (rate == SupportedBitRates().last() ? "" : ",");
        // The 1 is the space before the item. From column 74, "9600," ends exactly at 80 and
        // stays; from column 75 it moves to the next line, where it follows the indent without a
        // space.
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
    text += QStringLiteral("  --baud N         the bit rate: one of %1\n"
                           "  --settings FILE  another settings file\n"
                           "  -h, --help       print this help and exit\n"
                           "  -V, --version    print the version and exit\n"
                           "a value follows its option or an \"=\" (--port=P); \"--\" ends the options;\n"
                           "a TABLE or IMAGE \"-\" is read from standard input\n")
                .arg(rates);
    return text;
}

QString exitCodesText()
{
    return QStringLiteral("exit codes:\n"
                          "  0    success (on several ports: every receiver)\n"
                          "  1    a receiver refused, did not answer or failed, or a port did not open;\n"
                          "       a write's read-back found a key that differs; watch-keys --expect\n"
                          "       timed out; a table read could not be written to standard output\n"
                          "  2    usage, file or settings error, found before any port is touched; a\n"
                          "       report that cannot be written\n"
                          "  130  stopped by Ctrl+C, SIGTERM or SIGHUP (each job at its next step)\n");
}
} // namespace

QString PrintableText(const QString& text)
{
    // Only the range 0x80 to 0x9F is handled in the loop below; the other escapes are left to
    // Codec::printableName, which therefore has to run first.
    QString out = Codec::printableName(text);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t u = out.at(i).unicode();
        if (u >= 0x80 && u < 0xA0) {
            // Two digits without padding, since the smallest value here is 0x80: U+009B becomes
            // "\x9B".
            const QString escape = QStringLiteral("\\x") + QString::number(u, 16).toUpper();
            out.replace(i, 1, escape);
            // One character has become four, so i moves on by three and the loop's own step goes
            // to the character after the escape.
            i += escape.size() - 1;
        }
    }
    return out;
}

QString PrintableReceiverText(QByteArrayView bytes)
{
    // Decoded before escaping, because PrintableText judges characters and not the bytes of the
    // receiver's code page.
    return PrintableText(Codec::fromLocal(bytes));
}

namespace {
QString shown(const QString& argument)
{
    return PrintableText(argument);
}
} // namespace

bool IsJobCommand(const QString& command)
{
    return jobCommands.contains(command);
}

bool ReadsStandardInput(const CliOptions& options)
{
    const QString& c = options.command;
    // The command matters because read-keys keeps its --out name in the same field, where "-"
    // means standard output. A watch-keys without a table has an empty file and reads nothing
    // either.
    return options.file == u"-" && (c == u"write-keys" || c == u"watch-keys" || c == u"flash");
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
    // Empty parts are kept by the split, so "", "1,,3" and "1," each yield a part that is no
    // number and the whole text is refused. A list that is returned thus holds at least one key.
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QStringList ends = part.split(QLatin1Char('-'));
        bool ok1 = false, ok2 = true;
        const int first = ends.value(0).toInt(&ok1);
        int last = first;
        if (ends.size() == 2)
            last = ends.value(1).toInt(&ok2);
        // A single number has last equal to first, so one test serves both forms. It refuses "0",
        // "71", "9-5", "1-2-3", and also "-5" and "5-", whose missing end is an empty text that
        // does not convert. It also bounds the loop below to 70 turns.
        if (ends.size() > 2 || !ok1 || !ok2 || first < 1 || last > 70 || first > last)
            return std::nullopt;
        for (int key = first; key <= last; ++key) {
            // Overlaps are dropped and the first mention keeps its place: "3,1-4" gives 3, 1, 2,
            // 4.
            if (!keys.contains(key))
                keys << key;
        }
    }
    return keys;
}

QString CliUsage()
{
    QString text = QStringLiteral("usage: kserlnk [options] COMMAND [options] [--] [ARGUMENTS]\n"
                                  "commands:\n");
    // Two columns of indent and the 29 that a short head is padded to; the three numbers must
    // change together.
    const QString column(31, QLatin1Char(' '));
    for (const CommandText& c : commandTexts()) {
        QStringList lines = c.description;
        // 28 leaves at least one space before the description. "write-keys TABLE [--no-verify]"
        // has 30 characters, so it gets a line to itself and its whole description follows below.
        // For a short head, takeFirst removes the line already printed, so that the loop prints
        // only the rest.
        if (c.head.size() <= 28)
            text += QStringLiteral("  ") + c.head.leftJustified(29) + lines.takeFirst() + QLatin1Char('\n');
        else
            text += QStringLiteral("  ") + c.head + QLatin1Char('\n');
        for (const QString& line : std::as_const(lines))
            text += column + line + QLatin1Char('\n');
    }
    return text + globalOptionsText(true) +
           QStringLiteral("read-keys --out with several ports: {port} or {serial} in the name gives each\n"
                          "receiver its own file\n"
                          "files: the tool's settings file, kserlnk-tool.ini beside the programs or in\n"
                          "  ~/.config/kserlnk-tool/ ($XDG_CONFIG_HOME) when the programs are installed\n") +
           exitCodesText() + QStringLiteral("see kserlnk(1) for examples\n");
}

QString CliCommandUsage(const QString& command)
{
    const CommandText* c = commandText(command);
    // An empty or unknown name gets the whole usage too, so a caller can pass helpTopic as it is.
    if (!c || command == u"help")
        return CliUsage();
    QString text = QStringLiteral("usage: kserlnk [options] %1\n").arg(c->head);
    // The description column's lines as one paragraph, as wide as the page.
    QString line;
    for (const QString& word : c->description.join(QLatin1Char(' ')).split(QLatin1Char(' '))) {
        // 78 and the indent of two make 80 columns. The test for an empty line keeps a word that
        // is too long by itself from putting out a blank line first.
        if (!line.isEmpty() && line.size() + 1 + word.size() > 78) {
            text += QStringLiteral("  ") + line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The loop writes a line only when the next word does not fit, so the last one is still
    // waiting here.
    text += QStringLiteral("  ") + line + QLatin1Char('\n');
    return text + globalOptionsText(IsJobCommand(command)) + exitCodesText() +
           QStringLiteral("see kserlnk(1) for examples\n");
}

QString CliVersion()
{
    return QStringLiteral(
               "kserlnk %1\nCopyright 2026 VORNEK. Licensed under the Apache License, Version 2.0.\n")
        .arg(QStringLiteral(KSERLNK_VERSION));
}

// One error is reported, that of the first stage to fail: the form of the arguments, then the
// command, the options in the order given, the operands, and last the rules between options. Later
// stages rely on earlier ones, such as the command being known before its options are judged.
CliParse ParseCliArguments(const QStringList& arguments)
{
    if (arguments.isEmpty()) {
        CliOptions o;
        // Not a name in commandTexts, so a typed "usage" is refused as unknown and this value can
        // only mean an empty command line. The same holds for "version" and its option.
        o.command = QStringLiteral("usage");
        return {o, QString()};
    }
    const Tokens t = tokenize(arguments);
    // --help and --version answer whatever else is wrong; with a command, --help is its usage.
    if (!t.helpOrVersion.isEmpty()) {
        CliOptions o;
        o.command = t.helpOrVersion;
        const QString first = t.operands.value(0);
        // "flash --help" asks about flash, and so does "help flash --help", where the topic is the
        // second operand.
        if (o.command == u"help" && isCommand(first))
            o.helpTopic = first == u"help" ? t.operands.value(1) : first;
        // An unknown topic falls back to the whole usage here, whereas "help" with an unknown name
        // and no --help is an error further down.
        if (!isCommand(o.helpTopic))
            o.helpTopic.clear();
        return {o, QString()};
    }
    if (!t.error.isEmpty())
        return fail(t.error);
    if (t.operands.isEmpty())
        return fail(QStringLiteral("no command given (try: kserlnk help)"));
    CliOptions o;
    o.command = t.operands.first();
    if (!isCommand(o.command))
        return fail(QStringLiteral("unknown command \"%1\" (try: kserlnk help)").arg(shown(o.command)));
    QStringList positional = t.operands.mid(1);

    for (const Tokens::Option& option : t.options) {
        const QString& a = option.name;
        const QString& v = option.value;
        // Checked before the value is looked at, so "probe --timeout x" is told that the option
        // belongs to watch-keys and not that x is no number.
        const QStringList serves = commandsOf(a);
        if (!serves.isEmpty() && !serves.contains(o.command))
            return fail(QStringLiteral("%1 is not an option of %2 (only of %3)")
                            .arg(a, o.command, serves.join(QStringLiteral(", "))));
        if (a == u"--port") {
            // Compared as text: two spellings of one device count as two ports.
            if (o.ports.contains(v))
                return fail(QStringLiteral("port %1 given twice").arg(shown(v)));
            o.ports << v;
            // port keeps the first one given, ports all of them.
            if (o.port.isEmpty())
                o.port = v;
        } else if (a == u"--all") {
            o.allPorts = true;
        } else if (a == u"--report") {
            o.report = v;
        } else if (a == u"--settings") {
            o.settingsFile = v;
        } else if (a == u"--out") {
            // Shares the field with the TABLE and IMAGE operands. They cannot collide, because
            // --out is limited to read-keys, which takes no operand.
            o.file = v;
        } else if (a == u"--log") {
            o.logFile = v;
        } else if (a == u"--baud") {
            bool ok = false;
            o.baudRate = v.toInt(&ok);
            if (!ok || !IsSupportedBitRate(o.baudRate))
                return fail(QStringLiteral("--baud %1 is not a bit rate of the receiver (one of %2)")
                                .arg(shown(v), BitRateList()));
        } else if (a == u"--ack-lines") {
            bool ok = false;
            o.ackLines = v.toInt(&ok);
            // 0 is refused because it stands for "not given" in ackLines.
            if (!ok || o.ackLines < 1 || o.ackLines > 999)
                return fail(
                    QStringLiteral("--ack-lines needs a number from 1 to 999, not \"%1\"").arg(shown(v)));
        } else if (a == u"--no-verify") {
            o.verify = false;
        } else if (a == u"--expect") {
            if (v == u"all") {
                o.expectAll = true;
            } else if (const auto keys = ParseKeyList(v)) {
                // A second list replaces the first and is not added to it. "all" and a list are
                // kept in separate fields, so giving both sets both.
                o.expectKeys = *keys;
            } else {
                return fail(QStringLiteral("--expect takes all or key numbers 1 to 70 (1,3,5-9), not \"%1\"")
                                .arg(shown(v)));
            }
        } else if (a == u"--timeout") {
            bool ok = false;
            o.timeoutSeconds = v.toInt(&ok);
            // A number too large for an int fails the conversion and is refused here as well.
            // Negative values cannot come through, which keeps -1 free to mean "not given".
            if (!ok || o.timeoutSeconds < 1)
                return fail(QStringLiteral("--timeout needs a number of seconds (1 or more), not \"%1\"")
                                .arg(shown(v)));
        } else if (a == u"--hex") {
            o.hex = true;
        } else if (a == u"--timestamps") {
            o.timestamps = true;
        } else if (a == u"--timing") {
            if (v != u"quick")
                return fail(QStringLiteral("--timing takes only \"quick\""));
            o.quickTiming = true;
        }
    }

    // allowed is also the index of the first operand too many, so this may be called only when
    // there are more than that. "ports x" gives: unexpected argument "x" (ports takes none).
    const auto tooMany = [&](qsizetype allowed) {
        return fail(QStringLiteral("unexpected argument \"%1\" (%2 takes %3)")
                        .arg(shown(positional.at(allowed)), o.command,
                             allowed == 0 ? QStringLiteral("none") : QStringLiteral("one")));
    };
    if (o.command == u"send") {
        if (positional.isEmpty())
            return fail(QStringLiteral("send needs at least one command text"));
        // A text that would not go out as one command unchanged is refused before any port.
        for (const QString& text : std::as_const(positional)) {
            // One refused text rejects the whole command line, so no earlier text of the same call
            // has been sent by then.
            if (const auto reason = TextRules::refusal(TextRules::Kind::Command, text))
                return fail(
                    QStringLiteral("\"%1\" cannot be sent: %2").arg(TextRules::toDisplay(text), *reason));
        }
        o.texts = positional;
    } else if (o.command == u"write-keys" || o.command == u"flash") {
        if (positional.isEmpty())
            return fail(o.command == u"flash"
                            ? QStringLiteral("flash needs an image file (\"-\": standard input)")
                            : QStringLiteral("write-keys needs a table file (\"-\": standard "
                                             "input)"));
        if (positional.size() > 1)
            return tooMany(1);
        o.file = positional.first();
    } else if (o.command == u"watch-keys") {
        if (positional.size() > 1)
            return tooMany(1);
        // Empty when no table was named, which is how the absence of the optional operand is
        // passed on.
        o.file = positional.value(0);
    } else if (o.command == u"help") {
        if (positional.size() > 1)
            return tooMany(1);
        if (!positional.isEmpty() && !isCommand(positional.first()))
            return fail(
                QStringLiteral("unknown command \"%1\" (try: kserlnk help)").arg(shown(positional.first())));
        o.helpTopic = positional.value(0);
    } else if (!positional.isEmpty()) {
        // Reached by ports, probe, read-keys and monitor, which take no operands.
        return tooMany(0);
    }
    // Any operand has been refused above, so the file can only have come from --out.
    if (o.command == u"read-keys" && o.file.isEmpty())
        return fail(QStringLiteral("read-keys needs --out FILE"));
    // Concerns repeated --port with ports, monitor or help; --all was already refused for them by
    // commandsOf.
    if (o.ports.size() > 1 && !IsJobCommand(o.command))
        return fail(QStringLiteral("%1 takes one port").arg(o.command));
    if (o.allPorts && !o.ports.isEmpty())
        return fail(QStringLiteral("--all and --port exclude each other"));
    // --all counts as several even if a single receiver should answer, since the number is not
    // known while parsing.
    const bool several = o.ports.size() > 1 || o.allPorts;
    // One of the two placeholders is enough. This also refuses "-" here, so the tables of several
    // receivers cannot run together on standard output.
    if (several && o.command == u"read-keys" && !o.file.contains(u"{port}") && !o.file.contains(u"{serial}"))
        return fail(QStringLiteral("read-keys on several ports needs {port} or {serial} in the --out name, "
                                   "so that each receiver gets its own file"));
    return {o, QString()};
}
