// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/SerialLink.h"

#include "link/AppContext.h"
#include "link/FrameBuilder.h"
#include "link/LocalPort.h"
#include "link/NetworkPort.h"
#include "link/ReplyText.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>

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

SerialLink::SerialLink(AppContext& context, QObject* parent) : QObject(parent), m_context(context)
{
    m_context.exchange.m_link = this;
    m_recvTimer.setSingleShot(true);
    connect(&m_recvTimer, &QTimer::timeout, this, &SerialLink::recvTimeout);
    m_transport = transportFor(QString());
}

SerialLink::~SerialLink()
{
    // The context may already be gone: only the ports are touched here. Nothing more is read;
    // their closing still lets the last bytes leave first.
    for (LinkTransport* t : {m_local, m_network}) {
        if (t)
            t->disconnect(this);
    }
    if (m_state.portOpen && !m_state.linkError && m_transport->isOpen())
        m_transport->drain(m_drainMs);
    delete m_local;
    delete m_network;
}

LinkTransport* SerialLink::transportFor(const QString& portName)
{
    LinkTransport*& slot = IsNetworkPort(portName) ? m_network : m_local;
    if (!slot) {
        if (&slot == &m_network)
            slot = new NetworkPort(this);
        else
            slot = new LocalPort(this);
        connect(slot, &LinkTransport::readyRead, this, &SerialLink::ReceiveBytes);
        connect(slot, &LinkTransport::failed, this, &SerialLink::onPortFailed);
        connect(slot, &LinkTransport::note, &m_context, &AppContext::monitorLine);
    }
    return slot;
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
    m_tail = {};
    RS232C& s = m_context.CommSettings;
    // What was learnt of one receiver says nothing about the one on another port.
    if (s.PortName != m_lastPortName && m_state.inLoader) {
        m_state.inLoader = false;
        emit loaderStateChanged(false);
    }
    m_lastPortName = s.PortName;
    m_errorFlags = 0;
    m_openProblem.clear();
    m_transport = transportFor(s.PortName);
    m_transport->setTimeouts(m_context.timing.networkConnectMs, m_context.timing.networkAnswerMs);
    m_applied = LineSettingsFor(s);
    if (!m_transport->open(s.PortName, m_applied)) {
        refuseOpen(m_transport->problem());
        return false;
    }
    m_usbSerial = m_transport->usbSerialNumber();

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
    settle();
    // A line's handler may have closed it meanwhile.
    if (!m_state.portOpen)
        return;
    stopReader();
    // A write still waiting for this port gives up: its bytes have nowhere to go.
    ++m_openCount;
    m_outBuf.clear();
    if (m_writeLoop)
        m_writeLoop->quit();
    m_transport->close();
    m_splitter.reset();
    // Nothing sent on this port can be answered any more.
    m_command.outstanding = false;
    m_tail.pending = false;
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

bool SerialLink::retune()
{
    if (!m_state.portOpen || m_state.linkError || !m_transport->isOpen())
        return false;
    settle();
    if (!m_state.portOpen || m_state.linkError || !m_transport->isOpen())
        return false;
    m_applied = LineSettingsFor(m_context.CommSettings);
    // Bytes read at the old parameters are noise at the new ones: the transport drops its own.
    if (!m_transport->retune(m_applied))
        return false;
    m_recvTimer.stop();
    m_splitter.reset();
    m_command.outstanding = false;
    m_tail.pending = false;
    return true;
}

void SerialLink::settle()
{
    if (!m_state.portOpen || m_state.linkError || !m_transport->isOpen()) {
        m_tail.pending = false;
        return;
    }
    // Frames the driver has not taken yet are written first (a write that waits is left to itself).
    if (!m_writing && !m_outBuf.isEmpty())
        writeOut();
    if (m_state.linkError || !m_transport->isOpen())
        return;
    m_transport->drain(m_drainMs);
    // Inside a line's handler (or a write) nothing can be read: the drain is all there is.
    if (!m_tail.pending || m_receiving || m_writing || !m_state.readerAlive)
        return;
    // What arrived already, then what comes within the command's time.
    ReceiveBytes();
    while (m_tail.pending && !m_tail.deadline.hasExpired() && m_state.readerAlive && !m_state.linkError &&
           m_transport->isOpen()) {
        if (!m_transport->waitForReadyRead(int(std::max<qint64>(1, m_tail.deadline.remainingTime()))))
            break;
    }
    m_tail.pending = false;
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
    if (m_context.exchange.m_loaderRestarted) {
        // Meant for the application, which is no longer there: not sent.
        m_command = {exchange, false, false, answer, ackAnswers};
        return;
    }
    // A new command: whatever answered the one before no longer counts.
    m_command = {exchange, false, false, answer, ackAnswers};
    if (!m_state.portOpen)
        return;
    RS232C& s = m_context.CommSettings;
    const QByteArray frame = BuildFrame(text, s.SendHead, s.SendDlmt);
    if (m_errorFlags != 0 || !m_transport->isOpen()) {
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
    m_tail = {true, ackAnswers, answer, QDeadlineTimer(std::chrono::milliseconds(m_context.timing.answerMs))};
    m_drainMs = m_context.timing.networkAnswerMs;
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
    m_writing = true;
    const quint64 openCount = m_openCount;
    const qint32 rate = std::max<qint32>(m_applied.baudRate, 1);
    QElapsedTimer idle;
    idle.start();
    while (!m_outBuf.isEmpty() && openCount == m_openCount) {
        const qint64 n = m_transport->writeSome(m_outBuf.constData(), m_outBuf.size());
        if (n > 0) {
            m_outBuf.remove(0, n);
            idle.restart();
            continue;
        }
        if (n == 0) {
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
        onPortFailed();
        break;
    }
    m_writing = false;
    // Lines that arrived while the write waited are read now, outside it.
    if (m_readDeferred) {
        m_readDeferred = false;
        QMetaObject::invokeMethod(this, &SerialLink::ReceiveBytes, Qt::QueuedConnection);
    }
}

bool SerialLink::waitWritable(int timeoutMs)
{
    // Only the driver and timers run meanwhile: no reply handler and no click may start another
    // exchange in the middle of a frame.
    QEventLoop loop;
    LinkTransport* transport = m_transport;
    bool writable = false;
    const QMetaObject::Connection c = connect(transport, &LinkTransport::writable, &loop, [&] {
        writable = true;
        loop.quit();
    });
    transport->watchWritable(true);
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(std::max(1, timeoutMs));
    m_writeLoop = &loop;
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_writeLoop = nullptr;
    transport->watchWritable(false);
    disconnect(c);
    return writable;
}

bool SerialLink::waitFor(quint64 exchange, unsigned ms, const std::function<bool()>& done,
                         bool endsOnPortFailure)
{
    // The exchange waits for its command's answer and goes on without it whatever ends the wait
    // (its time, a stop request, a loader's banner): no closing waits for it again. Only a command
    // nobody waited for keeps the closing waiting (a pause waits for nothing).
    const auto givenUp = qScopeGuard([&] {
        if (endsOnPortFailure && m_command.exchange == exchange)
            m_tail.pending = false;
    });
    if (done())
        return true;
    if (!running(exchange) || m_context.exchange.stopRequested() || m_context.exchange.m_loaderRestarted)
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
    const int full = static_cast<int>(std::min<unsigned>(ms, INT_MAX));
    timer.start(full);
    // A wait for an answer counts from the last byte sent: over a slow network the command may
    // still be on its way. While it is, and moving, the time-out starts again.
    QTimer drain;
    qint64 inFlight = endsOnPortFailure ? m_transport->bytesInFlight() : 0;
    if (inFlight > 0) {
        QElapsedTimer progress;
        progress.start();
        connect(&drain, &QTimer::timeout, &loop, [&] {
            const qint64 now = m_transport->bytesInFlight();
            if (now < inFlight)
                progress.restart();
            inFlight = now;
            if (now == 0 || progress.elapsed() > m_writeStallMs)
                drain.stop();
            else
                timer.start(full);
        });
        drain.start(5);
    }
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
    while (m_state.readerAlive && m_transport->isOpen() && m_transport->read(&byte, 1) == 1) {
        const FrameSplitter::Result r = m_splitter.push(byte);
        if (r.ack) {
            if (m_tail.ackAnswers)
                m_tail.pending = false;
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
        // The receiver's word ends an exchange with its application at once: it failed there,
        // and nothing more it sends goes out (the loader would take it for an image line).
        ExchangeGuard& guard = m_context.exchange;
        if (loader && guard.busy() && guard.m_talk == ExchangeGuard::Talk::Application &&
            !guard.m_loaderRestarted) {
            guard.m_loaderRestarted = true;
            m_command.outstanding = false;
            m_tail.pending = false;
            cancelWaits(guard.m_current);
        }
        if (loader != m_state.inLoader) {
            m_state.inLoader = loader;
            emit loaderStateChanged(loader);
        }
    }
    if (m_tail.pending && m_tail.answer && m_tail.answer(text))
        m_tail.pending = false;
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

void SerialLink::onPortFailed()
{
    if (!m_state.portOpen || m_state.linkError)
        return;
    if (m_failureReason.isEmpty())
        m_failureReason = QStringLiteral("port lost");
    m_errorFlags |= ceIoError;
    m_state.linkError = true;
    m_command.outstanding = false;
    m_tail.pending = false;
    stopReader();
    // A vanished device keeps the port's notifier firing without end: the transport lets go of it
    // at once. The link still counts as open until ClosePort, so writes report LinkError.
    m_transport->close();
    emit portFailed();
}
