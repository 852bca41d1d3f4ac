// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>

struct LineSettings;

// The line below SerialLink: a local serial port or a port served over the network. The link
// reads, writes and waits through this alone, so nothing above it knows which kind it talks to.
class LinkTransport : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens the port with its line settings; false with problem() set, in the user's words.
    virtual bool open(const QString& name, const LineSettings& line) = 0;
    // New line settings on the open port (the rate search steps through them without reopening);
    // bytes read at the old ones are dropped. False when the port is not open.
    virtual bool retune(const LineSettings& line) = 0;
    // Lowers RTS and DTR and lets go of the port, once the bytes written have left it (see
    // drain). Safe when not open.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Bytes from the line, at most max; 0 when none are waiting.
    virtual qint64 read(char* data, qint64 max) = 0;
    // Takes bytes for the line: how many it took, 0 when it can take none now (then writable()
    // tells when it may), -1 when the line failed.
    virtual qint64 writeSome(const char* data, qint64 size) = 0;
    // Returns once the bytes written have left the port, or after ms: on a local port the driver
    // has put them on the line; on a network port the server's machine has them and has answered
    // a request sent after them. False when that is not known within ms (or the port failed).
    virtual bool drain(int ms) = 0;
    // Blocks up to ms for bytes from the line and hands them on through readyRead (no event loop
    // runs meanwhile); false when none came.
    virtual bool waitForReadyRead(int ms) = 0;
    // Bytes taken by writeSome that have not reached the far end yet: a network port's bytes not
    // yet acknowledged by the server's machine. A local port's driver puts them on the line itself.
    virtual qint64 bytesInFlight() const { return 0; }
    // While on, writable() is emitted once the transport can take bytes again.
    virtual void watchWritable(bool on) = 0;
    // A network port: how long a connection may take, and how long the server's answers to the
    // line settings are awaited. A local port has neither.
    virtual void setTimeouts(int connectMs, int answerMs)
    {
        Q_UNUSED(connectMs);
        Q_UNUSED(answerMs);
    }
    // The USB serial number of the adapter behind an open local port; empty otherwise.
    virtual QString usbSerialNumber() const { return QString(); }

    const QString& problem() const { return m_problem; }

signals:
    void readyRead();
    void writable();
    // The line went away while open: device removed, I/O error, the server closed the connection.
    void failed();
    // Something the user may want to know about the line, for the monitor.
    void note(const QString& text);

protected:
    QString m_problem;
};

// Which kind of transport a port name needs.
bool IsNetworkPort(const QString& name);
