// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "keycodes/KeyTable.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

class AppContext;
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
        Failed,  // a key was not answered in time (or the port closed): the transfer stopped there
        Refused, // another exchange with the receiver runs: nothing was sent
    };

    KeyCodeTransfer(AppContext& context, SerialLink& link);

    // Start confirmation (caption, text): true to go on.
    std::function<bool(const QString&, const QString&)> confirm;
    // Result notice (caption, text).
    std::function<void(const QString&, const QString&)> notice;
    std::function<void(const QString&)> sound;
    // Progress and result: select this key's row (in the code column).
    std::function<void(int)> selectKey;
    // The key's settings as they are to be sent.
    std::function<KeyRow(int)> keyRow;
    // A read reply: code, delimiter and repeat cells of a key (the comment is not touched).
    std::function<void(int, const QString&, const QString&, const QString&)> setKeyCells;
    // Before a read: the monitor is emptied.
    std::function<void()> clearMonitor;

    Result write();
    // Reads keys startKey to 70 into their rows; the comments and the keys the read does not reach
    // stay as they were. The selection is not moved while reading.
    Result read(int startKey);

    // A "KC:" reply line in its printable form. It always ends a running wait; it fills the key's
    // row only while a read (and no write) runs.
    void HandleKeyCodeReply(QByteArrayView text);

    int writeMarker() const { return m_writeMarker; }
    int readMarker() const { return m_readMarker; }
    // The key a failed transfer stopped at (0 when none did).
    int failedKey() const { return m_failedKey; }

private:
    // Sends one command per key and waits for each; false at the first key left unanswered.
    bool exchange(int firstKey, unsigned timeoutMs, const std::function<QByteArray(int)>& command);
    void finish(bool ok, const QString& successText, const QString& failureText);
    // True (and the user told why) when another exchange runs.
    bool refused();

    AppContext& m_context;
    SerialLink& m_link;
    int m_writeMarker = 0;
    int m_readMarker = 0;
    int m_lastReplyKey = 0; // the key of the last reply taken while reading
    int m_failedKey = 0;
};
