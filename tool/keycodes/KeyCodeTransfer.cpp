// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyCodeTransfer.h"

#include "link/AppContext.h"
#include "link/Commands.h"
#include "link/SerialLink.h"

#include <algorithm>

namespace {
template <typename F, typename... A> void call(const F& f, A&&... args)
{
    if (f)
        f(std::forward<A>(args)...);
}
} // namespace

KeyCodeTransfer::KeyCodeTransfer(AppContext& context, SerialLink& link) : m_context(context), m_link(link) {}

bool KeyCodeTransfer::refused()
{
    // Keys are the application's: a receiver waiting in its boot loader has none.
    const QString reason = m_context.exchange.refusal(ExchangeGuard::Talk::Application);
    if (reason.isEmpty())
        return false;
    call(notice, QStringLiteral("確認"), reason);
    return true;
}

void KeyCodeTransfer::KeysRead::applyTo(KeyTable& table) const
{
    for (int key = 1; key <= KeyTable::KeyCount; ++key) {
        const QString comment = table.row(key).comment;
        table.setRow(key, key < firstKey ? KeyRow{{}, {}, {}, comment} : keys[key - 1].toRow(comment));
    }
}

KeyCodeTransfer::Result KeyCodeTransfer::write()
{
    if (refused())
        return Result::Refused;
    // The table as it is now is what goes out, whatever happens to the grid meanwhile.
    KeyTable table;
    for (int key = 1; key <= KeyTable::KeyCount; ++key)
        table.setRow(key, keyRow ? keyRow(key) : KeyRow{});
    if (const auto reason = table.sendRefusal()) {
        call(notice, QStringLiteral("確認"), QStringLiteral("登録できません。\n") + *reason);
        return Result::Unsendable;
    }
    QString question = QStringLiteral("Tx Code を登録します。");
    if (const QString same = table.duplicateText(); !same.isEmpty())
        question +=
            QStringLiteral("\n\n同じコード・区切りのキーがあります (受信側で区別できません):\n") + same;
    if (!confirm || !confirm(QStringLiteral("Write TxCode"), question))
        return Result::Cancelled;
    Exchange exchange =
        m_context.exchange.begin(QStringLiteral("Tx Code 登録"), ExchangeGuard::Talk::Application);
    if (!exchange) {
        refused();
        return Result::Refused;
    }
    m_verification = Verification{};
    m_acknowledgedKeys = 0;
    m_keyInFlight = 0;
    m_writeMarker = 1;
    bool ok = transfer(
        exchange, 1, m_context.timing.keyWriteAckMs,
        [&](int key) {
            call(selectKey, key);
            const ReceiverKey k = ReceiverKey::fromRow(table.row(key));
            return Cmd::KeyWrite(key, k.code, k.delimiter, k.repeat);
        },
        false);
    m_writeMarker = 0;
    // Read back within the same exchange: nothing may come between the write and its check.
    if (ok && m_context.VerifyWrite && !exchange.stopRequested()) {
        verifyWrite(exchange, table);
        ok = m_verification.passed();
        call(verified, m_verification);
    }
    const bool stopped = exchange.stopRequested();
    exchange.release();
    // A transfer ended by quitting leaves no dialog behind that would keep the tool alive.
    if (!stopped) {
        if (m_verification.ran && !ok) {
            call(sound, QStringLiteral("notify.wav"));
            call(selectKey, m_verification.failedKeys().value(0, 1));
            call(notice, QStringLiteral("確認"), QStringLiteral("登録失敗！\n") + m_verification.text());
        } else {
            finish(ok,
                   m_verification.ran ? QStringLiteral("登録完了！ (照合済み)")
                                      : QStringLiteral("登録完了！"),
                   QStringLiteral("登録失敗！"));
        }
    }
    leaveSetupMode(QStringLiteral("Tx Code 登録"));
    return ok ? Result::Completed : Result::Failed;
}

void KeyCodeTransfer::verifyWrite(Exchange& exchange, const KeyTable& table)
{
    Verification& v = m_verification;
    v = Verification{};
    v.ran = true;
    for (int key = 1; key <= KeyTable::KeyCount; ++key)
        v.written[key - 1] = ReceiverKey::fromRow(table.row(key));
    v.unansweredKey = readKeys(exchange, 1, verifyKey);
    for (int key = 1; key <= KeyTable::KeyCount; ++key) {
        if (!m_answered[key - 1])
            continue;
        v.stored[key - 1] = m_read.keys[key - 1];
        if (v.stored[key - 1] != v.written[key - 1])
            v.differing << key;
    }
    m_failedKey = v.unansweredKey;
}

QList<int> KeyCodeTransfer::Verification::failedKeys() const
{
    QList<int> keys = differing;
    if (unansweredKey > 0)
        keys << unansweredKey;
    std::sort(keys.begin(), keys.end());
    return keys;
}

QString KeyCodeTransfer::Verification::text() const
{
    QStringList lines;
    if (!differing.isEmpty()) {
        lines << QStringLiteral("照合で違いがありました: ") + KeyTable::keyNames(differing);
        for (int key : differing)
            lines << QStringLiteral("Key %1: 書込 %2 / 受信機 %3")
                         .arg(key)
                         .arg(written[key - 1].text(), stored[key - 1].text());
    }
    if (unansweredKey > 0) {
        lines << QStringLiteral("照合できません: Key %1 が答えませんでした。").arg(unansweredKey);
        if (unansweredKey < KeyTable::KeyCount)
            lines << QStringLiteral("Key %1〜%2 は照合していません。")
                         .arg(unansweredKey + 1)
                         .arg(KeyTable::KeyCount);
    }
    return lines.join(QLatin1Char('\n'));
}

KeyCodeTransfer::Result KeyCodeTransfer::read(int startKey)
{
    if (refused())
        return Result::Refused;
    if (!confirm || !confirm(QStringLiteral("Read TxCode"), QStringLiteral("Tx Code を読込みます。")))
        return Result::Cancelled;
    Exchange exchange =
        m_context.exchange.begin(QStringLiteral("Tx Code 読込"), ExchangeGuard::Talk::Application);
    if (!exchange) {
        refused();
        return Result::Refused;
    }
    call(clearMonitor);
    const bool ok = readKeys(exchange, KeyTable::isKey(startKey) ? startKey : 1) == 0;
    const bool stopped = exchange.stopRequested();
    exchange.release();
    if (ok)
        call(readCompleted, m_read);
    // A transfer ended by quitting leaves no dialog behind that would keep the tool alive.
    if (!stopped) {
        QString success = QStringLiteral("読込完了！");
        if (m_read.firstKey > 1)
            success += QStringLiteral("\nKey %1 から読み込みました。Key 1〜%2 は空です。")
                           .arg(m_read.firstKey)
                           .arg(m_read.firstKey - 1);
        finish(ok, success, QStringLiteral("読込失敗！"), QStringLiteral("表は読込前のままです。"));
    }
    leaveSetupMode(QStringLiteral("Tx Code 読込"));
    return ok ? Result::Completed : Result::Failed;
}

int KeyCodeTransfer::readKeys(Exchange& exchange, int firstKey, const std::function<void(int)>& progress)
{
    m_read = KeysRead{};
    m_read.firstKey = firstKey;
    m_answered.fill(false);
    m_readMarker = 1;
    bool ok = transfer(
        exchange, firstKey, m_context.timing.keyReadAckMs,
        [&](int key) {
            call(progress, key);
            return Cmd::KeyRead(key);
        },
        true);
    if (ok) {
        // Every key asked for must have given a line that reads as a key: an ACK alone, or a
        // line that names no delimiter or repeat the protocol has, says nothing of its code.
        if (const int missing = firstKeyMissing()) {
            ok = false;
            m_failedKey = missing;
        }
    }
    m_readMarker = 0;
    return ok ? 0 : std::max(1, m_failedKey);
}

int KeyCodeTransfer::firstKeyMissing() const
{
    for (int key = m_read.firstKey; key <= KeyTable::KeyCount; ++key) {
        if (!m_answered[key - 1])
            return key;
    }
    return 0;
}

bool KeyCodeTransfer::transfer(Exchange& exchange, int firstKey, unsigned timeoutMs,
                               const std::function<QByteArray(int)>& command, bool reading)
{
    m_failedKey = 0;
    for (int key = firstKey; key <= KeyTable::KeyCount; ++key) {
        m_failedKey = key;
        const QByteArray text = command(key);
        if (!m_link.isOpen() || exchange.stopRequested())
            return false;
        // A key written is answered by its ACK (or its own reply line), a key read by its reply
        // line only: an ACK cannot tell what the key holds. Nothing else ends the wait for it.
        if (reading) {
            exchange.request(text, Answer::KeyReply(key));
        } else {
            exchange.send(text, Answer::KeyReply(key));
            m_keyInFlight = key;
        }
        if (!exchange.waitAck(timeoutMs))
            return false;
        if (!reading) {
            m_keyInFlight = 0;
            m_acknowledgedKeys = key;
        }
    }
    m_failedKey = 0;
    return true;
}

void KeyCodeTransfer::leaveSetupMode(const QString& name)
{
    // After the result notice (which is no part of the transfer), in an exchange of its own: a
    // reopening or a returned port that took the line meanwhile has already left setup mode.
    if (m_context.ExtendedMode != Extended::Off)
        return;
    if (Exchange exchange = m_context.exchange.begin(name, ExchangeGuard::Talk::Application))
        exchange.send(Cmd::SetupExit);
}

void KeyCodeTransfer::finish(bool ok, const QString& successText, const QString& failureText,
                             const QString& failureNote)
{
    const QString caption = QStringLiteral("確認");
    if (ok) {
        call(sound, QStringLiteral("chimesW10.wav"));
        call(selectKey, 1);
        call(notice, caption, successText);
        return;
    }
    call(sound, QStringLiteral("notify.wav"));
    QString text = failureText;
    if (m_failedKey > 0)
        text += QStringLiteral("\nKey %1 で止まりました。").arg(m_failedKey);
    if (!failureNote.isEmpty())
        text += QLatin1Char('\n') + failureNote;
    call(notice, caption, text);
}

void KeyCodeTransfer::HandleKeyCodeReply(QByteArrayView line)
{
    if (m_writeMarker == 1 || m_readMarker == 0)
        return;
    // The key's code is taken from the line's bytes: its printable form is for the monitor.
    const std::optional<KeyReplyKey> reply = KeyFromReply(line);
    if (!reply || reply->key < m_read.firstKey)
        return;
    m_read.keys[reply->key - 1] = reply->value;
    m_answered[reply->key - 1] = true;
}
