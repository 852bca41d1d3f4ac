// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "CliSession.h"

#include "firmware/FirmwareDownload.h"
#include "firmware/HexImage.h"
#include "keycodes/KeyCodeFile.h"
#include "keycodes/KeyCodeTransfer.h"
#include "keycodes/KeyTest.h"
#include "link/AppPaths.h"
#include "link/Codec.h"
#include "link/Commands.h"
#include "link/FileIo.h"
#include "link/LinkLifecycle.h"
#include "link/PortCatalog.h"
#include "link/RateSearch.h"
#include "link/Settings.h"
#include "link/SignalBridge.h"
#include "link/TextRules.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {
// "3, 7 (VOL+), 9": key numbers after a prefix, with their comments when names are given.
QString keyNumbers(const QList<int>& keys, const QString& prefix = QString(),
                   const KeyPressMatcher* names = nullptr)
{
    QStringList parts;
    for (int key : keys) {
        QString part = prefix + QString::number(key);
        if (names && !names->comment(key).isEmpty())
            part += QStringLiteral(" (") + TextRules::toDisplay(names->comment(key)) + QLatin1Char(')');
        parts << part;
    }
    return parts.join(QStringLiteral(", "));
}
} // namespace

// Sets up the shared wiring the commands rely on: version lines land in m_lastVersion, each raw
// line is also passed to m_onLine while a command has set it, and interruptRequested raises
// m_interrupted. A command therefore has to look at m_interrupted after its waits, because a wait
// cut short by a stop looks like one that got no answer.
CliSession::CliSession(CliOptions options, QTextStream& out, QTextStream& err)
    : m_options(std::move(options)), m_out(out), m_err(err), m_link(m_context), m_router(m_link)
{
    // Standard error is tested, not standard output, because the progress bar is drawn there;
    // output piped into a file does not turn the bar off.
    m_terminal = ::isatty(STDERR_FILENO) == 1;
    if (m_options.quickTiming)
        m_context.timing = m_context.timing.scaledDown(5);
    // Lines reach the session as they reach the tool's main window (whether one answers the
    // command sent is the link's to decide).
    ReplyRouter::MainHandlers& h = m_router.main;
    // Kept as it came: the table and the terminal escape it, the report keeps it (JSON-escaped).
    h.HandleVersionReply = [this](const QByteArray&) {
        // The handler's own argument is ignored in favour of the router's current raw line.
        // askVersion() and flash() clear m_lastVersion before they ask, so a non-empty value
        // afterwards is a fresh answer.
        m_lastVersion = Codec::fromLocal(m_router.currentRaw());
    };
    connect(&m_link, &SerialLink::lineReceived, this, [this](const QByteArray& raw) {
        if (m_onLine)
            m_onLine(raw);
    });
    // A stop ends the running exchange at its next step (the wait in progress returns); the flag
    // keeps every later step from starting. The update has its own way of stopping between
    // records, and is not cut inside its exchanges.
    connect(this, &CliSession::interruptRequested, this, [this] {
        m_interrupted = true;
        if (m_options.command != u"flash")
            m_context.exchange.requestStop();
    });
    // Every exchange begun after the stop ends at its first wait: what it sends still goes out
    // (the closing "Setup:EXIT"), nothing is waited for.
    connect(&m_context.exchange, &ExchangeGuard::busyChanged, this, [this](bool busy) {
        if (busy && m_interrupted && m_options.command != u"flash")
            m_context.exchange.requestStop();
    });
}

// Reports a failure in one step: the text is kept in m_reason, printed on stderr, and the code is
// handed back so that callers can write "return fail(...)". A caller that gets false from
// openLink() must not call it again, since the message is already out.
int CliSession::fail(int code, const QString& text)
{
    m_reason = text;
    m_err << "kserlnk: " << text << Qt::endl;
    return code;
}

// Waits in an event loop of its own, so timers, port data and signals are still handled during the
// delay. A stop request does not shorten it; keep the delays given here short.
void CliSession::wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Settles the settings, then installs the signal handling, then hands over to the one method for
// the command, whose return value is the exit code. A name that matches none of the comparisons
// ends up in monitor().
int CliSession::run()
{
    const QString& c = m_options.command;
    // A refusal here ends the run, while a settings file that could not be read is merely reported
    // and the job goes on with defaults.
    if (const auto refusal = ApplySettings(m_options, m_context))
        return fail(UsageError, *refusal);
    if (!m_context.settingsRefusal.isEmpty())
        m_err << "kserlnk: settings file " << FileIo::displayName(m_context.settingsPath()) << " not read ("
              << m_context.settingsRefusal << "): defaults used" << Qt::endl;
    // One Ctrl+C, SIGTERM or SIGHUP stops the job at its next step, the receiver left as the
    // job leaves it (out of setup mode); the update ends whichever wait it is in.
    std::unique_ptr<SignalBridge> signals_;
    // The bridge is owned by this call and so lives until the command has returned. Without
    // m_ownSignals no signal is caught here, and a stop has to come through interrupt() from
    // whoever runs the session.
    if (m_ownSignals) {
        signals_ = std::make_unique<SignalBridge>();
        connect(signals_.get(), &SignalBridge::terminationRequested, this, &CliSession::interrupt);
    }
    if (c == u"ports")
        return ports();
    if (c == u"probe")
        return probe();
    if (c == u"read-keys")
        return readKeys();
    if (c == u"write-keys")
        return writeKeys();
    if (c == u"watch-keys")
        return watchKeys();
    if (c == u"flash")
        return flash();
    if (c == u"send")
        return send();
    return monitor();
}

// Fills the context in the order that gives the command line the last word: settings file first,
// then the port and rate options over it. Returns nothing when the context is ready, or the text
// of the refusal. It opens no port.
std::optional<QString> CliSession::ApplySettings(const CliOptions& options, AppContext& context)
{
    context.settingsFile = options.settingsFile.isEmpty()
                               ? AppPaths::defaultBaseDir() + QStringLiteral("/kserlnk-tool.ini")
                               : options.settingsFile;
    // A file named by the user has to exist as a regular file. The default path is not checked, so
    // a first run without any settings file is no error.
    if (!options.settingsFile.isEmpty() && FileIo::kindOf(options.settingsFile) != FileIo::Kind::Regular)
        return QStringLiteral("settings file %1 not found").arg(FileIo::displayName(options.settingsFile));
    LoadSettings(context);
    if (!options.port.isEmpty())
        context.CommSettings.PortName = options.port;
    // A rate from the command line is taken over as given, and it also spares the file's rate from
    // the check below: a file with an unsupported rate does no harm when --baud is present.
    if (options.baudRate > 0)
        context.CommSettings.BaudRate = options.baudRate;
    else if (!IsSupportedBitRate(context.CommSettings.BaudRate))
        // The window falls back to 19200 for such a file; a script must not talk at a rate it
        // did not ask for.
        return QStringLiteral("the settings file %1 asks for %2 bit/s, not a rate of the receiver (one of "
                              "%3); give --baud")
            .arg(context.settingsPath())
            .arg(context.CommSettings.BaudRate)
            .arg(BitRateList());
    return std::nullopt;
}

// Opens the configured port and, the first time a job needs it, looks for the receiver on it. On
// failure the reason has already been printed through fail(), so callers just return a code,
// Interrupted or NoAnswer according to m_interrupted.
bool CliSession::openLink()
{
    if (m_interrupted) {
        fail(Interrupted, QStringLiteral("interrupted"));
        return false;
    }
    if (m_link.OpenPort()) {
        // The jobs greet the receiver first; watching the line sends nothing of its own.
        const bool job = m_options.command != u"monitor" && m_options.command != u"watch-keys";
        // m_greeted is set before the search and not cleared here, so flash(), which opens the
        // link a second time after the speed change, does not search again.
        if (!m_greeted && job) {
            m_greeted = true;
            seekReceiver();
        }
        // A run that keeps a report records which receiver it served.
        if (m_options.identify && m_identity.isEmpty()) {
            askVersion(m_context.timing.probeMs);
            m_identity = m_lastVersion;
        }
        return true;
    }
    QString text = QStringLiteral("cannot open port %1").arg(PrintableText(m_context.CommSettings.PortName));
    if (!m_link.openProblem().isEmpty())
        text += QStringLiteral(": ") + m_link.openProblem();
    fail(NoAnswer, text);
    return false;
}

// Finds the line settings at which the receiver answers and leaves them in the context, since
// ProbeReceiver() is given the live settings. If the settings moved, they may also be saved;
// otherwise just the port and rate are reported.
void CliSession::seekReceiver()
{
    // The receiver is sought at its other rates and line settings unless --baud pins the rate.
    RS232C& s = m_context.CommSettings;
    // A copy, not a reference: the probe may change s, and the message needs both the old and the
    // new settings.
    const RS232C before = s;
    ProbeResult found;
    // The exchange lives no longer than this statement, so it is over before the settings are
    // saved. If it cannot begin, found keeps its defaults and nothing is probed.
    if (Exchange exchange = m_context.exchange.begin(QStringLiteral("Ver")))
        found = ProbeReceiver(exchange, m_link, s, m_context.timing, m_options.baudRate <= 0);
    if (found.moved) {
        // Kept for the next run when this is the settings file's own port and one receiver.
        AppContext stored;
        // The file is loaded anew into a separate context so that the save carries over just the
        // rate, parity and stop bits. Saving m_context instead would also write this run's
        // command-line overrides into the user's file.
        stored.settingsFile = m_context.settingsFile;
        LoadSettings(stored);
        // Three conditions guard the file: the run does not ask for an identity, the file could be
        // read (saving over an unreadable one would replace its content with defaults), and its
        // port is the one probed. With --port naming another device, the settings found there are
        // not stored.
        const bool save = !m_options.identify && stored.settingsRefusal.isEmpty() &&
                          stored.CommSettings.PortName == s.PortName;
        if (save) {
            stored.CommSettings.BaudRate = s.BaudRate;
            stored.CommSettings.Parity = s.Parity;
            stored.CommSettings.StopBits = s.StopBits;
        }
        QString error;
        const bool saved = save && SaveSettings(stored, &error);
        // Told as progress is, without the "kserlnk: " of an error. A save that failed says why,
        // which also tells why every later run searches again.
        m_err << PrintableText(s.PortName) << ": " << FoundAtText(before, s, saved);
        if (save && !saved)
            m_err << "; settings not saved: " << error << " (" << FileIo::displayName(stored.settingsPath())
                  << "): the next run searches again";
        m_err << Qt::endl;
    } else if (found.answered || m_options.baudRate > 0) {
        m_err << PrintableText(s.PortName) << " at " << s.BaudRate << " bit/s" << Qt::endl;
    }
}

// Sends "Ver" and tells three outcomes apart: no value when there is no exchange or no ACK, an
// empty string when the ACK came without a version line, and otherwise the line itself. The text
// arrives through HandleVersionReply while the waits run.
std::optional<QString> CliSession::askVersion(unsigned timeoutMs)
{
    m_lastVersion.clear();
    Exchange exchange = m_context.exchange.begin(QStringLiteral("Ver"));
    if (!exchange)
        return std::nullopt;
    exchange.send(Cmd::Ver, Answer::VersionLine);
    if (!exchange.waitAck(timeoutMs))
        return std::nullopt;
    // The ACK usually comes first; the version line follows at once.
    if (m_lastVersion.isEmpty())
        exchange.waitLine(Answer::VersionLine, timeoutMs);
    return m_lastVersion;
}

// Tries the ports one after the other and prints one tab-separated row for each. One answering
// receiver is enough for Success. The rate is the configured one throughout, because this path
// opens the link directly and does not go through openLink() and its search.
int CliSession::ports()
{
    // The configured port first (pseudo-terminals and symlinks are not listed by the system).
    QList<PortInfo> rows = PortCatalog().ports();
    // Copied by value, because the loop below overwrites the port name in the context with each
    // path in turn.
    const QString configured = m_context.CommSettings.PortName;
    if (std::none_of(rows.begin(), rows.end(), [&](const PortInfo& r) { return r.path == configured; }))
        rows.prepend(PortInfo{configured, QStringLiteral("(configured)")});

    bool anyAnswer = false;
    for (const PortInfo& r : rows) {
        if (m_interrupted)
            break;
        // SerialLink takes its port from the context, so the name has to be in place before
        // OpenPort().
        m_context.CommSettings.PortName = r.path;
        QString answer = QStringLiteral("-");
        if (m_link.OpenPort()) {
            if (const auto version = askVersion(m_context.timing.probeMs)) {
                answer = version->isEmpty() ? QStringLiteral("answers")
                                            : QStringLiteral("answers: ") + PrintableText(*version);
                anyAnswer = true;
            }
            m_link.ClosePort();
        } else if (!m_link.openProblem().isEmpty()) {
            answer = QStringLiteral("cannot open: ") + m_link.openProblem();
        } else {
            answer = QStringLiteral("cannot open");
        }
        // An empty column becomes "-", so a row keeps its six tab-separated fields and a script
        // can split it by position.
        auto col = [](const QString& s) { return s.isEmpty() ? QStringLiteral("-") : PrintableText(s); };
        m_out << PrintableText(r.path) << '\t' << col(r.usbIds()) << '\t' << col(r.serialNumber) << '\t'
              << col(r.manufacturer) << '\t' << col(r.description) << '\t' << answer << Qt::endl;
    }
    if (m_interrupted)
        return fail(Interrupted, QStringLiteral("interrupted"));
    return anyAnswer ? Success : NoAnswer;
}

int CliSession::probe()
{
    if (!openLink())
        return m_interrupted ? Interrupted : NoAnswer;
    const auto version = askVersion(m_context.timing.answerMs);
    // Tested before the missing version: a stop ends the wait early, and without this order it
    // would be reported as a receiver that does not answer.
    if (m_interrupted)
        return fail(Interrupted, QStringLiteral("interrupted"));
    if (!version)
        return fail(
            NoAnswer,
            QStringLiteral("no answer to \"Ver\" on %1").arg(PrintableText(m_context.CommSettings.PortName)));
    m_out << (version->isEmpty() ? QStringLiteral("(acknowledged without a version line)")
                                 : PrintableText(*version))
          << Qt::endl;
    return Success;
}

QString CliSession::inLoaderText()
{
    return QStringLiteral("the receiver waits in its boot loader: an update did not finish; "
                          "kserlnk flash retries");
}

// Asks for setup mode and reports whether the ACK came. The receiver is left in that mode on
// return; the KeyCodeTransfer that follows is what takes it out again, which is why callers go on
// to the transfer even when a stop ended this wait.
bool CliSession::enterSetupMode()
{
    Exchange exchange =
        m_context.exchange.begin(QStringLiteral("Version:S"), ExchangeGuard::Talk::Application);
    exchange.send(Cmd::VersionS, Answer::VersionLine);
    return exchange.waitAck(m_context.timing.answerMs);
}

// Checks where a table is to be written, without opening a port or changing the target. No value
// means it can go ahead. A file that does not exist yet passes the kind tests, so its folder is
// examined next; a "-Loader" or port problem plays no part here.
std::optional<QString> CliSession::TableTargetRefusal(const CliOptions& options, const QString& target)
{
    const QString shown = FileIo::displayName(target);
    if (FileIo::isStandardOutput(target)) {
        if (options.standardOutputClosed)
            return QStringLiteral("standard output is closed: the table read would be lost");
        return std::nullopt;
    }
    const FileIo::Kind kind = FileIo::kindOf(target);
    if (kind == FileIo::Kind::Folder)
        return QStringLiteral("%1 is a folder").arg(shown);
    if (kind == FileIo::Kind::Other)
        return QStringLiteral("%1 is not a regular file").arg(shown);
    if (!QFileInfo(target).absoluteDir().exists())
        return QStringLiteral("the folder of %1 does not exist").arg(shown);
    // As the save would find it (an immutable file, a read-only folder), nothing changed.
    if (const auto reason = FileIo::saveRefusal(target))
        return QStringLiteral("%1 cannot be written: %2").arg(shown, *reason);
    return std::nullopt;
}

// Reads the whole table into memory and writes the file last, so an interrupted or incomplete read
// leaves an existing file as it was. The order is: check the target, open the link, enter setup
// mode, transfer, write.
int CliSession::readKeys()
{
    // Refused before the receiver is asked: the table would have nowhere to go.
    const bool toStdout = FileIo::isStandardOutput(m_options.file);
    if (const auto refusal = TableTargetRefusal(m_options, m_options.file))
        return fail(UsageError, *refusal);
    if (!openLink())
        return m_interrupted ? Interrupted : NoAnswer;
    if (m_link.state().inLoader)
        return fail(NoAnswer, inLoaderText());
    // Stopped inside the wait: the transfer still runs, stopped at once, to leave setup mode.
    if (!enterSetupMode() && !m_interrupted)
        return fail(NoAnswer, QStringLiteral("the receiver does not answer \"Version:S\""));

    KeyTable table;
    KeyCodeTransfer transfer(m_context, m_link);
    // There is nobody to ask on a command line, so whatever the transfer wants confirmed is agreed
    // to. The other two transfers in this class do the same.
    transfer.confirm = [](const QString&, const QString&) { return true; };
    transfer.readCompleted = [&](const KeyCodeTransfer::KeysRead& read) { read.applyTo(table); };
    // The reply goes to the transfer first and is then parsed again just for the progress display.
    // The lambda refers to local variables, so the handler is removed as soon as read() returns.
    m_router.main.HandleKeyCodeReply = [&](const QByteArray& line) {
        transfer.HandleKeyCodeReply(line);
        if (const auto reply = KeyFromReply(line))
            progress(reply->key, KeyTable::KeyCount, QStringLiteral("key %1").arg(reply->key));
    };
    const KeyCodeTransfer::Result result = transfer.read(1);
    m_router.main.HandleKeyCodeReply = nullptr;
    // A stop wins even over a completed read: nothing is written, and the message says how far it
    // got. failedKey() is raised to at least 1, so a stop before the first key reads "key 1" and
    // not "key 0".
    if (m_interrupted)
        return fail(Interrupted,
                    result == KeyCodeTransfer::Result::Completed
                        ? QStringLiteral("interrupted after the 70 keys were read; nothing written")
                        : QStringLiteral("interrupted at key %1; nothing written")
                              .arg(std::max(1, transfer.failedKey())));
    if (result != KeyCodeTransfer::Result::Completed)
        return fail(NoAnswer, QStringLiteral("the receiver did not answer key %1; nothing written")
                                  .arg(std::max(1, transfer.failedKey())));
    QString error;
    // Text still held in m_out has to go out before the table, which may be written to the same
    // standard output by another route.
    m_out.flush();
    if (!KeyCodeFile::write(m_options.file, table, &error)) {
        // The table read is lost, not refused up front: the job failed.
        if (toStdout)
            return fail(NoAnswer,
                        QStringLiteral("the table could not be written to standard output (%1)").arg(error));
        return fail(UsageError,
                    KeyCodeFile::saveErrorText(m_options.file) + QStringLiteral(" (") + error + ')');
    }
    // The hash is taken from the formatted table in memory, not by reading the file back.
    m_fileSha256 = QString::fromLatin1(
        QCryptographicHash::hash(KeyCodeFile::format(table), QCryptographicHash::Sha256).toHex());
    // With the table on standard output, what is said about it goes to stderr.
    (toStdout ? m_err : m_out) << "read " << KeyTable::KeyCount << " keys into "
                               << FileIo::displayName(m_options.file) << Qt::endl;
    return Success;
}

// Loads and checks a table file without touching a port; no value means the table is filled. The
// options are changed on purpose: the bytes and fileBytesRead are stored there, so a later call
// with the same options parses the same content even if the file has changed meanwhile.
std::optional<QString> CliSession::ReadTable(CliOptions& options, KeyTable& table)
{
    const QString shown = FileIo::displayName(options.file);
    if (!options.fileBytesRead) {
        const FileIo::ReadResult read =
            FileIo::readAll(options.file, &options.fileBytes, FileIo::TableFileCap);
        if (read.status == FileIo::ReadStatus::Missing)
            return QStringLiteral("%1 not found").arg(shown);
        if (read.status == FileIo::ReadStatus::NotRegular || read.status == FileIo::ReadStatus::TooLarge)
            return QStringLiteral("table %1 refused: %2").arg(shown, read.errorString);
        if (read.failed())
            return QStringLiteral("cannot read %1: %2").arg(shown, read.errorString);
        options.fileBytesRead = true;
    }
    const KeyCodeFile::Parsed parsed = KeyCodeFile::parse(options.fileBytes);
    if (!parsed.table)
        return QStringLiteral("table %1 refused: %2").arg(shown, parsed.refusal);
    table = *parsed.table;
    // A code that would not reach the receiver unchanged: refused as a table, before any port.
    if (options.command == u"write-keys") {
        if (const auto reason = table.sendRefusal())
            return QStringLiteral("table %1 refused: %2").arg(shown, *reason);
    }
    return std::nullopt;
}

// For the flash command, checks that the settings file can be written before the update starts, as
// the update changes the receiver's speed and the file has to follow. Other commands pass without
// a check.
std::optional<QString> CliSession::SettingsSaveRefusal(const CliOptions& options, const AppContext& context)
{
    if (options.command != u"flash")
        return std::nullopt;
    if (const auto reason = FileIo::saveRefusal(context.settingsPath()))
        return QStringLiteral("the settings file %1 cannot be written (%2): the update's speed could not be "
                              "kept for the next run")
            .arg(FileIo::displayName(context.settingsPath()), *reason);
    return std::nullopt;
}

// Turns a refusal into an exit code: no value means "go on", any value is what the command must
// return. The hash is that of the file's bytes as read, so it can be compared with the file on
// disk.
std::optional<int> CliSession::readTableFile(KeyTable& table)
{
    if (const auto error = ReadTable(m_options, table))
        return fail(UsageError, *error);
    m_fileSha256 = QString::fromLatin1(
        QCryptographicHash::hash(m_options.fileBytes, QCryptographicHash::Sha256).toHex());
    return std::nullopt;
}

namespace {
// "key 3", "keys 3-70"
QString keySpan(int first, int last)
{
    return first == last ? QStringLiteral("key %1").arg(first)
                         : QStringLiteral("keys %1-%2").arg(first).arg(last);
}

// Both ends are included, and a first beyond last gives an empty list. writeKeys() depends on
// that: when key 70 is acknowledged the first unsent key is 71, and keysFrom(71, 70) is empty.
QList<int> keysFrom(int first, int last)
{
    QList<int> keys;
    for (int key = first; key <= last; ++key)
        keys << key;
    return keys;
}
} // namespace

// Writes the whole table and accounts for each key afterwards. m_keysWritten sorts the keys into
// acknowledged, sent without an answer, and not sent; m_verified and m_differingKeys hold what the
// read-back found. They are filled before the exit code is chosen, so a failed or interrupted run
// has them as well.
int CliSession::writeKeys()
{
    KeyTable table;
    if (const auto code = readTableFile(table))
        return *code;
    // Until a key goes out, the receiver holds what it held.
    m_keysWritten = KeysWritten{{}, {}, keysFrom(1, KeyTable::KeyCount)};
    // Written as the window writes it after its confirmation: the user is told, not asked.
    if (const QString same = table.duplicateText(); !same.isEmpty())
        m_err << "kserlnk: warning: keys with the same code and delimiter (the host program cannot tell "
                 "them apart): "
              << QString(same).replace(QLatin1Char('\n'), QStringLiteral("; ")) << Qt::endl;
    if (!openLink())
        return m_interrupted ? Interrupted : NoAnswer;
    if (m_link.state().inLoader)
        return fail(NoAnswer, inLoaderText());
    if (!enterSetupMode() && !m_interrupted)
        return fail(NoAnswer, QStringLiteral("the receiver does not answer \"Version:S\""));

    // The read-back takes place when both the settings and the option allow it; the option can
    // turn it off but not on. It is stored in the context before the transfer is created.
    m_context.VerifyWrite = m_context.VerifyWrite && m_options.verify;
    KeyCodeTransfer transfer(m_context, m_link);
    transfer.confirm = [](const QString&, const QString&) { return true; };
    transfer.keyRow = [&](int key) { return table.row(key); };
    const bool verify = m_context.VerifyWrite;
    // With the read-back, writing fills the first half of the bar and verifying the second. Verify
    // key 7 is step 77 of 140, shown as 55%; without the read-back, key 7 is step 7 of 70, or 10%.
    const int steps = verify ? 2 * KeyTable::KeyCount : KeyTable::KeyCount;
    transfer.selectKey = [&](int key) {
        if (transfer.writeMarker() == 1)
            progress(key, steps, QStringLiteral("key %1").arg(key));
    };
    transfer.verifyKey = [&](int key) {
        progress(KeyTable::KeyCount + key, steps, QStringLiteral("verify key %1").arg(key));
    };
    m_router.main.HandleKeyCodeReply = [&](const QByteArray& line) { transfer.HandleKeyCodeReply(line); };
    const KeyCodeTransfer::Result result = transfer.write();
    m_router.main.HandleKeyCodeReply = nullptr;
    const KeyCodeTransfer::Verification& v = transfer.verification();
    // What the receiver holds: the keys acknowledged, the one sent without its answer (stored or
    // not, nobody knows), the ones never sent.
    const int acknowledged = transfer.acknowledgedKeys();
    const int inFlight = transfer.keyInFlight();
    // With 12 keys acknowledged and key 13 in flight, the first unsent key is 14; with nothing in
    // flight (0) it is 13. Taking the larger of the two keeps the key in doubt out of the "not
    // sent" list.
    const int firstUnsent = std::max(acknowledged, inFlight) + 1;
    m_keysWritten = KeysWritten{keysFrom(1, acknowledged), inFlight > 0 ? QList<int>{inFlight} : QList<int>{},
                                keysFrom(firstUnsent, KeyTable::KeyCount)};
    // A read-back stopped by a signal compared only the keys it reached: the key it stopped at
    // did not fail it.
    const bool verifyStopped = m_interrupted && v.ran && v.unansweredKey > 0;
    // For a read-back cut short, m_verified becomes false when a difference was already found and
    // is otherwise left alone: the keys not reached prove neither success nor failure.
    if (v.ran && verifyStopped) {
        m_differingKeys = v.differing;
        if (!v.differing.isEmpty())
            m_verified = false;
    } else if (v.ran) {
        m_verified = v.passed();
        m_differingKeys = v.failedKeys();
    }
    // The terminal bar is redrawn in place and has no line end of its own, so one is added before
    // the closing message. A progress sink or plain log lines need none.
    if (m_terminal && m_lastPercent < 0 && !m_progressSink)
        m_err << Qt::endl;
    // The cases run from the furthest stage to the earliest: stopped in the read-back, read-back
    // done, all keys acknowledged, nothing sent, and last the mixed case. The tests build on each
    // other, so their order matters.
    if (m_interrupted) {
        QString text;
        if (verifyStopped) {
            text = QStringLiteral(
                       "interrupted in the read-back at key %1: the %2 keys are written, not verified")
                       .arg(v.unansweredKey)
                       .arg(KeyTable::KeyCount);
            if (!v.differing.isEmpty())
                text += QStringLiteral("; %1 %2 read back otherwise than written")
                            .arg(v.differing.size() == 1 ? QStringLiteral("key") : QStringLiteral("keys"),
                                 keyNumbers(v.differing));
        } else if (v.ran) {
            text = v.passed()
                       ? QStringLiteral("interrupted after the write: the %1 keys are written and read "
                                        "back the same")
                             .arg(KeyTable::KeyCount)
                       : QStringLiteral("interrupted after the write: the %1 keys are written; the read-"
                                        "back found a difference")
                             .arg(KeyTable::KeyCount);
        } else if (acknowledged == KeyTable::KeyCount) {
            text =
                QStringLiteral("interrupted after the write: the %1 keys are written and acknowledged (not "
                               "read back)")
                    .arg(KeyTable::KeyCount);
        } else if (acknowledged == 0 && inFlight == 0) {
            text = QStringLiteral(
                "interrupted before the first key was sent: the receiver's keys are as before");
        } else {
            // For 12 keys acknowledged and key 13 in flight this gives three parts: keys 1-12
            // written, key 13 unknown, keys 14-70 not sent. A part that has no keys is left out,
            // as the last one is when key 70 itself is in flight.
            QStringList parts;
            if (acknowledged > 0)
                parts << keySpan(1, acknowledged) + QStringLiteral(" written and acknowledged");
            if (inFlight > 0)
                parts << keySpan(inFlight, inFlight) +
                             QStringLiteral(" sent, its acknowledgement not seen: unknown whether stored");
            if (firstUnsent <= KeyTable::KeyCount)
                parts << keySpan(firstUnsent, KeyTable::KeyCount) + QStringLiteral(" not sent: as before");
            text = QStringLiteral("interrupted in the write: ") + parts.join(QStringLiteral("; "));
        }
        return fail(Interrupted, text);
    }
    if (v.ran && !v.passed()) {
        // Key numbers start at 1 and the two lists at 0, hence key - 1.
        for (int key : v.differing)
            m_err << "key " << key << ": wrote " << v.written[key - 1].text() << ", the receiver holds "
                  << v.stored[key - 1].text() << Qt::endl;
        QStringList what;
        if (v.differing.size() == 1)
            what << QStringLiteral("key %1 differs from what was written").arg(v.differing.first());
        else if (!v.differing.isEmpty())
            what << QStringLiteral("keys %1 differ from what was written").arg(keyNumbers(v.differing));
        if (v.unansweredKey > 0)
            what << QStringLiteral("key %1 did not answer the read-back").arg(v.unansweredKey);
        return fail(NoAnswer, QStringLiteral("verify: ") + what.join(QStringLiteral("; ")));
    }
    if (result != KeyCodeTransfer::Result::Completed)
        return fail(
            NoAnswer,
            QStringLiteral("the receiver did not acknowledge key %1").arg(std::max(1, transfer.failedKey())));
    m_out << "wrote " << KeyTable::KeyCount << " keys from " << FileIo::displayName(m_options.file)
          << (v.ran ? " and read them back: the same" : " (not read back)") << Qt::endl;
    return Success;
}

// Compares what arrives on the line with a key table and prints the key it belongs to. The table
// comes from the file, or from the receiver itself when no file is given. The watch ends when the
// expected keys have been seen, at the time-out, on a stop or when the port fails.
int CliSession::watchKeys()
{
    KeyTable table;
    if (!m_options.file.isEmpty()) {
        if (const auto code = readTableFile(table))
            return *code;
    }
    // Keys without a code never reach the host: expecting one could never end well.
    const auto withoutCode = [&](const KeyTable& t) {
        for (int key : std::as_const(m_options.expectKeys)) {
            if (!t.hasCode(key))
                return key;
        }
        return 0;
    };
    // A file's table can be judged before the port is opened; the receiver's own table has to be
    // read first and is checked further down.
    if (!m_options.file.isEmpty()) {
        if (const int key = withoutCode(table))
            return fail(UsageError, QStringLiteral("--expect: key %1 has no code in %2")
                                        .arg(key)
                                        .arg(FileIo::displayName(m_options.file)));
    }
    if (!openLink())
        return m_interrupted ? Interrupted : NoAnswer;
    if (m_options.file.isEmpty()) {
        // The receiver's own table, read as read-keys reads it; it leaves setup mode after.
        if (!enterSetupMode() && !m_interrupted)
            return fail(NoAnswer, QStringLiteral("the receiver does not answer \"Version:S\""));
        KeyCodeTransfer transfer(m_context, m_link);
        transfer.confirm = [](const QString&, const QString&) { return true; };
        transfer.readCompleted = [&](const KeyCodeTransfer::KeysRead& read) { read.applyTo(table); };
        m_router.main.HandleKeyCodeReply = [&](const QByteArray& line) { transfer.HandleKeyCodeReply(line); };
        const KeyCodeTransfer::Result result = transfer.read(1);
        m_router.main.HandleKeyCodeReply = nullptr;
        if (m_interrupted)
            return fail(Interrupted, QStringLiteral("interrupted while reading the receiver's table"));
        if (result != KeyCodeTransfer::Result::Completed)
            return fail(NoAnswer, QStringLiteral("the receiver did not answer key %1 of its table")
                                      .arg(std::max(1, transfer.failedKey())));
        // The answer to the closing "Setup:EXIT" (sent in an exchange of its own that does not
        // wait for it) is no key: let its ACK and any line after it pass before watching.
        {
            // Ends at the ACK, at a port failure or after the answer time, whichever comes first,
            // so a missing ACK delays the watch but does not block it.
            QEventLoop loop;
            QTimer::singleShot(int(m_context.timing.answerMs), &loop, &QEventLoop::quit);
            connect(&m_link, &SerialLink::ackByte, &loop, &QEventLoop::quit);
            connect(&m_link, &SerialLink::portFailed, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // The ACK ends the loop above at once; this short delay lets a line behind it arrive while
        // no key handler is attached yet, so it is not shown as a key press.
        wait(50);
        if (const int key = withoutCode(table))
            return fail(UsageError,
                        QStringLiteral("--expect: key %1 has no code in the receiver's table").arg(key));
        m_err << "read the receiver's table" << Qt::endl;
    }
    QList<int> expected = m_options.expectKeys;
    if (m_options.expectAll) {
        for (int key = 1; key <= KeyTable::KeyCount; ++key) {
            if (table.hasCode(key))
                expected << key;
        }
    }
    // Kept apart from the list itself: with expectAll and a table without codes, the list is empty
    // although keys were asked for. The watch loop is then not entered.
    const bool expecting = m_options.expectAll || !m_options.expectKeys.isEmpty();
    if (const QString same = table.duplicateText(); !same.isEmpty())
        m_err << "kserlnk: warning: keys with the same code and delimiter count as one: "
              << QString(same).replace(QLatin1Char('\n'), QStringLiteral("; ")) << Qt::endl;

    KeyTest test(int(m_context.timing.keyReadAckMs));
    test.matcher().setTable(table);
    const KeyPressMatcher& matcher = test.matcher();
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    // Worked out from the matcher on each call, so it reflects the presses seen up to that moment.
    const auto missing = [&] {
        QList<int> keys;
        for (int key : std::as_const(expected)) {
            if (!matcher.seen(key))
                keys << key;
        }
        return keys;
    };
    // Prints the events of one or more presses and then checks whether the watch is complete. Both
    // the line handler and the two flushes go through here, so a press resolved late counts
    // towards the goal like any other.
    const auto show = [&](const QList<KeyPressMatcher::Event>& events) {
        for (const KeyPressMatcher::Event& e : events) {
            // A repeat prints nothing, so a key held down gives no run of equal lines.
            if (e.kind == KeyPressMatcher::Event::Repeat)
                continue;
            if (e.kind == KeyPressMatcher::Event::NoMatch) {
                m_out << "no key: " << PrintableReceiverText(e.press.bytes());
                if (e.otherDelimiterKey > 0)
                    m_out << " (key " << e.otherDelimiterKey << " ends with "
                          << DelimiterNames[matcher.key(e.otherDelimiterKey).delimiter].toString() << ")";
                m_out << Qt::endl;
                continue;
            }
            m_out << "key " << e.key;
            if (const QString c = matcher.comment(e.key); !c.isEmpty())
                m_out << ' ' << TextRules::toDisplay(c);
            if (!e.sameCode.isEmpty())
                m_out << " (same code as " << keyNumbers(e.sameCode, QStringLiteral("key ")) << ")";
            m_out << Qt::endl;
        }
        if (expecting && !expected.isEmpty()) {
            const qsizetype seen = expected.size() - missing().size();
            progress(seen, expected.size(), QStringLiteral("%1 of %2 keys").arg(seen).arg(expected.size()));
        }
        // The test for expecting is needed: without expected keys nothing is missing, and a free
        // watch would end at its first press.
        if (expecting && missing().isEmpty())
            loop.quit();
    };
    // A press may stay pending in the test after its line has come. This timer brings it out when
    // the line falls silent, and each further line that leaves something pending starts it again.
    QTimer flush;
    flush.setSingleShot(true);
    connect(&flush, &QTimer::timeout, &loop, [&] { show(test.flush(clock.elapsed())); });
    m_router.main.otherLine = [&](const QByteArray& raw) {
        show(test.line(raw, m_link.lineEnd(), m_link.splitterMode(), clock.elapsed()));
        // The delay follows the receive time-out: with RecvTout at 50 ms it is 2 * 50 + 20 = 120
        // ms. A negative setting counts as 0 and leaves 20 ms.
        if (test.pending())
            flush.start(2 * std::max(0, m_context.CommSettings.RecvTout) + 20);
    };
    // The handler refers to local variables of this method, so it has to be gone on every way out.
    // The connections below need no such care: they have the local loop as their context and end
    // with it.
    const auto dropLines = qScopeGuard([&] { m_router.main.otherLine = nullptr; });
    connect(&m_link, &SerialLink::ackByte, &loop, [&] { test.ackSeen(clock.elapsed()); });
    connect(&m_link, &SerialLink::lineReceived, &loop, [&] { test.lineEnded(); });

    // Starts from m_interrupted, because a stop that came before the connection below was made
    // would otherwise be missed.
    bool interrupted = m_interrupted;
    connect(this, &CliSession::interruptRequested, &loop, [&] {
        interrupted = true;
        loop.quit();
    });
    connect(&m_link, &SerialLink::portFailed, &loop, &QEventLoop::quit);
    // A time given by the user applies in both cases. Without one, a watch with expected keys ends
    // after 60 seconds and a free watch has no limit.
    const int timeout = m_options.timeoutSeconds > 0 ? m_options.timeoutSeconds : expecting ? 60 : 0;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (timeout > 0)
        deadline.start(timeout * 1000);
    m_err << "watching " << PrintableText(m_context.CommSettings.PortName) << " for remote keys"
          << (expecting ? QStringLiteral(": %1 expected").arg(expected.size()) : QString())
          << " (Ctrl+C ends)" << Qt::endl;
    // quit() has no effect on a loop that is not running yet, so a stop already received has to be
    // tested here; otherwise the watch would go on until something else ended it.
    if (!interrupted && (!expecting || !expected.isEmpty()))
        loop.exec();
    // A press still pending when the loop ended is resolved now, before the missing keys are
    // counted; it may be the last one expected.
    show(test.flush(clock.elapsed()));
    if (m_terminal && m_lastPercent < 0 && !m_progressSink && expecting)
        m_err << Qt::endl;

    m_seenKeys = matcher.seenKeys();
    if (expecting)
        m_missingKeys = missing();
    // A port failure is reported ahead of a stop or a time-out, since the keys not seen then say
    // nothing about the remote.
    if (m_link.state().linkError)
        return fail(NoAnswer, QStringLiteral("the port failed"));
    const QString notSeen = expecting && !missing().isEmpty() ? QStringLiteral("keys not seen: ") +
                                                                    keyNumbers(missing(), QString(), &matcher)
                                                              : QString();
    if (interrupted)
        return notSeen.isEmpty() ? fail(Interrupted, QStringLiteral("interrupted"))
                                 : fail(Interrupted, QStringLiteral("interrupted; ") + notSeen);
    // Reached with expected keys still missing. A free watch that runs into its time limit has
    // nothing missing and ends with Success.
    if (!notSeen.isEmpty())
        return fail(NoAnswer, QStringLiteral("time-out after %1 s; ").arg(timeout) + notSeen);
    if (expecting)
        m_out << "all " << expected.size() << " expected keys seen" << Qt::endl;
    return Success;
}

// Runs an update from start to finish: check the image, find out which program answers, switch the
// speed if it is the receiver's own, send the image, then greet the restarted receiver. Once the
// update has begun the receiver can be left in its loader, so the messages from there on state
// what condition it is in.
int CliSession::flash()
{
    // The image is read and checked once, before the receiver hears anything: those bytes are
    // what goes out (a run over several ports hands in the bytes it hashed).
    const int interval = m_options.ackLines > 0 ? m_options.ackLines : m_context.AckInterval;
    FirmwareDownload::Job job;
    if (m_options.fileBytesRead) {
        job = FirmwareDownload::MakeJob(m_options.file, m_options.fileBytes, interval, false);
    } else {
        job = FirmwareDownload::ReadJob(m_options.file, interval, false);
    }
    if (!job.analysis.readable || !job.analysis.valid)
        return fail(UsageError, job.analysis.statusText);
    // Also tested before the port is opened: once the receiver has changed its speed it is too
    // late to learn that the file cannot keep it.
    if (const auto refusal = SettingsSaveRefusal(m_options, m_context))
        return fail(UsageError, *refusal);
    m_fileSha256 =
        QString::fromLatin1(QCryptographicHash::hash(job.image, QCryptographicHash::Sha256).toHex());
    m_err << job.analysis.statusText << Qt::endl;

    if (!openLink())
        return m_interrupted ? Interrupted : NoAnswer;
    // Ctrl+C, SIGTERM and SIGHUP (caught for the whole run) end every wait: the running exchange
    // stops at its next step.
    bool interrupted = m_interrupted;
    QEventLoop loop;
    // The constructor's handler deliberately leaves the exchange alone for this command, so the
    // stop is passed on here. Quitting the loop covers the waits that are not inside an exchange.
    const QMetaObject::Connection onInterrupt = connect(this, &CliSession::interruptRequested, this, [&] {
        interrupted = true;
        m_context.exchange.requestStop();
        loop.quit();
    });
    const QMetaObject::Connection onLost =
        connect(&m_link, &SerialLink::portFailed, &loop, &QEventLoop::quit);
    // These handlers refer to local variables and must not outlive the method, whichever return is
    // taken.
    const auto dropHandlers = qScopeGuard([&] {
        disconnect(onInterrupt);
        disconnect(onLost);
        m_onLine = nullptr;
    });
    const RS232C& s = m_context.CommSettings;
    auto linkDown = [&] { return m_link.state().linkError || !m_link.isOpen(); };
    const QString again = QStringLiteral("run kserlnk flash again");
    // The common ending for exits that must state the receiver's condition. On a terminal it first
    // starts a new line, as a progress bar may be standing there.
    auto ended = [&](int code, const QString& what, const QString& state) {
        if (m_terminal)
            m_err << Qt::endl;
        return fail(code, what + QStringLiteral("; the receiver ") + state);
    };

    // Which program answers: the receiver's, or a loader left by an earlier run (it may still be
    // erasing: its erase lines keep the wait going).
    bool inLoader = false;
    int eraseLines = 0;
    m_onLine = [&](const QByteArray& raw) {
        inLoader |= raw.contains("-Loader");
        eraseLines += raw.contains("Erase Page No.") ? 1 : 0;
    };
    bool answered = false;
    {
        m_lastVersion.clear();
        Exchange exchange = m_context.exchange.begin(QStringLiteral("Ver"));
        exchange.send(Cmd::Ver, Answer::VersionLine);
        int seen = eraseLines;
        // A time-out is not final while the loader is erasing. If at least one erase line came
        // during the wait, another full wait follows; a wait without any ends the attempt. An
        // answer, a stop or a lost port ends it as well.
        while (!(answered = exchange.waitLine(Answer::VersionLine, m_context.timing.answerMs)) &&
               eraseLines != seen && !interrupted && !linkDown())
            seen = eraseLines;
    }
    m_onLine = nullptr;
    // Up to this point no more than "Ver" has been sent by this method, so a stop can be reported
    // with the receiver unchanged, or still in the loader it was found in.
    if (interrupted)
        return ended(Interrupted, QStringLiteral("interrupted"),
                     inLoader ? QStringLiteral("waits in its boot loader")
                              : QStringLiteral("was not changed"));
    if (!answered)
        return fail(NoAnswer, QStringLiteral("no answer to \"Ver\" on %1").arg(PrintableText(s.PortName)));

    FirmwareDownload download(m_context, m_link);
    QString address;
    FirmwareDownload::Hooks& h = download.hooks;
    // On a terminal the status texts would break up the bar, so they are printed just when stderr
    // is something else.
    h.showStatus = [&](const QString& text) {
        if (!m_terminal)
            m_err << text << Qt::endl;
    };
    // The address is merely remembered; the next progress call shows it beside the bar.
    h.showAddress = [&](const QString& text) { address = text; };
    h.progress = [&](bool visible, qsizetype value, qsizetype maximum) {
        if (visible)
            progress(value, maximum, address);
    };
    // Kept open after a completed image: the restarted receiver is greeted in the update's exchange.
    h.closeWindowOk = [] {};
    h.receiverInLoader = [&] { return inLoader; };
    // The receiver restarts at the update's speed: the port follows it inside the preparation.
    h.reopenAfterRestart = [this](Exchange& exchange) {
        exchange.pause(m_context.timing.resetReopenMs);
        ReopenAfterRestart(exchange, m_link, m_context.timing);
    };
    download.attachTo(m_router);
    m_router.loader.visible = [] { return true; };
    // Removes the loader handlers on early returns too. The successful path clears them itself
    // further down, before the closing greeting.
    const auto hideLoader = qScopeGuard([&] { m_router.loader = {}; });

    // A receiver already in its loader skips the preparation altogether: the speed change is a
    // command for the receiver's own program.
    if (inLoader) {
        m_err << "the receiver is in its boot loader (an earlier update did not finish)" << Qt::endl;
    } else {
        // Switch the receiver and the link to the update's line parameters; it restarts on them.
        const bool prepared = download.Prepare();
        // Decided by the acknowledgement and not by the result of Prepare(): a receiver that took
        // the speed has changed even if a later step failed, and the next run must look for it
        // there.
        if (download.bpsAcknowledged()) {
            // Like the update window, the settings file keeps the new speed, so that the next
            // run still finds the receiver; only a speed the receiver took is kept.
            AppContext stored;
            // Loaded anew so that just the line settings reach the file; a port given on the
            // command line for this run is not written into it.
            stored.settingsFile = m_context.settingsFile;
            LoadSettings(stored);
            stored.CommSettings.BaudRate = s.BaudRate;
            stored.CommSettings.Parity = s.Parity;
            stored.CommSettings.StopBits = s.StopBits;
            stored.CommSettings.IsRTS = s.IsRTS;
            QString error;
            if (!SaveSettings(stored, &error))
                m_err << "kserlnk: settings not saved: " << error << " ("
                      << FileIo::displayName(stored.settingsPath()) << "): the new speed is not kept"
                      << Qt::endl;
        }
        const QString state = download.bpsAcknowledged() ? QStringLiteral("was switched to 115200 bit/s")
                                                         : QStringLiteral("was not changed");
        if (interrupted || !prepared)
            return ended(Interrupted, QStringLiteral("interrupted"), state);
        if (linkDown())
            return ended(NoAnswer, QStringLiteral("port lost (%1)").arg(PrintableText(s.PortName)), state);
        // The preparation itself can reveal a loader. The update then starts on the link as it is,
        // and the missing speed acknowledgement is no error.
        if (download.leftInLoader()) {
            m_err << "the receiver is in its boot loader (an earlier update did not finish)" << Qt::endl;
        } else if (!download.bpsAcknowledged()) {
            return ended(NoAnswer,
                         QStringLiteral("no ACK to \"Bps:115200\" on %1").arg(PrintableText(s.PortName)),
                         state);
        } else {
            m_link.ClosePort();
            if (!openLink())
                return NoAnswer;
        }
    }

    // The update runs on its own from here; each phase that waits for the loader has a limit.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Gives the two phases that wait for the loader their own limit and stops the timer in any
    // other phase. Calling it again in the same phase starts the full time anew, which the erase
    // lines make use of.
    auto arm = [&] {
        const FirmwareDownload::Phase p = download.phase();
        if (p == FirmwareDownload::Phase::Entering)
            watchdog.start(int(m_context.timing.loaderAnnounceMs));
        else if (p == FirmwareDownload::Phase::Erasing)
            watchdog.start(int(m_context.timing.loaderEraseMs));
        else
            watchdog.stop();
    };
    connect(&download, &FirmwareDownload::phaseChanged, &watchdog, arm);
    m_onLine = [&](const QByteArray& raw) {
        if (raw.contains("Erase Page No."))
            arm(); // a loader still erasing is alive
    };
    // The reason depends on the phase in which the time ran out. Cancel() ends the update, and the
    // result is then handled below like any other failure.
    connect(&watchdog, &QTimer::timeout, &download, [&] {
        download.Cancel(download.phase() == FirmwareDownload::Phase::Entering
                            ? QStringLiteral("the boot loader did not announce itself")
                            : QStringLiteral("the boot loader did not ask for the image"));
    });
    // This and the connections above have to be in place before Start(), which may change the
    // phase at once.
    connect(&download, &FirmwareDownload::finished, &loop, &QEventLoop::quit);
    download.Start(job);
    // If the update has already ended inside Start(), its finished signal came before the loop ran
    // and nothing would end the loop any more; the same holds for a stop received earlier.
    if (download.running() && !interrupted)
        loop.exec();
    // A signal that came between two steps still ends the update here.
    if (download.running())
        download.Cancel();
    m_onLine = nullptr;

    const FirmwareDownload::Result& result = download.result();
    if (result.kind == FirmwareDownload::Result::None) // refused when it was to start
        return fail(UsageError, download.imageAnalysis().statusText);
    if (m_terminal)
        m_err << Qt::endl;
    m_out << result.text() << Qt::endl;
    const QString state =
        result.receiverState() + (result.leftInLoader ? QStringLiteral("; ") + again : QString());
    // section(' ', 1) drops the first word of the reason and keeps the rest, so "interrupted"
    // takes its place: a reason of the form "stopped at X" becomes "interrupted at X".
    if (result.kind == FirmwareDownload::Result::Cancelled && interrupted)
        return ended(Interrupted, QStringLiteral("interrupted ") + result.reason.section(u' ', 1), state);
    // Said in the command line's words, with the receiver's state as the progress line names it.
    if (result.kind != FirmwareDownload::Result::Completed) {
        QString what = QStringLiteral("the update failed: ") + result.reason;
        if (linkDown())
            what += QStringLiteral(" (%1)").arg(PrintableText(s.PortName));
        return fail(NoAnswer, what + QStringLiteral("; the receiver ") + state);
    }
    // The restarted receiver is greeted, as after the update window closes; its answer is the
    // main window's again.
    m_router.loader = {};
    m_lastVersion.clear();
    download.AfterWindowClosed(true);
    QElapsedTimer greet;
    greet.start();
    // The version line does not end the loop by itself. The tick returns from it every 10 ms so
    // that the conditions are looked at again; a stop or a lost port quits it sooner.
    QTimer tick;
    connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(10);
    while (m_lastVersion.isEmpty() && greet.elapsed() < m_context.timing.answerMs && !linkDown() &&
           !interrupted)
        loop.exec();
    if (m_lastVersion.isEmpty())
        return fail(interrupted ? Interrupted : NoAnswer,
                    QStringLiteral("the receiver did not answer \"Ver\" after its restart"));
    m_err << "receiver restarted: " << PrintableText(m_lastVersion) << Qt::endl;
    return Success;
}

// Sends the texts one by one, each in its own exchange, and prints what comes back. A refusal or a
// missing answer is reported and the next text still goes out, but the exit code stays NoAnswer. A
// stop or a dead port ends the list.
int CliSession::send()
{
    if (!openLink())
        return m_interrupted ? Interrupted : NoAnswer;
    bool refused = false;
    bool answered = false;
    m_onLine = [&](const QByteArray& raw) {
        answered = true;
        // 0x15 is the ASCII NAK. Any line of the reply that ends with it marks the text as
        // refused, even if an ACK was seen as well.
        refused |= raw.endsWith('\x15');
        m_out << PrintableReceiverText(raw) << Qt::endl;
    };
    int code = Success;
    for (const QString& text : m_options.texts) {
        if (m_interrupted)
            return fail(Interrupted, QStringLiteral("interrupted before \"%1\"").arg(text));
        // Both flags describe the current text alone; left over from the one before, they would
        // hide a missing answer or report a refusal twice.
        answered = false;
        refused = false;
        Exchange exchange = m_context.exchange.begin(QStringLiteral("send"));
        exchange.send(Codec::toLocal(text));
        const bool acked = exchange.waitAck(m_context.timing.answerMs);
        // Reply lines that follow the ACK.
        exchange.pause(200);
        exchange.release();
        // A reply line without an ACK still counts as an answer, so "no answer" needs both to be
        // missing. A stop is left out here, because it cuts the wait short and is reported after
        // the loop.
        if (refused)
            code = fail(NoAnswer, QStringLiteral("\"%1\" refused (NAK)").arg(text));
        else if (!acked && !answered && !m_interrupted)
            code = fail(NoAnswer, QStringLiteral("no answer to \"%1\"").arg(text));
        if (!m_link.state().readerAlive)
            return fail(NoAnswer, QStringLiteral("the port failed"));
    }
    if (m_interrupted)
        return fail(Interrupted, QStringLiteral("interrupted"));
    return code;
}

// Prints each line and each ACK byte until a stop or a failure, sending nothing itself. The log is
// opened before the port, so a log that cannot be written is reported without the port being
// opened.
int CliSession::monitor()
{
    QFile log;
    // A log on standard output is the output itself.
    QString logError;
    if (!m_options.logFile.isEmpty() && !FileIo::isStandardOutput(m_options.logFile) &&
        !FileIo::openForAppending(log, m_options.logFile, &logError))
        return fail(UsageError, QStringLiteral("cannot write the log %1 (%2)")
                                    .arg(FileIo::displayName(m_options.logFile), logError));
    if (!openLink())
        return m_interrupted ? Interrupted : NoAnswer;
    QEventLoop loop;
    bool logFailed = false;
    // One path for lines and ACKs, so both carry the same time stamp and appear in the log exactly
    // as on the output.
    auto emitLine = [&](const QString& text) {
        const QString line =
            (m_options.timestamps ? QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz "))
                                  : QString()) +
            text;
        m_out << line << Qt::endl;
        if (log.isOpen() && !logFailed) {
            // Written through at once: a log cut short by a full disk is reported, never silent.
            if (log.write((line + QLatin1Char('\n')).toUtf8()) < 0 || !log.flush()) {
                logFailed = true;
                loop.quit();
            }
        }
    };
    m_onLine = [&](const QByteArray& raw) {
        emitLine(m_options.hex ? QString::fromLatin1(raw.toHex(' ')) : PrintableReceiverText(raw));
    };
    // Every ACK byte, not only a change of the flag: the flag stays set between commands.
    connect(&m_link, &SerialLink::ackByte, &loop, [&] { emitLine(QStringLiteral("<ACK>")); });
    connect(this, &CliSession::interruptRequested, &loop, &QEventLoop::quit);
    connect(&m_link, &SerialLink::portFailed, &loop, &QEventLoop::quit);
    m_err << "monitoring " << PrintableText(m_context.CommSettings.PortName) << " (Ctrl+C ends)" << Qt::endl;
    // A stop received before the loop runs could not end it, as quit() acts on a running loop
    // only.
    if (!m_interrupted)
        loop.exec();
    m_onLine = nullptr;
    // The log comes first among the reasons for ending: a failed write quits the loop on its own,
    // with neither a stop nor a port error behind it.
    if (logFailed)
        return fail(UsageError, QStringLiteral("writing the log %1 failed (%2)")
                                    .arg(FileIo::displayName(m_options.logFile), log.errorString()));
    if (m_link.state().linkError)
        return fail(NoAnswer, QStringLiteral("the port failed"));
    // The usual end of a monitor, and still a stop by a signal.
    if (m_interrupted)
        return fail(Interrupted, QStringLiteral("interrupted"));
    return Success;
}

// Shows progress in one of three ways: through the sink if there is one, as a bar on a terminal,
// or as occasional plain lines. m_lastPercent is updated just for the plain lines.
void CliSession::progress(qint64 value, qint64 maximum, const QString& detail)
{
    // With nothing to count there is no percentage, and the division below would fail on 0.
    if (maximum <= 0)
        return;
    // Multiplied before dividing, and rounded down: 2 of 3 gives 66, and 100 appears only once
    // value has reached maximum.
    const int percent = int(100 * value / maximum);
    if (m_progressSink) {
        m_progressSink(percent, detail);
        return;
    }
    if (m_terminal) {
        constexpr int width = 30;
        // Also rounded down: at 55% the bar has 30 * 55 / 100 = 16 marks and 14 dashes.
        const int filled = width * percent / 100;
        // The carriage return draws over the previous bar, and the blanks at the end cover what a
        // slightly longer detail left behind. The field width stays in force in a QTextStream
        // until changed, so it is set back to 0 right after the number.
        m_err << '\r' << '[' << QString(filled, QLatin1Char('#')) << QString(width - filled, QLatin1Char('-'))
              << "] " << qSetFieldWidth(3) << percent << qSetFieldWidth(0) << "% " << detail << "   "
              << Qt::flush;
    } else if (percent / 10 > m_lastPercent / 10 || (percent == 100 && m_lastPercent != 100)) {
        // Plain lines for logs: one every ten percent.
        m_err << "progress " << percent << "% " << detail << Qt::endl;
        // Holds the last percentage printed, not the last one reported. After a line at 12%, 19%
        // prints nothing and 20% prints the next, as 20 / 10 is greater than 12 / 10; repeated
        // reports of 100% give one line.
        m_lastPercent = percent;
    }
}
