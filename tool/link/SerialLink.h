#pragma once

#include "link/FrameSplitter.h"

#include <QObject>
#include <QSerialPort>
#include <QTimer>

class AppContext;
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

// The one serial port of the tool. Lives on the GUI thread: readyRead feeds the frame splitter,
// a single-shot timer of RecvTout ms hands on an incomplete line, and WaitForAck waits in a local
// event loop, so nothing polls and nothing runs while the line is quiet.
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
    void ClosePort();
    // Writes the whole frame: a full transmit buffer is waited out (partial writes go on where
    // they stopped); only a real I/O failure, or a buffer that never drains, sets LinkError. A
    // command sent while an earlier frame still waits is queued behind it, so frames never mix.
    void SendCommand(QByteArrayView text);
    bool WaitForAck(unsigned timeoutMs);
    // Ends a running WaitForAck at once (it returns whether the ACK came).
    void cancelWait();
    // Waits (bounded, the GUI live) until a pending reopening after a restart report is done: an
    // exchange that made the receiver restart ends only after it.
    void WaitForReopen();

    // Why the port failed, for the user: "port lost" or "write stalled"; empty while it works.
    QString failureReason() const { return m_failureReason; }
    void setWriteStallMs(int ms) { m_writeStallMs = ms; }
    // How often a write found the transmit buffer full and waited.
    int fullBufferWaits() const { return m_fullBufferWaits; }

    // Reads and splits what the port holds; runs on readyRead. Not re-entered while a line is
    // being handled; bytes that arrive meanwhile are read when the handler returns.
    void ReceiveBytes();

    // What the user can do about the last failed OpenPort (missing rights), or empty.
    const QString& openProblem() const { return m_openProblem; }
    // The USB serial number of the adapter behind the port last opened (empty when none).
    const QString& usbSerialNumber() const { return m_usbSerial; }
    const LineSettings& appliedSettings() const { return m_applied; }
    // How the line being handed on (inside lineReceived) ended, and the splitter's delimiter mode:
    // a reader of remote key codes tells their delimiter by them.
    FrameSplitter::End lineEnd() const { return m_splitter.lastEnd(); }
    int splitterMode() const { return m_splitter.mode(); }
    QSerialPort* port() const { return m_port; }

signals:
    // One complete (or timed-out) line, raw bytes. Connected to the reply router.
    void lineReceived(const QByteArray& raw);
    // Every ACK the splitter saw (AppContext::ackReceived tells only a change of the flag).
    void ackByte();
    // The port failed while open (device removed, read or write error). LinkError is set.
    void portFailed();
    // OpenPort or ClosePort changed the link while ReportLink is on: redraw the link state.
    void linkStatusChanged();
    void waitCancelled();

private:
    void recvTimeout();
    void onPortError(QSerialPort::SerialPortError error);
    void stopReader();
    void deliver(const QByteArray& line);
    void writeOut();
    bool waitWritable(int timeoutMs);

    AppContext& m_context;
    QSerialPort* m_port;
    FrameSplitter m_splitter;
    QTimer m_recvTimer;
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
    int m_fullBufferWaits = 0;
    QEventLoop* m_writeLoop = nullptr;
    QString m_failureReason;
};
