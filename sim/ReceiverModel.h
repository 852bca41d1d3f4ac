// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>

#include <algorithm>

// The receiver and its boot loader as a pure state machine: bytes written by the tool go in, the
// bytes the receiver answers come out, each with the time it is due on the line. No I/O, no
// timers, no sleeping: the caller passes the current time and asks for the next timed event.
class ReceiverModel
{
public:
    enum class Model
    {
        LX,
        QVRA,
        QVRB,
        QVRC
    };
    // How commands are cut: Lines ends a command at CR, LF, CR LF or ETX and drops a leading STX
    // or SOH; Bcc takes "text, check byte, CR" frames (check byte = byte sum of the text).
    enum class Framing
    {
        Lines,
        Bcc
    };

    static constexpr char ACK = '\x06';
    static constexpr char NAK = '\x15';
    static constexpr int keyCount = 70;
    static constexpr qsizetype maxCommandLength = 8192;

    struct Output
    {
        qint64 dueMs = 0;
        // The same in microseconds: on a paced line the moment the last byte is through (dueMs is
        // that rounded up), else dueMs × 1000 plus the command's arrival within its millisecond.
        qint64 dueUs = 0;
        QByteArray bytes;
        bool hangUp = false; // the line goes dead at this point (after the bytes)
        // The cable is pulled at this point and put back this many ms later (-1: no pull). The
        // receiver keeps running meanwhile; what it says while unplugged is lost.
        int cableDownMs = -1;
        // The line settings the receiver said it at (a restart changes them after its report).
        int bitRate = 0;
        QString parity;
        int stopBits = 1;
    };

    struct LineSettings
    {
        int bitRate = 115200;
        QString parity = QStringLiteral("NONE"); // "NONE", "ODD", "EVEN"
        int stopBits = 1;
        bool rts = false;
    };

    struct KeyEntry
    {
        QByteArray code; // CP932 bytes
        int dlm = 0;     // 0 CRLF, 1 CR, 2 LF, 3 ETX
        int rep = 0;
    };

    struct RegistryEntry
    {
        QByteArray deviceId = "FFFF-FFFF"; // nine characters
        int channel = 0xFF;
        QByteArray state = "FF"; // two characters: "01" active, "00" paused, "FF" empty
        bool isEmpty() const { return deviceId == "FFFF-FFFF"; }
    };
    static constexpr int registrySize = 128;

    struct HexRecord
    {
        QByteArray line; // the record as received, framing removed
        bool valid = false;
    };

    explicit ReceiverModel(Model model = Model::LX);

    static QByteArray modelTag(Model model); // "LX", "QVRA", ...
    static bool parseModel(const QString& text, Model* model);

    // Bytes written by the tool, received at nowMs.
    void feed(QByteArrayView bytes, qint64 nowMs) { feedUs(bytes, nowMs * 1000); }
    // The same with the time in microseconds: a paced line's reception starts there, not at the
    // start of its millisecond.
    void feedUs(QByteArrayView bytes, qint64 nowUs);
    // Runs timed events (automatic pairing) that are due at nowMs.
    void advance(qint64 nowMs);
    // Time of the next timed event, or -1 when none is pending.
    qint64 nextEventMs() const;
    // Replies produced so far, in order, each due at a time not earlier than the previous one.
    QList<Output> takeOutput();
    bool hasOutput() const { return !m_out.isEmpty(); }

    // Every command received, framing removed, in order.
    QList<QByteArray> commands() const { return m_commands; }
    // For each of them: whether the receiver answered it (ACK, NAK or a line; not dropped).
    QList<bool> answered() const { return m_answered; }
    void clearCommands()
    {
        m_commands.clear();
        m_answered.clear();
    }

    // Injected events.
    void requestSystemReset(qint64 nowMs);                       // a "SystemReset" line, as after a restart
    void pressPairingKey(const QString& deviceId, qint64 nowMs); // a remote's key while pairing
    void sendRaw(QByteArrayView bytes, qint64 nowMs);            // any bytes, queued after the replies
    // A remote key press: the key's stored code and delimiter (nothing for a key without a code,
    // nothing in setup mode), as the receiver sends it; a key that repeats sends them again every keyRepeatMs
    // while held (holdMs; -1: keyHoldMs). A press ends the repeats of the one before it (one remote, one key
    // at a time).
    void pressKey(int key, qint64 nowMs, qint64 holdMs = -1);
    // Presses these keys one after the other, everyMs apart, the first everyMs after nowMs, and
    // starts over after the last (an empty list stops).
    void setPressSchedule(const QList<int>& keys, qint64 everyMs, qint64 nowMs);
    int keyPresses() const { return m_keyPresses; } // presses so far
    // The cable: pulled at nowMs and put back downMs later, the receiver keeping its state.
    void pullCable(qint64 nowMs, int downMs);

    // Behaviour switches.
    void setReplyDelay(qint64 ms) { m_replyDelay = ms; }
    void setKeyReplyDelay(qint64 ms) { m_keyReplyDelay = ms; }
    // Extra delay for the commands that start with prefix (one prefix at a time; empty: none).
    void setCommandDelay(const QByteArray& prefix, qint64 ms)
    {
        m_delayedPrefix = prefix;
        m_delayedMs = ms;
    }
    // The restart report after an accepted "Bps:" comes this long after its ACK.
    void setRestartReportDelay(qint64 ms) { m_restartReportDelay = ms; }
    void setNoAck(bool on) { m_noAck = on; }
    void setNak(bool on) { m_nak = on; }
    void setAckStopAtKey(int key) { m_ackStopAtKey = key; } // 0: never stop
    void setKeyReadAck(bool on) { m_keyReadAck = on; }      // ACK before the key reply line
    void setKeyLineLag(qint64 ms) { m_keyLineLag = ms; }    // the key reply line this long after its ACK
    void setGarbageAfterFirst(int bytes) { m_garbageBytes = bytes; }
    void setLongLineAfterFirst(bool on) { m_longLine = on; }
    void setHangUpAfter(int commands) { m_hangUpAfter = commands; } // 0: never
    // Faults of a single key, for a write's read-back (0: none): a write of the key stores another
    // code than it was sent (and is acknowledged as usual); a read of the key gets NAK and no line;
    // a read of the key gets no answer at all.
    void setAlterKey(int key) { m_alterKey = key; }
    void setNakKeyRead(int key) { m_nakKeyRead = key; }
    void setSilentKeyRead(int key) { m_silentKeyRead = key; }
    void setKeyRepeatMs(qint64 ms) { m_keyRepeatMs = std::max<qint64>(1, ms); }
    void setKeyHoldMs(qint64 ms) { m_keyHoldMs = ms; }
    // The cable is pulled once, at a moment named by an event, and put back downMs later: after
    // the receiver has answered its command number n (counted from the start, 0: never) ...
    void setCablePullAfterCommand(int n, int downMs)
    {
        m_pullAfterCommand = n;
        m_pullAfterCommandDownMs = downMs;
    }
    // ... or ms into the boot loader's erase (-1: never).
    void setCablePullIntoErase(int ms, int downMs)
    {
        m_pullIntoEraseMs = ms;
        m_pullIntoEraseDownMs = downMs;
    }
    // How often the cable was pulled.
    int cablePulls() const { return m_cablePulls; }
    // The line went away (a pulled cable): a command half received is lost with it.
    void lineDropped()
    {
        m_rx.clear();
        m_rxOverflow = false;
        m_rxDropLf = false;
    }
    // Each answer to a command is dropped with dropPercent % chance, or its reply lines come twice
    // (the copy a few ms later, without the ACK) with repeatPercent %, drawn from a generator
    // seeded with seed.
    void setAnswerFaults(int dropPercent, int repeatPercent, quint32 seed)
    {
        m_dropPercent = dropPercent;
        m_repeatPercent = repeatPercent;
        m_faultSeed = seed;
    }
    void setPairingDelay(qint64 ms) { m_pairingDelay = ms; } // <0: no automatic press
    void setAutoPairingId(const QByteArray& id) { m_autoPairingId = id; }
    QByteArray autoPairingId() const { return m_autoPairingId; }   // the next automatic remote
    void setListEmptyEntries(bool on) { m_listEmptyEntries = on; } // "Dev:?" lists all 128
    void setErasePageMs(qint64 ms) { m_erasePageMs = ms; }
    void setFraming(Framing framing) { m_framing = framing; }
    // A command also ends after this much silence (0: never), for frames without a delimiter.
    void setIdleEndMs(qint64 ms) { m_idleEndMs = ms; }
    void setReplyDelimiter(const QByteArray& dlm) { m_replyDelimiter = dlm; }
    void setVersionText(const QByteArray& text) { m_version = text; } // "Ver2.10"
    // Line time: bytes take 10 bits each at this rate in both directions (0: no pacing).
    void setPaceBitRate(int bps) { m_paceBps = bps; }
    int paceBitRate() const { return m_paceBps; }

    // State, for tests and for the transport.
    Model model() const { return m_model; }
    bool isRadio() const { return m_model != Model::LX; }
    bool inSetupMode() const { return m_setupMode; }
    bool inLoader() const { return m_loader; }
    const LineSettings& lineSettings() const { return m_line; }
    void setLineSettings(const LineSettings& settings) { m_line = settings; }
    // Bumped on every change of the line settings by a "Bps:" command.
    int lineSettingsGeneration() const { return m_lineGeneration; }
    const QList<KeyEntry>& keyTable() const { return m_keys; }
    void setKey(int key, const KeyEntry& entry); // key 1..70
    const QList<RegistryEntry>& registry() const { return m_registry; }
    void setRegistryEntry(int index, const RegistryEntry& entry);
    QByteArray custom() const { return m_custom; }
    QByteArray mkid() const { return m_mkid; }
    void setCustom(const QByteArray& code) { m_custom = code; }
    void setMkid(const QByteArray& mkid) { m_mkid = mkid; }
    QByteArray radioPid() const { return m_pid; }
    QByteArray radioDid() const { return m_did; }
    int radioChannel() const { return m_channel; }
    bool radioAck() const { return m_rfAck; }
    bool radioChk() const { return m_rfChk; }
    bool radioDsp() const { return m_rfDsp; }
    bool pairing() const { return m_pairing; }
    // The version line in the current mode; full adds the identity ("Version:F" on LX).
    QByteArray versionLine(bool full = false) const;
    QByteArray loaderBanner() const;
    QByteArray registryLine(int index) const; // "Dev:nnn=XXXX-XXXX,CC,SS"
    bool hungUp() const { return m_hungUp; }
    void fillDemoRegistry(int count); // the first entries filled with remotes, some paused
    // Boot loader: the records received in order (framing removed) and the image by address.
    const QList<HexRecord>& receivedRecords() const { return m_records; }
    QList<QByteArray> receivedImage() const; // the record lines only
    const QMap<quint32, quint8>& imageBytes() const { return m_imageBytes; }
    int ackInterval() const { return m_ackInterval; }
    int erasePages() const { return m_erasePages; }
    int hexErrors() const { return m_hexErrors; }
    // The program flash as the loader leaves it: 128 KiB in 1 KiB pages. An address above it
    // lands on its low 17 bits; programming an unerased cell only clears bits.
    struct Flash
    {
        static constexpr int pageSize = 1024;
        static constexpr int pages = 128;
        static constexpr quint32 size = pageSize * pages;
        QByteArray bytes = QByteArray(size, char(0x5A)); // the old program
        bool erased[pages] = {};                         // erased since the last "Download Ready ?"
        int unerasedWrites = 0;                          // bytes programmed into pages that were not erased
        void erasePage(int page);
        void write(quint32 address, quint8 value);
        int erasedPages() const { return int(std::count(erased, erased + pages, true)); }
    };
    const Flash& flash() const { return m_flash; }
    // The n-th record of the image (from 1) is answered with a flash write error (0: none).
    void setFailRecord(int n) { m_failRecord = n; }
    // The loader restarts on the n-th record of the image (from 1, 0: never): its banner again,
    // the erase and the image request forgotten.
    void setRestartAtRecord(int n) { m_restartAtRecord = n; }
    // Once the "KC:" command of key n (write or read) has been answered, the receiver restarts
    // into its boot loader (its banner), once (0: never): a restart in the middle of a transfer.
    void setLoaderAfterKey(int n) { m_loaderAfterKey = n; }
    // The first command starting with prefix is not answered by the application: the receiver
    // restarts into its boot loader instead (its banner), after acknowledging it when ackFirst.
    // Once (an empty prefix: never).
    void setLoaderAtCommand(const QByteArray& prefix, bool ackFirst = false)
    {
        m_loaderAtCommand = prefix;
        m_loaderAtCommandAck = ackFirst;
    }
    // The loader acknowledges every AckLno-th line only, the end record included (default: it
    // also acknowledges the end record).
    void setEndRecordAck(bool on) { m_endRecordAck = on; }
    // The loader's banner comes this long after the "Reset" that starts it (a slow loader).
    void setBannerDelay(qint64 ms) { m_bannerDelay = ms; }
    int loaderStarts() const { return m_loaderStarts; }
    // The loader was reset with a half-written program: the receiver no longer answers.
    bool bricked() const { return m_bricked; }
    bool downloadEnded() const { return m_eofSeen; }
    int resetCount() const { return m_resets; }

private:
    void handleCommand(const QByteArray& cmd, qint64 at);
    void handleLoaderCommand(const QByteArray& cmd, qint64 at);
    bool handleRadioCommand(const QByteArray& cmd, qint64 at);
    void restart();
    void enterLoader(qint64 at);
    void handleKey(const QByteArray& cmd, qint64 at);
    void handleDev(const QByteArray& cmd, qint64 at);
    void handleBps(const QByteArray& cmd, qint64 at);
    void handleHexRecord(const QByteArray& cmd, qint64 at);
    void finishCommand(qint64 at);
    void afterCommand(qint64 at);
    void ack(qint64 at);
    void line(QByteArrayView text, qint64 at);
    void emitBytes(QByteArrayView bytes, qint64 at, bool hangUp = false, int cableDownMs = -1);
    void completePairing(const QByteArray& deviceId, qint64 at);
    void sendKeyCode(int key, qint64 at);
    qint64 nextPressMs() const;
    QByteArray radioIdentityLine() const;
    qint64 rxDoneAt(qint64 nowUs, qsizetype bytes);

    Model m_model;
    QByteArray m_rx; // command being assembled
    bool m_rxDropLf = false;
    bool m_rxOverflow = false;
    qint64 m_rxLastMs = 0;
    Framing m_framing = Framing::Lines;
    qint64 m_idleEndMs = 0;
    QList<QByteArray> m_commands;
    QList<bool> m_answered;
    qint64 m_emitted = 0; // bytes put out so far
    QList<Output> m_out;
    qint64 m_lastDue = 0;
    qint64 m_lastDueUs = 0;
    qint64 m_arrivalSubMsUs = 0; // while a feed is handled: its time within the millisecond
    qint64 m_lastAt = -1;        // answer time of the last output, to keep one answer together
    qint64 m_rxClockUs = 0;      // paced reception: when the last byte has fully arrived
    qint64 m_txClockUs = 0;      // paced sending: when the line is free again

    // switches
    qint64 m_replyDelay = 0;
    qint64 m_keyReplyDelay = 0;
    QByteArray m_delayedPrefix;
    qint64 m_delayedMs = 0;
    bool m_noAck = false;
    qint64 m_restartReportDelay = 0;
    bool m_nak = false;
    int m_ackStopAtKey = 0;
    bool m_keyReadAck = true;
    qint64 m_keyLineLag = 0;
    int m_garbageBytes = 0;
    bool m_longLine = false;
    int m_hangUpAfter = 0;
    int m_alterKey = 0;
    int m_nakKeyRead = 0;
    int m_silentKeyRead = 0;
    qint64 m_keyRepeatMs = 100;
    qint64 m_keyHoldMs = 300;
    // remote key presses
    int m_heldKey = 0;
    qint64 m_nextRepeatMs = -1; // the held key's next code
    qint64 m_heldUntilMs = -1;
    QList<int> m_pressList;
    qint64 m_pressEveryMs = 0;
    qint64 m_nextPressMs = -1;
    qsizetype m_pressIndex = 0;
    int m_keyPresses = 0;
    int m_pullAfterCommand = 0;
    int m_pullAfterCommandDownMs = 0;
    int m_pullIntoEraseMs = -1;
    int m_pullIntoEraseDownMs = 0;
    int m_cablePulls = 0;
    int m_dropPercent = 0;
    int m_repeatPercent = 0;
    quint32 m_faultSeed = 0;
    qint64 m_pairingDelay = 1500;
    QByteArray m_autoPairingId = "8341-2001";
    int m_paceBps = 0;
    bool m_hungUp = false;
    bool m_listEmptyEntries = false;
    qint64 m_erasePageMs = 5;
    QByteArray m_replyDelimiter = "\r\n";
    QByteArray m_version = "Ver2.10";
    QByteArray m_loaderVersion = "Ver1.00";

    // receiver state
    bool m_setupMode = false;
    bool m_dnlOn = false;
    LineSettings m_line;
    int m_lineGeneration = 0;
    QList<KeyEntry> m_keys;
    QList<RegistryEntry> m_registry;
    QByteArray m_custom = "8341";
    QByteArray m_mkid;
    QByteArray m_pid = "8341-0100";
    QByteArray m_did = "1234-5678";
    int m_channel = 5;
    bool m_rfAck = true;
    bool m_rfChk = false;
    bool m_rfDsp = true;
    bool m_pairing = false;
    bool m_channelChange = false;
    qint64 m_pairingDueMs = -1;
    int m_resets = 0;

    // boot loader state
    bool m_loader = false;
    int m_erasePages = 0;
    int m_ackInterval = 1;
    bool m_hexRequested = false;
    QList<HexRecord> m_records;
    QMap<quint32, quint8> m_imageBytes;
    quint32 m_extAddress = 0; // from type 02 / 04 records
    int m_recordsSinceAck = 0;
    int m_hexErrors = 0;
    bool m_eofSeen = false;
    Flash m_flash;
    bool m_programIntact = true; // false from an erase until a whole image has been written
    bool m_bricked = false;
    int m_failRecord = 0;
    int m_restartAtRecord = 0;
    int m_loaderAfterKey = 0;
    QByteArray m_loaderAtCommand;
    bool m_loaderAtCommandAck = false;
    bool m_endRecordAck = true;
    qint64 m_bannerDelay = 0;
    int m_loaderStarts = 0;
};
