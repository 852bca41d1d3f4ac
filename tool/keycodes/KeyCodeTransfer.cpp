// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyCodeTransfer.h"

#include "link/AppContext.h"
#include "link/Codec.h"
#include "link/Commands.h"
#include "link/SerialLink.h"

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
    if (!m_context.exchange.busy())
        return false;
    call(notice, QStringLiteral("確認"), m_context.exchange.refusal());
    return true;
}

KeyCodeTransfer::Result KeyCodeTransfer::write()
{
    if (refused())
        return Result::Refused;
    if (!confirm || !confirm(QStringLiteral("Write TxCode"), QStringLiteral("Tx Code を登録します。")))
        return Result::Cancelled;
    ExchangeScope scope(m_context.exchange, QStringLiteral("Tx Code 登録"));
    if (!scope && refused())
        return Result::Refused;
    m_writeMarker = 1;
    const bool ok = exchange(1, m_context.timing.keyWriteAckMs, [this](int key) {
        call(selectKey, key);
        const KeyRow row = keyRow ? keyRow(key) : KeyRow{};
        return Cmd::KeyWrite(key, row.code, DelimiterCode(row.delimiter), RepeatCode(row.repeat));
    });
    const bool stopped = m_context.exchange.stopRequested();
    m_writeMarker = 0;
    scope.release();
    // A transfer ended by quitting leaves no dialog behind that would keep the tool alive.
    if (!stopped)
        finish(ok, QStringLiteral("登録完了！"), QStringLiteral("登録失敗！"));
    if (m_context.ExtendedMode == Extended::Off)
        m_link.SendCommand(Cmd::SetupExit);
    return ok ? Result::Completed : Result::Failed;
}

KeyCodeTransfer::Result KeyCodeTransfer::read(int startKey)
{
    if (refused())
        return Result::Refused;
    if (!confirm || !confirm(QStringLiteral("Read TxCode"), QStringLiteral("Tx Code を読込みます。")))
        return Result::Cancelled;
    ExchangeScope scope(m_context.exchange, QStringLiteral("Tx Code 読込"));
    if (!scope && refused())
        return Result::Refused;
    // Nothing of the table is cleared: the receiver holds no comments, and a key it does not
    // answer keeps what the table had.
    call(clearMonitor);
    m_readMarker = 1;
    m_lastReplyKey = 0;
    bool ok = exchange(KeyTable::isKey(startKey) ? startKey : 1, m_context.timing.keyReadAckMs, Cmd::KeyRead);
    // A receiver may send the last key's ACK and its reply line in separate writes: the line
    // must still be taken before reading ends, or key 70 would be lost.
    if (ok && m_lastReplyKey != KeyTable::KeyCount) {
        m_context.setAckReceived(false);
        m_link.WaitForAck(m_context.timing.keyReadAckMs);
    }
    const bool stopped = m_context.exchange.stopRequested();
    m_readMarker = 0;
    scope.release();
    // A transfer ended by quitting leaves no dialog behind that would keep the tool alive.
    if (!stopped)
        finish(ok, QStringLiteral("読込完了！"), QStringLiteral("読込失敗！"));
    if (m_context.ExtendedMode == Extended::Off)
        m_link.SendCommand(Cmd::SetupExit);
    return ok ? Result::Completed : Result::Failed;
}

bool KeyCodeTransfer::exchange(int firstKey, unsigned timeoutMs,
                               const std::function<QByteArray(int)>& command)
{
    m_failedKey = 0;
    for (int key = firstKey; key <= KeyTable::KeyCount; ++key) {
        m_failedKey = key;
        const QByteArray text = command(key);
        // A closed port sends nothing and leaves the flag as it was: an ACK left from an earlier
        // command must not pass for the receiver's answer.
        if (!m_context.CommSettings.PortOpen || m_context.exchange.stopRequested())
            return false;
        m_link.SendCommand(text);
        if (!m_link.WaitForAck(timeoutMs))
            return false;
    }
    if (!m_context.AckReceived())
        return false;
    m_failedKey = 0;
    return true;
}

void KeyCodeTransfer::finish(bool ok, const QString& successText, const QString& failureText)
{
    const QString caption = QStringLiteral("確認");
    if (ok) {
        call(sound, QStringLiteral("chimesW10.wav"));
        call(selectKey, 1);
        call(notice, caption, successText);
    } else {
        call(sound, QStringLiteral("notify.wav"));
        call(notice, caption,
             m_failedKey > 0 ? failureText + QStringLiteral("\nKey %1 で止まりました。").arg(m_failedKey)
                             : failureText);
    }
}

void KeyCodeTransfer::HandleKeyCodeReply(QByteArrayView text)
{
    m_context.setAckReceived(true);
    if (m_writeMarker == 1 || m_readMarker == 0)
        return;
    const KeyReply reply = ParseKeyReply(text);
    if (!KeyTable::isKey(reply.key) || !reply.hasDlm)
        return;
    m_lastReplyKey = reply.key;
    if (reply.clears) {
        call(setKeyCells, reply.key, QString(), QString(), QString());
        return;
    }
    // Digits without a name (5 to 9) show as the code 0, as a non-digit does.
    const int dlm = reply.dlm < int(DelimiterNames.size()) ? reply.dlm : 0;
    const int rep = reply.rep < int(RepeatMarks.size()) ? reply.rep : 0;
    call(setKeyCells, reply.key, Codec::fromLocal(reply.code), DelimiterNames[dlm].toString(),
         RepeatMarks[rep].toString());
}
