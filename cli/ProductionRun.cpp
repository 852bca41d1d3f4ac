// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "ProductionRun.h"

#include "CliSession.h"

#include "firmware/HexImage.h"
#include "keycodes/KeyTable.h"
#include "link/AppContext.h"
#include "link/Codec.h"
#include "link/FileIo.h"
#include "link/PortCatalog.h"
#include "link/SignalBridge.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPortInfo>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A write-only device that hands every complete line to a callback (on the writer's thread).
class LineSink : public QIODevice
{
public:
    // Opened at construction because a QIODevice takes no writes while closed, so a text stream
    // can be set on it at once.
    explicit LineSink(std::function<void(const QString&)> onLine) : m_onLine(std::move(onLine))
    {
        open(QIODevice::WriteOnly);
    }
    // Hands over a last line that has no newline. The exchange empties the buffer before the
    // callback runs, so a second call does nothing. start() calls it after the streams on this
    // sink are gone, when their text has arrived here.
    void finish()
    {
        if (!m_buffer.isEmpty())
            m_onLine(QString::fromUtf8(std::exchange(m_buffer, {})));
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Bytes are gathered and turned into text one complete line at a time, so a UTF-8 character
    // split over two writes is still decoded whole. Written "ab\ncd", it hands over "ab" and keeps
    // "cd" for the next write or for finish(). The full size is returned because the rest is held,
    // not refused.
    qint64 writeData(const char* data, qint64 size) override
    {
        m_buffer.append(data, size);
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            // A line ended by "\r\n" loses both characters, so the carriage return does not reach
            // the terminal or a reason.
            if (line.endsWith('\r'))
                line.chop(1);
            m_onLine(QString::fromUtf8(line));
        }
        return size;
    }

private:
    std::function<void(const QString&)> m_onLine;
    QByteArray m_buffer;
};

// The adapter's USB serial number. On Linux read from the device tree for this one port: a
// QSerialPortInfo for a name lists every port of the system, some 25 ms each on a station with a
// hub, which a run over eight ports would pay eight times before its first byte.
QString serialNumberOf(const QString& port)
{
#ifdef Q_OS_LINUX
    return UsbSerialNumberOf(port);
#else
    return QSerialPortInfo(port).serialNumber();
#endif
}

// Text from a receiver or an adapter (a version line, a serial number, a reason quoting them) is
// data: control characters reach the terminal as "\xNN", never as codes it would act on.
QString printable(const QString& text)
{
    return PrintableText(text);
}

// The same file under any of its names (both exist), or the same name.
bool sameFile(const QString& a, const QString& b)
{
    // An option left empty names no file, so it matches nothing, not even another empty one.
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath())
        return true;
    // Device and inode numbers catch a symbolic or hard link to the same file, which the
    // comparison of paths above would miss. If either file does not exist yet, only the path
    // comparison can match.
    struct stat sa = {}, sb = {};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A device or FIFO named as the report is written through, never replaced by a regular file;
// the descriptor is closed.
std::optional<QString> writeThrough(int fd, const QByteArray& bytes)
{
    // write() may take less than it is given, as a pipe does when nearly full: after 4096 of 10000
    // bytes, the next turn goes on at offset 4096 with 5904 left. A call broken off by a signal
    // before it wrote anything is simply repeated.
    qsizetype done = 0;
    std::optional<QString> error;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so EIO stands in for it; without this stop the
        // loop would turn for ever on a device that takes nothing.
        if (n <= 0) {
            error = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
            break;
        }
        done += n;
    }
    // The descriptor is closed on failure too. An error from close() counts, since some devices
    // report a failed write only there, but it does not replace an earlier write error.
    if (::close(fd) != 0 && !error)
        error = QString::fromLocal8Bit(std::strerror(errno));
    return error;
}

// A job's session puts the tool's name before its messages, and this run adds its own prefix or a
// column for the port. The 9 is the length of "kserlnk: " with its space.
QString withoutPrefix(QString line)
{
    if (line.startsWith(u"kserlnk: "))
        line.remove(0, 9);
    return line;
}

constexpr int redrawMs = 100;
// A job hands its progress to the main thread for a new tenth (the plain lines), for the end, or
// after this long (the redrawn line): not for every key or record, where eight ports would wake
// the main thread together at every exchange.
constexpr int progressPostMs = 50;

// True in two cases: the session ended with the code for Ctrl+C, or runAll() gave the job up. In
// the second case it is marked done without an exit code, so the negative value it still holds
// tells it from a job that failed.
bool isInterrupted(const ProductionRun::PortResult& r)
{
    return r.exitCode == CliSession::Interrupted || (r.done && r.exitCode < 0);
}

// Two names of one device (a link, /dev/serial/by-id/..., another node of the same device
// number): a second job on it would only find it in use by the first.
std::optional<QString> sameDeviceTwice(const QStringList& ports)
{
    // Keeps the stat result beside the name, so each port is asked once and then compared with
    // those before it.
    struct Named
    {
        QString port;
        struct stat st;
    };
    QList<Named> seen;
    for (const QString& port : ports) {
        Named n{port, {}};
        if (port.contains(u"://") || ::stat(Codec::toName(port).constData(), &n.st) != 0)
            continue; // a network port, or one that will fail on its own
        for (const Named& other : std::as_const(seen)) {
            // stat() follows links, so /dev/ttyUSB0 and a link to it under /dev/serial/by-id give
            // the same inode. Two separate nodes have different inodes; for these the device
            // number, which st_rdev holds for a character device, decides.
            const bool sameNode = n.st.st_dev == other.st.st_dev && n.st.st_ino == other.st.st_ino;
            const bool sameDevice =
                S_ISCHR(n.st.st_mode) && S_ISCHR(other.st.st_mode) && n.st.st_rdev == other.st.st_rdev;
            if (sameNode || sameDevice)
                return QStringLiteral("--port %1 and --port %2 are the same device: one receiver named twice")
                    .arg(printable(other.port), printable(port));
        }
        seen << n;
    }
    return std::nullopt;
}

// Returns a QJsonValue rather than an array so that it can stand in one conditional expression
// with a null value, as reportJson() does. An empty list gives [], which a reader can tell from
// null.
QJsonValue keyArray(const QList<int>& list)
{
    QJsonArray a;
    for (int key : list)
        a.append(key);
    return a;
}

} // namespace

ProductionRun::ProductionRun(CliOptions options, QTextStream& out, QTextStream& err,
                             std::function<QStringList()> listPorts)
    : m_options(std::move(options)), m_out(out), m_err(err), m_listPorts(std::move(listPorts))
{
    // A caller may supply its own port list; otherwise the system's ports are used, by full path,
    // the form in which --port and the settings name them. Only discover() calls it, for --all.
    if (!m_listPorts) {
        m_listPorts = [] {
            QStringList names;
            for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
                names << info.systemLocation();
            return names;
        };
    }
    // Standard error is tested, not standard output, because the redrawn progress lines go there.
    // Output sent to a file or pipe therefore does not stop them.
    m_terminal = ::isatty(STDERR_FILENO) == 1;
}

// After a normal run runAll() has already joined and removed the threads, so this loop finds none.
// A QThread must not be deleted while it runs, hence the wait first. The report descriptor is
// still open here only if writeReport() did not take it.
ProductionRun::~ProductionRun()
{
    for (QThread* thread : std::as_const(m_threads)) {
        thread->wait();
        delete thread;
    }
    if (m_reportFd >= 0)
        ::close(m_reportFd);
}

int ProductionRun::fail(int code, const QString& text)
{
    m_err << "kserlnk: " << text << Qt::endl;
    return code;
}

// Ends a run before its jobs start. The results are cleared because they may hold the probes of
// discover(), which would otherwise appear in the report as jobs. A report that cannot be written
// gives the same exit code, 2, so the code returned holds either way.
int ProductionRun::refuse(const QString& text)
{
    // The report of this run says why no job ran: a script never reads the last run's.
    m_results.clear();
    m_reason = text;
    m_end = QDateTime::currentDateTime();
    const int code = fail(CliSession::UsageError, text);
    writeReport(code);
    return code;
}

// Builds the file name for one port. "/dev/ttyUSB0" gives "ttyUSB0" and "/dev/serial/by-id/x"
// gives "serial_by-id_x", so "{port}.txt" becomes "ttyUSB0.txt". An adapter without a serial
// number uses the port name for {serial}, which keeps the names of several such adapters apart.
QString ProductionRun::expandName(const QString& pattern, const QString& port, const QString& serial)
{
    // Only letters, digits and - _ . of the values reach the name: a serial number or a port
    // name never adds a folder to the path the user gave.
    auto safe = [](const QString& value) {
        QString r;
        for (QChar c : value) {
            // The limit of 128 is needed because isLetterOrNumber() accepts letters of every
            // script.
            const bool plain =
                c.unicode() < 128 && (c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.');
            r += plain ? c : QLatin1Char('_');
        }
        // "." and ".." pass the test of characters but name folders, and an empty value would
        // leave nothing of the placeholder; all three become "_".
        if (r.isEmpty() || r == u"." || r == u"..")
            r = QStringLiteral("_");
        return r;
    };
    QString portName = port;
    if (portName.startsWith(u"/dev/"))
        portName.remove(0, 5);
    portName = safe(portName);
    QString result = pattern;
    // The order of the two replacements does not matter to the result: a cleaned value contains no
    // braces, so it cannot bring in a new placeholder.
    result.replace(QStringLiteral("{port}"), portName);
    result.replace(QStringLiteral("{serial}"), serial.isEmpty() ? portName : safe(serial));
    return result;
}

QString ProductionRun::title(int index) const
{
    return printable(m_results.at(index).port);
}

// Says why the report could not be written, without writing it. The checks go from the path itself
// to the kind of file, its folder, its permissions and last its clash with other files of the run.
// Standard output is left to refusalBeforeAnyPort(). The file of read-keys for each port is not
// known yet; run() compares it later.
std::optional<QString> ProductionRun::reportRefusal(const AppContext& settings) const
{
    const QString& report = m_options.report;
    if (report.isEmpty() || FileIo::isStandardOutput(report))
        return std::nullopt;
    const QString shown = FileIo::displayName(report);
    const QFileInfo info(report);
    const QByteArray encoded = QFile::encodeName(info.absoluteFilePath());
    // PATH_MAX counts the terminating zero, so a path of exactly that many bytes is already too
    // long; NAME_MAX below does not count it, so there the limit itself is allowed. Both count
    // encoded bytes, not characters: "ä" in UTF-8 takes two.
    if (encoded.size() >= PATH_MAX)
        return QStringLiteral("report %1: the path is too long").arg(shown);
    for (const QByteArray& part : encoded.split('/')) {
        if (part.size() > NAME_MAX)
            return QStringLiteral("report %1: a name in the path is too long").arg(shown);
    }
    const FileIo::Kind kind = FileIo::kindOf(report);
    if (kind == FileIo::Kind::Folder)
        return QStringLiteral("report %1 is a folder").arg(shown);
    if (!info.absoluteDir().exists())
        return QStringLiteral("the folder of report %1 does not exist").arg(shown);
    if (kind == FileIo::Kind::Other) {
        // Written through: a terminal, /dev/null, a FIFO a script reads. Nothing else.
        struct stat st = {};
        // A socket or block device stops here. Those let through are later opened by
        // openReportDevice() and written by writeThrough(), not replaced by a new file.
        if (::stat(encoded.constData(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
            return QStringLiteral("report %1 is neither a regular file, a character device nor a FIFO")
                .arg(shown);
        if (::access(encoded.constData(), W_OK) != 0)
            return QStringLiteral("report %1 cannot be written (%2)")
                .arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
    } else if (const auto reason = FileIo::saveRefusal(report)) {
        return QStringLiteral("report %1 cannot be written (%2)").arg(shown, *reason);
    }
    // The report never takes the place of what the run reads or writes.
    for (const QString& used : {m_options.file, settings.settingsPath(), m_options.logFile}) {
        if (sameFile(report, used))
            return QStringLiteral("report %1 is %2, which this run uses")
                .arg(shown, FileIo::displayName(used));
    }
    return std::nullopt;
}

// Run after reportRefusal(), so whatever is of Kind::Other here has been found to be a character
// device or a FIFO. A regular file is not opened now; writeReport() creates it at the end.
std::optional<QString> ProductionRun::openReportDevice()
{
    const QString& report = m_options.report;
    if (report.isEmpty() || FileIo::isStandardOutput(report) || FileIo::kindOf(report) != FileIo::Kind::Other)
        return std::nullopt;
    const QString shown = FileIo::displayName(report);
    // Opened without waiting: a FIFO nobody reads says so at once (ENXIO).
    const int fd = ::open(Codec::toName(report).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENXIO ? QStringLiteral("report %1: no program reads the FIFO").arg(shown)
                              : QStringLiteral("report %1 cannot be written (%2)")
                                    .arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Kept open until writeReport() hands it to writeThrough(). O_NONBLOCK, needed only for the
    // open, has been cleared by then, so a slow reader of a FIFO makes the write wait; with the
    // flag still set it would fail with EAGAIN, which ends the writing.
    m_reportFd = fd;
    return std::nullopt;
}

// Checks the command's input and output once for all ports and keeps what it read: the file's
// bytes stay in m_options, from which runAll() copies them to each job, and their hash in
// m_fileHash. It also sets m_dataOnStdout, on which the later choice of stream for lines and table
// depends.
std::optional<QString> ProductionRun::refusalBeforeAnyPort(const AppContext& settings, KeyTable& table)
{
    const QString& command = m_options.command;
    // Standard output carries one thing: the table read, or the report.
    const bool outToStdout = command == u"read-keys" && FileIo::isStandardOutput(m_options.file);
    const bool reportToStdout = !m_options.report.isEmpty() && FileIo::isStandardOutput(m_options.report);
    if (outToStdout && reportToStdout)
        return QStringLiteral("--out and --report both name standard output: give one of them a file");
    if (reportToStdout && m_options.standardOutputClosed)
        return QStringLiteral("standard output is closed: the report would be lost");
    // Set before the checks that read files, so that it is known for the rest of the run. With
    // read-keys to "-" or a report to "-", lines and summary go to standard error.
    m_dataOnStdout = outToStdout || reportToStdout;

    // watch-keys can run without a table; write-keys cannot.
    const bool withTable =
        command == u"write-keys" || (command == u"watch-keys" && !m_options.file.isEmpty());
    if (withTable) {
        if (const auto error = CliSession::ReadTable(m_options, table))
            return error;
        m_fileHash = QString::fromLatin1(
            QCryptographicHash::hash(m_options.fileBytes, QCryptographicHash::Sha256).toHex());
    }
    if (command == u"watch-keys" && withTable) {
        // A key without a code in the table could not be recognised when pressed, so waiting for
        // it would end in a missing key however well the receiver works.
        for (int key : std::as_const(m_options.expectKeys)) {
            if (!table.hasCode(key))
                return QStringLiteral("--expect: key %1 has no code in %2")
                    .arg(key)
                    .arg(FileIo::displayName(m_options.file));
        }
    } else if (command == u"flash") {
        // Read once: every job sends these bytes, and the report's hash is theirs.
        const HexAnalysis analysis = m_options.fileBytesRead
                                         ? AnalyseHexData(m_options.fileBytes)
                                         : AnalyseHexImage(m_options.file, &m_options.fileBytes);
        // An image that was read but is not valid is refused as well, with the analysis's own text
        // as the reason.
        if (!analysis.readable || !analysis.valid)
            return analysis.statusText;
        m_options.fileBytesRead = true;
        m_fileHash = QString::fromLatin1(
            QCryptographicHash::hash(m_options.fileBytes, QCryptographicHash::Sha256).toHex());
        if (const auto refusal = CliSession::SettingsSaveRefusal(m_options, settings))
            return refusal;
    }
    if (const auto refusal = sameDeviceTwice(m_options.ports))
        return refusal;
    // A name without placeholders before --all asks any port; each port's own name once known.
    if (command == u"read-keys" && !m_options.file.contains(u'{')) {
        if (const auto refusal = CliSession::TableTargetRefusal(m_options, m_options.file))
            return refusal;
    }
    return std::nullopt;
}

// Runs in a fixed order: settings, report target, input files, ports, jobs, table, report. Up to
// the ports a failure ends the run with exit code 2. From the point where the report's target is
// accepted, refusals go through refuse(), so that the report gives the reason as well as the
// terminal.
int ProductionRun::run()
{
    const QString& command = m_options.command;
    // Caught for the whole run: a signal after the last job has ended must not cut the table or
    // the report short.
    m_signals = std::make_unique<SignalBridge>();
    // A first value, for the report of a run that is refused or finds no receiver. It is set again
    // just before the jobs, so the time spent on checks and on the search by --all is not counted.
    m_start = QDateTime::currentDateTime();
    // Everything that can be refused is refused before any port is touched, once for all ports.
    AppContext settings;
    // The result is held back until the report's target has been checked, because refuse() below
    // writes the reason into that report. The settings are needed for that check too, as they give
    // the path of the settings file.
    const auto settingsRefusal = CliSession::ApplySettings(m_options, settings);
    // A report that cannot go where it is asked for is not written at all.
    if (const auto refusal = reportRefusal(settings))
        return fail(CliSession::UsageError, *refusal);
    if (const auto refusal = openReportDevice())
        return fail(CliSession::UsageError, *refusal);
    if (settingsRefusal)
        return refuse(*settingsRefusal);
    KeyTable table;
    if (const auto refusal = refusalBeforeAnyPort(settings, table))
        return refuse(*refusal);

    QStringList ports = m_options.ports;
    if (m_options.allPorts) {
        ports = discover();
        if (ports.isEmpty()) {
            // Still a report of this run: a script never reads the last run's.
            m_results.clear();
            m_reason = QStringLiteral("no listed port answers \"Ver\"");
            m_end = QDateTime::currentDateTime();
            return writeReport(fail(CliSession::NoAnswer, m_reason));
        }
    }
    // Reached without --port and without --all. The name in the settings may itself be empty; the
    // port then has no serial number and printTable() shows it as "(settings)".
    if (ports.isEmpty())
        ports << settings.CommSettings.PortName; // the settings file's port

    // Collected apart from m_results, which after --all still holds the probes and is replaced
    // only when the checks below have passed.
    QList<PortResult> results;
    for (const QString& port : std::as_const(ports)) {
        PortResult r;
        r.port = port;
        r.serial = port.isEmpty() ? QString() : serialNumberOf(port);
        r.file = command == u"read-keys" ? expandName(m_options.file, port, r.serial) : m_options.file;
        results << r;
    }
    if (command == u"read-keys") {
        for (int i = 0; i < results.size(); ++i) {
            const QString& file = results[i].file;
            // Each file is compared with those of the ports before it. With two ports and "--out
            // keys.txt" both names are equal and the run stops here, where the second table would
            // otherwise replace the first. Paths are compared as text because the files need not
            // exist yet.
            for (int j = 0; j < i; ++j) {
                if (QFileInfo(file).absoluteFilePath() == QFileInfo(results[j].file).absoluteFilePath())
                    return refuse(QStringLiteral("%1 and %2 would both be written to %3")
                                      .arg(printable(results[j].port), printable(results[i].port),
                                           FileIo::displayName(file)));
            }
            // Checked before any receiver is read: a table read must have somewhere to go.
            if (sameFile(file, m_options.report))
                return refuse(QStringLiteral("report %1 is %2, which this run writes")
                                  .arg(FileIo::displayName(m_options.report), FileIo::displayName(file)));
            if (const auto refusal = CliSession::TableTargetRefusal(m_options, file))
                return refuse(*refusal);
        }
    }
    m_results = results;

    m_start = QDateTime::currentDateTime();
    runAll(m_options);
    m_end = QDateTime::currentDateTime();

    // One failed port is enough for exit code 1; the rows of the table and the report tell which
    // one.
    bool allSucceeded = true;
    for (PortResult& r : m_results) {
        allSucceeded = allSucceeded && r.succeeded;
        // These commands send or compare with one file read before the jobs, so each row gets the
        // same hash, a failed one too. For read-keys each port has its own, set in onFinished()
        // when the job succeeds.
        if (command == u"write-keys" || command == u"flash" || command == u"watch-keys")
            r.sha256 = m_fileHash;
    }
    // With the data on standard output the table goes to stderr, so that stdout holds the data
    // alone (a table file, one JSON document).
    printTable(m_dataOnStdout ? m_err : m_out);
    // An interruption outweighs the results: after Ctrl+C the code is 130 even if all jobs still
    // reached their end. writeReport() can then replace it by 2 when the report is lost, so a
    // script does not take a missing report for a success.
    int code = m_interrupted ? 130 : allSucceeded ? int(CliSession::Success) : int(CliSession::NoAnswer);
    code = writeReport(code);
    if (!m_dataOnStdout && m_out.status() != QTextStream::Ok)
        m_err << "kserlnk: standard output could not be written"
              << (m_options.report.isEmpty() ? "" : ": the summary is in the report") << Qt::endl;
    // The normal way out would pass through the destructor, which waits for the threads, and the
    // second Ctrl+C asked not to wait. _Exit() runs no destructors and flushes no stream, hence
    // the two explicit flushes.
    if (m_abandoned) {
        // Jobs still inside a wait are abandoned: the process ends, the kernel closes their ports.
        m_out.flush();
        m_err.flush();
        std::_Exit(code);
    }
    return code;
}

// Returns the code it was given, or 2 when the report could not be written. Without --report it
// does nothing.
int ProductionRun::writeReport(int code)
{
    const QString& report = m_options.report;
    if (report.isEmpty())
        return code;
    const QByteArray json = reportJson();
    if (FileIo::isStandardOutput(report)) {
        // An earlier failed write would leave its status set and be taken for a failure of the
        // report, so the status is cleared and tells only of the lines written here.
        m_out.resetStatus();
        m_out << QString::fromUtf8(json) << Qt::flush;
        if (m_out.status() != QTextStream::Ok)
            return fail(CliSession::UsageError, QStringLiteral("cannot write the report to standard output"));
        return code;
    }
    std::optional<QString> error;
    if (m_reportFd >= 0) {
        // The exchange marks the descriptor as given away, since writeThrough() closes it; the
        // destructor would otherwise close the same number a second time.
        error = writeThrough(std::exchange(m_reportFd, -1), json);
    } else {
        QString reason;
        if (!FileIo::writeAtomically(report, json, &reason))
            error = reason;
    }
    if (error)
        return fail(CliSession::UsageError,
                    QStringLiteral("cannot write report %1: %2").arg(FileIo::displayName(report), *error));
    return code;
}

// Finds the ports for --all by running a probe job on each listed port at once, through the same
// runAll() as the real jobs. Ports that answer keep the order of the list. m_results holds the
// probes meanwhile, and m_options stays as it was, since only the copy gets the probe command.
QStringList ProductionRun::discover()
{
    const QStringList listed = m_listPorts();
    if (listed.isEmpty())
        return {};
    CliOptions probe = m_options;
    probe.command = QStringLiteral("probe");
    probe.report.clear();
    m_results.clear();
    for (const QString& port : listed) {
        PortResult r;
        r.port = port;
        m_results << r;
    }
    runAll(probe);
    QStringList answering;
    for (const PortResult& r : std::as_const(m_results)) {
        if (r.succeeded)
            answering << r.port;
    }
    m_err << "kserlnk: " << answering.size() << " of " << listed.size() << " listed ports answer" << Qt::endl;
    // The message above now stands below the drawn lines. Cleared, this flag makes the next redraw
    // start a new block instead of moving the cursor up over it.
    m_drawn = false;
    return answering;
}

// Starts one thread for each entry of m_results and returns when all have ended or a second Ctrl+C
// arrives. The threads only post events to this object, so m_results is changed on one thread,
// inside the loop below. Used for the probes and then for the real jobs.
void ProductionRun::runAll(const CliOptions& base)
{
    QEventLoop loop;
    // The first Ctrl+C stops every job at its next safe step (a flash between records); a second
    // one leaves at once.
    connect(m_signals.get(), &SignalBridge::terminationRequested, &loop, [&] {
        if (m_interrupted) {
            m_abandoned = true;
            loop.quit();
            return;
        }
        // Set before interruptAll(), and start() registers its session before it reads the flag. A
        // job starting at that moment therefore either is in the list and gets the call, or sees
        // the flag and does not run.
        m_interrupted = true;
        m_err << "kserlnk: stopping every job at its next step (Ctrl+C again: leave at once)" << Qt::endl;
        interruptAll();
    });
    QTimer redrawTimer;
    m_redraw = &redrawTimer;
    // Single-shot, and started only when not already active: many updates within 100 ms from many
    // ports lead to one redraw, and an idle run draws nothing.
    redrawTimer.setSingleShot(true);
    redrawTimer.setInterval(redrawMs);
    connect(&redrawTimer, &QTimer::timeout, this, &ProductionRun::redraw);

    // Counted before the first thread starts, and lowered by onFinished() for each job that ends.
    m_running = int(m_results.size());
    {
        std::lock_guard lock(m_sessionsMutex);
        // Sized before the threads start, since each one writes to its own slot and the list must
        // not grow under them.
        m_sessions = QList<CliSession*>(m_results.size(), nullptr);
    }
    for (int i = 0; i < m_results.size(); ++i) {
        // Each job gets a copy that names one port and no report, so its session sees a plain run
        // on a single port and this object alone writes the report.
        CliOptions options = base;
        options.port = m_results[i].port;
        options.ports = {};
        options.allPorts = false;
        options.report.clear();
        options.identify = true;
        if (options.command == u"read-keys")
            options.file = m_results[i].file;
        m_results[i].start = QDateTime::currentDateTime();
        start(i, options);
    }
    // Setting this after the threads have started loses nothing: their results arrive as queued
    // events, which wait until the loop runs. With no jobs the loop is skipped, because nothing
    // would end it.
    m_loop = &loop;
    if (m_running > 0)
        loop.exec();
    m_loop = nullptr;
    if (m_abandoned) {
        for (PortResult& r : m_results) {
            if (!r.done) {
                // Marking the job done makes onFinished() ignore a result that still comes in, so
                // the reason set here stays. The exit code is left alone, and isInterrupted()
                // relies on that.
                r.done = true;
                r.end = QDateTime::currentDateTime();
                r.reason = QStringLiteral("interrupted at %1%").arg(qMax(0, r.percent));
                if (m_options.command == u"flash")
                    r.reason += QStringLiteral(" of the update: the receiver may be left in its boot loader; "
                                               "run flash again");
            }
        }
    } else {
        // Every job has ended: join the threads.
        for (QThread* thread : std::as_const(m_threads)) {
            thread->wait();
            delete thread;
        }
        m_threads.clear();
    }
    // Drawn directly, because the timer may still be waiting when the last job ends. The pointer
    // is then cleared, as the timer lives only as long as this call; the handlers test it before
    // use.
    redraw();
    m_redraw = nullptr;
}

// Runs one session on its own thread. The session is created there, so it belongs to that thread
// and handles queued calls in its own waits. Whatever it has to tell, a line, progress or the
// outcome, is posted as a queued call on this object, and these arrive in the order they were
// posted.
void ProductionRun::start(int index, const CliOptions& options)
{
    QThread* thread = QThread::create([this, index, options] {
        auto post = [this](std::function<void()> f) {
            QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
        };
        LineSink outSink([&](const QString& l) { post([=, this] { onLine(index, l, false); }); });
        LineSink errSink([&](const QString& l) { post([=, this] { onLine(index, l, true); }); });
        // Declared outside the inner block, whose end destroys the session and then the streams.
        // The streams flush into the sinks as they go, so finish() below sees the whole text.
        Outcome outcome;
        {
            QTextStream out(&outSink);
            QTextStream err(&errSink);
            CliSession session(options, out, err);
            int postedPercent = -1;
            QElapsedTimer sincePost;
            session.setProgressSink([&](int percent, const QString& detail) {
                // From 38 to 39 percent within 50 ms nothing is posted; from 39 to 40 the tenth
                // changes from 3 to 4 and it is. The first call gets through because the timer is
                // not yet valid: the starting value of -1 would not do it, as -1 / 10 is 0 in C++,
                // the same tenth as 0 to 9 percent.
                const bool due = percent / 10 != postedPercent / 10 ||
                                 (percent == 100 && postedPercent != 100) || !sincePost.isValid() ||
                                 sincePost.elapsed() >= progressPostMs;
                if (!due)
                    return;
                postedPercent = percent;
                sincePost.start();
                post([=, this] { onProgress(index, percent, detail); });
            });
            {
                std::lock_guard lock(m_sessionsMutex);
                m_sessions[index] = &session;
            }
            const bool stoppedBefore = m_interrupted;
            outcome.code = stoppedBefore ? int(CliSession::Interrupted) : session.run();
            {
                // Taken out of the list before the session is destroyed. interruptAll() holds the
                // same lock while it goes through the pointers, so it cannot meet one that is
                // already gone.
                std::lock_guard lock(m_sessionsMutex);
                m_sessions[index] = nullptr;
            }
            outcome.version = session.versionLine();
            outcome.reason = session.reason();
            outcome.verified = session.verified();
            outcome.differingKeys = session.differingKeys();
            outcome.keysWritten = session.keysWritten();
            // Without this the report would give null for the keys, which stands for "not known".
            // Here it is known that no key was sent, so all from 1 to KeyCount are listed as
            // unsent.
            if (stoppedBefore && options.command == u"write-keys") {
                KeysWritten nothing; // stopped before it began: no key sent
                for (int key = 1; key <= KeyTable::KeyCount; ++key)
                    nothing.unsent << key;
                outcome.keysWritten = nothing;
            }
            outcome.sha256 = session.fileSha256();
            outcome.seenKeys = session.seenKeys();
            outcome.missingKeys = session.missingKeys();
        }
        outSink.finish();
        errSink.finish();
        // Posted last, after both sinks have handed over their remaining text, so the job's lines
        // are handled before its outcome.
        post([=, this] { onFinished(index, outcome); });
    });
    thread->setObjectName(QStringLiteral("port %1").arg(index));
    m_threads << thread;
    thread->start();
}

void ProductionRun::interruptAll()
{
    // Queued: each session handles it on its own thread, inside its wait. A session deleted
    // before it runs takes the pending call with it.
    std::lock_guard lock(m_sessionsMutex);
    for (CliSession* session : std::as_const(m_sessions)) {
        if (session)
            QMetaObject::invokeMethod(session, &CliSession::interrupt, Qt::QueuedConnection);
    }
}

// Takes one line of a job's output. An error line also becomes the reason, a later one replacing
// an earlier, until onFinished() decides. On a terminal the line is shown as the detail of the
// port's row, since printing it would break the redrawn block.
void ProductionRun::onLine(int index, const QString& line, bool error)
{
    if (line.isEmpty())
        return;
    PortResult& r = m_results[index];
    if (error)
        r.reason = withoutPrefix(line);
    if (m_terminal) {
        r.detail = withoutPrefix(line);
        if (m_redraw && !m_redraw->isActive())
            m_redraw->start();
        return;
    }
    // Ordinary lines move to standard error when standard output carries a table or the report.
    QTextStream& to = error || m_dataOnStdout ? m_err : m_out;
    to << '[' << title(index) << "] " << printable(line) << Qt::endl;
}

// Plain output gets one line for each new tenth: 38 to 41 prints, 41 to 45 does not. When the
// percent falls back, say from 95 to 5, nothing is printed, but 5 becomes the new base and 12
// prints again.
void ProductionRun::onProgress(int index, int percent, const QString& detail)
{
    PortResult& r = m_results[index];
    const int before = r.percent;
    r.percent = percent;
    r.detail = detail;
    if (m_terminal) {
        if (m_redraw && !m_redraw->isActive())
            m_redraw->start();
    } else if (percent / 10 > before / 10 || (percent == 100 && before != 100)) {
        m_err << '[' << title(index) << "] progress " << percent << "% " << printable(detail) << Qt::endl;
    }
}

void ProductionRun::onFinished(int index, const Outcome& outcome)
{
    PortResult& r = m_results[index];
    // Already given up by runAll(): a late outcome must not change the row or lower the count.
    if (r.done)
        return;
    const int code = outcome.code;
    const QString& version = outcome.version;
    const QString& reason = outcome.reason;
    r.done = true;
    r.end = QDateTime::currentDateTime();
    r.exitCode = code;
    r.succeeded = code == CliSession::Success;
    r.verified = outcome.verified;
    r.differingKeys = outcome.differingKeys;
    r.keysWritten = outcome.keysWritten;
    // A job that failed gets no hash, as its file is not named in the report either.
    if (r.succeeded && m_options.command == u"read-keys")
        r.sha256 = outcome.sha256;
    r.seenKeys = outcome.seenKeys;
    r.missingKeys = outcome.missingKeys;
    if (!version.isEmpty())
        r.version = version;
    // The session's own reason goes before the last error line kept by onLine(). A success clears
    // both, so a warning on the way does not stand as the reason of a good job; a failure without
    // any text is given one with its exit code.
    if (!reason.isEmpty())
        r.reason = reason;
    if (r.succeeded)
        r.reason.clear();
    else if (code == CliSession::Interrupted && r.reason.isEmpty())
        r.reason = QStringLiteral("interrupted");
    else if (r.reason.isEmpty())
        r.reason = QStringLiteral("failed (exit %1)").arg(code);
    if (--m_running == 0 && m_loop)
        m_loop->quit();
    if (m_terminal && m_redraw && !m_redraw->isActive())
        m_redraw->start();
}

// Draws one line for each port over the previous block. With three ports "\x1b[3A" moves the
// cursor up three lines, and "\x1b[2K" clears each before it is written. This fits only while the
// number of results stays the same as in the last drawing.
void ProductionRun::redraw()
{
    if (!m_terminal)
        return;
    int width = 0;
    for (const PortResult& r : std::as_const(m_results))
        width = qMax(width, int(r.port.size()));
    if (m_drawn)
        m_err << "\x1b[" << m_results.size() << 'A';
    for (const PortResult& r : std::as_const(m_results)) {
        QString state;
        if (r.done) {
            state = r.succeeded ? QStringLiteral("done") : QStringLiteral("FAILED: ") + printable(r.reason);
        } else {
            constexpr int bar = 20;
            const int p = qBound(0, r.percent, 100);
            // At 45 percent the bar has 20 * 45 / 100 = 9 "#" and 11 "-". The second part is
            // worked out from the first, so rounding down still leaves 20 characters.
            state = QStringLiteral("[%1%2] %3% %4")
                        .arg(QString(bar * p / 100, u'#'), QString(bar - bar * p / 100, u'-'))
                        .arg(p, 3)
                        .arg(printable(r.detail));
        }
        // The cut at 100 characters limits long reasons: a row that wraps takes more than one
        // line, and the next move upwards would fall short.
        m_err << "\r\x1b[2K" << printable(r.port).leftJustified(width) << "  " << state.left(100) << '\n';
    }
    m_err.flush();
    m_drawn = true;
}

// Collects all rows first, because a column is as wide as its longest cell, the header's included.
// The reason stands last and is not padded, so a long one widens no other column.
void ProductionRun::printTable(QTextStream& to) const
{
    const QStringList header = {QStringLiteral("PORT"),  QStringLiteral("SERIAL"), QStringLiteral("VERSION"),
                                QStringLiteral("JOB"),   QStringLiteral("RESULT"), QStringLiteral("SECONDS"),
                                QStringLiteral("REASON")};
    QList<QStringList> rows{header};
    for (const PortResult& r : m_results) {
        // 12345 ms is shown as 12.3. A row that lacks either time counts as 0.
        const double seconds = r.start.isValid() && r.end.isValid() ? r.start.msecsTo(r.end) / 1000.0 : 0.0;
        rows << QStringList{r.port.isEmpty() ? QStringLiteral("(settings)") : printable(r.port),
                            r.serial.isEmpty() ? QStringLiteral("-") : printable(r.serial),
                            r.version.isEmpty() ? QStringLiteral("-") : printable(r.version),
                            m_options.command,
                            r.succeeded        ? QStringLiteral("ok")
                            : isInterrupted(r) ? QStringLiteral("interrupted")
                                               : QStringLiteral("FAILED"),
                            QString::number(seconds, 'f', 1),
                            r.reason.isEmpty() ? QStringLiteral("-") : printable(r.reason)};
    }
    QList<int> widths(header.size(), 0);
    for (const QStringList& row : rows) {
        for (int c = 0; c < row.size(); ++c)
            widths[c] = qMax(widths[c], int(row[c].size()));
    }
    for (const QStringList& row : rows) {
        QString line;
        for (int c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
        to << line << Qt::endl;
    }
}

// Builds the report from the results as they stand. Unknown or empty values become null rather
// than being left out, so a reader finds the same fields in each port's entry of a job. After a
// refusal "ports" is an empty array and the reason at the root says why.
QByteArray ProductionRun::reportJson() const
{
    QJsonArray ports;
    for (const PortResult& r : m_results) {
        QJsonObject o;
        o[u"port"] = r.port;
        o[u"serial"] = r.serial.isEmpty() ? QJsonValue() : QJsonValue(r.serial);
        o[u"version"] = r.version.isEmpty() ? QJsonValue() : QJsonValue(r.version);
        o[u"job"] = m_options.command;
        // read-keys names its file only when it wrote it; standard output (or input) is "-".
        const bool written = m_options.command != u"read-keys" || r.succeeded;
        const bool standardStream =
            r.file == u"-" || (m_options.command == u"read-keys" && FileIo::isStandardOutput(r.file));
        // A relative name is written as an absolute path, so the report can be read from another
        // folder.
        o[u"file"] = r.file.isEmpty() || !written ? QJsonValue()
                     : standardStream             ? QJsonValue(QStringLiteral("-"))
                                                  : QJsonValue(QFileInfo(r.file).absoluteFilePath());
        o[u"sha256"] = r.sha256.isEmpty() ? QJsonValue() : QJsonValue(r.sha256);
        o[u"result"] = r.succeeded        ? QStringLiteral("succeeded")
                       : isInterrupted(r) ? QStringLiteral("interrupted")
                                          : QStringLiteral("failed");
        o[u"reason"] = r.reason.isEmpty() ? QJsonValue() : QJsonValue(r.reason);
        if (m_options.command == u"write-keys") {
            // Null means that the comparison gave no verdict, which is different from false, where
            // the keys read back did not match.
            o[u"verified"] = r.verified ? QJsonValue(*r.verified) : QJsonValue();
            o[u"differing_keys"] = keyArray(r.differingKeys);
            // What the receiver holds; null where the run cannot know (left at once on a second
            // Ctrl+C).
            const std::optional<KeysWritten>& k = r.keysWritten;
            o[u"written_keys"] = k ? keyArray(k->written) : QJsonValue();
            o[u"unknown_keys"] = k ? keyArray(k->unknown) : QJsonValue();
            o[u"unsent_keys"] = k ? keyArray(k->unsent) : QJsonValue();
        } else if (m_options.command == u"watch-keys") {
            o[u"seen_keys"] = keyArray(r.seenKeys);
            // Null means that no keys were expected, an empty array that none of those expected is
            // missing.
            o[u"missing_keys"] = r.missingKeys ? keyArray(*r.missingKeys) : QJsonValue();
        }
        o[u"start"] = r.start.toString(Qt::ISODateWithMs);
        o[u"end"] = r.end.toString(Qt::ISODateWithMs);
        o[u"seconds"] = r.start.isValid() && r.end.isValid() ? r.start.msecsTo(r.end) / 1000.0 : 0.0;
        ports.append(o);
    }
    QJsonObject root;
    root[u"tool"] = QStringLiteral("kserlnk");
    root[u"job"] = m_options.command;
    root[u"start"] = m_start.toString(Qt::ISODateWithMs);
    root[u"end"] = m_end.toString(Qt::ISODateWithMs);
    root[u"ports"] = ports;
    root[u"reason"] = m_reason.isEmpty() ? QJsonValue() : QJsonValue(m_reason); // why no job ran
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
