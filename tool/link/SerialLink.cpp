// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/SerialLink.h"

#include "link/AppContext.h"
#include "link/FrameBuilder.h"
#include "link/PortAccess.h"
#include "link/PortCatalog.h"
#include "link/ReplyText.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace {
// Error flags as the Windows driver reports them; only their display in the monitor uses them.
constexpr quint32 ceIoError = 0x0400;
} // namespace

const QList<int>& SupportedBitRates()
{
    static const QList<int> rates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 76800, 96000, 115200};
    return rates;
}

bool IsSupportedBitRate(int rate)
{
    return SupportedBitRates().contains(rate);
}

LineSettings LineSettingsFor(const RS232C& s)
{
    LineSettings line;
    line.baudRate = IsSupportedBitRate(s.BaudRate) ? s.BaudRate : 19200;
    line.dataBits = s.ByteSize == 8 ? QSerialPort::Data8 : QSerialPort::Data7;
    line.stopBits = s.StopBits == 1 ? QSerialPort::OneStop : QSerialPort::TwoStop;
    if (s.Parity == u"ODD")
        line.parity = QSerialPort::OddParity;
    else if (s.Parity == u"EVEN")
        line.parity = QSerialPort::EvenParity;
    else
        line.parity = QSerialPort::NoParity;
    line.rts = s.IsRTS;
    line.dtr = false;
    return line;
}

SerialLink::SerialLink(AppContext& context, QObject* parent)
    : QObject(parent), m_context(context), m_port(new QSerialPort(this))
{
    m_context.exchange.m_link = this;
    m_recvTimer.setSingleShot(true);
    connect(&m_recvTimer, &QTimer::timeout, this, &SerialLink::recvTimeout);
    connect(m_port, &QSerialPort::readyRead, this, &SerialLink::ReceiveBytes);
    connect(m_port, &QSerialPort::errorOccurred, this, &SerialLink::onPortError);
}

SerialLink::~SerialLink()
{
    // The context may already be gone: only the port is touched here.
    if (m_port->isOpen())
        m_port->close();
}

void SerialLink::refuseOpen(const QString& problem)
{
    RS232C& s = m_context.CommSettings;
    m_openProblem = problem;
    m_state.linkError = true;
    m_state.portOpen = false;
    m_state.readerAlive = false;
    if (m_state.reportLink) {
        // The link state names the port that failed before the box about it waits for OK.
        emit linkStatusChanged();
        QString text = QStringLiteral("Can't Open ") + s.PortName + QStringLiteral("    ");
        if (!m_openProblem.isEmpty())
            text += QStringLiteral("\n\n") + m_openProblem;
        emit m_context.warning(text);
    }
}

bool SerialLink::OpenPort()
{
    ClosePort();
    ++m_openCount;
    m_outBuf.clear();
    m_failureReason.clear();
    m_command = {};
    RS232C& s = m_context.CommSettings;
    // What was learnt of one receiver says nothing about the one on another port.
    if (s.PortName != m_lastPortName && m_state.inLoader) {
        m_state.inLoader = false;
        emit loaderStateChanged(false);
    }
    m_lastPortName = s.PortName;
    m_port->setPortName(s.PortName);
    m_errorFlags = 0;
    m_openProblem.clear();
    if (!m_port->open(QIODevice::ReadWrite)) {
        refuseOpen(PortOpenProblem(s.PortName, m_port->error(), m_port->errorString()));
        return false;
    }
    // One program per receiver, whatever name each uses for it: the device itself is locked.
    if (!LockOpenedPort(m_port->handle())) {
        m_port->close();
        refuseOpen(PortInUseText(s.PortName));
        return false;
    }
    // Bytes left from before the opening must never become the first reply.
    m_port->clear();
    applyLineSettings();
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    m_port->setDataTerminalReady(m_applied.dtr);
    m_port->setRequestToSend(m_applied.rts);
    // A full read buffer stops the port's notifier, so a stopped reader never spins.
    m_port->setReadBufferSize(queueSize);
    m_port->clearError();
    // Remembered now: once the adapter is pulled, the system no longer knows it.
    m_usbSerial = UsbSerialNumberOf(s.PortName);

    m_splitter.setMode(FrameSplitter::RecvDelimiterMode(s.RecvDlmt));
    m_splitter.reset();
    m_state.portOpen = true;
    m_state.linkError = false;
    // A new reader starts clean: the loader's "error" of an earlier download stopped the old
    // reader only, and must not stop every reader after it.
    m_state.readerAlive = true;
    if (m_state.reportLink)
        emit linkStatusChanged();
    return true;
}

void SerialLink::ClosePort()
{
    if (!m_state.portOpen)
        return;
    stopReader();
    // A write still waiting for this port gives up: its bytes have nowhere to go.
    ++m_openCount;
    m_outBuf.clear();
    if (m_writeLoop)
        m_writeLoop->quit();
    if (m_port->isOpen()) {
        m_port->setDataTerminalReady(false);
        m_port->setRequestToSend(false);
        m_port->close();
    }
    m_port->clearError();
    m_splitter.reset();
    // Nothing sent on this port can be answered any more.
    m_command.outstanding = false;
    m_state.linkError = false;
    m_state.portOpen = false;
    m_state.readerAlive = false;
    if (m_state.reportLink)
        emit linkStatusChanged();
}

void SerialLink::stopReading()
{
    stopReader();
}

void SerialLink::applyLineSettings()
{
    // The driver may refuse any of these (a pseudo-terminal refuses most); that is not a failure.
    m_applied = LineSettingsFor(m_context.CommSettings);
    m_port->setBaudRate(m_applied.baudRate);
    m_port->setDataBits(m_applied.dataBits);
    m_port->setStopBits(m_applied.stopBits);
    m_port->setParity(m_applied.parity);
}

bool SerialLink::retune()
{
    if (!m_state.portOpen || m_state.linkError || !m_port->isOpen())
        return false;
    applyLineSettings();
    // Bytes read at the old parameters are noise at the new ones.
    m_port->clear();
    m_recvTimer.stop();
    m_splitter.reset();
    m_command.outstanding = false;
    m_port->clearError();
    return true;
}

bool SerialLink::running(quint64 exchange) const
{
    return exchange != 0 && m_context.exchange.m_current == exchange;
}

void SerialLink::sendCommand(quint64 exchange, QByteArrayView text, const LineMatch& answer, bool ackAnswers)
{
    if (!running(exchange)) {
        // A handle whose exchange has ended: it speaks for no one.
        ++m_sendsRefused;
        qWarning("kserlnk: a command outside the running exchange was not sent");
        return;
    }
    // A new command: whatever answered the one before no longer counts.
    m_command = {exchange, false, false, answer, ackAnswers};
    if (!m_state.portOpen)
        return;
    RS232C& s = m_context.CommSettings;
    const QByteArray frame = BuildFrame(text, s.SendHead, s.SendDlmt);
    if (m_errorFlags != 0 || !m_port->isOpen()) {
        const quint32 flags = m_errorFlags ? m_errorFlags : ceIoError;
        m_errorFlags = 0;
        if (m_context.ExtendedMode == Extended::On)
            emit m_context.monitorLine(
                QStringLiteral("ErrorMask:0x") +
                QString::number(flags, 16).toUpper().rightJustified(8, QLatin1Char('0')));
        m_state.linkError = true;
        if (m_failureReason.isEmpty())
            m_failureReason = QStringLiteral("port lost");
        return;
    }
    m_command.outstanding = true;
    ++m_commandsSent;
    emit commandSent(text.toByteArray(), m_context.exchange.running());
    m_outBuf.append(frame);
    // A frame that waits for the driver sends this one after its own bytes.
    if (m_writing)
        return;
    writeOut();
}

void SerialLink::writeOut()
{
#ifdef Q_OS_UNIX
    // Straight to the driver: QSerialPort's own write arms and disarms a write notifier for every
    // frame, and on Linux it takes a full transmit buffer (EAGAIN) for a write error.
    m_writing = true;
    const quint64 openCount = m_openCount;
    const int fd = m_port->handle();
    const qint32 rate = std::max<qint32>(m_applied.baudRate, 1);
    QElapsedTimer idle;
    idle.start();
    while (!m_outBuf.isEmpty() && openCount == m_openCount) {
        const ssize_t n = ::write(fd, m_outBuf.constData(), size_t(m_outBuf.size()));
        if (n > 0) {
            m_outBuf.remove(0, n);
            idle.restart();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The driver's buffer (a few KiB) must have time to go out on the line first.
            const qint64 limit = m_writeStallMs + qint64(4096) * 10 * 1000 / rate;
            if (idle.elapsed() < limit) {
                ++m_fullBufferWaits;
                waitWritable(int(limit - idle.elapsed()));
                continue;
            }
            m_failureReason = QStringLiteral("write stalled");
        } else {
            m_failureReason = QStringLiteral("port lost");
        }
        m_outBuf.clear();
        onPortError(QSerialPort::WriteError);
        break;
    }
    m_writing = false;
    // Lines that arrived while the write waited are read now, outside it.
    if (m_readDeferred) {
        m_readDeferred = false;
        QMetaObject::invokeMethod(this, &SerialLink::ReceiveBytes, Qt::QueuedConnection);
    }
#else
    m_port->write(m_outBuf);
    m_outBuf.clear();
    // Hand the bytes to the driver now; a failure shows up as an error of the port.
    m_port->flush();
#endif
}

bool SerialLink::waitWritable(int timeoutMs)
{
    // Only the driver and timers run meanwhile: no reply handler and no click may start another
    // exchange in the middle of a frame.
    QEventLoop loop;
    QSocketNotifier notifier(m_port->handle(), QSocketNotifier::Write);
    connect(&notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(std::max(1, timeoutMs));
    m_writeLoop = &loop;
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_writeLoop = nullptr;
    return notifier.isEnabled();
}

bool SerialLink::waitFor(quint64 exchange, unsigned ms, const std::function<bool()>& done,
                         bool endsOnPortFailure)
{
    if (done())
        return true;
    if (!running(exchange) || m_context.exchange.stopRequested())
        return false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: a wait for the receiver must last its full time.
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Quit or a signal ends the running exchange at once, not after its time-out.
    connect(&m_context.exchange, &ExchangeGuard::stopRequest, &loop, &QEventLoop::quit);
    // A dead link can never deliver what is awaited: do not sit out the whole time.
    if (endsOnPortFailure)
        connect(this, &SerialLink::portFailed, &loop, &QEventLoop::quit);
    Wait wait{exchange, &loop, done};
    m_waits.append(&wait);
    timer.start(static_cast<int>(std::min<unsigned>(ms, INT_MAX)));
    loop.exec();
    m_waits.removeOne(&wait);
    return done();
}

void SerialLink::wakeDone()
{
    for (Wait* w : std::as_const(m_waits)) {
        if (w->done && w->done())
            w->loop->quit();
    }
}

void SerialLink::cancelWaits(quint64 exchange)
{
    for (Wait* w : std::as_const(m_waits)) {
        if (w->exchange == exchange)
            w->loop->quit();
    }
}

void SerialLink::exchangeEnded(quint64 exchange)
{
    // Its waits end with it, what it sent is no longer awaited, and its claims are let go.
    cancelWaits(exchange);
    if (m_command.exchange == exchange)
        m_command.outstanding = false;
    m_claims.removeIf([exchange](const Claim& c) { return c.exchange == exchange; });
}

bool SerialLink::waitAnswer(quint64 exchange, unsigned ms)
{
    if (!running(exchange) || m_command.exchange != exchange)
        return false;
    auto done = [this, exchange] { return m_command.exchange == exchange && m_command.answered; };
    if (!m_command.outstanding)
        return done();
    return waitFor(exchange, ms, done, true);
}

bool SerialLink::waitLine(quint64 exchange, const LineMatch& match, unsigned ms)
{
    if (!running(exchange))
        return false;
    LineWait wait{exchange, match};
    m_lineWaits.append(&wait);
    const bool seen = waitFor(
        exchange, ms, [&wait] { return wait.seen; }, true);
    m_lineWaits.removeOne(&wait);
    return seen;
}

void SerialLink::claim(quint64 exchange, const LineMatch& match)
{
    if (running(exchange))
        m_claims.append({exchange, match, {}});
}

std::optional<QByteArray> SerialLink::takeLine(quint64 exchange, unsigned ms)
{
    auto claimed = [this, exchange]() -> Claim* {
        for (Claim& c : m_claims) {
            if (c.exchange == exchange && !c.lines.isEmpty())
                return &c;
        }
        return nullptr;
    };
    if (!claimed())
        waitFor(
            exchange, ms, [&claimed] { return claimed() != nullptr; }, true);
    if (Claim* c = claimed())
        return c->lines.takeFirst();
    return std::nullopt;
}

void SerialLink::pause(quint64 exchange, unsigned ms)
{
    waitFor(
        exchange, ms, [] { return false; }, false);
}

void SerialLink::ReceiveBytes()
{
    if (m_receiving)
        return;
    if (m_writing) {
        m_readDeferred = true;
        return;
    }
    m_receiving = true;
    char byte;
    while (m_state.readerAlive && m_port->isOpen() && m_port->read(&byte, 1) == 1) {
        const FrameSplitter::Result r = m_splitter.push(byte);
        if (r.ack) {
            emit ackByte();
            if (m_command.outstanding) {
                if (m_command.ackAnswers) {
                    m_command.outstanding = false;
                    m_command.answered = true;
                    wakeDone();
                }
            } else {
                // Nobody's command waits for it: it ends no wait.
                ++m_strayAcks;
            }
        }
        if (r.line)
            deliver(m_splitter.takeLine());
        if (m_state.linkError || !m_state.readerAlive) {
            stopReader();
            break;
        }
    }
    m_receiving = false;
    if (m_state.readerAlive)
        m_recvTimer.start(std::max(0, m_context.CommSettings.RecvTout));
}

void SerialLink::deliver(const QByteArray& line)
{
    const QByteArray text = ReplyText(line);
    if (Answer::VersionLine(text)) {
        const bool loader = Answer::LoaderBanner(text);
        if (loader != m_state.inLoader) {
            m_state.inLoader = loader;
            emit loaderStateChanged(loader);
        }
    }
    // The reply that answers the outstanding command counts for it as its ACK would.
    if (m_command.outstanding && m_command.answer && m_command.answer(text)) {
        m_command.outstanding = false;
        m_command.answered = true;
    }
    for (LineWait* w : std::as_const(m_lineWaits)) {
        if (!w->seen && running(w->exchange) && w->match(text))
            w->seen = true;
    }
    bool claimed = false;
    for (Claim& c : m_claims) {
        if (running(c.exchange) && c.match(text)) {
            c.lines.append(text);
            claimed = true;
            break;
        }
    }
    wakeDone();
    if (!claimed)
        emit lineReceived(line);
}

void SerialLink::recvTimeout()
{
    if (m_receiving || !m_state.readerAlive)
        return;
    if (m_writing) {
        m_readDeferred = true;
        return;
    }
    if (m_splitter.hasPartial())
        deliver(m_splitter.takeLine());
}

void SerialLink::stopReader()
{
    m_recvTimer.stop();
    m_state.readerAlive = false;
}

void SerialLink::onPortError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
    case QSerialPort::WriteError:
    case QSerialPort::UnknownError:
        if (!m_state.portOpen || m_state.linkError)
            return;
        if (m_failureReason.isEmpty())
            m_failureReason = QStringLiteral("port lost");
        m_errorFlags |= ceIoError;
        m_state.linkError = true;
        m_command.outstanding = false;
        stopReader();
        // A vanished device keeps the port's notifier firing without end: let go of the device
        // at once. The link still counts as open until ClosePort, so writes report LinkError.
        m_port->close();
        emit portFailed();
        break;
    default:
        break;
    }
}
