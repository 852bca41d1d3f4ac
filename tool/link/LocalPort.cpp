// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/LocalPort.h"

#include "link/PortAccess.h"
#include "link/PortCatalog.h"
#include "link/SerialLink.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <termios.h>
#include <unistd.h>
#endif

LocalPort::LocalPort(QObject* parent) : LinkTransport(parent), m_port(new QSerialPort(this))
{
    connect(m_port, &QSerialPort::readyRead, this, &LinkTransport::readyRead);
    connect(m_port, &QSerialPort::errorOccurred, this, &LocalPort::onError);
}

LocalPort::~LocalPort()
{
    if (m_port->isOpen())
        m_port->close();
}

bool LocalPort::open(const QString& name, const LineSettings& line)
{
    close();
    m_problem.clear();
    m_port->setPortName(name);
    if (!m_port->open(QIODevice::ReadWrite)) {
        m_problem = PortOpenProblem(name, m_port->error(), m_port->errorString());
        if (m_problem.isEmpty())
            m_problem = m_port->errorString();
        return false;
    }
    // One program per receiver, whatever name each uses for it: the device itself is locked.
    if (!LockOpenedPort(m_port->handle())) {
        m_port->close();
        m_problem = PortInUseText(name);
        return false;
    }
    // Bytes left from before the opening must never become the first reply.
    m_port->clear();
    // The driver may refuse any of these (a pseudo-terminal refuses most); that is not a failure.
    m_port->setBaudRate(line.baudRate);
    m_port->setDataBits(line.dataBits);
    m_port->setStopBits(line.stopBits);
    m_port->setParity(line.parity);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    m_port->setDataTerminalReady(line.dtr);
    m_port->setRequestToSend(line.rts);
    // A full read buffer stops the port's notifier, so a stopped reader never spins.
    m_port->setReadBufferSize(SerialLink::queueSize);
    m_port->clearError();
    // Remembered now: once the adapter is pulled, the system no longer knows it.
    m_usbSerial = UsbSerialNumberOf(name);
    return true;
}

bool LocalPort::retune(const LineSettings& line)
{
    if (!m_port->isOpen())
        return false;
    // Bytes still in the driver would leave at the new settings: noise for the receiver.
    drain(0);
    // The driver may refuse any of these (a pseudo-terminal refuses most); that is not a failure.
    m_port->setBaudRate(line.baudRate);
    m_port->setDataBits(line.dataBits);
    m_port->setStopBits(line.stopBits);
    m_port->setParity(line.parity);
    m_port->clear();
    m_port->clearError();
    return true;
}

void LocalPort::close()
{
    watchWritable(false);
    if (m_port->isOpen()) {
        // Closing puts the port's earlier settings back at once: the last command must be out.
        drain(0);
        m_port->setDataTerminalReady(false);
        m_port->setRequestToSend(false);
        m_port->close();
    }
    m_port->clearError();
}

qint64 LocalPort::writeSome(const char* data, qint64 size)
{
    if (!m_port->isOpen())
        return -1;
#ifdef Q_OS_UNIX
    // Straight to the driver: QSerialPort's own write arms and disarms a write notifier for every
    // frame, and on Linux it takes a full transmit buffer (EAGAIN) for a write error.
    for (;;) {
        const ssize_t n = ::write(m_port->handle(), data, size_t(size));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
#else
    const qint64 n = m_port->write(data, size);
    // Hand the bytes to the driver now; a failure shows up as an error of the port.
    m_port->flush();
    return n;
#endif
}

bool LocalPort::drain(int ms)
{
    Q_UNUSED(ms); // the driver knows how long its bytes take on the line
    if (!m_port->isOpen())
        return false;
#ifdef Q_OS_UNIX
    // writeSome hands bytes straight to the driver, so QSerialPort's own buffer is empty and its
    // waitForBytesWritten tells nothing: the driver itself is asked to send them all.
    for (;;) {
        if (::tcdrain(m_port->handle()) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
#else
    return m_port->waitForBytesWritten(ms);
#endif
}

bool LocalPort::waitForReadyRead(int ms)
{
    // QSerialPort reads and emits readyRead inside its own wait.
    return m_port->isOpen() && m_port->waitForReadyRead(ms);
}

void LocalPort::watchWritable(bool on)
{
    if (!on || !m_port->isOpen()) {
        delete m_writeNotifier;
        m_writeNotifier = nullptr;
        return;
    }
#ifdef Q_OS_UNIX
    if (!m_writeNotifier) {
        m_writeNotifier = new QSocketNotifier(m_port->handle(), QSocketNotifier::Write, this);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] {
            m_writeNotifier->setEnabled(false);
            emit writable();
        });
    }
    m_writeNotifier->setEnabled(true);
#else
    QMetaObject::invokeMethod(this, &LinkTransport::writable, Qt::QueuedConnection);
#endif
}

void LocalPort::onError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
    case QSerialPort::WriteError:
    case QSerialPort::UnknownError:
        if (!m_port->isOpen())
            return;
        // A vanished device keeps the port's notifier firing without end: let go of the device
        // at once.
        watchWritable(false);
        m_port->close();
        emit failed();
        break;
    default:
        break;
    }
}
