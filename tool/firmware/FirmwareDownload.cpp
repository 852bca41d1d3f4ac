#include "firmware/FirmwareDownload.h"

#include "firmware/HexImage.h"
#include "link/AppContext.h"
#include "link/Codec.h"
#include "link/Commands.h"
#include "link/SerialLink.h"

#include <QCoreApplication>
#include <QFile>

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
}

void FirmwareDownload::Prepare()
{
    RS232C& s = m_context.CommSettings;
    if (!s.PortOpen) {
        m_link.OpenPort();
        m_link.WaitForAck(
            m_context.timing.firmwareOpenSettleMs); // a pause for the receiver, whatever it answers
    }
    m_link.SendCommand(Cmd::VersionS);
    m_link.WaitForAck(m_context.timing.firmwareAnswerMs);
    m_link.SendCommand(Cmd::FirmwareBps);
    m_link.WaitForAck(m_context.timing.firmwareAnswerMs);
    // The port is reopened with these when the receiver reports its restart.
    s.BaudRate = 115200;
    s.Parity = QStringLiteral("NONE");
    s.StopBits = 1;
    s.IsRTS = false;
    m_context.setAckReceived(false);
    m_link.WaitForAck(m_context.timing.firmwareRestartMs);
}

void FirmwareDownload::AfterWindowClosed(bool ok)
{
    if (!ok)
        return;
    m_link.WaitForAck(m_context.timing.firmwareAfterCloseMs);
    m_link.SendCommand(Cmd::Ver);
}

void FirmwareDownload::btnDownloadClick()
{
    const RS232C& s = m_context.CommSettings;
    if (!s.PortOpen)
        call(hooks.detectPort);
    if (!s.PortOpen) {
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
    m_state = AwaitStart;
    call(hooks.clearMonitor);
    // Start in the confirmation enters the loader; the loader's banner closes it as Cancel.
    const bool ok = hooks.confirmStart && hooks.confirmStart();
    if (!ok) {
        call(hooks.releaseButton);
        m_state = Idle;
    }
}

void FirmwareDownload::LoaderEntry()
{
    m_link.SendCommand(Cmd::VersionS);
    m_link.WaitForAck(m_context.timing.loaderEntryWaitMs);
    m_link.SendCommand(Cmd::DnlOn);
    m_link.WaitForAck(m_context.timing.loaderEntryWaitMs);
    m_link.SendCommand(Cmd::Reset);
}

void FirmwareDownload::LoaderAnnounced()
{
    m_state = LoaderReady;
    call(hooks.closeConfirmation);
}

void FirmwareDownload::HexRequested()
{
    call(hooks.playSound, QStringLiteral("chimes.wav"));
    call(hooks.closeActiveMessage);
    // Sending starts from a fresh timer event, never nested in the reply that asked for it.
    m_tmAutoStart.start(m_context.timing.autoStartMs);
}

void FirmwareDownload::tmAutoStartTimer()
{
    m_tmAutoStart.stop();
    RunDownload();
}

bool FirmwareDownload::linkLost() const
{
    // ClosePort (the removal handling) clears LinkError, so a closed port counts as lost too.
    const RS232C& s = m_context.CommSettings;
    return s.LinkError || !s.PortOpen;
}

void FirmwareDownload::RunDownload()
{
    ExchangeScope scope(m_context.exchange, QStringLiteral("ファームウェア更新"));
    if (!scope) {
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
    m_context.DownloadFailed = false;

    SendHexImage(hooks.imagePath ? hooks.imagePath() : QString());

    // A send stopped by a failed link is no success, and the receiver cannot hear a "Reset".
    const bool lost = linkLost();
    QString result;
    QString sound;
    if (m_context.DownloadFailed || lost) {
        result = textFailure;
        sound = QStringLiteral("chord.wav");
    } else if (m_state == Sending) {
        result = textCompleted;
        sound = QStringLiteral("chimesW10.wav");
    } else {
        result = textCancel;
        sound = QStringLiteral("chord.wav");
    }
    call(hooks.playSound, sound);
    call(hooks.notifyResult, result);
    call(hooks.showStatus, result);
    call(hooks.progress, false, 0, 0);

    if (m_state == Sending && !lost) {
        m_link.SendCommand(Cmd::Reset);
        if (!(hooks.terminalShown && hooks.terminalShown()))
            call(hooks.closeWindowOk);
    }
    m_state = Idle;
    call(hooks.releaseButton);
    call(hooks.setFileEnabled, true);
}

bool FirmwareDownload::SendHexImage(const QString& path)
{
    QFile file(path);
    QByteArray data;
    bool ok = !path.isEmpty() && file.open(QIODevice::ReadOnly);
    if (ok) {
        data = file.readAll();
        ok = file.error() == QFileDevice::NoError;
    }
    if (!ok) {
        call(hooks.showStatus, QStringLiteral("Can't open ... ") + path);
        m_context.DownloadFailed = true;
        return false;
    }

    const int interval = AckIntervalForSend(hooks.ackIntervalText ? hooks.ackIntervalText() : QString());
    m_context.AckInterval = interval;
    m_link.SendCommand(Cmd::AckLno(interval));
    m_link.WaitForAck(m_context.timing.ackLnoWaitMs);

    const qsizetype maximum = HexProgressMaximum(data.size());
    call(hooks.progress, true, 0, maximum);
    const QList<HexSendLine> plan = HexSendPlan(data);
    qint64 count = 0;
    for (const HexSendLine& line : plan) {
        if (hooks.dispHex && hooks.dispHex())
            call(hooks.appendMonitor, Codec::fromLocal(line.text));
        m_link.SendCommand(line.text);
        if (linkLost())
            break;
        ++count;
        if (count % interval == 0 && !m_link.WaitForAck(m_context.timing.recordAckWaitMs)) {
            call(hooks.appendMonitor, QStringLiteral("Ack Tout!"));
            m_context.DownloadFailed = true;
        }
        if (line.endOffset < maximum)
            call(hooks.progress, true, line.endOffset, maximum);
        // Replies are routed and the Download button can be pressed.
        QCoreApplication::processEvents();
        if (m_context.DownloadFailed || linkLost() || m_state == CancelRequested)
            break;
        if (line.kind == HexSendLine::EndOfFile) {
            call(hooks.progress, true, maximum, maximum);
            break;
        }
        if (line.kind == HexSendLine::Data)
            call(hooks.showAddress, QString::fromLatin1(line.addressText));
    }
    return true;
}
