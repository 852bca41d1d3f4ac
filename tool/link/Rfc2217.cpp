// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/Rfc2217.h"

#include <QHostAddress>

namespace Rfc2217 {

namespace {
constexpr quint8 IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr quint8 optBinary = 0, optEcho = 1, optSuppressGoAhead = 3, optComPort = 44;
// Answers of the server carry the command's number plus this.
constexpr quint8 serverOffset = 100;
const QLatin1StringView scheme("rfc2217://");

bool validLabel(QStringView label)
{
    // A DNS label has at most 63 characters and a whole name at most 253, which validHostName
    // checks.
    if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
        return false;
    for (QChar c : label) {
        if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == u'-')))
            return false;
    }
    return true;
}

bool validHostName(QStringView host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    // split keeps empty parts, so "a..b" and a name with a final dot fail on an empty label.
    for (QStringView label : host.split(u'.')) {
        if (!validLabel(label))
            return false;
    }
    return true;
}

bool validIpv6(QStringView host)
{
    // No zone ("%eth0"): a scope names an interface of this machine, not a host.
    QHostAddress address;
    // setAddress takes IPv4 text too, so the protocol is checked as well.
    return !host.contains(u'%') && address.setAddress(host.toString()) &&
           address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool looksNumeric(QStringView host)
{
    for (QChar c : host) {
        if (c != u'.' && (c < u'0' || c > u'9'))
            return false;
    }
    return true;
}

// Sorts the values of SetControl by the line they act on, so that an answer finds its request even
// when the server reports another state: 8 (DTR on) and 9 (DTR off) are both group 1.
int controlGroup(quint32 value)
{
    if (value >= 7 && value <= 9)
        return 1; // DTR
    if (value >= 10 && value <= 12)
        return 2; // RTS
    if (value >= 4 && value <= 6)
        return 3; // break
    return 0;     // flow control
}
} // namespace

bool IsNetworkPortName(QStringView name)
{
    return name.startsWith(scheme, Qt::CaseInsensitive);
}

ParsedName ParsePortName(const QString& name)
{
    ParsedName r;
    if (!IsNetworkPortName(name)) {
        r.problem = QStringLiteral("not a network port name (rfc2217://HOST:PORT)");
        return r;
    }
    const QStringView rest = QStringView(name).mid(scheme.size());
    QStringView host;
    QStringView port;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0) {
            r.problem = QStringLiteral("no closing ] after the IPv6 address");
            return r;
        }
        host = rest.mid(1, close - 1);
        if (!validIpv6(host)) {
            r.problem = QStringLiteral("\"%1\" is not an IPv6 address").arg(host);
            return r;
        }
        const QStringView after = rest.mid(close + 1);
        if (!after.startsWith(u':')) {
            r.problem = QStringLiteral("no port number (rfc2217://HOST:PORT)");
            return r;
        }
        port = after.mid(1);
    } else {
        // The last colon splits host and port. An IPv6 address without brackets still has colons
        // in its host part and fails the host name check.
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon < 0) {
            r.problem = QStringLiteral("no port number (rfc2217://HOST:PORT)");
            return r;
        }
        host = rest.left(colon);
        port = rest.mid(colon + 1);
        if (host.isEmpty()) {
            r.problem = QStringLiteral("no host name (rfc2217://HOST:PORT)");
            return r;
        }
        QHostAddress v4;
        // The three dots are required on their own account, so a short form such as "10.1" is
        // refused whatever setAddress makes of it.
        const bool numeric = looksNumeric(host);
        if ((numeric && (!v4.setAddress(host.toString()) || v4.protocol() != QAbstractSocket::IPv4Protocol ||
                         host.count(u'.') != 3)) ||
            (!numeric && !validHostName(host))) {
            r.problem = QStringLiteral("\"%1\" is not a host name or address").arg(host);
            return r;
        }
    }
    // At most five digits, so toUInt cannot overflow. Signs and blanks fail the digit test, and
    // any failure leaves number 0, which the range check refuses.
    bool ok = port.size() <= 5 && !port.isEmpty();
    for (QChar c : port)
        ok = ok && c >= u'0' && c <= u'9';
    const uint number = ok ? port.toUInt() : 0;
    if (number < 1 || number > 65535) {
        r.problem = QStringLiteral("port \"%1\" is not a number from 1 to 65535").arg(port);
        return r;
    }
    // host is a view into name, so the result gets its own copy.
    r.address = Address{host.toString(), quint16(number)};
    return r;
}

// Opens the negotiation. Each offer or request is marked as asked, so option takes the server's
// agreement as the answer and does not reply to it.
QByteArray TelnetClient::start()
{
    m_started = true;
    QByteArray out;
    auto ask = [&](quint8 verb, quint8 option) {
        out.append(char(IAC)).append(char(verb)).append(char(option));
        const int slot = slotOf(option);
        if (verb == WILL)
            m_usAsked[slot] = true;
        else
            m_himAsked[slot] = true;
    };
    ask(WILL, optBinary);
    ask(DO, optBinary);
    ask(WILL, optSuppressGoAhead);
    ask(DO, optSuppressGoAhead);
    ask(WILL, optComPort);
    return out;
}

// Index into the option state arrays, or -1 for an option this client does not know; callers must
// test for -1 before indexing.
int TelnetClient::slotOf(quint8 option)
{
    switch (option) {
    case optBinary:
        return 0;
    case optSuppressGoAhead:
        return 1;
    case optEcho:
        return 2;
    case optComPort:
        return comPortSlot;
    default:
        return -1;
    }
}

// Doubles each 255 byte, because a single one starts a Telnet command. Port data needs this as
// much as the values in sub; feed undoes it on the way in.
QByteArray TelnetClient::escape(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size() + data.size() / 16 + 1);
    for (char c : data) {
        out.append(c);
        if (quint8(c) == IAC)
            out.append(c);
    }
    return out;
}

namespace {
QByteArray sub(quint8 command, QByteArrayView value)
{
    QByteArray out;
    out.append(char(IAC)).append(char(SB)).append(char(optComPort)).append(char(command));
    // Only the value is escaped: the IAC bytes of the frame itself must stay single.
    out.append(TelnetClient::escape(value));
    out.append(char(IAC)).append(char(SE));
    return out;
}
} // namespace

// Builds one frame for each setting and records it as unanswered, in the order sent. Nothing is in
// force yet when this returns; the answers arrive later through feed.
QByteArray TelnetClient::setLine(const Line& line)
{
    QByteArray out;
    auto request = [&](quint8 command, quint32 value, QByteArrayView bytes) {
        out.append(sub(command, bytes));
        m_requests.append({command, value, false, 0});
    };
    const quint32 rate = line.bitRate;
    // Highest byte first, as the protocol wants: 115200 goes out as 0, 1, 194, 0.
    const char rateBytes[4] = {char(rate >> 24), char(rate >> 16), char(rate >> 8), char(rate)};
    request(SetBaudRate, rate, QByteArrayView(rateBytes, 4));
    const char size = char(line.dataBits);
    request(SetDataSize, line.dataBits, QByteArrayView(&size, 1));
    const char parity = char(line.parity);
    request(SetParity, quint32(line.parity), QByteArrayView(&parity, 1));
    const char stop = char(line.stopBits == 2 ? 2 : 1);
    request(SetStopSize, quint8(stop), QByteArrayView(&stop, 1));
    const char noFlow = 1, dtr = char(line.dtr ? 8 : 9), rts = char(line.rts ? 11 : 12);
    request(SetControl, 1, QByteArrayView(&noFlow, 1));
    request(SetControl, quint8(dtr), QByteArrayView(&dtr, 1));
    request(SetControl, quint8(rts), QByteArrayView(&rts, 1));
    return out;
}

// Switches DTR and RTS off. No request is recorded, so unanswered does not list these two.
QByteArray TelnetClient::lowerLines()
{
    const char dtrOff = 9, rtsOff = 12;
    return sub(SetControl, QByteArrayView(&dtrOff, 1)) + sub(SetControl, QByteArrayView(&rtsOff, 1));
}

QByteArray TelnetClient::purgeReceived()
{
    // Cleared before the request goes out, so a set flag means that a purge answer has arrived
    // since this call.
    m_purgeAnswered = false;
    const char what = 1; // the server's buffer of bytes received from the device
    return sub(PurgeData, QByteArrayView(&what, 1));
}

QByteArray TelnetClient::signatureRequest()
{
    return sub(Signature, QByteArrayView());
}

// The state, the verb and the partial subnegotiation are members, so a sequence may be split
// between two calls at any byte.
void TelnetClient::feed(QByteArrayView bytes)
{
    for (char ch : bytes) {
        const quint8 c = quint8(ch);
        switch (m_state) {
        case State::Data:
            if (c == IAC)
                m_state = State::Iac;
            else
                m_data.append(ch);
            break;
        case State::Iac:
            if (c == IAC) {
                m_data.append(ch);
                m_state = State::Data;
            } else if (c == WILL || c == WONT || c == DO || c == DONT) {
                m_verb = c;
                m_state = State::Option;
            } else if (c == SB) {
                m_sub.clear();
                m_subOverflow = false;
                m_state = State::Sub;
            } else {
                // NOP, GA, a stray SE and the other one-byte commands carry nothing for us.
                m_state = State::Data;
            }
            break;
        case State::Option:
            option(m_verb, c);
            m_state = State::Data;
            break;
        case State::Sub:
            // Bytes beyond maxSubnegotiation are dropped and the block is marked, so a server that
            // never ends it cannot make m_sub grow without limit. A marked block is not evaluated.
            if (c == IAC)
                m_state = State::SubIac;
            else if (m_sub.size() < maxSubnegotiation)
                m_sub.append(ch);
            else
                m_subOverflow = true;
            break;
        case State::SubIac:
            if (c == SE) {
                if (!m_subOverflow)
                    subnegotiation(m_sub);
                m_state = State::Data;
            } else {
                // IAC IAC is a 255 inside; anything else is a broken end, taken as the end.
                if (c == IAC && m_sub.size() < maxSubnegotiation)
                    m_sub.append(ch);
                else if (c != IAC) {
                    if (!m_subOverflow)
                        subnegotiation(m_sub);
                    m_state = State::Data;
                    // Leaves the switch here, past the line below that would return to State::Sub.
                    break;
                }
                m_state = State::Sub;
            }
            break;
        }
    }
}

QByteArray TelnetClient::takeData()
{
    // Hands over the bytes and empties the buffer, so each byte is delivered once.
    return std::exchange(m_data, QByteArray());
}

QByteArray TelnetClient::takeReplies()
{
    return std::exchange(m_replies, QByteArray());
}

// Replies only to a change the server starts or to an option we refuse. Agreement to our own
// request, or a repeat of the state in force, gets no reply; otherwise both sides could answer
// each other for ever.
void TelnetClient::option(quint8 verb, quint8 opt)
{
    const int slot = slotOf(opt);
    auto reply = [this](quint8 v, quint8 o) { m_replies.append(char(IAC)).append(char(v)).append(char(o)); };
    // What we do ourselves: binary, suppress-go-ahead, COM-PORT-OPTION. What we let the server do:
    // binary and suppress-go-ahead (never echo: our own bytes must not come back as replies).
    const bool weMay = slot == 0 || slot == 1 || slot == comPortSlot;
    const bool heMay = slot == 0 || slot == 1;
    switch (verb) {
    case DO:
        // Also catches slot -1, so the arrays below are not indexed with it.
        if (!weMay) {
            reply(WONT, opt);
        } else if (!m_us[slot]) {
            m_us[slot] = true;
            if (!m_usAsked[slot])
                reply(WILL, opt);
        }
        // Cleared only after the test above has read it; cleared earlier, the server's DO in
        // answer to start would get a second WILL.
        if (slot >= 0)
            m_usAsked[slot] = false;
        break;
    case DONT:
        if (slot >= 0 && (m_us[slot] || m_usAsked[slot])) {
            if (m_us[slot] && !m_usAsked[slot])
                reply(WONT, opt);
            m_us[slot] = false;
            m_usAsked[slot] = false;
            // Without this option the server takes no line settings, so the refusal is kept apart
            // from an ordinary switch-off.
            if (slot == comPortSlot)
                m_comPortRefused = true;
        }
        break;
    case WILL:
        if (!heMay) {
            reply(DONT, opt);
        } else if (!m_him[slot]) {
            m_him[slot] = true;
            if (!m_himAsked[slot])
                reply(DO, opt);
        }
        if (slot >= 0)
            m_himAsked[slot] = false;
        break;
    case WONT:
        if (slot >= 0 && (m_him[slot] || m_himAsked[slot])) {
            if (m_him[slot] && !m_himAsked[slot])
                reply(DONT, opt);
            m_him[slot] = false;
            m_himAsked[slot] = false;
        }
        break;
    default:
        break;
    }
}

void TelnetClient::subnegotiation(const QByteArray& s)
{
    // Needs at least the option byte and the command byte; other options' blocks are ignored.
    if (s.size() < 2 || quint8(s.at(0)) != optComPort)
        return;
    const quint8 command = quint8(s.at(1));
    if (command < serverOffset)
        return;
    const quint8 asked = command - serverOffset;
    const QByteArray value = s.mid(2);
    if (asked == Signature) {
        ++m_signatures;
        return;
    }
    if (asked == PurgeData) {
        m_purgeAnswered = true;
        return;
    }
    quint32 answer = 0;
    if (asked == SetBaudRate) {
        // An answer of the wrong length is dropped, and its request stays unanswered.
        if (value.size() != 4)
            return;
        for (char c : value)
            answer = (answer << 8) | quint8(c);
    } else if (asked >= SetDataSize && asked <= SetControl) {
        if (value.size() != 1)
            return;
        answer = quint8(value.at(0));
    } else {
        // Line and modem state notices, the signature: nothing we asked for.
        return;
    }
    for (Request& r : m_requests) {
        // The oldest open request with this command takes the answer, so repeated requests are
        // filled in the order they were sent.
        if (r.answered || r.command != asked)
            continue;
        // The flow control, DTR and RTS requests share one command number. An answer of 12 passes
        // over the first two and settles the RTS request.
        if (asked == SetControl && controlGroup(r.value) != controlGroup(answer))
            continue;
        r.answered = true;
        r.answer = answer;
        return;
    }
}

// True once the rate, data bits, parity and stop bits are answered, even with other values than
// asked; differing tells those. Control requests do not hold it up, and with no requests it is
// true.
bool TelnetClient::lineAnswered() const
{
    for (const Request& r : m_requests) {
        if (r.command != SetControl && !r.answered)
            return false;
    }
    return true;
}

QStringList TelnetClient::unanswered() const
{
    QStringList names;
    for (const Request& r : m_requests) {
        if (!r.answered && !names.contains(RequestName(r)))
            names << RequestName(r);
    }
    return names;
}

// Settings the server answered with another value, such as "bit rate 9600, asked 19200". Control
// answers are left out.
QStringList TelnetClient::differing() const
{
    QStringList texts;
    for (const Request& r : m_requests) {
        if (r.answered && r.answer != r.value && r.command != SetControl)
            texts << QStringLiteral("%1 %2, asked %3").arg(RequestName(r)).arg(r.answer).arg(r.value);
    }
    return texts;
}

QString RequestName(const Request& request)
{
    switch (request.command) {
    case SetBaudRate:
        return QStringLiteral("bit rate");
    case SetDataSize:
        return QStringLiteral("data bits");
    case SetParity:
        return QStringLiteral("parity");
    case SetStopSize:
        return QStringLiteral("stop bits");
    case SetControl:
        switch (controlGroup(request.value)) {
        case 1:
            return QStringLiteral("DTR");
        case 2:
            return QStringLiteral("RTS");
        default:
            return QStringLiteral("flow control");
        }
    case PurgeData:
        return QStringLiteral("purge");
    default:
        return QStringLiteral("option %1").arg(request.command);
    }
}

} // namespace Rfc2217
