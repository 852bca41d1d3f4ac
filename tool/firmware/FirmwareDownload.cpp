// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "firmware/FirmwareDownload.h"

#include "firmware/HexImage.h"
#include "link/AppContext.h"
#include "link/Codec.h"
#include "link/Commands.h"
#include "link/FileIo.h"
#include "link/SerialLink.h"

#include <QCoreApplication>
#include <QEventLoop>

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

FirmwareDownload::FirmwareDownload(AppContext& context, SerialLink& link, QObject* parent)
    : QObject(parent), m_context(context), m_link(link)
{
    m_tmAutoStart.setObjectName(QStringLiteral("tmAutoStart"));
    m_tmAutoStart.setInterval(m_context.timing.autoStartMs);
    connect(&m_tmAutoStart, &QTimer::timeout, this, &FirmwareDownload::tmAutoStartTimer);
    connect(&m_context.exchange, &ExchangeGuard::stopRequest, this, &FirmwareDownload::stopRequested);
    connect(&m_link, &SerialLink::portFailed, this, &FirmwareDownload::portLost);
}

bool FirmwareDownload::beginSession()
{
    if (!m_session)
        m_session = m_context.exchange.begin(exchangeName);
    return bool(m_session);
}

void FirmwareDownload::endSession()
{
    m_awaitingBanner = false;
    m_awaitingRequest = false;
    m_session.release();
}

void FirmwareDownload::portLost()
{
    // The send loop reports a lost port itself; outside it the update ends here, and whatever
    // the port does next (it may come back) resumes nothing of it.
    if (!m_session || m_sending)
        return;
    m_tmAutoStart.stop();
    m_failureReason = m_link.failureReason().isEmpty() ? QStringLiteral("port lost") : m_link.failureReason();
    const QString link = recoverLink();
    const QString status = textFailure + QStringLiteral(": ") + m_failureReason +
                           (link.isEmpty() ? QString() : QStringLiteral("; ") + link);
    call(hooks.playSound, QStringLiteral("chord.wav"));
    call(hooks.appendMonitor, status);
    call(hooks.showStatus, status);
    call(hooks.progress, false, 0, 0);
    endSession();
    if (m_state == AwaitStart)
        call(hooks.closeConfirmation);
    m_state = Idle;
    call(hooks.releaseButton);
}

void FirmwareDownload::stopRequested()
{
    if (!m_session)
        return;
    if (m_sending) {
        // The send loop ends after the current line, as after a cancel.
        m_state = CancelRequested;
        return;
    }
    m_tmAutoStart.stop();
    call(hooks.closeConfirmation);
    endSession();
}

bool FirmwareDownload::Prepare()
{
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
    exchange.send(Cmd::VersionS, Answer::VersionLine);
    exchange.waitAck(m_context.timing.firmwareAnswerMs);
    if (exchange.stopRequested())
        return false;
    // The restart report is the preparation's: it reopens the port itself, at the new speed,
    // before anything else may start.
    exchange.claim(Answer::SystemReset);
    exchange.send(Cmd::FirmwareBps);
    exchange.waitAck(m_context.timing.firmwareAnswerMs);
    // The port is reopened with these when the receiver reports its restart.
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
    // A closed window ends the update: an image requested just before must not be sent.
    m_tmAutoStart.stop();
    // After a completed image the greeting of the restarted receiver is still part of it.
    if (!ok)
        endSession();
}

void FirmwareDownload::AfterWindowClosed(bool ok)
{
    if (ok && m_session && !m_session.stopRequested()) {
        m_session.pause(m_context.timing.firmwareAfterCloseMs);
        if (!m_session.stopRequested())
            m_session.send(Cmd::Ver, Answer::VersionLine);
    }
    endSession();
}

void FirmwareDownload::btnDownloadClick()
{
    if (!m_link.isOpen())
        call(hooks.detectPort);
    if (!m_link.isOpen()) {
        call(hooks.releaseButton);
        m_state = Idle;
        return;
    }
    call(hooks.showLinkStatus);
    if (m_state != Idle) {
        // The send loop sees it after the current line.
        m_state = CancelRequested;
        return;
    }
    // From here until the loader session is over, no other exchange starts.
    if (!beginSession()) {
        call(hooks.showStatus, m_context.exchange.refusal());
        call(hooks.releaseButton);
        return;
    }
    // The image is checked before the receiver hears anything, and the erase count taken from
    // the file as it is now.
    if (!TakeImage(hooks.imagePath ? hooks.imagePath() : QString())) {
        call(hooks.playSound, QStringLiteral("chord.wav"));
        call(hooks.releaseButton);
        m_state = Idle;
        endSession();
        return;
    }
    m_attemptFailed = false;
    m_failureReason.clear();
    m_state = AwaitStart;
    call(hooks.clearMonitor);
    const int banners = m_banners;
    // Start in the confirmation enters the loader; the loader's banner closes it as Cancel.
    const bool ok = hooks.confirmStart && hooks.confirmStart();
    if (!ok) {
        call(hooks.releaseButton);
        m_state = Idle;
    }
    // Closed before the loader answered (or after its error): nothing of the update runs any more.
    if ((m_banners == banners || m_attemptFailed) && !m_tmAutoStart.isActive() && !m_sending)
        endSession();
}

bool FirmwareDownload::TakeImage(const QString& path)
{
    m_image.clear();
    QByteArray bytes;
    m_analysis = AnalyseHexImage(path, &bytes);
    call(hooks.showStatus, m_analysis.statusText);
    if (!m_analysis.readable || !m_analysis.valid)
        return false;
    m_image = bytes;
    m_context.ErasePageCount = m_analysis.erasePageCount;
    return true;
}

void FirmwareDownload::LoaderEntry()
{
    // Only inside this update's session (Download pressed, not stopped since).
    if (!m_session || m_session.stopRequested())
        return;
    m_awaitingBanner = true;
    if (m_leftInLoader) {
        // The loader is still running: it answers "Ver" with its banner. A receiver restarted in
        // the meantime answers with its own version line instead and is entered as usual.
        const int banners = m_banners;
        m_session.send(Cmd::Ver, Answer::VersionLine);
        m_session.waitLine(Answer::LoaderBanner, m_context.timing.loaderBannerWaitMs);
        if (m_banners != banners || !m_link.isOpen() || !m_session || m_session.stopRequested())
            return;
        m_leftInLoader = false;
    }
    m_session.send(Cmd::VersionS);
    m_session.waitAck(m_context.timing.loaderEntryWaitMs);
    m_session.send(Cmd::DnlOn);
    m_session.waitAck(m_context.timing.loaderEntryWaitMs);
    m_session.send(Cmd::Reset);
}

void FirmwareDownload::LoaderAnnounced(const QString& banner)
{
    // Once the loader runs, only a completed image makes "Reset" safe again.
    m_leftInLoader = true;
    ++m_banners;
    emit loaderAnnounced();
    if (m_sending)
        return;
    if (!m_awaitingBanner || !m_session) {
        // Nobody asked it to start: shown, and the next step is the user's.
        call(hooks.showStatus, banner + QStringLiteral("; ") + textInLoader);
        return;
    }
    m_awaitingBanner = false;
    m_session.send(Cmd::ErasePage(m_context.ErasePageCount));
    m_state = LoaderReady;
    call(hooks.closeConfirmation);
    call(hooks.showStatus, banner);
    m_session.send(Cmd::DownloadReady);
    m_awaitingRequest = true;
}

void FirmwareDownload::HexRequested()
{
    // One send at a time: a repeated request must not start the image inside itself.
    if (m_sending || m_tmAutoStart.isActive()) {
        call(hooks.appendMonitor, textIgnoredRequest);
        return;
    }
    // The loader reported an error in this attempt: what it erased is not to be trusted.
    if (m_attemptFailed) {
        call(hooks.appendMonitor, textIgnoredAfterError);
        return;
    }
    // Only the erase this session asked for leads to the image: a request from a loader that
    // was started otherwise (from the terminal, or before the port was lost) waits for Download.
    if (!m_session) {
        call(hooks.appendMonitor, m_context.exchange.busy() ? textIgnoredWhileBusy : textIgnoredUnasked);
        return;
    }
    if (!m_awaitingRequest) {
        call(hooks.appendMonitor, textIgnoredUnasked);
        return;
    }
    m_awaitingRequest = false;
    call(hooks.playSound, QStringLiteral("chimes.wav"));
    call(hooks.closeActiveMessage);
    // Sending starts from a fresh timer event, never nested in the reply that asked for it.
    m_tmAutoStart.start(m_context.timing.autoStartMs);
}

void FirmwareDownload::LoaderError(const QString& line)
{
    m_downloadFailed = true;
    // Nothing more is read until the port is opened again.
    m_link.stopReading();
    if (m_sending) {
        // The loader will not take the rest: do not sit out the ACK wait.
        if (m_failureReason.isEmpty())
            m_failureReason = line.trimmed();
        m_session.cancelWait();
        return;
    }
    // Outside the send (the handshake, the terminal) the error stopped the reader: bring it back
    // once this reply has been handled, and say what happened. This attempt sends no image.
    m_failureReason = line.trimmed();
    m_attemptFailed = true;
    m_awaitingBanner = false;
    m_awaitingRequest = false;
    m_tmAutoStart.stop();
    QTimer::singleShot(0, this, [this] {
        const QString link = recoverLink();
        call(hooks.showStatus, textFailure + QStringLiteral(": ") + m_failureReason +
                                   (link.isEmpty() ? QString() : QStringLiteral("; ") + link));
        if (m_state == AwaitStart)
            call(hooks.closeConfirmation);
        else
            endSession();
    });
}

void FirmwareDownload::tmAutoStartTimer()
{
    m_tmAutoStart.stop();
    if (m_sending)
        return;
    RunDownload();
}

bool FirmwareDownload::linkLost() const
{
    // ClosePort (the removal handling) clears linkError, so a closed port counts as lost too.
    return m_link.state().linkError || !m_link.isOpen();
}

QString FirmwareDownload::recoverLink()
{
    QString text;
    if (linkLost()) {
        text = QStringLiteral("link stopped: reconnect, then open the port");
    } else if (!m_link.state().readerAlive || m_downloadFailed) {
        text = m_link.OpenPort() ? QStringLiteral("port reopened")
                                 : QStringLiteral("link stopped: the port did not open again");
        call(hooks.showLinkStatus);
    }
    if (m_leftInLoader)
        text += QString(text.isEmpty() ? "" : "; ") + textInLoader;
    return text;
}

void FirmwareDownload::RunDownload()
{
    if (!beginSession()) {
        call(hooks.showStatus, m_context.exchange.refusal());
        m_state = Idle;
        call(hooks.releaseButton);
        return;
    }
    m_state = Sending;
    call(hooks.setFileEnabled, false);
    call(hooks.showAddress, QString());
    call(hooks.showStatus, QStringLiteral("Now Downloading ..."));
    QCoreApplication::processEvents();
    m_downloadFailed = false;
    m_failureReason.clear();

    m_sending = true;
    SendHexImage(hooks.imagePath ? hooks.imagePath() : QString());
    m_sending = false;
    m_image.clear();
    // Quit or SIGTERM ended the send: no notice is left behind that would keep the tool alive.
    const bool stopped = m_context.exchange.stopRequested();

    // A send stopped by a failed link is no success, and the receiver cannot hear a "Reset".
    const bool lost = linkLost();
    if (lost && m_failureReason.isEmpty())
        m_failureReason =
            m_link.failureReason().isEmpty() ? QStringLiteral("port lost") : m_link.failureReason();
    const bool failed = m_downloadFailed || lost;
    const bool completed = !failed && m_state == Sending;
    QString result;
    QString sound;
    if (failed) {
        result = textFailure;
        sound = QStringLiteral("chord.wav");
    } else if (completed) {
        result = textCompleted;
        sound = QStringLiteral("chimesW10.wav");
    } else {
        result = textCancel;
        sound = QStringLiteral("chord.wav");
    }
    // The receiver stays in its boot loader after anything but a whole image: a "Reset" would
    // start a half-written program, while the loader can take the image again.
    QString status = result;
    if (failed)
        status += QStringLiteral(": ") + m_failureReason;
    if (!completed) {
        const QString link = recoverLink();
        if (!link.isEmpty())
            status += QStringLiteral("; ") + link;
    }
    call(hooks.playSound, sound);
    if (!completed) {
        call(hooks.appendMonitor, status); // the whole line, where the panel may cut it
        // Nothing more is said to the loader: the session ends before the notice, which waits for
        // the user (a port that comes back meanwhile is greeted, and nothing else follows).
        endSession();
    }
    if (!stopped)
        call(hooks.notifyResult, result);
    call(hooks.showStatus, status);
    call(hooks.progress, false, 0, 0);

    bool closing = false;
    if (completed) {
        m_failureReason.clear();
        m_session.send(Cmd::Reset);
        m_leftInLoader = false;
        if (!(hooks.terminalShown && hooks.terminalShown()) && hooks.closeWindowOk) {
            // The greeting after the window has closed ends the session.
            closing = true;
            hooks.closeWindowOk();
        }
    }
    m_state = Idle;
    call(hooks.releaseButton);
    call(hooks.setFileEnabled, true);
    if (!closing)
        endSession();
}

bool FirmwareDownload::SendHexImage(const QString& path)
{
    // Normally the image was taken when Download was pressed; the erase count sent to the
    // loader belongs to exactly those bytes.
    if (m_image.isEmpty() && !TakeImage(path)) {
        m_downloadFailed = true;
        m_failureReason = m_analysis.statusText;
        return false;
    }
    const QByteArray data = m_image;

    const int interval = AckIntervalForSend(hooks.ackIntervalText ? hooks.ackIntervalText() : QString());
    m_context.AckInterval = interval;
    m_session.send(Cmd::AckLno(interval));
    m_session.waitAck(m_context.timing.ackLnoWaitMs);

    const qsizetype maximum = HexProgressMaximum(data.size());
    call(hooks.progress, true, 0, maximum);
    const QList<HexSendLine> plan = HexSendPlan(data);
    qint64 count = 0;
    for (const HexSendLine& line : plan) {
        if (m_downloadFailed || linkLost() || !m_session)
            break;
        if (hooks.dispHex && hooks.dispHex())
            call(hooks.appendMonitor, Codec::fromLocal(line.text));
        m_session.send(line.text);
        if (linkLost())
            break;
        ++count;
        if (count % interval == 0 && !m_session.waitAck(m_context.timing.recordAckWaitMs) &&
            !m_downloadFailed && !linkLost() && m_state != CancelRequested) {
            call(hooks.appendMonitor, QStringLiteral("Ack Tout!"));
            m_downloadFailed = true;
            m_failureReason = QStringLiteral("no ACK within %1 ms after line %2")
                                  .arg(m_context.timing.recordAckWaitMs)
                                  .arg(count);
        }
        if (line.endOffset < maximum)
            call(hooks.progress, true, line.endOffset, maximum);
        // Replies are routed and the Download button can be pressed.
        QCoreApplication::processEvents();
        if (m_downloadFailed || linkLost() || m_state == CancelRequested)
            break;
        if (line.kind == HexSendLine::EndOfFile) {
            // The last lines may still be on their way, and a loader that refuses them says so
            // now: give it the time of an ACK wait (a loader that acknowledges the end record
            // ends it early). Silence is no failure.
            if (count % interval != 0)
                m_session.waitAck(m_context.timing.recordAckWaitMs);
            call(hooks.progress, true, maximum, maximum);
            break;
        }
        if (line.kind == HexSendLine::Data)
            call(hooks.showAddress, QString::fromLatin1(line.addressText));
    }
    return true;
}
