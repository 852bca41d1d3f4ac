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
    p.bitRate = ReportedBitRate(line);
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
    if (setChangeMarker)
        setChangeMarker(1);
    const std::optional<ParameterChoice> choice = choose ? choose() : std::nullopt;
    if (!choice) {
        if (setChangeMarker)
            setChangeMarker(0);
        return Result::Cancelled;
    }
    RS232C& s = m_context.CommSettings;
    const DeviceParameters next = ParametersFromChoice(*choice, s);
    // The marker stays 1 here too: the next restart report then keeps the monitor.
    if (next == DeviceParameters::of(s))
        return Result::Unchanged;
    next.applyTo(s);
    SaveSettings(m_context);
    m_link.SendCommand(next.text());
    return Result::Sent;
}
