// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/LinkTransport.h"
#include "link/Rfc2217.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

class QTcpSocket;

// A serial port on another machine, through an RFC 2217 server ("rfc2217://HOST:PORT"): a small
// telnet client on QTcpSocket. The line settings go out as COM-PORT-OPTION requests whenever the
// port opens; data bytes 0xFF are doubled on the way out and undone on the way in.
class NetworkPort : public LinkTransport
{
    Q_OBJECT
public:
    // At most this many bytes wait in the socket: the rest waits in the link's own queue, so a
    // write returns only once its bytes are on their way, as on a serial line.
    static constexpr qint64 writeWindow = 4096;

    explicit NetworkPort(QObject* parent = nullptr);
    ~NetworkPort() override;

    // A connection not made within this is "does not answer"; a setting the server has not
    // acknowledged within answerMs is noted and the port used without that answer.
    void setTimeouts(int connectMs, int answerMs) override
    {
        m_connectMs = connectMs;
        m_answerMs = answerMs;
    }

    bool open(const QString& name, const LineSettings& line) override;
    void close() override;
    bool retune(const LineSettings& line) override;
    bool isOpen() const override { return m_open; }
    qint64 read(char* data, qint64 max) override;
    qint64 writeSome(const char* data, qint64 size) override;
    void watchWritable(bool on) override;
    qint64 bytesInFlight() const override;
    bool drain(int ms) override;
    bool waitForReadyRead(int ms) override;

private:
    enum class Attempt
    {
        Opened,
        Refused, // the server took the connection and closed it
        Failed,  // no connection
    };
    Attempt attempt(const Rfc2217::Address& address, const LineSettings& line);
    void pull();
    void lost();
    void checkAnswers();
    void noteOnce(const QString& text);

    QPointer<QTcpSocket> m_socket;
    Rfc2217::TelnetClient m_telnet;
    QString m_name;
    QByteArray m_data;
    qsizetype m_readPos = 0;
    bool m_open = false;
    bool m_opening = false;
    bool m_watchWritable = false;
    int m_connectMs = 5000;
    int m_answerMs = 1000;
    QTimer m_answerTimer;
    // The server left a signature request unanswered: later drains do not ask again.
    bool m_signatureSilent = false;
    // Notes already given for the port of that name: each once, not at every reopening.
    QString m_notedFor;
    QSet<QString> m_noted;
};
