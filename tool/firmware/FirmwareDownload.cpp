// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "firmware/FirmwareDownload.h"

#include "firmware/HexImage.h"
#include "link/AppContext.h"
#include "link/Codec.h"
#include "link/Commands.h"
#include "link/ReplyRouter.h"
#include "link/SerialLink.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <algorithm>

namespace {
const QString exchangeName = QStringLiteral("ファームウェア更新");
} // namespace

int AckIntervalForSend(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        return 100;
    return value < 1 ? 15 : value;
}

int AckIntervalOnClose(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 15;
}

QString FirmwareDownload::Result::text() const
{
    switch (kind) {
    case Completed:
        return textCompleted;
    case Failed:
        return textFailure;
    case Cancelled:
        return textCancel;
    case None:
        break;
    }
    return QString();
}

QString FirmwareDownload::Result::receiverState() const
{
    if (kind == Completed)
        return QStringLiteral("restarted with the new program");
    if (leftInLoader)
        return QStringLiteral("waits in its boot loader");
    return QStringLiteral("not changed");
}

FirmwareDownload::Job FirmwareDownload::ReadJob(const QString& path, int ackInterval, bool echo)
{
    Job job;
    job.path = path;
    job.ackInterval = ackInterval;
    job.echo = echo;
    QByteArray bytes;
    job.analysis = AnalyseHexImage(path, &bytes);
    if (job.analysis.readable && job.analysis.valid)
        job.image = bytes;
    return job;
}

FirmwareDownload::Job FirmwareDownload::MakeJob(const QString& path, const QByteArray& bytes, int ackInterval,
                                                bool echo)
{
    Job job;
    job.path = path;
    job.ackInterval = ackInterval;
    job.echo = echo;
    job.analysis = AnalyseHexData(bytes);
    if (job.analysis.valid)
        job.image = bytes;
    return job;
}

void FirmwareDownload::attachTo(ReplyRouter& router)
{
    ReplyRouter::LoaderHandlers& l = router.loader;
    l.loaderReady = [this](const QString& line) { LoaderLineReceived(LoaderLine::Banner, line); };
    l.showStatus = [this](const QString& line) { LoaderLineReceived(LoaderLine::EraseProgress, line); };
    l.HexRequested = [this] { LoaderLineReceived(LoaderLine::ImageRequest, QString()); };
    l.loaderError = [this](const QString& line) { LoaderLineReceived(LoaderLine::Error, line); };
}

FirmwareDownload::FirmwareDownload(AppContext& context, SerialLink& link, QObject* parent)
    : QObject(parent), m_context(context), m_link(link)
{
    m_tmAutoStart.setObjectName(QStringLiteral("tmAutoStart"));
    m_tmAutoStart.setSingleShot(true);
    connect(&m_tmAutoStart, &QTimer::timeout, this, &FirmwareDownload::tmAutoStartTimer);
    connect(&m_context.exchange, &ExchangeGuard::stopRequest, this, &FirmwareDownload::stopRequested);
    connect(&m_link, &SerialLink::portFailed, this, &FirmwareDownload::portLost);
}

void FirmwareDownload::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

bool FirmwareDownload::beginSession()
{
    if (!m_session)
        m_session = m_context.exchange.begin(exchangeName);
    return bool(m_session);
}

void FirmwareDownload::endSession()
{
    m_session.release();
}

bool FirmwareDownload::linkLost() const
{
    // ClosePort (the removal handling) clears linkError, so a closed port counts as lost too.
    return m_link.state().linkError || !m_link.isOpen();
}

bool FirmwareDownload::Prepare()
{
    m_bpsAcknowledged = false;
    // A loader does not know "Version:S" or "Bps:", and a "Reset" would start whatever the flash
    // holds: a receiver known to wait there hears nothing until Download.
    if (m_leftInLoader || (hooks.receiverInLoader && hooks.receiverInLoader())) {
        m_leftInLoader = true;
        return true;
    }
    Exchange exchange = m_context.exchange.begin(exchangeName);
    if (!exchange)
        return false;
    RS232C& s = m_context.CommSettings;
    if (!m_link.isOpen()) {
        m_link.OpenPort();
        exchange.pause(m_context.timing.firmwareOpenSettleMs); // the receiver's pause after the opening
    }
    if (exchange.stopRequested())
        return false;
    // The answer tells a running program from a loader left by an earlier attempt.
    bool loaderAnswered = false;
    const QMetaObject::Connection watch =
        connect(&m_link, &SerialLink::lineReceived, this,
                [&](const QByteArray& raw) { loaderAnswered |= raw.contains("-Loader"); });
    exchange.send(Cmd::VersionS, Answer::VersionLine);
    exchange.waitAck(m_context.timing.firmwareAnswerMs);
    disconnect(watch);
    if (loaderAnswered) {
        m_leftInLoader = true;
        return !exchange.stopRequested();
    }
    if (exchange.stopRequested())
        return false;
    // The restart report is the preparation's: it reopens the port itself, at the new speed,
    // before anything else may start.
    exchange.claim(Answer::SystemReset);
    exchange.send(Cmd::FirmwareBps);
    m_bpsAcknowledged = exchange.waitAck(m_context.timing.firmwareAnswerMs);
    // Only a receiver that took the new speed gets it: a silent one (or a lost port) keeps the
    // old settings, in memory and in the settings file.
    if (!m_bpsAcknowledged)
        return !exchange.stopRequested();
    s.BaudRate = 115200;
    s.Parity = QStringLiteral("NONE");
    s.StopBits = 1;
    s.IsRTS = false;
    if (exchange.stopRequested())
        return false;
    if (exchange.takeLine(m_context.timing.firmwareRestartMs) && hooks.reopenAfterRestart) {
        hooks.reopenAfterRestart(exchange);
        // The restarted receiver's answer at the new speed.
        exchange.waitAck(m_context.timing.firmwareAnswerMs);
    }
    return !exchange.stopRequested();
}

void FirmwareDownload::WindowClosed(bool ok)
{
    m_tmAutoStart.stop();
    if (ok)
        return; // after a completed image the greeting of the restarted receiver is still part of it
    if (running()) {
        // Closing the window ends the update without a notice.
        m_stopped = true;
        Cancel(QStringLiteral("the window was closed"));
    }
    endSession();
}

void FirmwareDownload::AfterWindowClosed(bool ok)
{
    if (ok && m_session && !m_session.stopRequested() && !running()) {
        m_session.pause(m_context.timing.firmwareAfterCloseMs);
        if (!m_session.stopRequested())
            m_session.send(Cmd::Ver, Answer::VersionLine);
    }
    endSession();
}

void FirmwareDownload::btnDownloadClick()
{
    if (running()) {
        Cancel();
        return;
    }
    if (!m_link.isOpen())
        call(hooks.detectPort);
    if (!m_link.isOpen()) {
        call(hooks.releaseButton);
        return;
    }
    call(hooks.showLinkStatus);
    const int interval = AckIntervalForSend(hooks.ackIntervalText ? hooks.ackIntervalText() : QString());
    Start(
        ReadJob(hooks.imagePath ? hooks.imagePath() : QString(), interval, hooks.dispHex && hooks.dispHex()));
}

bool FirmwareDownload::Start(Job job)
{
    if (running())
        return false;
    m_result = Result();
    m_failReason.clear();
    m_cancelled = m_stopped = m_resetSent = m_touched = false;
    m_recordsSent = m_recordsAcked = 0;
    m_eraseLeftBehind = false;
    m_msPerLine = -1;
    // From here until the update is over, no other exchange starts.
    if (!beginSession()) {
        call(hooks.showStatus, m_context.exchange.refusal());
        call(hooks.releaseButton);
        return false;
    }
    m_job = std::move(job);
    // The image is checked before the receiver hears anything; the erase count, the bytes sent
    // and the panel all come from this one reading.
    call(hooks.showStatus, m_job.analysis.statusText);
    if (!m_job.analysis.readable || !m_job.analysis.valid) {
        call(hooks.playSound, QStringLiteral("chord.wav"));
        call(hooks.releaseButton);
        endSession();
        return false;
    }
    m_context.ErasePageCount = m_job.analysis.erasePageCount;
    m_job.knownInLoader |= m_leftInLoader || (hooks.receiverInLoader && hooks.receiverInLoader());
    setPhase(Phase::Confirming);
    call(hooks.setRunning, true);
    call(hooks.clearMonitor);
    if (!hooks.confirmStart) {
        LoaderEntry();
        return true;
    }
    // Start in the confirmation enters the loader; the loader's banner closes it.
    hooks.confirmStart();
    // Closed before the banner: the user cancelled it.
    if (m_phase == Phase::Confirming || m_phase == Phase::Entering)
        Cancel();
    return true;
}

void FirmwareDownload::LoaderEntry()
{
    if ((m_phase != Phase::Confirming && m_phase != Phase::Entering) || !m_session ||
        m_session.stopRequested())
        return;
    setPhase(Phase::Entering);
    m_touched = true;
    auto gone = [this] { return m_phase != Phase::Entering || !m_session || m_session.stopRequested(); };
    if (m_job.knownInLoader) {
        // The loader answers "Ver" with its banner (which starts the erase); one still erasing
        // answers when it is done, and its erase lines say it is busy meanwhile.
        m_session.send(Cmd::Ver, Answer::VersionLine);
        int eraseLines = m_eraseLines;
        bool answered = false;
        while (!(answered = m_session.waitLine(Answer::VersionLine, m_context.timing.loaderBannerWaitMs)) &&
               !gone() && m_eraseLines != eraseLines)
            eraseLines = m_eraseLines;
        if (gone())
            return;
        if (!answered) {
            finish(Result::Failed, QStringLiteral("no answer to \"Ver\" from the boot loader"));
            return;
        }
        // The program answered, not the loader: the receiver was restarted since.
        m_job.knownInLoader = false;
        m_leftInLoader = false;
    }
    m_session.send(Cmd::VersionS);
    m_session.waitAck(m_context.timing.loaderEntryWaitMs);
    if (gone())
        return;
    m_session.send(Cmd::DnlOn);
    m_session.waitAck(m_context.timing.loaderEntryWaitMs);
    if (gone())
        return;
    m_session.send(Cmd::Reset);
    m_resetSent = true;
}

void FirmwareDownload::sendErase(const QString& banner)
{
    m_session.send(Cmd::ErasePage(m_job.analysis.erasePageCount));
    setPhase(Phase::Erasing);
    call(hooks.closeConfirmation);
    call(hooks.showStatus, banner);
    m_session.send(Cmd::DownloadReady);
}

void FirmwareDownload::LoaderLineReceived(LoaderLine kind, const QString& line)
{
    const bool outer = std::exchange(m_inLine, true);
    const auto restore = qScopeGuard([&] { m_inLine = outer; });
    if (kind == LoaderLine::EraseProgress) {
        ++m_eraseLines;
        // The monitor shows every line; the panel keeps an ended update's result over the rest of
        // its erase.
        if (!(m_phase == Phase::Idle && m_eraseLeftBehind))
            call(hooks.showStatus, line);
        return;
    }
    // The erase left behind is over: the loader asks for its image, or started again.
    m_eraseLeftBehind = false;
    if (kind == LoaderLine::Banner)
        m_leftInLoader = true;
    const QString trimmed = line.trimmed();
    switch (m_phase) {
    case Phase::Idle:
    case Phase::Confirming:
        // Nobody asked the loader for anything: shown, and the next step is the user's.
        if (kind == LoaderLine::Banner) {
            call(hooks.showStatus, trimmed + QStringLiteral("; the receiver waits in its boot loader"));
            call(hooks.appendMonitor, textIgnoredBanner);
        } else if (kind == LoaderLine::ImageRequest) {
            call(hooks.appendMonitor, textIgnoredUnasked);
        } else {
            call(hooks.showStatus, trimmed);
        }
        return;
    case Phase::Entering:
        if (kind == LoaderLine::Banner)
            sendErase(trimmed);
        else if (kind == LoaderLine::ImageRequest)
            call(hooks.appendMonitor, textIgnoredUnasked); // left from an earlier erase
        else
            finish(Result::Failed, trimmed);
        return;
    case Phase::Erasing:
        if (kind == LoaderLine::Banner) {
            finish(Result::Failed, QStringLiteral("the boot loader restarted during the erase"));
        } else if (kind == LoaderLine::ImageRequest) {
            setPhase(Phase::Requested);
            call(hooks.playSound, QStringLiteral("chimes.wav"));
            call(hooks.closeConfirmation);
            // Sending starts from a fresh timer event, never nested in the reply that asked for it.
            m_tmAutoStart.start(m_context.timing.autoStartMs);
        } else {
            finish(Result::Failed, trimmed);
        }
        return;
    case Phase::Requested:
        if (kind == LoaderLine::Banner)
            finish(Result::Failed, QStringLiteral("the boot loader restarted before the first record"));
        else if (kind == LoaderLine::ImageRequest)
            call(hooks.appendMonitor, textIgnoredRequest);
        else
            finish(Result::Failed, trimmed);
        return;
    case Phase::Sending:
    case Phase::Finishing:
        if (kind == LoaderLine::ImageRequest) {
            call(hooks.appendMonitor, textIgnoredRequest);
            return;
        }
        // The loader forgot the erase or refused a record: nothing more may follow.
        if (m_failReason.isEmpty()) {
            if (kind == LoaderLine::Error)
                m_failReason = trimmed;
            else
                m_failReason = restartedText();
        }
        m_session.cancelWait();
        return;
    }
}

QString FirmwareDownload::restartedText() const
{
    // The loader had every record up to its last ACK; the banner came once m_recordsSent had gone
    // out, some of them perhaps still on the line. Only with an ACK after every record is the
    // record itself known.
    const qint64 first = m_recordsAcked + 1;
    if (first >= m_recordsSent)
        return QStringLiteral("the boot loader restarted at record %1").arg(m_recordsSent);
    return QStringLiteral("the boot loader restarted within records %1\u2013%2")
        .arg(first)
        .arg(m_recordsSent);
}

void FirmwareDownload::Cancel(const QString& reason)
{
    switch (m_phase) {
    case Phase::Idle:
        return;
    case Phase::Confirming:
        finish(Result::Cancelled, reason.isEmpty() ? QStringLiteral("cancelled before Start") : reason);
        return;
    case Phase::Entering:
        finish(Result::Cancelled,
               reason.isEmpty() ? QStringLiteral("cancelled before the boot loader answered") : reason);
        return;
    case Phase::Erasing:
        finish(Result::Cancelled, reason.isEmpty()
                                      ? QStringLiteral("cancelled during the erase (the loader completes it)")
                                      : reason);
        return;
    case Phase::Requested:
        finish(Result::Cancelled,
               reason.isEmpty() ? QStringLiteral("cancelled before the first record") : reason);
        return;
    case Phase::Sending:
        // The send loop ends after the line being sent.
        m_cancelled = true;
        m_session.cancelWait();
        return;
    case Phase::Finishing:
        return; // the whole image is out: the end is moments away
    }
}

void FirmwareDownload::stopRequested()
{
    if (!running())
        return;
    // Quit or a signal: the update ends at its next step, without a notice that would keep the
    // tool alive.
    m_stopped = true;
    Cancel();
}

void FirmwareDownload::portLost()
{
    // The send loop sees a lost port itself; elsewhere the update ends here, and whatever the
    // port does next (it may come back) resumes nothing of it.
    if (!running() || sending())
        return;
    finish(Result::Failed,
           m_link.failureReason().isEmpty() ? QStringLiteral("port lost") : m_link.failureReason(), false);
}

QString FirmwareDownload::recoverLink()
{
    if (linkLost())
        return QStringLiteral("link stopped: reconnect, then open the port");
    if (!m_link.state().readerAlive) {
        const QString text = m_link.OpenPort() ? QStringLiteral("port reopened")
                                               : QStringLiteral("link stopped: the port did not open again");
        call(hooks.showLinkStatus);
        return text;
    }
    return QString();
}

void FirmwareDownload::finish(Result::Kind kind, const QString& reason, bool notice)
{
    if (!running())
        return;
    const Phase was = m_phase;
    m_tmAutoStart.stop();
    m_result.kind = kind;
    m_result.reason = kind == Result::Completed ? QString() : reason;
    m_result.receiverTouched = m_touched;
    m_eraseLeftBehind = was == Phase::Erasing;
    setPhase(Phase::Idle);
    if (was == Phase::Confirming || was == Phase::Entering)
        call(hooks.closeConfirmation);

    const bool completed = kind == Result::Completed;
    if (completed) {
        // The whole image is in: the new program is started now, whatever the user does next.
        m_session.send(Cmd::Reset);
        m_leftInLoader = false;
    } else if (m_resetSent) {
        m_leftInLoader = true; // on its way into the loader, or already there
    }
    m_result.leftInLoader = !completed && m_leftInLoader;
    QString status = m_result.text();
    if (!completed) {
        if (!reason.isEmpty())
            status += QStringLiteral(": ") + reason;
        const QString link = recoverLink();
        if (!link.isEmpty())
            status += QStringLiteral("; ") + link;
        if (m_touched || m_result.leftInLoader)
            status += QStringLiteral("; the receiver ") + m_result.receiverState();
    }
    // Panel and monitor first: the notice that follows says the same.
    call(hooks.showStatus, status);
    call(hooks.appendMonitor, status);
    call(hooks.progress, false, 0, 0);
    call(hooks.releaseButton);
    call(hooks.setRunning, false);

    // Nothing happened that the user must take note of (the confirmation was cancelled), or the
    // port's removal message tells it.
    const bool quiet = m_stopped || (kind == Result::Cancelled && !m_touched) || !notice;
    if (!quiet)
        call(hooks.playSound, completed ? QStringLiteral("chimesW10.wav") : QStringLiteral("chord.wav"));
    const bool closing =
        completed && !m_stopped && !(hooks.terminalShown && hooks.terminalShown()) && hooks.closeWindowOk;
    // The greeting after the window has closed ends a completed update's session.
    if (!closing)
        endSession();
    emit finished();
    if (quiet)
        return;
    auto notify = [this, closing, text = m_result.text()] {
        call(hooks.notifyResult, text);
        if (closing)
            hooks.closeWindowOk();
    };
    // Never a modal notice nested inside the loader line that ended the update, nor inside the
    // closing confirmation (the same dialog shows it).
    if (m_inLine || was == Phase::Confirming || was == Phase::Entering)
        QTimer::singleShot(0, this, notify);
    else
        notify();
}

void FirmwareDownload::tmAutoStartTimer()
{
    if (m_phase == Phase::Requested)
        RunDownload();
}

void FirmwareDownload::RunDownload()
{
    setPhase(Phase::Sending);
    call(hooks.showAddress, QString());
    call(hooks.showStatus, QStringLiteral("Now Downloading ..."));
    QCoreApplication::processEvents();
    if (m_phase != Phase::Sending)
        return; // ended while the window repainted
    m_failReason.clear();
    m_cancelled = false;
    SendHexImage();
    // A send stopped by a failed link is no success, and the receiver cannot hear a "Reset".
    if (m_failReason.isEmpty() && linkLost())
        m_failReason =
            m_link.failureReason().isEmpty() ? QStringLiteral("port lost") : m_link.failureReason();
    if (m_failReason.isEmpty() && !m_session)
        m_failReason = QStringLiteral("the update's exchange ended");
    if (!m_failReason.isEmpty())
        finish(Result::Failed, m_failReason);
    else if (m_cancelled)
        finish(Result::Cancelled, QStringLiteral("cancelled at record %1").arg(m_recordsSent));
    else
        finish(Result::Completed, QString());
}

void FirmwareDownload::SendHexImage()
{
    auto stop = [this] { return !m_failReason.isEmpty() || m_cancelled || linkLost() || !m_session; };
    const int interval = m_job.ackInterval;
    m_context.AckInterval = interval;
    m_session.send(Cmd::AckLno(interval));
    m_session.waitAck(m_context.timing.ackLnoWaitMs);
    if (stop())
        return;

    const QByteArray& data = m_job.image;
    const qsizetype maximum = HexProgressMaximum(data.size());
    call(hooks.progress, true, 0, maximum);
    const QList<HexSendLine> plan = HexSendPlan(data);
    QElapsedTimer pace;
    pace.start();
    qint64 count = 0;
    for (const HexSendLine& line : plan) {
        if (stop())
            break;
        if (m_job.echo)
            call(hooks.appendMonitor, Codec::fromLocal(line.text));
        m_session.send(line.text);
        if (linkLost())
            break;
        m_recordsSent = ++count;
        if (count % interval == 0) {
            if (m_session.waitAck(m_context.timing.recordAckWaitMs)) {
                m_recordsAcked = count;
                m_msPerLine = double(pace.elapsed()) / interval;
                pace.restart();
            } else if (!stop()) {
                call(hooks.appendMonitor, QStringLiteral("Ack Tout!"));
                m_failReason = QStringLiteral("no ACK within %1 ms after line %2")
                                   .arg(m_context.timing.recordAckWaitMs)
                                   .arg(count);
            }
        }
        if (line.endOffset < maximum)
            call(hooks.progress, true, line.endOffset, maximum);
        // Replies are routed and the Download button can be pressed.
        QCoreApplication::processEvents();
        if (stop())
            break;
        if (line.kind == HexSendLine::EndOfFile) {
            call(hooks.progress, true, maximum, maximum);
            awaitEnd(int(count % interval));
            break;
        }
        if (line.kind == HexSendLine::Data)
            call(hooks.showAddress, QString::fromLatin1(line.addressText));
    }
}

void FirmwareDownload::awaitEnd(int linesSinceAck)
{
    // The last ACK wait already covered the end record.
    if (linesSinceAck == 0)
        return;
    setPhase(Phase::Finishing);
    // A loader that refuses one of the last lines says so in about the time it took for as many
    // lines so far; one that acknowledges the end record ends the wait at once. Silence is no
    // failure: a loader acknowledging every N-th line sends nothing here.
    const double perLine = m_msPerLine >= 0 ? m_msPerLine : 0;
    const unsigned floor = std::min(m_context.timing.recordAckWaitMs, 100u);
    const unsigned ms = m_msPerLine >= 0 ? std::clamp(unsigned(3 * perLine * linesSinceAck) + 20, floor,
                                                      m_context.timing.recordAckWaitMs)
                                         : std::min(m_context.timing.recordAckWaitMs, 1000u);
    m_session.waitAck(ms);
}
