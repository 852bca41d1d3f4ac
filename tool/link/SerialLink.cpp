// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/SerialLink.h"

#include "link/AppContext.h"
#include "link/FrameBuilder.h"
#include "link/PortAccess.h"
#include "link/PortCatalog.h"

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
    m_recvTimer.setSingleShot(true);
    connect(&m_recvTimer, &QTimer::timeout, this, &SerialLink::recvTimeout);
    connect(m_port, &QSerialPort::readyRead, this, &SerialLink::ReceiveBytes);
    connect(m_port, &QSerialPort::errorOccurred, this, &SerialLink::onPortError);
}

SerialLink::~SerialLink()
{
    if (m_port->isOpen())
        m_port->close();
}

bool SerialLink::OpenPort()
{
    ClosePort();
    ++m_openCount;
    m_outBuf.clear();
    m_failureReason.clear();
    RS232C& s = m_context.CommSettings;
    m_port->setPortName(s.PortName);
    m_errorFlags = 0;
    m_openProblem.clear();
    if (!m_port->open(QIODevice::ReadWrite)) {
        // A device refused for lack of rights: say which group to join instead of a bare refusal.
        if (const auto denied = PortPermissionProblem(s.PortName))
            m_openProblem = PermissionAdvice(*denied);
        s.LinkError = true;
        s.PortOpen = false;
        s.ThreadAlive = false;
        if (m_context.ReportLink) {
            // The link state names the port that failed before the box about it waits for OK.
            emit linkStatusChanged();
            QString text = QStringLiteral("Can't Open ") + s.PortName + QStringLiteral("    ");
            if (!m_openProblem.isEmpty())
                text += QStringLiteral("\n\n") + m_openProblem;
            emit m_context.warning(text);
        }
        return false;
    }
    // Bytes left from before the opening must never become the first reply.
    m_port->clear();
    // The driver may refuse any of these (a pseudo-terminal refuses most); that is not a failure.
    m_applied = LineSettingsFor(s);
    m_port->setBaudRate(m_applied.baudRate);
    m_port->setDataBits(m_applied.dataBits);
    m_port->setStopBits(m_applied.stopBits);
    m_port->setParity(m_applied.parity);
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
    s.PortOpen = true;
    s.LinkError = false;
    // A new reader starts clean: the loader's "error" of an earlier download stopped the old
    // reader only, and must not stop every reader after it.
    m_context.DownloadFailed = false;
    s.ThreadAlive = true;
    if (m_context.ReportLink)
        emit linkStatusChanged();
    return true;
}

void SerialLink::ClosePort()
{
    RS232C& s = m_context.CommSettings;
    if (!s.PortOpen)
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
    s.LinkError = false;
    s.PortOpen = false;
    s.ThreadAlive = false;
    if (m_context.ReportLink)
        emit linkStatusChanged();
}

void SerialLink::SendCommand(QByteArrayView text)
{
    RS232C& s = m_context.CommSettings;
    if (!s.PortOpen)
        return;
    m_context.setAckReceived(false);
    const QByteArray frame = BuildFrame(text, s.SendHead, s.SendDlmt);
    if (m_errorFlags != 0 || !m_port->isOpen()) {
        const quint32 flags = m_errorFlags ? m_errorFlags : ceIoError;
        m_errorFlags = 0;
        if (m_context.ExtendedMode == Extended::On)
            emit m_context.monitorLine(
                QStringLiteral("ErrorMask:0x") +
                QString::number(flags, 16).toUpper().rightJustified(8, QLatin1Char('0')));
        s.LinkError = true;
        if (m_failureReason.isEmpty())
            m_failureReason = QStringLiteral("port lost");
        return;
    }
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

void SerialLink::cancelWait()
{
    emit waitCancelled();
}

bool SerialLink::WaitForAck(unsigned timeoutMs)
{
    if (m_context.AckReceived())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: a wait for the receiver must last its full time.
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&m_context, &AppContext::ackReceived, &loop, &QEventLoop::quit);
    // A dead link can never deliver the ACK: do not sit out the whole time-out.
    connect(this, &SerialLink::portFailed, &loop, &QEventLoop::quit);
    // Quit or SIGTERM ends the running exchange at once, not after its time-out.
    connect(&m_context.exchange, &ExchangeGuard::stopRequest, &loop, &QEventLoop::quit);
    if (m_context.exchange.stopRequested())
        return false;
    connect(this, &SerialLink::waitCancelled, &loop, &QEventLoop::quit);
    timer.start(static_cast<int>(std::min<unsigned>(timeoutMs, INT_MAX)));
    loop.exec();
    return m_context.AckReceived();
}

void SerialLink::WaitForReopen()
{
    if (!m_context.reopening() || m_context.exchange.stopRequested())
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&m_context, &AppContext::reopenFinished, &loop, &QEventLoop::quit);
    connect(&m_context.exchange, &ExchangeGuard::stopRequest, &loop, &QEventLoop::quit);
    // The reopening's pause, its settling wait and an answer's time: one that never comes must not
    // hold the exchange for ever.
    const Timing& t = m_context.timing;
    timer.start(t.resetReopenMs + int(t.resetSettleMs) + int(t.probeMs));
    loop.exec();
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
    RS232C& s = m_context.CommSettings;
    char byte;
    while (s.ThreadAlive && m_port->isOpen() && m_port->read(&byte, 1) == 1) {
        const FrameSplitter::Result r = m_splitter.push(byte);
        if (r.ack) {
            m_context.setAckReceived(true);
            emit ackByte();
        }
        if (r.line)
            deliver(m_splitter.takeLine());
        if (s.LinkError || m_context.DownloadFailed) {
            stopReader();
            break;
        }
    }
    m_receiving = false;
    if (s.ThreadAlive)
        m_recvTimer.start(std::max(0, s.RecvTout));
}

void SerialLink::deliver(const QByteArray& line)
{
    emit lineReceived(line);
}

void SerialLink::recvTimeout()
{
    if (m_receiving || !m_context.CommSettings.ThreadAlive)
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
    m_context.CommSettings.ThreadAlive = false;
}

void SerialLink::onPortError(QSerialPort::SerialPortError error)
{
    RS232C& s = m_context.CommSettings;
    switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
    case QSerialPort::WriteError:
    case QSerialPort::UnknownError:
        if (!s.PortOpen)
            return;
        if (m_failureReason.isEmpty())
            m_failureReason = QStringLiteral("port lost");
        m_errorFlags |= ceIoError;
        s.LinkError = true;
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
