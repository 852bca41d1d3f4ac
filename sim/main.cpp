// kserlnk-sim: a K-SERLNK receiver on a pseudo-terminal. See README.md.

#include "PtyTransport.h"
#include "ReceiverModel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int sig)
{
    const int saved = errno;
    const char c = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
    errno = saved;
}

bool installSignalPipe()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa
    {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) {
        if (sigaction(sig, &sa, nullptr) != 0)
            return false;
    }
    return true;
}

// Creates link -> target; an old symlink is replaced, any other file is left alone.
bool makeLink(const QString& link, const QString& target, QString* error)
{
    const QByteArray path = QFile::encodeName(link);
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            *error = QStringLiteral("%1 exists and is not a symbolic link; not replaced").arg(link);
            return false;
        }
        if (::unlink(path.constData()) != 0) {
            *error = QStringLiteral("cannot remove old link %1: %2")
                         .arg(link, QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
    }
    if (::symlink(QFile::encodeName(target).constData(), path.constData()) != 0) {
        *error =
            QStringLiteral("cannot create link %1: %2").arg(link, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

// Removes the link only if it still points to our pty (another simulator may have taken it).
void removeLink(const QString& link, const QString& target)
{
    const QByteArray path = QFile::encodeName(link);
    char buf[4096];
    const ssize_t n = ::readlink(path.constData(), buf, sizeof buf - 1);
    if (n > 0 && QFile::decodeName(QByteArray(buf, n)) == target)
        ::unlink(path.constData());
}

int toInt(const QCommandLineParser& p, const QString& name, int fallback, bool* ok)
{
    if (!p.isSet(name))
        return fallback;
    bool good = false;
    const int v = p.value(name).toInt(&good);
    if (!good || v < 0) {
        *ok = false;
        return fallback;
    }
    return v;
}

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
    p.addHelpOption();
    p.addVersionOption();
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
    });
    p.process(app);

    QTextStream err(stderr);
    ReceiverModel::Model kind = ReceiverModel::Model::LX;
    if (!ReceiverModel::parseModel(p.value(QStringLiteral("model")), &kind)) {
        err << "kserlnk-sim: unknown model " << p.value(QStringLiteral("model")) << Qt::endl;
        return 2;
    }
    bool ok = true;
    ReceiverModel model(kind);
    model.setReplyDelay(toInt(p, QStringLiteral("reply-delay"), 0, &ok));
    model.setKeyReplyDelay(toInt(p, QStringLiteral("key-delay"), 0, &ok));
    model.setNoAck(p.isSet(QStringLiteral("no-ack")));
    model.setNak(p.isSet(QStringLiteral("nak")));
    model.setGarbageAfterFirst(toInt(p, QStringLiteral("garbage"), 0, &ok));
    model.setLongLineAfterFirst(p.isSet(QStringLiteral("long-line")));
    model.setHangUpAfter(toInt(p, QStringLiteral("hangup-after"), 0, &ok));
    model.setAckStopAtKey(toInt(p, QStringLiteral("ack-stop-at-key"), 0, &ok));
    model.setKeyReadAck(!p.isSet(QStringLiteral("no-key-read-ack")));
    model.setPaceBitRate(toInt(p, QStringLiteral("pace"), 0, &ok));
    model.setErasePageMs(toInt(p, QStringLiteral("erase-page-ms"), 5, &ok));
    model.setFailRecord(toInt(p, QStringLiteral("fail-record"), 0, &ok));
    const int readRate = toInt(p, QStringLiteral("read-rate"), 0, &ok);
    model.setListEmptyEntries(p.isSet(QStringLiteral("list-empty")));
    if (p.isSet(QStringLiteral("pairing-delay"))) {
        bool good = false;
        const int v = p.value(QStringLiteral("pairing-delay")).toInt(&good);
        ok = ok && good;
        model.setPairingDelay(v);
    }
    model.fillDemoRegistry(model.isRadio() ? toInt(p, QStringLiteral("registry"), 0, &ok) : 0);
    if (p.isSet(QStringLiteral("reply-dlm"))) {
        const QString d = p.value(QStringLiteral("reply-dlm"));
        if (d == u"CRLF")
            model.setReplyDelimiter("\r\n");
        else if (d == u"CR")
            model.setReplyDelimiter("\r");
        else if (d == u"LF")
            model.setReplyDelimiter("\n");
        else if (d == u"ETX")
            model.setReplyDelimiter("\x03");
        else
            ok = false;
    }
    model.setIdleEndMs(toInt(p, QStringLiteral("idle-end"), 0, &ok));
    if (p.isSet(QStringLiteral("frame"))) {
        const QString f = p.value(QStringLiteral("frame"));
        if (f == u"bcc")
            model.setFraming(ReceiverModel::Framing::Bcc);
        else if (f != u"lines")
            ok = false;
    }
    const int resetAfter = toInt(p, QStringLiteral("system-reset-after"), -1, &ok);
    if (!ok) {
        err << "kserlnk-sim: a switch has a bad value" << Qt::endl;
        return 2;
    }

    if (!installSignalPipe()) {
        err << "kserlnk-sim: cannot install signal handlers" << Qt::endl;
        return 1;
    }

    PtyTransport transport(&model);
    transport.setReadRate(readRate / 10);
    QString error;
    if (!transport.open(&error)) {
        err << "kserlnk-sim: " << error << Qt::endl;
        return 1;
    }
    const QString link = p.value(QStringLiteral("link"));
    if (!link.isEmpty() && !makeLink(link, transport.slavePath(), &error)) {
        err << "kserlnk-sim: " << error << Qt::endl;
        return 1;
    }

    // The first line on stdout is the port: scripts read it to know where to connect.
    std::fputs(QFile::encodeName(transport.slavePath()).append('\n').constData(), stdout);
    std::fflush(stdout);

    QSocketNotifier sigNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&sigNotifier, &QSocketNotifier::activated, &app, [&] {
        char buf[16];
        ssize_t n;
        while ((n = ::read(signalPipe[0], buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == SIGUSR1) {
                    model.requestSystemReset(transport.nowMs());
                } else if (buf[i] == SIGUSR2) {
                    model.pressPairingKey(QString::fromLatin1(model.autoPairingId()), transport.nowMs());
                } else {
                    app.quit();
                }
            }
            transport.service();
        }
    });
    QObject::connect(&transport, &PtyTransport::hungUp, &app,
                     [&] { err << "kserlnk-sim: line hung up" << Qt::endl; });
    if (resetAfter >= 0) {
        QTimer::singleShot(resetAfter, &transport, [&] {
            model.requestSystemReset(transport.nowMs());
            transport.service();
        });
    }

    const int rc = app.exec();
    if (!link.isEmpty())
        removeLink(link, transport.slavePath());
    return rc;
}
