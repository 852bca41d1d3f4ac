// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/ExchangeGuard.h"
#include "link/FrameSplitter.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QSerialPort>
#include <QTimer>

#include <functional>
#include <optional>

class AppContext;
class LinkTransport;
class QEventLoop;

// The line parameters the link asks the port for when it opens; kept so that tests can see them
// (a pseudo-terminal silently ignores most of them).
struct LineSettings
{
    qint32 baudRate = 19200;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    bool rts = false;
    bool dtr = false;
    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};
// The bit rates of the receiver's table; the link opens any other rate at 19200.
const QList<int>& SupportedBitRates();
bool IsSupportedBitRate(int rate);
LineSettings LineSettingsFor(const struct RS232C& settings);

// The link's own state. Only the link changes it (reportLink also whoever owns the link's
// reporting: the port search, the settings dialog, the update window); everyone else reads it.
struct LinkState
{
    bool portOpen = false;    // from a successful OpenPort until ClosePort
    bool readerAlive = false; // the reader takes bytes; a failed port or a loader error stops it
    bool linkError = false;   // the port failed while open (device removed, read or write error)
    // OpenPort reports a failure and OpenPort/ClosePort redraw the link state.
    bool reportLink = false;
    // The receiver's last version line was its boot loader's banner: it waits in its loader (an
    // update did not finish) and must not be talked to as the application. Taken from what the
    // receiver says, never from what was sent; a version line of the application clears it.
    bool inLoader = false;
};

// The one serial port of the tool and the one owner of the conversation on it. Lives on the GUI
// thread: readyRead feeds the frame splitter, a single-shot timer of RecvTout ms hands on an
// incomplete line, and a wait runs a local event loop, so nothing polls and nothing runs while the
// line is quiet. A command goes out only through the running exchange's handle (ExchangeGuard on
// the context), and an ACK or reply counts only for the exchange whose command is outstanding.
class SerialLink : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 queueSize = 8192;

    explicit SerialLink(AppContext& context, QObject* parent = nullptr);
    ~SerialLink() override;

    // A transmit buffer that takes nothing for this long (plus the time the line needs for the
    // bytes still waiting) counts as a failed port.
    static constexpr int writeStallMs = 5000;

    bool OpenPort();
    // Closes the port once the last command has reached the receiver (see settle): the port's
    // earlier line settings never come back over bytes still on their way.
    void ClosePort();

    const LinkState& state() const { return m_state; }
    bool isOpen() const { return m_state.portOpen; }
    void setReportLink(bool on) { m_state.reportLink = on; }
    // The loader's error: nothing more is read until the port is opened again.
    void stopReading();
    // Applies the line parameters of the settings now in force to the open port (the rate search
    // tries one after the other), once the last command has reached the receiver (see settle);
    // what was on its way in is dropped. False when the port is closed.
    bool retune();
    // Whether the last command sent still waits for its answer (see settle).
    bool lastCommandPending() const { return m_tail.pending; }

    // Why the port failed, for the user: "port lost" or "write stalled"; empty while it works.
    QString failureReason() const { return m_failureReason; }
    void setWriteStallMs(int ms) { m_writeStallMs = ms; }
    // How often a write found the transmit buffer full and waited.
    int fullBufferWaits() const { return m_fullBufferWaits; }

    // Reads and splits what the port holds; runs on readyRead. Not re-entered while a line is
    // being handled; bytes that arrive meanwhile are read when the handler returns.
    void ReceiveBytes();

    // Why the last OpenPort failed, in the user's words: the device is in use by another program
    // (naming it when the system can), does not exist, may not be used (and how to get the right),
    // or failed; empty after a successful open.
    const QString& openProblem() const { return m_openProblem; }
    // The USB serial number of the adapter behind the port last opened (empty when none).
    const QString& usbSerialNumber() const { return m_usbSerial; }
    const LineSettings& appliedSettings() const { return m_applied; }
    // How the line being handed on (inside lineReceived) ended, and the splitter's delimiter mode:
    // a reader of remote key codes tells their delimiter by them.
    FrameSplitter::End lineEnd() const { return m_splitter.lastEnd(); }
    int splitterMode() const { return m_splitter.mode(); }
    // The line below: the local port, or the network port for a name "rfc2217://HOST:PORT".
    LinkTransport* transport() const { return m_transport; }

    // Counters of the conversation, for tests and the monitor: commands written; commands asked
    // for with a handle that was not the running exchange's (refused; none are expected); ACKs and
    // answer lines that came while no command was outstanding (never counted).
    quint64 commandsSent() const { return m_commandsSent; }
    quint64 sendsRefused() const { return m_sendsRefused; }
    quint64 strayAcks() const { return m_strayAcks; }

signals:
    // One complete (or timed-out) line, raw bytes, that no exchange claimed. Connected to the
    // reply router.
    void lineReceived(const QByteArray& raw);
    // Every ACK the splitter saw, counted or not.
    void ackByte();
    // A command went out: its text and the exchange it belongs to.
    void commandSent(const QByteArray& text, const QString& exchange);
    // The port failed while open (device removed, read or write error). linkError is set.
    void portFailed();
    // OpenPort or ClosePort changed the link while reportLink is on: redraw the link state.
    void linkStatusChanged();
    // LinkState::inLoader changed.
    void loaderStateChanged(bool inLoader);

private:
    friend class Exchange;
    friend class ExchangeGuard;

    // What the exchange handle reaches.
    void sendCommand(quint64 exchange, QByteArrayView text, const LineMatch& answer, bool ackAnswers);
    bool waitAnswer(quint64 exchange, unsigned ms);
    bool waitLine(quint64 exchange, const LineMatch& match, unsigned ms);
    void claim(quint64 exchange, const LineMatch& match);
    std::optional<QByteArray> takeLine(quint64 exchange, unsigned ms);
    void pause(quint64 exchange, unsigned ms);
    void cancelWaits(quint64 exchange);
    void exchangeEnded(quint64 exchange);
    // Runs a local event loop until done() holds, the time is up, the exchange is stopped or ends,
    // or (unless only a pause) the port fails; the result of done() at the end.
    bool waitFor(quint64 exchange, unsigned ms, const std::function<bool()>& done, bool endsOnPortFailure);
    bool running(quint64 exchange) const;

    void recvTimeout();
    void onPortFailed();
    void stopReader();
    // The end of a conversation, before the port's settings change or it closes: the bytes
    // written leave the port, and the last command, when nobody has waited for its answer (the
    // update's "Reset", a returning port's "Ver", a command of the setup window), gets its answer
    // within its time-out. No event loop runs: only the port's own bytes are read.
    void settle();
    void deliver(const QByteArray& line);
    // Ends the waits whose condition now holds.
    void wakeDone();
    void writeOut();
    bool waitWritable(int timeoutMs);
    void refuseOpen(const QString& problem);

    AppContext& m_context;
    // One of each kind, made when first named; m_transport is the one in use.
    LinkTransport* transportFor(const QString& portName);
    LinkTransport* m_local = nullptr;
    LinkTransport* m_network = nullptr;
    LinkTransport* m_transport = nullptr;
    FrameSplitter m_splitter;
    QTimer m_recvTimer;
    LinkState m_state;
    LineSettings m_applied;
    quint32 m_errorFlags = 0;
    QString m_openProblem;
    QString m_usbSerial;
    bool m_receiving = false;
    QByteArray m_outBuf;    // frames not yet taken by the driver
    bool m_writing = false; // writeOut is waiting for the driver
    bool m_readDeferred = false;
    quint64 m_openCount = 0; // tells a write that its port was closed (or reopened) under it
    int m_writeStallMs = writeStallMs;
    int m_drainMs = 1000; // how long a network port's drain may take
    int m_fullBufferWaits = 0;
    QEventLoop* m_writeLoop = nullptr;
    QString m_failureReason;
    QString m_lastPortName; // the port the loader state was learnt on

    // The last command sent: which exchange sent it, whether it still waits for its answer, and
    // which reply line answers it besides the ACK.
    struct Command
    {
        quint64 exchange = 0;
        bool outstanding = false;
        bool answered = false;
        LineMatch answer;
        bool ackAnswers = true; // else only the answer line does
    };
    Command m_command;
    // The last command sent, as long as nobody has waited for its answer and it may still come:
    // its exchange may have ended without a wait ("Reset", a greeting, a setup command). Any wait
    // for it ends it, whatever ended the wait.
    struct Tail
    {
        bool pending = false;
        bool ackAnswers = true;
        LineMatch answer;
        QDeadlineTimer deadline;
    };
    Tail m_tail;
    // Lines the running exchange waits for (waitLine) or has claimed (takeLine).
    struct LineWait
    {
        quint64 exchange;
        LineMatch match;
        bool seen = false;
    };
    QList<LineWait*> m_lineWaits;
    struct Claim
    {
        quint64 exchange = 0;
        LineMatch match;
        QList<QByteArray> lines;
    };
    QList<Claim> m_claims;
    // Running waits, innermost last: each ends when its condition holds.
    struct Wait
    {
        quint64 exchange;
        QEventLoop* loop;
        std::function<bool()> done;
    };
    QList<Wait*> m_waits;
    quint64 m_commandsSent = 0;
    quint64 m_sendsRefused = 0;
    quint64 m_strayAcks = 0;
};
