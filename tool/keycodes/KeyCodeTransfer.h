// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "keycodes/KeyTable.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <functional>

class AppContext;
class Exchange;
class SerialLink;

// Writes the 70 keys into the receiver or reads them back, one "KC:" command and one wait per key,
// stopping at the first key the receiver leaves unanswered. No widgets: the window (or a command
// line front end) plugs in how to confirm, tell the result, show progress and reach the table.
class KeyCodeTransfer
{
public:
    enum class Result
    {
        Cancelled, // the user did not confirm: nothing was sent
        Completed,
        Failed,     // a key was not answered in time (or the port closed): the transfer stopped there
        Refused,    // another exchange with the receiver runs: nothing was sent
        Unsendable, // a code would not reach the receiver unchanged: nothing was sent
    };

    // The keys a complete read got from the receiver: keys firstKey to 70.
    struct KeysRead
    {
        int firstKey = 1;
        std::array<ReceiverKey, KeyTable::KeyCount> keys;

        // Keys firstKey to 70 take the receiver's code, delimiter and repeat; the keys before
        // firstKey lose theirs, so that no code in the table is one the receiver did not send.
        // Comments stay.
        void applyTo(KeyTable& table) const;
    };

    // What the read-back after a write found: the keys as written and as the receiver reports
    // them, compared byte for byte (code, delimiter, repeat).
    struct Verification
    {
        bool ran = false;      // the write was acknowledged whole and its keys were asked for
        int unansweredKey = 0; // the read-back stopped at this key: no reply line in time (or NAK)
        QList<int> differing;  // keys the receiver holds otherwise than written
        std::array<ReceiverKey, KeyTable::KeyCount> written;
        std::array<ReceiverKey, KeyTable::KeyCount> stored; // as reported (keys read back only)

        bool passed() const { return ran && unansweredKey == 0 && differing.isEmpty(); }
        // Every key that failed the check: the differing ones and the one that did not answer.
        QList<int> failedKeys() const;
        // The lines of a notice: which keys differ, each with what was written and what the
        // receiver holds, and the key that did not answer.
        QString text() const;
    };

    KeyCodeTransfer(AppContext& context, SerialLink& link);

    // Start confirmation (caption, text): true to go on.
    std::function<bool(const QString&, const QString&)> confirm;
    // Result notice (caption, text).
    std::function<void(const QString&, const QString&)> notice;
    std::function<void(const QString&)> sound;
    // Progress and result: select this key's row (in the code column).
    std::function<void(int)> selectKey;
    // The key's settings as they are to be sent (taken for all 70 keys before the first is sent).
    std::function<KeyRow(int)> keyRow;
    // A read that got every key it asked for, before its notice. A read that fails or is
    // stopped gives nothing: the table stays as it was.
    std::function<void(const KeysRead&)> readCompleted;
    // Before a read: the monitor is emptied.
    std::function<void()> clearMonitor;
    // Progress of the read-back after a write: this key is asked for.
    std::function<void(int)> verifyKey;
    // The read-back after a write has ended (before the notice); the grid is not changed by it.
    std::function<void(const Verification&)> verified;

    // Refused with the reason (Unsendable) before anything is sent when a code cannot reach the
    // receiver unchanged. The confirmation names keys with the same code and delimiter. With
    // AppContext::VerifyWrite the 70 keys are read back within the same exchange and compared;
    // a difference, or a key that does not answer, fails the write.
    Result write();
    // Reads keys startKey to 70. The selection is not moved while reading; the table changes only
    // when every key asked for was answered (readCompleted).
    Result read(int startKey);

    // A "KC:" reply line, its received bytes: while a read (and no write) runs it gives the key
    // the line reports. Whether it answers a key's command is the link's to decide (the reply of
    // the key asked for, while its command is outstanding).
    void HandleKeyCodeReply(QByteArrayView line);

    int writeMarker() const { return m_writeMarker; }
    int readMarker() const { return m_readMarker; }
    // The key a failed transfer stopped at (0 when none did).
    int failedKey() const { return m_failedKey; }
    // What the last write did to the receiver: keys 1 to acknowledgedKeys() were acknowledged;
    // keyInFlight() was sent but its answer had not come when the write ended (0: none). Keys
    // after those were not sent.
    int acknowledgedKeys() const { return m_acknowledgedKeys; }
    int keyInFlight() const { return m_keyInFlight; }
    // The last write's read-back (ran is false when it was not verified).
    const Verification& verification() const { return m_verification; }

private:
    // Sends one command per key and waits for each; false at the first key left unanswered.
    bool transfer(Exchange& exchange, int firstKey, unsigned timeoutMs,
                  const std::function<QByteArray(int)>& command, bool reading);
    // The first key of the read whose reply was not taken (0: none).
    int firstKeyMissing() const;
    // Reads keys firstKey to 70 into m_read; the first key left unanswered (0 when all answered).
    int readKeys(Exchange& exchange, int firstKey, const std::function<void(int)>& progress = {});
    // Reads the written table back within the write's exchange and compares it.
    void verifyWrite(Exchange& exchange, const KeyTable& table);
    void finish(bool ok, const QString& successText, const QString& failureText,
                const QString& failureNote = QString());
    // "Setup:EXIT" outside extended mode.
    void leaveSetupMode(const QString& name);
    // True (and the user told why) when another exchange runs.
    bool refused();

    AppContext& m_context;
    SerialLink& m_link;
    int m_writeMarker = 0;
    int m_readMarker = 0;
    KeysRead m_read;
    std::array<bool, KeyTable::KeyCount> m_answered{}; // keys whose reply the read has taken
    int m_failedKey = 0;
    int m_acknowledgedKeys = 0;
    int m_keyInFlight = 0;
    Verification m_verification;
};
