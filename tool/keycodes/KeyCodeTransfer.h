// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "keycodes/KeyTable.h"

#include <QByteArrayView>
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

    // Refused with the reason (Unsendable) before anything is sent when a code cannot reach the
    // receiver unchanged.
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

private:
    // Sends one command per key and waits for each; false at the first key left unanswered.
    bool transfer(Exchange& exchange, int firstKey, unsigned timeoutMs,
                  const std::function<QByteArray(int)>& command, bool reading);
    // The first key of the read whose reply was not taken (0: none).
    int firstKeyMissing() const;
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
};
