// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/NetworkPort.h"

#include "link/SerialLink.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QSignalBlocker>
#include <QTcpSocket>
#include <QThread>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace {
Rfc2217::Line lineOf(const LineSettings& s)
{
    Rfc2217::Line line;
    line.bitRate = quint32(std::max(1, s.baudRate));
    line.dataBits = quint8(s.dataBits);
    line.parity = s.parity == QSerialPort::OddParity    ? Rfc2217::Line::Parity::Odd
                  : s.parity == QSerialPort::EvenParity ? Rfc2217::Line::Parity::Even
                                                        : Rfc2217::Line::Parity::None;
    line.stopBits = s.stopBits == QSerialPort::TwoStop ? 2 : 1;
    line.rts = s.rts;
    line.dtr = s.dtr;
    return line;
}

// The server's own words, for the user: printable text, one line, not too long.
QString serverWords(const QByteArray& bytes)
{
    QString text = QString::fromLatin1(bytes).simplified();
    for (QChar& c : text) {
        if (!c.isPrint())
            c = QLatin1Char(' ');
    }
    text = text.simplified();
    if (text.size() > 200)
        text = text.left(200) + QStringLiteral("...");
    return text;
}
} // namespace

bool IsNetworkPort(const QString& name)
{
    return Rfc2217::IsNetworkPortName(name);
}

NetworkPort::NetworkPort(QObject* parent) : LinkTransport(parent)
{
    m_answerTimer.setSingleShot(true);
    connect(&m_answerTimer, &QTimer::timeout, this, &NetworkPort::checkAnswers);
}

NetworkPort::~NetworkPort()
{
    if (m_socket)
        m_socket->abort();
}

bool NetworkPort::open(const QString& name, const LineSettings& line)
{
    close();
    m_problem.clear();
    const Rfc2217::ParsedName parsed = Rfc2217::ParsePortName(name);
    if (!parsed.address) {
        m_problem = parsed.problem;
        return false;
    }
    if (name != m_notedFor) {
        m_notedFor = name;
        m_noted.clear();
    }
    m_name = name;
    m_signatureSilent = false;
    // A server lets go of the last connection a little after it closed (ser2net first drains the
    // device's output): a refusal right after our own closing is most likely that one, and the
    // next attempt finds the port free. A refusal that lasts is the user's to see.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const Attempt result = attempt(*parsed.address, line);
        if (result == Attempt::Opened)
            return true;
        if (result == Attempt::Failed || clock.elapsed() >= m_answerMs)
            return false;
        QEventLoop pause;
        QTimer::singleShot(50, &pause, &QEventLoop::quit);
        pause.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

NetworkPort::Attempt NetworkPort::attempt(const Rfc2217::Address& address, const LineSettings& line)
{
    const QString where = QStringLiteral("%1:%2").arg(address.host).arg(address.port);
    m_telnet = Rfc2217::TelnetClient();
    m_data.clear();
    m_readPos = 0;

    // Its own socket for every opening: an old one may still be closing.
    auto* socket = new QTcpSocket(this);
    m_socket = socket;
    // Straight to the named host: never through a proxy the environment may name.
    socket->setProxy(QNetworkProxy::NoProxy);
    // As a local port's: a stopped reader leaves the rest in the socket, unread.
    socket->setReadBufferSize(SerialLink::queueSize);
    connect(socket, &QTcpSocket::readyRead, this, &NetworkPort::pull);
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_watchWritable && m_socket && m_socket->bytesToWrite() == 0)
            emit writable();
    });
    auto drop = [&] {
        socket->abort();
        socket->deleteLater();
        m_socket = nullptr;
    };

    // The local loop waits for the connection and then for the server's answers; only the
    // network and timers run meanwhile, as in any wait of the link.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
    connect(socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    connect(socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    connect(this, &NetworkPort::readyRead, &loop, &QEventLoop::quit);
    m_opening = true;
    socket->connectToHost(address.host, address.port);
    timer.start(m_connectMs);
    if (socket->state() != QAbstractSocket::ConnectedState)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        switch (socket->error()) {
        case QAbstractSocket::ConnectionRefusedError:
            m_problem = QStringLiteral("connection refused: no server at %1").arg(where);
            break;
        case QAbstractSocket::HostNotFoundError:
            m_problem = QStringLiteral("host %1 not found").arg(address.host);
            break;
        case QAbstractSocket::UnknownSocketError:
            m_problem = QStringLiteral("%1 does not answer (no connection within %2 s)")
                            .arg(where)
                            .arg(m_connectMs / 1000.0);
            break;
        default:
            m_problem = QStringLiteral("%1: %2").arg(where, socket->errorString());
            break;
        }
        m_opening = false;
        disconnect(this, &NetworkPort::readyRead, &loop, nullptr);
        drop();
        return Attempt::Failed;
    }
    // Small frames must leave at once, not wait for the peer's acknowledgement.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    // The line settings follow the negotiation at once: the server takes them in order, before
    // any data byte, so it never writes to the device at a stale rate.
    socket->write(m_telnet.start() + m_telnet.setLine(lineOf(line)) + m_telnet.purgeReceived());
    socket->flush();
    timer.start(m_answerMs);
    while (socket->state() == QAbstractSocket::ConnectedState && timer.isActive() &&
           !m_telnet.lineAnswered() && !m_telnet.comPortRefused())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect(this, &NetworkPort::readyRead, &loop, nullptr);
    m_opening = false;
    // Whatever came before the answers is from before this opening (or the server's refusal).
    pull();
    const QByteArray early = m_data.mid(m_readPos);
    m_data.clear();
    m_readPos = 0;
    if (socket->state() != QAbstractSocket::ConnectedState) {
        const QString words = serverWords(early);
        m_problem = words.isEmpty() ? QStringLiteral("%1 closed the connection").arg(where)
                                    : QStringLiteral("%1 refused: \"%2\"").arg(where, words);
        drop();
        return Attempt::Refused;
    }
    connect(socket, &QTcpSocket::disconnected, this, &NetworkPort::lost);
    connect(socket, &QTcpSocket::errorOccurred, this, &NetworkPort::lost);
    m_open = true;
    if (m_telnet.comPortRefused())
        noteOnce(QStringLiteral("%1: the server takes no line settings (no RFC 2217): the line keeps the "
                                "server's own")
                     .arg(m_name));
    // The settings not answered yet get a little more time, without holding the opening up.
    checkAnswers();
    if (!m_telnet.unanswered().isEmpty())
        m_answerTimer.start(m_answerMs);
    return Attempt::Opened;
}

bool NetworkPort::retune(const LineSettings& line)
{
    if (!m_open || !m_socket)
        return false;
    // The server takes the settings and the purge in order, before any later data byte. What
    // arrived at the old settings is dropped unseen: the link must not read it as lines.
    {
        const QSignalBlocker quiet(this);
        pull();
    }
    m_data.clear();
    m_readPos = 0;
    m_socket->write(m_telnet.setLine(lineOf(line)) + m_telnet.purgeReceived());
    m_socket->flush();
    if (!m_telnet.unanswered().isEmpty())
        m_answerTimer.start(m_answerMs);
    return true;
}

void NetworkPort::checkAnswers()
{
    if (!m_open)
        return;
    const QStringList differing = m_telnet.differing();
    if (!differing.isEmpty())
        noteOnce(QStringLiteral("%1: the server set %2").arg(m_name, differing.join(QStringLiteral(", "))));
    if (m_answerTimer.isActive() || m_telnet.comPortRefused())
        return;
    const QStringList missing = m_telnet.unanswered();
    if (!missing.isEmpty() && !m_opening)
        noteOnce(QStringLiteral("%1: no answer from the server for %2 within %3 ms; going on without it")
                     .arg(m_name, missing.join(QStringLiteral(", ")))
                     .arg(m_answerMs));
}

void NetworkPort::noteOnce(const QString& text)
{
    if (m_noted.contains(text))
        return;
    m_noted.insert(text);
    emit note(text);
}

void NetworkPort::close()
{
    m_answerTimer.stop();
    m_watchWritable = false;
    m_open = false;
    m_data.clear();
    m_readPos = 0;
    if (!m_socket)
        return;
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        // RTS and DTR down, as a local port's closing lowers them; what is queued goes out first.
        socket->write(Rfc2217::TelnetClient::lowerLines());
        socket->flush();
        socket->disconnectFromHost();
    } else {
        socket->abort();
    }
    socket->deleteLater();
}

void NetworkPort::lost()
{
    if (!m_open)
        return;
    m_open = false;
    m_answerTimer.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    emit failed();
}

void NetworkPort::pull()
{
    if (!m_socket)
        return;
    bool got = false;
    while (m_data.size() - m_readPos < SerialLink::queueSize && m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->read(SerialLink::queueSize - (m_data.size() - m_readPos));
        if (chunk.isEmpty())
            break;
        m_telnet.feed(chunk);
        const QByteArray replies = m_telnet.takeReplies();
        if (!replies.isEmpty()) {
            m_socket->write(replies);
            m_socket->flush();
        }
        const QByteArray data = m_telnet.takeData();
        if (!data.isEmpty()) {
            if (m_readPos > 0 && m_readPos == m_data.size()) {
                m_data.clear();
                m_readPos = 0;
            }
            m_data.append(data);
            got = true;
        }
    }
    if (m_open && !m_answerTimer.isActive() && !m_telnet.differing().isEmpty())
        checkAnswers();
    // While opening, the answers end the wait too.
    if (got || m_opening)
        emit readyRead();
}

qint64 NetworkPort::read(char* data, qint64 max)
{
    if (m_readPos >= m_data.size())
        pull();
    const qint64 n = std::min<qint64>(max, m_data.size() - m_readPos);
    if (n <= 0)
        return 0;
    memcpy(data, m_data.constData() + m_readPos, size_t(n));
    m_readPos += n;
    if (m_readPos == m_data.size()) {
        m_data.clear();
        m_readPos = 0;
    }
    return n;
}

qint64 NetworkPort::writeSome(const char* data, qint64 size)
{
    if (!m_open || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return -1;
    if (m_socket->bytesToWrite() > 0) {
        m_socket->flush();
        if (m_socket->bytesToWrite() > 0)
            return 0;
    }
    const qint64 n = std::min(size, writeWindow);
    if (m_socket->write(Rfc2217::TelnetClient::escape(QByteArrayView(data, n))) < 0)
        return -1;
    m_socket->flush();
    return n;
}

qint64 NetworkPort::bytesInFlight() const
{
    if (!m_socket)
        return 0;
    qint64 n = m_socket->bytesToWrite();
#ifdef Q_OS_LINUX
    // What the kernel still holds: not yet sent, or sent and not yet acknowledged.
    int queued = 0;
    if (::ioctl(int(m_socket->socketDescriptor()), SIOCOUTQ, &queued) == 0)
        n += queued;
#endif
    return n;
}

bool NetworkPort::drain(int ms)
{
    if (!m_open || !m_socket)
        return false;
    const QDeadlineTimer deadline(std::max(0, ms));
    m_socket->flush();
    while (m_open && m_socket && m_socket->bytesToWrite() > 0 && !deadline.hasExpired())
        m_socket->waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())));
    // The server's machine has acknowledged every byte.
    while (m_open && m_socket && bytesInFlight() > 0 && !deadline.hasExpired())
        QThread::usleep(500);
    if (!m_open || !m_socket || bytesInFlight() > 0)
        return false;
    if (m_telnet.comPortRefused() || m_signatureSilent)
        return true;
    // A request answered after the data: the server has taken the bytes and handed them to its
    // device.
    const int before = m_telnet.signatures();
    m_socket->write(m_telnet.signatureRequest());
    m_socket->flush();
    while (m_open && m_socket && m_telnet.signatures() == before && !deadline.hasExpired()) {
        if (!m_socket->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
    }
    if (m_telnet.signatures() != before)
        return true;
    m_signatureSilent = m_open;
    return false;
}

bool NetworkPort::waitForReadyRead(int ms)
{
    // The socket reads inside its own wait and emits readyRead, which pull() takes.
    return m_open && m_socket && m_socket->waitForReadyRead(ms);
}

void NetworkPort::watchWritable(bool on)
{
    m_watchWritable = on;
    if (on && m_socket && m_socket->bytesToWrite() == 0)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_watchWritable)
                    emit writable();
            },
            Qt::QueuedConnection);
}
