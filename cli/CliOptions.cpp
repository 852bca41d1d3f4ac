#include "CliOptions.h"

namespace {
const QStringList commands = {"ports", "probe", "read-keys", "write-keys",
                              "flash", "send",  "monitor",   "help"};

CliParse fail(const QString& text)
{
    return {std::nullopt, text};
}
} // namespace

QString CliUsage()
{
    return QStringLiteral(
        "usage: kserlnk COMMAND [options]\n"
        "  ports                          list serial ports and which one answers \"Ver\"\n"
        "  probe                          print the receiver's version line\n"
        "  read-keys --out TABLE          read the 70 keys into a table file\n"
        "  write-keys TABLE               write a table file into the receiver\n"
        "  flash IMAGE [--ack-lines N]    update the firmware from an Intel HEX image\n"
        "  send TEXT...                   send commands, print what the receiver answers\n"
        "  monitor [--hex] [--timestamps] print the traffic until interrupted\n"
        "options for every command:\n"
        "  --port P        the port (default: the tool's settings file)\n"
        "  --baud N        the bit rate\n"
        "  --settings FILE another settings file\n"
        "exit codes: 0 success, 1 the receiver refused or did not answer, 2 usage or file error\n");
}

CliParse ParseCliArguments(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return fail(QStringLiteral("no command given (try: kserlnk help)"));
    CliOptions o;
    o.command = arguments.first();
    if (o.command == u"--help" || o.command == u"-h")
        o.command = QStringLiteral("help");
    if (!commands.contains(o.command))
        return fail(QStringLiteral("unknown command \"%1\" (try: kserlnk help)").arg(o.command));

    QStringList positional;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        auto value = [&](QString* out) {
            if (i + 1 >= arguments.size())
                return false;
            *out = arguments.at(++i);
            return true;
        };
        QString v;
        if (a == u"--port") {
            if (!value(&o.port) || o.port.isEmpty())
                return fail(QStringLiteral("--port needs a port name"));
        } else if (a == u"--settings") {
            if (!value(&o.settingsFile) || o.settingsFile.isEmpty())
                return fail(QStringLiteral("--settings needs a file"));
        } else if (a == u"--out" && o.command == u"read-keys") {
            if (!value(&o.file) || o.file.isEmpty())
                return fail(QStringLiteral("--out needs a file"));
        } else if (a == u"--baud") {
            bool ok = false;
            if (!value(&v) || (o.baudRate = v.toInt(&ok), !ok) || o.baudRate <= 0)
                return fail(QStringLiteral("--baud needs a positive number"));
        } else if (a == u"--ack-lines" && o.command == u"flash") {
            bool ok = false;
            if (!value(&v) || (o.ackLines = v.toInt(&ok), !ok) || o.ackLines < 1 || o.ackLines > 999)
                return fail(QStringLiteral("--ack-lines needs a number from 1 to 999"));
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
        o.texts = positional;
    } else if (o.command == u"write-keys" || o.command == u"flash") {
        if (positional.size() != 1)
            return fail(QStringLiteral("%1 needs exactly one file").arg(o.command));
        o.file = positional.first();
    } else if (!positional.isEmpty()) {
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(positional.first()));
    }
    if (o.command == u"read-keys" && o.file.isEmpty())
        return fail(QStringLiteral("read-keys needs --out FILE"));
    return {o, QString()};
}
