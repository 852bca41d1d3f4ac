// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A serial port on another machine, served over the network by an RFC 2217 server (ser2net, a
// serial device server): "rfc2217://HOST:PORT". Pure: names and bytes only, no sockets.
namespace Rfc2217 {

// "rfc2217://" at the start (any case): the name means a network port, valid or not.
bool IsNetworkPortName(QStringView name);

struct Address
{
    QString host; // a host name, an IPv4 address, or an IPv6 address without its brackets
    quint16 port = 0;
};

// The host and port of a network port name, or why the name cannot be used: a host must be a
// valid host name (letters, digits, "-" and "." in labels of at most 63 characters) or address
// (IPv6 in brackets), the port a number from 1 to 65535, and nothing may follow it.
struct ParsedName
{
    std::optional<Address> address;
    QString problem; // set when address is not
};
ParsedName ParsePortName(const QString& name);

// The line as the far end's UART should be set: plain values, as COM-PORT-OPTION carries them.
struct Line
{
    quint32 bitRate = 19200;
    quint8 dataBits = 8;
    enum class Parity : quint8
    {
        None = 1,
        Odd = 2,
        Even = 3
    } parity = Parity::None;
    quint8 stopBits = 1; // 1 or 2
    bool rts = false;
    bool dtr = false;
};

// COM-PORT-OPTION commands (client to server; the server answers with the number + 100).
enum Command : quint8
{
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    PurgeData = 12,
};

// One setting the client asked for, and what the server answered.
struct Request
{
    quint8 command = 0;
    quint32 value = 0; // the rate, size, parity, stop size or control value asked for
    bool answered = false;
    quint32 answer = 0; // the value the server reports as set
};

// The client's side of a telnet connection with COM-PORT-OPTION. Feed it what the server sends;
// it hands back the data bytes (IAC IAC unescaped, commands and subnegotiations removed, in any
// split across reads), what must be answered to the server's option negotiation, and the server's
// answers to the settings asked for. Options: binary both ways, suppress-go-ahead, and
// COM-PORT-OPTION on our side; everything else is refused, and an option already in the state
// asked for is not answered again (no negotiation loops).
class TelnetClient
{
public:
    // The longest subnegotiation kept; the rest of a longer one is skipped.
    static constexpr qsizetype maxSubnegotiation = 64;

    // What the client says first.
    QByteArray start();
    // Data bytes for the wire: every 0xFF doubled.
    static QByteArray escape(QByteArrayView data);
    // The subnegotiations that set the line (rate, data size, parity, stop size, no flow control,
    // DTR, RTS), recorded as requests to be answered.
    QByteArray setLine(const Line& line);
    // DTR and RTS down, as a port's closing leaves them; not awaited.
    static QByteArray lowerLines();
    // Asks the server to drop what it received from the device and has not sent yet.
    QByteArray purgeReceived();

    // Asks for the server's signature: the server answers it after every byte sent before it,
    // so its answer tells that the server has taken those bytes.
    QByteArray signatureRequest();

    // Takes bytes from the server.
    void feed(QByteArrayView bytes);
    QByteArray takeData();
    QByteArray takeReplies();

    // The server agreed that we speak COM-PORT-OPTION (it said DO), or refused it.
    bool comPortAgreed() const { return m_us[comPortSlot]; }
    bool comPortRefused() const { return m_comPortRefused; }
    const QList<Request>& requests() const { return m_requests; }
    // Every request of the line settings (rate, size, parity, stop size) has its answer.
    bool lineAnswered() const;
    bool purgeAnswered() const { return m_purgeAnswered; }
    // Signatures the server has sent (each answers one signatureRequest).
    int signatures() const { return m_signatures; }
    // The requests still without an answer, as the user knows them ("RTS", "DTR", ...).
    QStringList unanswered() const;
    // Answers whose value differs from the one asked for ("bit rate 9600, asked 19200").
    QStringList differing() const;

private:
    enum class State
    {
        Data,
        Iac,
        Option,
        Sub,
        SubIac
    };
    static constexpr int comPortSlot = 3;
    void option(quint8 verb, quint8 option);
    void subnegotiation(const QByteArray& sub);
    static int slotOf(quint8 option);

    State m_state = State::Data;
    quint8 m_verb = 0;
    QByteArray m_sub;
    bool m_subOverflow = false;
    QByteArray m_data;
    QByteArray m_replies;
    // Per option we use (binary, suppress-go-ahead, echo, COM-PORT-OPTION): enabled on our side
    // (we WILL), on the server's (it WILL), and whether we asked and wait for its answer.
    bool m_us[4] = {};
    bool m_him[4] = {};
    bool m_usAsked[4] = {};
    bool m_himAsked[4] = {};
    bool m_comPortRefused = false;
    bool m_started = false;
    bool m_purgeAnswered = false;
    int m_signatures = 0;
    QList<Request> m_requests;
};

// Names of a request for the user ("bit rate", "RTS", ...).
QString RequestName(const Request& request);

} // namespace Rfc2217
