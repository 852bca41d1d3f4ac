// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "PtyTransport.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QtDebug>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#endif

namespace {
#ifdef Q_OS_LINUX
// The kernel's termios2 (asm-generic): its c_ospeed holds any rate, also one set with BOTHER
// (76800, 96000), which cfgetospeed() cannot tell. glibc's struct termios is larger.
struct KernelTermios2
{
    unsigned c_iflag, c_oflag, c_cflag, c_lflag;
    unsigned char c_line;
    unsigned char c_cc[19];
    unsigned c_ispeed, c_ospeed;
};
constexpr unsigned long getTermios2 = _IOR('T', 0x2A, KernelTermios2);
#endif

int speedOf(speed_t speed)
{
    switch (speed) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return 0;
    }
}
} // namespace

PtyTransport::PtyTransport(ReceiverModel* model, QObject* parent) : QObject(parent), m_model(model)
{
    m_clock.start();
    m_lastWrite.start();
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &PtyTransport::onTimer);
#ifdef Q_OS_LINUX
    // A QTimer counts whole milliseconds: every paced answer would wait for the next one, and a
    // tool a little late for one millisecond would lose the whole next one.
    m_timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_timerFd >= 0) {
        m_timerNotifier = new QSocketNotifier(m_timerFd, QSocketNotifier::Read, this);
        connect(m_timerNotifier, &QSocketNotifier::activated, this, [this] {
            quint64 expirations = 0;
            while (::read(m_timerFd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
            }
            onTimer();
        });
    }
#endif
    m_lineGeneration = m_model->lineSettingsGeneration();
}

PtyTransport::~PtyTransport()
{
    closeLine();
    removeLink();
    delete m_timerNotifier;
    if (m_timerFd >= 0)
        ::close(m_timerFd);
}

bool PtyTransport::open(QString* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error =
                QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
        return false;
    };
    if (m_master >= 0)
        return true;
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail("posix_openpt");
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        return fail("grantpt/unlockpt");
    const char* name = ptsname(m_master);
    if (!name)
        return fail("ptsname");
    m_slavePath = QString::fromLocal8Bit(name);
    if (m_slave < 0) {
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_slave < 0)
            return fail("open slave");
        // Raw from the start: no echo of the tool's commands, no line editing, before the tool
        // has set the line up itself.
        termios tio{};
        if (tcgetattr(m_slave, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(m_slave, TCSANOW, &tio);
        }
    }
    const int flags = fcntl(m_master, F_GETFL);
    fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
    fcntl(m_master, F_SETFD, FD_CLOEXEC);

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyTransport::onReadable);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyTransport::onWritable);
    if (!m_linkPath.isEmpty() && !makeLink(error)) {
        closeLine();
        return false;
    }
    return true;
}

bool PtyTransport::makeLink(QString* error)
{
    // Made beside the link and renamed over it, so the name never points nowhere while it moves.
    const QByteArray path = QFile::encodeName(m_linkPath);
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        if (error)
            *error = QStringLiteral("%1 exists and is not a symbolic link; not replaced").arg(m_linkPath);
        return false;
    }
    const QByteArray temporary = path + ".new";
    ::unlink(temporary.constData());
    if (::symlink(QFile::encodeName(m_slavePath).constData(), temporary.constData()) != 0 ||
        ::rename(temporary.constData(), path.constData()) != 0) {
        if (error)
            *error = QStringLiteral("cannot create link %1: %2")
                         .arg(m_linkPath, QString::fromLocal8Bit(strerror(errno)));
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

void PtyTransport::removeLink()
{
    // Only while it still points to this port (another simulator may have taken the name).
    if (m_linkPath.isEmpty() || m_slavePath.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(m_linkPath);
    char buf[4096];
    const ssize_t n = ::readlink(path.constData(), buf, sizeof buf - 1);
    if (n > 0 && QFile::decodeName(QByteArray(buf, n)) == m_slavePath)
        ::unlink(path.constData());
}

void PtyTransport::pullCable(int downMs)
{
    if (m_master < 0 || m_unplugged)
        return;
    // What the receiver says from now on goes nowhere, but it goes on saying it in its own time.
    removeLink();
    closeLine(true);
    m_model->lineDropped();
    m_unplugged = true;
    emit cablePulled();
    QTimer::singleShot(std::max(0, downMs), this, &PtyTransport::plugIn);
    schedule();
}

void PtyTransport::plugIn()
{
    if (!m_unplugged)
        return;
    m_unplugged = false;
    QString error;
    if (!open(&error)) {
        qWarning("kserlnk-sim: the cable could not be put back: %s", qPrintable(error));
        return;
    }
    emit cablePluggedIn();
    service();
}

void PtyTransport::hangUp()
{
    if (m_master < 0)
        return;
    closeLine();
    emit hungUp();
}

void PtyTransport::closeLine(bool keepPending)
{
    if (m_master < 0)
        return;
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    armTimer(-1);
    ::close(m_master);
    m_master = -1;
    // Our own slave descriptor would keep nothing alive now; drop it so the pty goes away.
    if (m_slave >= 0) {
        ::close(m_slave);
        m_slave = -1;
    }
    if (!keepPending)
        m_pending.clear();
    m_txBuf.clear();
    m_hangUpAfterFlush = false;
    m_draining = false;
}

void PtyTransport::sendRaw(const QByteArray& bytes)
{
    m_model->sendRaw(bytes, nowMs());
    service();
}

void PtyTransport::service()
{
    if (m_master < 0 && !m_unplugged)
        return;
    m_model->advance(nowMs());
    collect();
    releaseDue();
    schedule();
}

bool PtyTransport::understood(int bitRate, const QString& parity, int stopBits) const
{
    ReceiverModel::LineSettings tool;
    if (m_lineCheck == LineCheck::Off || bitRate <= 0 || !toolLineSettings(&tool))
        return true;
    // Even parity and none look alike on a pty: only odd parity is told apart.
    const QString own = parity == u"ODD" ? parity : QStringLiteral("NONE");
    return tool.bitRate == bitRate && tool.stopBits == stopBits && tool.parity == own;
}

QByteArray PtyTransport::noise(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (char& c : bytes) {
        m_noiseSeed = m_noiseSeed * 1664525u + 1013904223u;
        c = char(m_noiseSeed >> 24);
        // Never a byte the tool would take for an answer of its own.
        if (c == ReceiverModel::ACK || c == ReceiverModel::NAK)
            c = char(0xFF);
    }
    return bytes;
}

bool PtyTransport::toolLineSettings(ReceiverModel::LineSettings* line) const
{
    if (m_master < 0)
        return false;
    // On the master, the termios calls reach the slave side: the settings the tool made.
    termios tio{};
    if (tcgetattr(m_master, &tio) != 0)
        return false;
    line->bitRate = speedOf(cfgetospeed(&tio));
#ifdef Q_OS_LINUX
    KernelTermios2 tio2{};
    if (ioctl(m_master, getTermios2, &tio2) == 0)
        line->bitRate = int(tio2.c_ospeed);
#endif
    line->stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    line->parity = (tio.c_cflag & PARODD) ? QStringLiteral("ODD") : QStringLiteral("NONE");
    return true;
}

void PtyTransport::onReadable()
{
    char buf[4096];
    qsizetype budget = sizeof buf;
    if (m_readRate > 0) {
        // A token bucket the size of a small UART FIFO: bytes leave the pty at the line's rate.
        constexpr double fifo = 64;
        const qint64 nowUs = m_clock.nsecsElapsed() / 1000;
        m_readCredit = std::min(fifo, m_readCredit + double(nowUs - m_readCreditUs) * m_readRate / 1e6);
        m_readCreditUs = nowUs;
        if (m_readCredit < 1) {
            m_readNotifier->setEnabled(false);
            const int ms = std::max(1, int((fifo - m_readCredit) * 1000 / m_readRate));
            QTimer::singleShot(ms, this, [this] {
                if (m_readNotifier)
                    m_readNotifier->setEnabled(true);
            });
            return;
        }
        budget = qsizetype(m_readCredit);
    }
    while (budget > 0) {
        const ssize_t n = ::read(m_master, buf, size_t(std::min<qsizetype>(budget, sizeof buf)));
        if (n > 0 && m_readRate > 0) {
            budget -= n;
            m_readCredit -= double(n);
        }
        if (n > 0) {
            const QByteArray bytes(buf, n);
            if (m_rateChecked && m_model->lineSettingsGeneration() > 0) {
                const int rate = lineBitRate();
                if (rate > 0 && rate != m_model->lineSettings().bitRate) {
                    m_droppedForRate += n;
                    continue;
                }
            }
            emit received(bytes);
            const ReceiverModel::LineSettings& own = m_model->lineSettings();
            if (!understood(own.bitRate, own.parity, own.stopBits)) {
                // Framing errors: no command is made of these bytes, and one half received is lost.
                ++m_mismatchedReads;
                m_model->lineDropped();
                if (m_lineCheck == LineCheck::Noise)
                    m_model->sendRaw(noise(bytes.size() + 2), nowMs());
                continue;
            }
            m_model->feedUs(bytes, nowUs());
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN: all read. EIO cannot happen while our slave descriptor is open; if it does,
        // stop watching rather than spin on a dead descriptor.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            qWarning("kserlnk-sim: read from pty master failed: %s", strerror(errno));
            m_readNotifier->setEnabled(false);
        }
        break;
    }
    service();
}

int PtyTransport::lineBitRate() const
{
    termios tio{};
    if (m_slave < 0 || tcgetattr(m_slave, &tio) != 0)
        return 0;
    static const struct
    {
        speed_t code;
        int rate;
    } rates[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
                 {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    const speed_t code = cfgetospeed(&tio);
    for (const auto& r : rates) {
        if (r.code == code)
            return r.rate;
    }
    return 0;
}

void PtyTransport::onTimer()
{
    service();
}

void PtyTransport::collect()
{
    const QList<ReceiverModel::Output> out = m_model->takeOutput();
    m_pending.append(out);
    if (m_model->lineSettingsGeneration() != m_lineGeneration) {
        m_lineGeneration = m_model->lineSettingsGeneration();
        emit lineSettingsChanged();
    }
}

void PtyTransport::releaseDue()
{
    const qint64 now = nowUs();
    while (!m_pending.isEmpty() && m_pending.first().dueUs <= now && !m_hangUpAfterFlush) {
        const ReceiverModel::Output out = m_pending.takeFirst();
        if (m_unplugged)
            continue; // said to nobody
        if (out.cableDownMs >= 0) {
            // Whatever is already on its way may still reach the reader; the rest is cut off.
            flush();
            pullCable(out.cableDownMs);
            continue;
        }
        // Said at other settings than the tool listens at: noise there, or nothing.
        if (understood(out.bitRate, out.parity, out.stopBits))
            m_txBuf.append(out.bytes);
        else if (m_lineCheck == LineCheck::Noise)
            m_txBuf.append(noise(out.bytes.size()));
        if (out.hangUp)
            m_hangUpAfterFlush = true;
    }
    if (m_txBuf.size() > maxQueued) {
        const qsizetype drop = m_txBuf.size() - maxQueued;
        m_txBuf.remove(0, drop);
        m_dropped += drop;
        qWarning("kserlnk-sim: nobody reads the port; %lld queued bytes dropped", qlonglong(drop));
    }
    flush();
}

void PtyTransport::flush()
{
    while (!m_txBuf.isEmpty() && m_master >= 0) {
        const ssize_t n = ::write(m_master, m_txBuf.constData(), size_t(m_txBuf.size()));
        if (n > 0) {
            m_lastWrite.start();
            emit written(m_txBuf.first(n));
            m_txBuf.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (m_hangUpAfterFlush)
                break;                         // the line dies anyway: nobody is there to read the rest
            m_writeNotifier->setEnabled(true); // the pty is full: go on when it drains
            return;
        }
        qWarning("kserlnk-sim: write to pty master failed: %s", strerror(errno));
        m_txBuf.clear();
        break;
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    if (m_hangUpAfterFlush)
        hangUpWhenRead();
}

void PtyTransport::hangUpWhenRead()
{
    // Closing the master throws away what the reader has not taken yet: let the answer be read
    // first (for a while; a reader that never comes does not keep the line alive).
    if (!m_draining) {
        m_draining = true;
        m_drainDeadline = QDeadlineTimer(drainTimeoutMs);
    }
    // The pty hands written bytes to the slave side asynchronously, so an empty input queue only
    // counts once the last write has had time to arrive.
    int queued = 0;
    const bool drained = m_txBuf.isEmpty() && m_slave >= 0 && m_lastWrite.elapsed() >= settleMs &&
                         ioctl(m_slave, TIOCINQ, &queued) == 0 && queued == 0;
    if (!drained && !m_drainDeadline.hasExpired()) {
        QTimer::singleShot(5, this, [this] {
            if (m_master >= 0)
                flush();
        });
        return;
    }
    m_hangUpAfterFlush = false;
    m_draining = false;
    hangUp();
}

void PtyTransport::onWritable()
{
    flush();
}

void PtyTransport::schedule()
{
    if (m_master < 0 && !m_unplugged)
        return;
    qint64 next = -1; // microseconds
    if (!m_pending.isEmpty() && !m_hangUpAfterFlush)
        next = m_pending.first().dueUs;
    const qint64 event = m_model->nextEventMs();
    if (event >= 0 && (next < 0 || event * 1000 < next))
        next = event * 1000;
    armTimer(next < 0 ? -1 : std::clamp<qint64>(next - nowUs(), 0, 24 * 3600 * 1000000LL));
}

void PtyTransport::armTimer(qint64 delayUs)
{
    if (m_timerFd < 0) {
        if (delayUs < 0)
            m_timer->stop();
        else
            m_timer->start(int((delayUs + 999) / 1000));
        return;
    }
#ifdef Q_OS_LINUX
    itimerspec due{};
    if (delayUs >= 0) {
        // A zero time would disarm the timer: a due answer still goes through the event loop.
        const qint64 ns = std::max<qint64>(1, delayUs * 1000);
        due.it_value.tv_sec = time_t(ns / 1000000000);
        due.it_value.tv_nsec = long(ns % 1000000000);
    }
    timerfd_settime(m_timerFd, 0, &due, nullptr);
#endif
}
