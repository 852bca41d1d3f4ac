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
    if (guard.busy()) {
        if (notice)
            notice(QStringLiteral("確認"), guard.refusal());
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
    Exchange exchange = guard.begin(QStringLiteral("通信設定"));
    if (!exchange) {
        if (notice)
            notice(QStringLiteral("確認"), guard.refusal());
        return Result::Refused;
    }
    next.applyTo(s);
    SaveSettings(m_context);
    // The restart report is this change's: no window sees it, and no reopening of its own runs.
    exchange.claim(Answer::SystemReset);
    exchange.send(next.text());
    if (exchange.takeLine(m_context.timing.parameterResetMs)) {
        // The monitor keeps what was changed; the port is reopened at the new parameters before
        // anything else may start.
        if (setChangeMarker)
            setChangeMarker(false);
        if (reopenAfterRestart)
            reopenAfterRestart(exchange);
        return Result::Sent;
    }
    // Refused (NAK) or never confirmed: the receiver still runs at the old parameters.
    before.applyTo(m_context.CommSettings);
    SaveSettings(m_context);
    if (setChangeMarker)
        setChangeMarker(false);
    exchange.release();
    if (notice)
        notice(QStringLiteral("確認"), QStringLiteral("受信機が通信設定の変更を確認しませんでした。\n"
                                                      "通信設定は元のままです。"));
    return Result::NotConfirmed;
}
