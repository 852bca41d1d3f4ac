// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// kserlnk-sim: a K-SERLNK receiver on a pseudo-terminal. See README.md.

#include "PtyTransport.h"
#include "ReceiverModel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

// Index 0 is the read end that main watches, index 1 the write end the handler uses. It is global
// because a signal handler receives nothing but the signal number; both ends stay -1 until
// installSignalPipe() has run.
int signalPipe[2] = {-1, -1};
// Upper bound for --count, checked in main before the per-receiver vectors are sized from it.
constexpr int maxReceivers = 64;

// Runs in signal context, where only async-signal-safe calls are allowed, so it does no more than
// pass the signal number as one byte through write(). The models and Qt objects are touched later,
// by the notifier in main that reads the pipe.
void onSignal(int sig)
{
    // write() may change errno, and the interrupted code may be just about to read it, so the old
    // value is put back before returning.
    const int saved = errno;
    const char c = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
    errno = saved;
}

// Creates the pipe before the first handler is installed, because a signal may arrive as soon as
// sigaction() returns. False means the pipe or one of the handlers could not be set up; main then
// stops with status 1.
bool installSignalPipe()
{
    // Non-blocking at both ends: the handler cannot get stuck on a full pipe, and the read loop in
    // main ends once the pipe is empty instead of freezing the event loop. Close-on-exec keeps the
    // pipe out of any program started from here.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa
    {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // System calls that can be restarted go on after a signal instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) {
        if (sigaction(sig, &sa, nullptr) != 0)
            return false;
    }
    return true;
}

// "N" or "N:DOWN" of a cable switch: the moment and how long the cable stays out (1000 ms by default).
bool cableMoment(const QString& text, int* at, int* downMs)
{
    // "3" gives at 3 and downMs 1000, "3:250" gives 3 and 250. "3:" fails because the empty part
    // is not a number, and "3:1:2" fails because it has three parts.
    const QStringList parts = text.split(QLatin1Char(':'));
    bool good = false;
    *at = parts.value(0).toInt(&good);
    *downMs = 1000;
    // The second conversion writes to the same flag, so it runs only when the first one succeeded;
    // otherwise a good second part would hide a bad first one.
    if (good && parts.size() == 2)
        *downMs = parts.at(1).toInt(&good);
    return good && parts.size() <= 2 && *at >= 0 && *downMs >= 0;
}

// Switches of one receiver by name ("pace" -> "9600", flags -> ""). The command line gives the
// switches of every receiver; "--at I:NAME[=VALUE]" overrides them for receiver I only.
using Switches = QMap<QString, QString>;

// Switches that need a value. main copies the ones set on the command line from this list, and
// parseOverride() checks names against it, so a new switch of this kind has to be added here as
// well as to the parser's options.
const QStringList valueSwitches = {
    QStringLiteral("model"),
    QStringLiteral("reply-delay"),
    QStringLiteral("key-delay"),
    QStringLiteral("garbage"),
    QStringLiteral("hangup-after"),
    QStringLiteral("ack-stop-at-key"),
    QStringLiteral("pace"),
    QStringLiteral("pairing-delay"),
    QStringLiteral("registry"),
    QStringLiteral("reply-dlm"),
    QStringLiteral("erase-page-ms"),
    QStringLiteral("frame"),
    QStringLiteral("idle-end"),
    QStringLiteral("system-reset-after"),
    QStringLiteral("fail-record"),
    QStringLiteral("read-rate"),
    QStringLiteral("line"),
    QStringLiteral("line-check"),
    QStringLiteral("reset-report-delay"),
    QStringLiteral("restart-at-record"),
    QStringLiteral("loader-after-key"),
    QStringLiteral("banner-delay"),
    QStringLiteral("cable-pull-after"),
    QStringLiteral("cable-pull-into-erase"),
    QStringLiteral("press-keys"),
    QStringLiteral("press-every"),
    QStringLiteral("press-hold"),
    QStringLiteral("alter-key"),
    QStringLiteral("nak-key-read"),
    QStringLiteral("silent-key-read"),
};
// Switches whose presence alone counts; makeReceiver() asks contains() and never looks at the
// value. An --at override can therefore add a flag to one receiver but not take away a flag given
// to all of them.
const QStringList flagSwitches = {
    QStringLiteral("no-ack"),          QStringLiteral("nak"),        QStringLiteral("long-line"),
    QStringLiteral("no-key-read-ack"), QStringLiteral("list-empty"), QStringLiteral("no-end-ack"),
};

// Reads a whole number from a switch. A missing switch gives the fallback and is no error, even
// when the fallback lies below the minimum, as with -1 for "system-reset-after". On a bad value
// *ok becomes false; it is never set back to true, so one flag can collect the result of many
// calls.
int toInt(const Switches& s, const QString& name, int fallback, bool* ok, int minimum = 0)
{
    if (!s.contains(name))
        return fallback;
    bool good = false;
    const int v = s.value(name).toInt(&good);
    // With minimum -1, as for "pairing-delay", "-1" is accepted while "-2" and "abc" are refused.
    if (!good || v < minimum) {
        *ok = false;
        return fallback;
    }
    return v;
}

// "I:NAME[=VALUE]" into overrides[I]; false for a malformed one or an unknown switch.
bool parseOverride(const QString& text, int count, QMap<int, Switches>* overrides)
{
    // Only the first colon separates the receiver from the switch, so a value may contain more of
    // them: "0:cable-pull-after=3:500" gives receiver 0 the value "3:500".
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool good = false;
    const int index = text.left(colon).toInt(&good);
    // Receivers count from 0: with --count 2 the valid numbers are 0 and 1.
    if (!good || index < 0 || index >= count)
        return false;
    const QString rest = text.mid(colon + 1);
    const qsizetype eq = rest.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? rest : rest.left(eq);
    // The form has to fit the kind of switch: "0:nak" and "0:pace=9600" pass, "0:nak=1" and
    // "0:pace" do not. "count", "link" and "at" are in neither list, so they cannot be set for a
    // single receiver.
    if (eq < 0 ? !flagSwitches.contains(name) : !valueSwitches.contains(name))
        return false;
    (*overrides)[index][name] = eq < 0 ? QString() : rest.mid(eq + 1);
    return true;
}

// "1,3,5-9" (keys 1 to 70) or "all"; nothing for a malformed list.
std::optional<QList<int>> parseKeyList(const QString& text)
{
    // Keys are kept in the order written and duplicates stay, so "3,1,3" presses key 3 twice in
    // each round.
    QList<int> keys;
    if (text == u"all") {
        for (int k = 1; k <= ReceiverModel::keyCount; ++k)
            keys << k;
        return keys;
    }
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QStringList ends = part.split(QLatin1Char('-'));
        // ok2 starts true because a part without a dash has no second number to convert.
        bool ok1 = false, ok2 = true;
        // For "5-9" first is 5 and last becomes 9; for a plain "5" last stays equal to first and
        // the loop below adds one key. An empty part, as in "1,,3", fails the conversion.
        const int first = ends.value(0).toInt(&ok1);
        int last = first;
        if (ends.size() == 2)
            last = ends.value(1).toInt(&ok2);
        // One bad part rejects the whole list. The lower limit is checked on first alone and the
        // upper limit on last alone; first <= last covers the other two cases.
        if (ends.size() > 2 || !ok1 || !ok2 || first < 1 || last > ReceiverModel::keyCount || first > last)
            return std::nullopt;
        for (int k = first; k <= last; ++k)
            keys << k;
    }
    return keys;
}

// A receiver built from its switches; nullptr (with *error) when one has a bad value.
std::unique_ptr<ReceiverModel> makeReceiver(const Switches& s, QString* error)
{
    // Stays LX when no model switch was given: main copies only options that were really set, so
    // the parser's default value does not reach this map.
    ReceiverModel::Model kind = ReceiverModel::Model::LX;
    if (s.contains(QStringLiteral("model")) &&
        !ReceiverModel::parseModel(s.value(QStringLiteral("model")), &kind)) {
        *error = QStringLiteral("unknown model ") + s.value(QStringLiteral("model"));
        return nullptr;
    }
    // Collects the result of all the checks below and is looked at once, at the end. Until then a
    // bad number only puts its fallback into a model that is thrown away before anyone can use it.
    bool ok = true;
    auto model = std::make_unique<ReceiverModel>(kind);
    model->setReplyDelay(toInt(s, QStringLiteral("reply-delay"), 0, &ok));
    model->setKeyReplyDelay(toInt(s, QStringLiteral("key-delay"), 0, &ok));
    model->setNoAck(s.contains(QStringLiteral("no-ack")));
    model->setNak(s.contains(QStringLiteral("nak")));
    model->setGarbageAfterFirst(toInt(s, QStringLiteral("garbage"), 0, &ok));
    model->setLongLineAfterFirst(s.contains(QStringLiteral("long-line")));
    model->setHangUpAfter(toInt(s, QStringLiteral("hangup-after"), 0, &ok));
    model->setAckStopAtKey(toInt(s, QStringLiteral("ack-stop-at-key"), 0, &ok));
    model->setKeyReadAck(!s.contains(QStringLiteral("no-key-read-ack")));
    model->setPaceBitRate(toInt(s, QStringLiteral("pace"), 0, &ok));
    model->setErasePageMs(toInt(s, QStringLiteral("erase-page-ms"), 5, &ok));
    model->setFailRecord(toInt(s, QStringLiteral("fail-record"), 0, &ok));
    model->setRestartReportDelay(toInt(s, QStringLiteral("reset-report-delay"), 0, &ok));
    if (s.contains(QStringLiteral("line"))) {
        // RATE[,PARITY[,STOP]]: the receiver's own line settings, as a "Bps:" would set them.
        const QStringList parts = s.value(QStringLiteral("line")).split(QLatin1Char(','));
        // Missing parts take their defaults: "9600,even" becomes 9600 bit/s, EVEN, 1 stop bit.
        // Parity is compared in upper case, so the user may write it either way.
        ReceiverModel::LineSettings line;
        bool good = false;
        line.bitRate = parts.value(0).toInt(&good);
        // The flag is used here, before the stop bit conversion overwrites it. Each check starts
        // with the old ok, so an earlier failure cannot be cleared by a later good value.
        ok = ok && good && line.bitRate > 0 && parts.size() <= 3;
        line.parity = parts.value(1, QStringLiteral("NONE")).toUpper();
        ok = ok && (line.parity == u"NONE" || line.parity == u"ODD" || line.parity == u"EVEN");
        line.stopBits = parts.value(2, QStringLiteral("1")).toInt(&good);
        ok = ok && good && (line.stopBits == 1 || line.stopBits == 2);
        model->setLineSettings(line);
    }
    model->setRestartAtRecord(toInt(s, QStringLiteral("restart-at-record"), 0, &ok));
    model->setLoaderAfterKey(toInt(s, QStringLiteral("loader-after-key"), 0, &ok));
    model->setBannerDelay(toInt(s, QStringLiteral("banner-delay"), 0, &ok));
    model->setEndRecordAck(!s.contains(QStringLiteral("no-end-ack")));
    model->setListEmptyEntries(s.contains(QStringLiteral("list-empty")));
    // Left alone when the switch is absent, so the model's own delay applies. The minimum is -1
    // because a negative delay turns the automatic press off.
    if (s.contains(QStringLiteral("pairing-delay")))
        model->setPairingDelay(toInt(s, QStringLiteral("pairing-delay"), 1500, &ok, -1));
    // An LX receiver has no radio registry to fill, so the count is 0 there and the "registry"
    // switch is not even parsed.
    model->fillDemoRegistry(model->isRadio() ? toInt(s, QStringLiteral("registry"), 0, &ok) : 0);
    if (s.contains(QStringLiteral("reply-dlm"))) {
        const QString d = s.value(QStringLiteral("reply-dlm"));
        if (d == u"CRLF")
            model->setReplyDelimiter("\r\n");
        else if (d == u"CR")
            model->setReplyDelimiter("\r");
        else if (d == u"LF")
            model->setReplyDelimiter("\n");
        else if (d == u"ETX")
            model->setReplyDelimiter("\x03");
        else
            ok = false;
    }
    model->setIdleEndMs(toInt(s, QStringLiteral("idle-end"), 0, &ok));
    if (s.contains(QStringLiteral("frame"))) {
        const QString f = s.value(QStringLiteral("frame"));
        if (f == u"bcc")
            model->setFraming(ReceiverModel::Framing::Bcc);
        else if (f != u"lines")
            ok = false;
    }
    // The result is dropped on purpose: the model has no setting for this, and main reads the
    // value again for its timer. Checking it here lets a bad value be reported together with the
    // receiver's number. The same goes for "press-every" and "press-keys" below.
    toInt(s, QStringLiteral("system-reset-after"), -1, &ok);
    model->setAlterKey(toInt(s, QStringLiteral("alter-key"), 0, &ok));
    model->setNakKeyRead(toInt(s, QStringLiteral("nak-key-read"), 0, &ok));
    model->setSilentKeyRead(toInt(s, QStringLiteral("silent-key-read"), 0, &ok));
    model->setKeyHoldMs(toInt(s, QStringLiteral("press-hold"), 300, &ok));
    toInt(s, QStringLiteral("press-every"), 1000, &ok, 1);
    if (s.contains(QStringLiteral("press-keys")) && !parseKeyList(s.value(QStringLiteral("press-keys"))))
        ok = false;
    // Shared by both cable switches; each block that uses them has cableMoment() fill them first.
    int at = 0;
    int downMs = 0;
    if (s.contains(QStringLiteral("cable-pull-after"))) {
        // Zero is refused here because the model takes command number 0 as "never", so a pull
        // asked for would silently not happen.
        ok = ok && cableMoment(s.value(QStringLiteral("cable-pull-after")), &at, &downMs) && at > 0;
        model->setCablePullAfterCommand(at, downMs);
    }
    if (s.contains(QStringLiteral("cable-pull-into-erase"))) {
        // Zero is allowed here, unlike above: it means the very start of the erase, and "never" is
        // -1 in this setting.
        ok = ok && cableMoment(s.value(QStringLiteral("cable-pull-into-erase")), &at, &downMs);
        model->setCablePullIntoErase(at, downMs);
    }
    if (!ok) {
        *error = QStringLiteral("a switch has a bad value");
        return nullptr;
    }
    return model;
}

// One simulated receiver on its own pty.
struct Receiver
{
    // Declared before the transport, which holds a plain pointer to it. Members are destroyed in
    // reverse order, so the transport goes first and its pointer stays valid for its whole life.
    std::unique_ptr<ReceiverModel> model;
    std::unique_ptr<PtyTransport> transport;
    QString link;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kserlnk-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));

    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Simulates a K-SERLNK receiver (and its boot loader) on a pseudo-terminal.\n"
                       "The first line on stdout is the port path to open."));
    const QCommandLineOption helpOption = p.addHelpOption();
    const QCommandLineOption versionOption = p.addVersionOption();
    // Option names given here must match the strings in valueSwitches and flagSwitches, since main
    // looks the options up by those lists.
    p.addOptions({
        {QStringLiteral("model"), QStringLiteral("Receiver model: LX, QVRA, QVRB or QVRC (default LX)."),
         QStringLiteral("model"), QStringLiteral("LX")},
        {QStringLiteral("link"), QStringLiteral("Also make PATH a symbolic link to the port."),
         QStringLiteral("path")},
        {QStringLiteral("reply-delay"), QStringLiteral("Answer every command after MS milliseconds."),
         QStringLiteral("ms")},
        {QStringLiteral("key-delay"), QStringLiteral("Extra delay in ms for each KC: command."),
         QStringLiteral("ms")},
        {QStringLiteral("no-ack"), QStringLiteral("Never send ACK.")},
        {QStringLiteral("nak"), QStringLiteral("Send NAK where ACK is due.")},
        {QStringLiteral("garbage"), QStringLiteral("Send BYTES of noise after the first command."),
         QStringLiteral("bytes")},
        {QStringLiteral("long-line"), QStringLiteral("Send a 5000-byte line after the first command.")},
        {QStringLiteral("hangup-after"), QStringLiteral("Hang up after answering N commands."),
         QStringLiteral("n")},
        {QStringLiteral("ack-stop-at-key"),
         QStringLiteral("Stay silent for KC: commands of key N and above."), QStringLiteral("n")},
        {QStringLiteral("no-key-read-ack"), QStringLiteral("Answer key reads with the reply line only.")},
        {QStringLiteral("pace"),
         QStringLiteral("Take line time: BPS bit/s, 10 bits a byte, both directions (0: off)."),
         QStringLiteral("bps")},
        {QStringLiteral("pairing-delay"),
         QStringLiteral("A remote key is pressed MS ms after pairing/channel change starts (-1: never; "
                        "default 1500)."),
         QStringLiteral("ms")},
        {QStringLiteral("registry"), QStringLiteral("Fill the first N registry entries (radio models)."),
         QStringLiteral("n")},
        {QStringLiteral("list-empty"), QStringLiteral("Dev:? also lists empty registry entries.")},
        {QStringLiteral("no-end-ack"),
         QStringLiteral("Boot loader: acknowledge every AckLno-th line only, not the end record.")},
        {QStringLiteral("reply-dlm"), QStringLiteral("Reply line end: CRLF (default), CR, LF or ETX."),
         QStringLiteral("dlm")},
        {QStringLiteral("erase-page-ms"), QStringLiteral("Boot loader: time per erased page (default 5)."),
         QStringLiteral("ms")},
        {QStringLiteral("frame"),
         QStringLiteral(
             "Command framing: lines (CR, LF, CR LF or ETX; default) or bcc (text, check byte, CR)."),
         QStringLiteral("kind")},
        {QStringLiteral("idle-end"),
         QStringLiteral("A command also ends after MS ms of silence (for frames without a delimiter)."),
         QStringLiteral("ms")},
        {QStringLiteral("system-reset-after"), QStringLiteral("Report \"SystemReset\" MS ms after start."),
         QStringLiteral("ms")},
        {QStringLiteral("read-rate"),
         QStringLiteral("Take the tool's bytes off the line at BPS bit/s, 10 bits a byte (0: at once)."),
         QStringLiteral("bps")},
        {QStringLiteral("fail-record"),
         QStringLiteral("Boot loader: answer the N-th image record with a flash write error."),
         QStringLiteral("n")},
        {QStringLiteral("line"), QStringLiteral("The receiver's own line settings (default 115200,NONE,1)."),
         QStringLiteral("rate[,parity[,stop]]")},
        {QStringLiteral("line-check"),
         QStringLiteral("Bytes sent at other line settings than the receiver's: answered with noise "
                        "(default), silent, or off (understood whatever the settings)."),
         QStringLiteral("noise|silent|off")},
        {QStringLiteral("reset-report-delay"),
         QStringLiteral("\"SystemReset\" after an accepted Bps: MS ms after its ACK."), QStringLiteral("ms")},
        {QStringLiteral("restart-at-record"),
         QStringLiteral("Boot loader: restart on the N-th image record (its banner again, the erase "
                        "forgotten)."),
         QStringLiteral("n")},
        {QStringLiteral("loader-after-key"),
         QStringLiteral("Restart into the boot loader (its banner) once the KC: command of key N has "
                        "been answered, once."),
         QStringLiteral("n")},
        {QStringLiteral("banner-delay"),
         QStringLiteral("Boot loader: announce itself MS ms after the \"Reset\" that starts it."),
         QStringLiteral("ms")},
        {QStringLiteral("press-keys"),
         QStringLiteral("Press these remote keys one after the other, over and over: 1,3,5-9 or all."),
         QStringLiteral("list")},
        {QStringLiteral("press-every"), QStringLiteral("A press every MS ms (default 1000)."),
         QStringLiteral("ms")},
        {QStringLiteral("press-hold"),
         QStringLiteral("A repeating key is held MS ms, its code sent every 100 ms (default 300)."),
         QStringLiteral("ms")},
        {QStringLiteral("alter-key"),
         QStringLiteral("A write of key N stores another code than sent (still acknowledged)."),
         QStringLiteral("n")},
        {QStringLiteral("nak-key-read"), QStringLiteral("A read of key N gets NAK and no line."),
         QStringLiteral("n")},
        {QStringLiteral("silent-key-read"), QStringLiteral("A read of key N gets no answer."),
         QStringLiteral("n")},
        {QStringLiteral("cable-pull-after"),
         QStringLiteral("Pull the cable once the receiver has answered its N-th command, and put it back "
                        "DOWN ms later (default 1000)."),
         QStringLiteral("n[:down]")},
        {QStringLiteral("cable-pull-into-erase"),
         QStringLiteral("Pull the cable MS ms into the boot loader's erase, and put it back DOWN ms later "
                        "(default 1000)."),
         QStringLiteral("ms[:down]")},
    });
    // These two concern the whole program rather than one receiver, so they are kept out of the
    // switch lists and handled separately below.
    p.addOptions({
        {QStringLiteral("count"),
         QStringLiteral("Serve N receivers, each on its own pty (default 1); N paths are printed."),
         QStringLiteral("n")},
        {QStringLiteral("at"),
         QStringLiteral("Switch for receiver I only (0-based), e.g. 2:nak or 5:pace=9600. Repeatable."),
         QStringLiteral("i:switch[=value]")},
    });
    QTextStream err(stderr);
    // parse() only reports errors, whereas process() would end the program with its own status.
    // That keeps 2 as the exit status for bad usage, but help and version then have to be handled
    // by hand.
    if (!p.parse(app.arguments())) {
        err << "kserlnk-sim: " << p.errorText() << " (try: kserlnk-sim --help)" << Qt::endl;
        return 2;
    }
    if (p.isSet(helpOption)) {
        QTextStream out(stdout);
        out << p.helpText()
            << "\nExit status:\n"
               "  0  ended by SIGTERM, SIGINT or SIGHUP\n"
               "  1  a pseudo-terminal or a --link could not be made\n"
               "  2  an unknown option or a bad value\n"
               "\nSIGUSR1 makes every receiver report \"SystemReset\"; SIGUSR2 presses the pairing\n"
               "key of every radio receiver. See kserlnk-sim(1).\n";
        return 0;
    }
    if (p.isSet(versionOption) || p.isSet(QStringLiteral("help-all")))
        p.process(app); // prints and exits

    bool ok = true;
    // Holds only options the user really set, so contains() in makeReceiver() can tell "given"
    // from "default".
    Switches common;
    for (const QString& name : valueSwitches) {
        if (p.isSet(name))
            common[name] = p.value(name);
    }
    for (const QString& name : flagSwitches) {
        if (p.isSet(name))
            common[name] = QString();
    }
    // A map with at most one entry, made so that toInt() can check the count like any other
    // number: "0" fails its minimum of 1, and no option at all gives 1.
    Switches countSwitch;
    if (p.isSet(QStringLiteral("count")))
        countSwitch[QStringLiteral("count")] = p.value(QStringLiteral("count"));
    const int count = toInt(countSwitch, QStringLiteral("count"), 1, &ok, 1);
    if (!ok || count > maxReceivers) {
        err << "kserlnk-sim: --count needs a number from 1 to " << maxReceivers << Qt::endl;
        return 2;
    }
    // Parsed after the count is known, because the receiver number is checked against it. When the
    // same switch is given twice for one receiver, the last one wins.
    QMap<int, Switches> overrides;
    for (const QString& text : p.values(QStringLiteral("at"))) {
        if (!parseOverride(text, count, &overrides)) {
            err << "kserlnk-sim: bad --at " << text << " (I:SWITCH or I:SWITCH=VALUE, I below " << count
                << ")" << Qt::endl;
            return 2;
        }
    }

    // Sized once and never grown, so references to its elements stay valid while the event loop
    // runs.
    std::vector<Receiver> receivers(static_cast<size_t>(count));
    // -1 means no report; 0 is a real value and asks for one as soon as the event loop gets to it.
    std::vector<int> resetAfter(static_cast<size_t>(count), -1);
    std::vector<int> readRate(static_cast<size_t>(count), 0);
    std::vector<PtyTransport::LineCheck> lineCheck(static_cast<size_t>(count),
                                                   PtyTransport::LineCheck::Noise);
    std::vector<QList<int>> pressKeys(static_cast<size_t>(count));
    std::vector<int> pressEvery(static_cast<size_t>(count), 1000);
    for (int i = 0; i < count; ++i) {
        // Every receiver starts from its own copy of the common switches, and its overrides
        // replace entries in that copy. With --pace 9600 --at 1:pace=1200, receiver 1 runs at 1200
        // and the others at 9600.
        Switches s = common;
        for (auto it = overrides[i].cbegin(); it != overrides[i].cend(); ++it)
            s[it.key()] = it.value();
        QString error;
        receivers[size_t(i)].model = makeReceiver(s, &error);
        // All receivers are built and checked before the first pty is opened, so a bad switch
        // leaves no ports or links behind.
        if (!receivers[size_t(i)].model) {
            err << "kserlnk-sim: " << (count > 1 ? QStringLiteral("receiver %1: ").arg(i) : QString())
                << error << Qt::endl;
            return 2;
        }
        // These settings belong to the transport or to main, not to the model, so they are kept in
        // vectors with the same index until the transports are made.
        resetAfter[size_t(i)] = toInt(s, QStringLiteral("system-reset-after"), -1, &ok);
        readRate[size_t(i)] = toInt(s, QStringLiteral("read-rate"), 0, &ok);
        const QString check = s.value(QStringLiteral("line-check"), QStringLiteral("noise"));
        if (check == u"silent")
            lineCheck[size_t(i)] = PtyTransport::LineCheck::Silent;
        else if (check == u"off")
            lineCheck[size_t(i)] = PtyTransport::LineCheck::Off;
        else if (check != u"noise")
            ok = false;
        // A malformed list has already been refused by makeReceiver(), so an empty result here
        // means that the switch was not given, and no presses are scheduled.
        pressKeys[size_t(i)] = parseKeyList(s.value(QStringLiteral("press-keys"))).value_or(QList<int>());
        pressEvery[size_t(i)] = toInt(s, QStringLiteral("press-every"), 1000, &ok, 1);
    }
    if (!ok) {
        err << "kserlnk-sim: a switch has a bad value" << Qt::endl;
        return 2;
    }

    // Done before the ports are announced: a script may send a signal as soon as it has read a
    // path. A byte written before the event loop runs waits in the pipe until the notifier sees
    // it.
    if (!installSignalPipe()) {
        err << "kserlnk-sim: cannot install signal handlers" << Qt::endl;
        return 1;
    }

    // With one receiver --link is the link itself; with several it is a prefix: PREFIX0, PREFIX1, ...
    const QString linkOption = p.value(QStringLiteral("link"));
    // Each transport removes its own link when it goes.
    auto cleanUp = [&] {
        // Destroys the transports but keeps the models, which the transports point to. Calling it
        // again does no harm, as reset() on an empty pointer does nothing.
        for (Receiver& r : receivers)
            r.transport.reset();
    };
    QByteArray paths;
    for (int i = 0; i < count; ++i) {
        Receiver& r = receivers[size_t(i)];
        r.transport = std::make_unique<PtyTransport>(r.model.get());
        // The switch is in bits per second at 10 bits a byte, so 9600 is handed over as 960.
        r.transport->setReadRate(readRate[size_t(i)] / 10);
        r.transport->setLineCheck(lineCheck[size_t(i)]);
        if (!linkOption.isEmpty()) {
            // With --link /tmp/rx and three receivers the links are /tmp/rx0, /tmp/rx1 and
            // /tmp/rx2; with one receiver it is /tmp/rx itself.
            r.link = count == 1 ? linkOption : linkOption + QString::number(i);
            r.transport->setLinkPath(r.link);
        }
        QString error;
        // Rate, line check and link path are set before this call, so they are in place when the
        // port comes into being. On failure the receivers opened so far are closed too and no path
        // has been printed yet: it is all of them or none.
        if (!r.transport->open(&error)) {
            err << "kserlnk-sim: " << error << Qt::endl;
            cleanUp();
            return 1;
        }
        paths += QFile::encodeName(r.transport->slavePath()) + '\n';
        PtyTransport* transport = r.transport.get();
        // i and count are captured by value because the loop variable is gone when the signal
        // comes; err is captured by reference and outlives the event loop.
        QObject::connect(transport, &PtyTransport::hungUp, &app, [&err, i, count] {
            err << "kserlnk-sim: " << (count > 1 ? QStringLiteral("receiver %1: ").arg(i) : QString())
                << "line hung up" << Qt::endl;
        });
        if (!pressKeys[size_t(i)].isEmpty()) {
            // The model has no clock of its own, so times passed to it come from its transport.
            // service() follows each change made from outside, so that the transport takes up the
            // model's new state; the timer and signal code below keep the same order.
            r.model->setPressSchedule(pressKeys[size_t(i)], pressEvery[size_t(i)], transport->nowMs());
            transport->service();
        }
        QObject::connect(transport, &PtyTransport::cablePulled, &app, [&err, i, count] {
            err << "kserlnk-sim: " << (count > 1 ? QStringLiteral("receiver %1: ").arg(i) : QString())
                << "cable pulled" << Qt::endl;
        });
        // The path is asked for when the cable comes back, not stored beforehand, so the message
        // names the port as it is at that moment.
        QObject::connect(transport, &PtyTransport::cablePluggedIn, &app, [&err, i, count, transport] {
            err << "kserlnk-sim: " << (count > 1 ? QStringLiteral("receiver %1: ").arg(i) : QString())
                << "cable back: " << transport->slavePath() << Qt::endl;
        });
        if (resetAfter[size_t(i)] >= 0) {
            ReceiverModel* model = r.model.get();
            // The transport is the context object: if it is destroyed first, the timer does not
            // fire, so the two plain pointers in the lambda are not used after their objects are
            // gone.
            QTimer::singleShot(resetAfter[size_t(i)], transport, [model, transport] {
                model->requestSystemReset(transport->nowMs());
                transport->service();
            });
        }
    }

    // The first lines on stdout are the ports, one per receiver: scripts read them to connect.
    std::fputs(paths.constData(), stdout);
    // stdout is buffered in full when it goes to a pipe, and the program now stays in its event
    // loop. Without the flush a script waiting for the path would not get it.
    std::fflush(stdout);

    QSocketNotifier sigNotifier(signalPipe[0], QSocketNotifier::Read);
    // Handles signals in the event loop, where using the models and transports is allowed. Times
    // are taken per receiver, from the transport that belongs to the model.
    QObject::connect(&sigNotifier, &QSocketNotifier::activated, &app, [&] {
        char buf[16];
        ssize_t n;
        // Reads until the pipe is empty, since several signals may have arrived before the
        // notifier ran. read() then returns -1 because the pipe is non-blocking, and the loop
        // ends.
        while ((n = ::read(signalPipe[0], buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                for (Receiver& r : receivers) {
                    if (buf[i] == SIGUSR1)
                        r.model->requestSystemReset(r.transport->nowMs());
                    else if (buf[i] == SIGUSR2)
                        r.model->pressPairingKey(QString::fromLatin1(r.model->autoPairingId()),
                                                 r.transport->nowMs());
                }
                // SIGTERM, SIGINT and SIGHUP all end the program normally. quit() only asks the
                // event loop to stop, so the rest of the batch is still handled and control goes
                // on to the clean-up after exec().
                if (buf[i] != SIGUSR1 && buf[i] != SIGUSR2)
                    app.quit();
            }
            // Once per batch, after all its events have been put into the models, rather than once
            // per signal.
            for (Receiver& r : receivers)
                r.transport->service();
        }
    });

    const int rc = app.exec();
    // The transports go while the application object still exists, and each one removes its link,
    // so an end by signal leaves no stale links.
    cleanUp();
    return rc;
}
