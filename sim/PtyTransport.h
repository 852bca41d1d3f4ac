// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ReceiverModel.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

// Puts a ReceiverModel on the master side of a pseudo-terminal. The tool opens slavePath() as its
// serial port. Reading is event-driven and replies leave at their due time from a single-shot
// timer, so an idle simulator uses no CPU. Times are kept in microseconds: a paced answer leaves
// when its last byte is through, not at the next whole millisecond. The transport keeps a slave descriptor of
// its own open: the master then never sees EIO while no tool is connected, and the line stays in raw mode.
class PtyTransport : public QObject
{
    Q_OBJECT
public:
    // Bytes waiting for a reader beyond this are dropped (with a warning), oldest first.
    static constexpr qsizetype maxQueued = 4 * 1024 * 1024;
    // A hang-up waits this long at most for the reader to take the last answer.
    static constexpr int drainTimeoutMs = 2000;

    explicit PtyTransport(ReceiverModel* model, QObject* parent = nullptr);
    ~PtyTransport() override;

    bool open(QString* error = nullptr);
    bool isOpen() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }
    // A symbolic link to the port, made at open (an old link is replaced, any other file there
    // is an error) and kept pointing at it: the port's name across cable pulls, as a device name
    // is for a USB adapter. Removed when the cable is pulled and when the transport goes.
    void setLinkPath(const QString& path) { m_linkPath = path; }
    QString linkPath() const { return m_linkPath; }

    // Pulls the cable: the port goes away at once (the tool reads an error, unread bytes are
    // lost) and comes back downMs later as a new pseudo-terminal under the same link. The
    // receiver keeps running and keeps its state; what it says meanwhile is lost.
    void pullCable(int downMs);
    bool unplugged() const { return m_unplugged; }

    // Closes the master: a tool reading the slave then sees a read error (EIO) or end of file.
    void hangUp();
    // Bytes straight onto the line, after the replies already due.
    void sendRaw(const QByteArray& bytes);
    // Call after changing the model from outside (requestSystemReset, pressPairingKey, ...).
    void service();

    // Takes the tool's bytes off the line no faster than this (0: at once), as a receiver's UART
    // does: the tool's transmit buffer then fills and its writes must wait.
    void setReadRate(int bytesPerSecond) { m_readRate = bytesPerSecond; }

    // Once the receiver has taken new line parameters, the tool's bytes reach it only while the
    // line's bit rate (as the program on the other side set it) is the receiver's: at another rate
    // a UART reads noise, so they are dropped. Off by default: a pty carries no rate by itself.
    void setRateChecked(bool on) { m_rateChecked = on; }
    // The bit rate the other side set on the line; 0 when it is not one of the standard rates.
    int lineBitRate() const;
    qint64 droppedForRate() const { return m_droppedForRate; }
    // What the receiver makes of bytes sent at line settings other than its own: the transport
    // reads the bit rate, stop bits and odd parity the tool set on the pseudo-terminal (a pty keeps
    // them; it clears the parity bit itself, so even parity reads as none) and, when they differ
    // from the model's, the bytes never reach the model: the receiver answers noise or nothing.
    enum class LineCheck
    {
        Off,
        Noise,
        Silent
    };
    void setLineCheck(LineCheck check) { m_lineCheck = check; }
    LineCheck lineCheck() const { return m_lineCheck; }
    // The line settings the tool set, as the transport reads them; false when they cannot be read.
    bool toolLineSettings(ReceiverModel::LineSettings* line) const;
    // Chunks of bytes that arrived at the wrong settings and were not understood.
    int mismatchedReads() const { return m_mismatchedReads; }

    ReceiverModel* model() const { return m_model; }
    qint64 nowMs() const { return m_clock.elapsed(); }
    qint64 nowUs() const { return m_clock.nsecsElapsed() / 1000; }
    qsizetype queuedBytes() const { return m_txBuf.size(); }
    qint64 droppedBytes() const { return m_dropped; }

signals:
    void received(const QByteArray& bytes); // as read from the master
    void written(const QByteArray& bytes);  // as handed to the master
    void lineSettingsChanged();             // the receiver took new line parameters
    void hungUp();
    void cablePulled();
    void cablePluggedIn();

private:
    // Whether bytes said at these settings come through at the tool's (always with the check off).
    bool understood(int bitRate, const QString& parity, int stopBits) const;
    QByteArray noise(qsizetype size);
    void closeLine(bool keepPending = false);
    void plugIn();
    bool makeLink(QString* error);
    void removeLink();
    void hangUpWhenRead();
    void onReadable();
    void onWritable();
    void onTimer();
    void collect();
    void releaseDue();
    void flush();
    void schedule();
    void armTimer(qint64 delayUs);

    ReceiverModel* m_model;
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QTimer* m_timer = nullptr; // where there is no timerfd
    int m_timerFd = -1;        // a timer with microseconds
    QSocketNotifier* m_timerNotifier = nullptr;
    QElapsedTimer m_clock;
    QList<ReceiverModel::Output> m_pending; // not yet due
    QByteArray m_txBuf;                     // due, not yet taken by the pty
    bool m_hangUpAfterFlush = false;
    bool m_draining = false;
    QDeadlineTimer m_drainDeadline;
    QElapsedTimer m_lastWrite;
    static constexpr int settleMs = 20;
    qint64 m_dropped = 0;
    int m_readRate = 0;
    bool m_rateChecked = false;
    qint64 m_droppedForRate = 0;
    double m_readCredit = 0;
    qint64 m_readCreditUs = 0;
    int m_lineGeneration = 0;
    QString m_linkPath;
    bool m_unplugged = false;
    LineCheck m_lineCheck = LineCheck::Off;
    int m_mismatchedReads = 0;
    quint32 m_noiseSeed = 0x2545F491u;
};
