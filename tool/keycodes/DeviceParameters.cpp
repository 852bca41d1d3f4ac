// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/DeviceParameters.h"

#include "link/AppContext.h"
#include "link/Commands.h"
#include "link/RS232C.h"
#include "link/SerialLink.h"
#include "link/Settings.h"

DeviceParameters DeviceParameters::of(const RS232C& s)
{
    return {s.BaudRate, s.Parity, s.StopBits, s.IsRTS};
}

void DeviceParameters::applyTo(RS232C& s) const
{
    s.BaudRate = bitRate;
    s.Parity = parity;
    s.StopBits = stopBits;
    s.IsRTS = rts;
}

QByteArray DeviceParameters::text() const
{
    return Cmd::Bps(bitRate, parity, stopBits, rts);
}

DeviceParameters ParametersFromChoice(const ParameterChoice& choice, const RS232C& current)
{
    DeviceParameters p;
    bool ok = false;
    const int rate = choice.bitRate.toInt(&ok, 10);
    p.bitRate = ok ? rate : current.BaudRate;
    p.parity = choice.parity;
    p.stopBits = choice.stopBits == u"S1" ? 1 : 2;
    p.rts = choice.rts;
    return p;
}

bool IsTableBitRate(int rate)
{
    for (int r : {2400, 4800, 9600, 19200, 38400, 57600, 115200}) {
        if (r == rate)
            return true;
    }
    return false;
}

int ReportedBitRate(QByteArrayView line)
{
    const qsizetype at = line.indexOf("Bps:");
    if (at < 0)
        return 115200;
    qsizetype end = at + 4;
    while (end < line.size() && line.at(end) >= '0' && line.at(end) <= '9')
        ++end;
    bool ok = false;
    const int rate = line.sliced(at + 4, end - at - 4).toInt(&ok, 10);
    return ok ? rate : 115200;
}

DeviceParameters ReportedParameters(QByteArrayView line, const RS232C& current)
{
    DeviceParameters p = DeviceParameters::of(current);
    if (const int rate = ReportedBitRate(line); IsTableBitRate(rate))
        p.bitRate = rate;
    // A later hit wins, as the receiver never names two.
    if (line.contains("P_NONE"))
        p.parity = QStringLiteral("NONE");
    if (line.contains("P_ODD"))
        p.parity = QStringLiteral("ODD");
    if (line.contains("P_EVEN"))
        p.parity = QStringLiteral("EVEN");
    p.stopBits = line.contains("S1") ? 1 : 2;
    p.rts = line.contains("RTS_ON");
    return p;
}

ParameterChange::ParameterChange(AppContext& context, SerialLink& link) : m_context(context), m_link(link) {}

ParameterChange::Result ParameterChange::run()
{
    ExchangeGuard& guard = m_context.exchange;
    constexpr auto application = ExchangeGuard::Talk::Application;
    if (const QString reason = guard.refusal(application); !reason.isEmpty()) {
        if (notice)
            notice(QStringLiteral("確認"), reason);
        return Result::Refused;
    }
    if (setChangeMarker)
        setChangeMarker(true);
    const std::optional<ParameterChoice> choice = choose ? choose() : std::nullopt;
    if (!choice) {
        if (setChangeMarker)
            setChangeMarker(false);
        return Result::Cancelled;
    }
    RS232C& s = m_context.CommSettings;
    const DeviceParameters before = DeviceParameters::of(s);
    const DeviceParameters next = ParametersFromChoice(*choice, s);
    // The marker stays 1 here too: the next restart report then keeps the monitor.
    if (next == before)
        return Result::Unchanged;
    Exchange exchange = guard.begin(QStringLiteral("通信設定"), application);
    if (!exchange) {
        if (setChangeMarker)
            setChangeMarker(false);
        if (notice)
            notice(QStringLiteral("確認"), guard.refusal(application));
        return Result::Refused;
    }
    // The restart report is this change's: no window sees it, and no reopening of its own runs.
    exchange.claim(Answer::SystemReset);
    // The receiver confirms with its ACK, or with the restart report itself.
    exchange.send(next.text(), Answer::SystemReset);
    if (!exchange.waitAck(m_context.timing.parameterResetMs)) {
        // Refused (NAK) or never confirmed: the receiver still runs at the old parameters, which
        // stay the tool's, in memory and in the file.
        const bool stopped = exchange.stopRequested();
        if (setChangeMarker)
            setChangeMarker(false);
        if (exchange.loaderRestarted()) {
            // Its loader answered at the old parameters: they stay the tool's.
            exchange.release();
            loaderRestarted(QStringLiteral(" during the parameter change"),
                            QStringLiteral("通信設定は元のままです。"));
            return Result::LoaderRestarted;
        }
        exchange.release();
        if (notice && !stopped)
            notice(QStringLiteral("確認"), QStringLiteral("受信機が通信設定の変更を確認しませんでした。\n"
                                                          "通信設定は元のままです。"));
        return Result::NotConfirmed;
    }
    // Confirmed: from now on the receiver runs at the new parameters, whatever comes next (a late
    // restart report, quit, a signal), so they are the tool's and are saved at once.
    next.applyTo(s);
    SaveSettings(m_context);
    if (exchange.takeLine(m_context.timing.parameterResetMs)) {
        // The monitor keeps what was changed; the port is reopened at the new parameters before
        // anything else may start.
        if (setChangeMarker)
            setChangeMarker(false);
        if (reopenAfterRestart)
            reopenAfterRestart(exchange);
        return Result::Sent;
    }
    if (exchange.loaderRestarted()) {
        // No restart report will come: the loader's banner came instead of the application.
        if (setChangeMarker)
            setChangeMarker(false);
        exchange.release();
        loaderRestarted(QStringLiteral(" after acknowledging the new parameters"),
                        QStringLiteral("新しい通信設定を保存しました。"));
        return Result::LoaderRestarted;
    }
    // The restart report is late (or the tool is closing): the reopening at the new parameters
    // follows the report whenever it comes, and the marker keeps the monitor for it.
    return Result::AwaitingRestart;
}

void ParameterChange::loaderRestarted(const QString& when, const QString& settings)
{
    const QString why = ExchangeGuard::loaderRestartText() + when;
    emit m_context.statusText(1, why);
    if (notice)
        notice(QStringLiteral("確認"),
               QStringLiteral("通信設定を変更できませんでした。\n") + why + QLatin1Char('\n') + settings);
}
