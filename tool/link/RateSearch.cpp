// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/RateSearch.h"

#include "link/Commands.h"
#include "link/ExchangeGuard.h"
#include "link/RS232C.h"
#include "link/ReplyText.h"
#include "link/SerialLink.h"
#include "link/Timing.h"

#include <QScopeGuard>

namespace {
// The receiver's rates, most likely first.
constexpr int likelyRates[] = {115200, 19200, 9600, 38400, 57600, 4800, 2400, 1200, 76800, 96000};

// A byte with start, parity and two stop bits.
constexpr int bitsPerByte = 11;
// The longest version line (setup mode adds the parameters) with its ACK and line end.
constexpr int versionLineBytes = 64;

unsigned lineMs(int bytes, int bitRate)
{
    return unsigned((qint64(bytes) * bitsPerByte * 1000 + bitRate - 1) / bitRate);
}

LineChoice choiceOf(const RS232C& s)
{
    // As the port is opened: a rate outside the table is 19200, an unknown parity none.
    const LineSettings line = LineSettingsFor(s);
    const QString parity = line.parity == QSerialPort::OddParity    ? QStringLiteral("ODD")
                           : line.parity == QSerialPort::EvenParity ? QStringLiteral("EVEN")
                                                                    : QStringLiteral("NONE");
    return {line.baudRate, parity, line.stopBits == QSerialPort::OneStop ? 1 : 2};
}

void apply(const LineChoice& c, RS232C& s)
{
    s.BaudRate = c.bitRate;
    s.Parity = c.parity;
    s.StopBits = c.stopBits;
}
} // namespace

QList<LineChoice> RateSearchOrder(const RS232C& saved, SearchScope scope)
{
    const LineChoice first = choiceOf(saved);
    QList<LineChoice> order;
    if (scope != SearchScope::OtherLineSettings) {
        for (int rate : likelyRates) {
            if (rate != first.bitRate)
                order.append({rate, first.parity, first.stopBits});
        }
    }
    if (scope == SearchScope::Rates)
        return order;
    for (const char* parity : {"NONE", "EVEN", "ODD"}) {
        for (int stopBits : {1, 2}) {
            if (parity == first.parity && stopBits == first.stopBits)
                continue;
            for (int rate : likelyRates)
                order.append({rate, QString::fromLatin1(parity), stopBits});
        }
    }
    return order;
}

unsigned RateSearchWaitMs(int bitRate, const Timing& timing)
{
    // "Ver" and its frame out, the ACK back.
    return lineMs(6, bitRate) + timing.rateSearchAnswerMs;
}

bool SearchLineSettings(Exchange& exchange, SerialLink& link, RS232C& settings, const Timing& timing,
                        SearchScope scope)
{
    bool versionSeen = false;
    const QMetaObject::Connection seen =
        QObject::connect(&link, &SerialLink::lineReceived, &link, [&versionSeen](const QByteArray& raw) {
            versionSeen = versionSeen || Answer::VersionLine(ReplyText(raw));
        });
    const auto disconnect = qScopeGuard([&seen] { QObject::disconnect(seen); });
    const RS232C saved = settings;
    for (const LineChoice& choice : RateSearchOrder(saved, scope)) {
        if (exchange.stopRequested() || !link.isOpen() || link.state().linkError)
            break;
        apply(choice, settings);
        if (!link.retune())
            break;
        versionSeen = false;
        exchange.send(Cmd::Ver, Answer::VersionLine);
        if (!exchange.waitAck(RateSearchWaitMs(choice.bitRate, timing)))
            continue;
        // The ACK came first: the version line must follow at this rate.
        if (versionSeen || exchange.waitLine(Answer::VersionLine, lineMs(versionLineBytes, choice.bitRate) +
                                                                      timing.rateSearchAnswerMs))
            return true;
    }
    // Nowhere: the port is left as it was opened.
    settings.BaudRate = saved.BaudRate;
    settings.Parity = saved.Parity;
    settings.StopBits = saved.StopBits;
    link.retune();
    return false;
}

ProbeResult ProbeReceiver(Exchange& exchange, SerialLink& link, RS232C& settings, const Timing& timing,
                          bool search)
{
    ProbeResult result;
    if (!link.isOpen())
        return result;
    // The ACK or the version line (a boot loader's banner too) tells that a receiver is there.
    exchange.send(Cmd::Ver, Answer::VersionLine);
    if (exchange.waitAck(timing.probeMs)) {
        result.answered = true;
        return result;
    }
    if (search && SearchLineSettings(exchange, link, settings, timing, SearchScope::Everything))
        result.answered = result.moved = true;
    return result;
}

QString FoundAtText(const RS232C& before, const RS232C& found, bool saved)
{
    QString text = QStringLiteral("found at %1 bit/s").arg(found.BaudRate);
    const LineChoice was = choiceOf(before);
    const LineChoice now = choiceOf(found);
    if (was.parity != now.parity || was.stopBits != now.stopBits)
        text += QStringLiteral(", parity %1, %2 stop bit%3")
                    .arg(now.parity)
                    .arg(now.stopBits)
                    .arg(now.stopBits == 1 ? QString() : QStringLiteral("s"));
    if (saved)
        text += QStringLiteral("; settings updated");
    return text;
}
