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
    Exchange exchange = m_context.exchange.begin(QStringLiteral("Tx Code 登録"));
    if (!exchange) {
        refused();
        return Result::Refused;
    }
    m_writeMarker = 1;
    const bool ok = transfer(
        exchange, 1, m_context.timing.keyWriteAckMs,
        [this](int key) {
            call(selectKey, key);
            const KeyRow row = keyRow ? keyRow(key) : KeyRow{};
            return Cmd::KeyWrite(key, row.code, DelimiterCode(row.delimiter), RepeatCode(row.repeat));
        },
        false);
    const bool stopped = exchange.stopRequested();
    m_writeMarker = 0;
    exchange.release();
    // A transfer ended by quitting leaves no dialog behind that would keep the tool alive.
    if (!stopped)
        finish(ok, QStringLiteral("登録完了！"), QStringLiteral("登録失敗！"));
    leaveSetupMode(QStringLiteral("Tx Code 登録"));
    return ok ? Result::Completed : Result::Failed;
}

KeyCodeTransfer::Result KeyCodeTransfer::read(int startKey)
{
    if (refused())
        return Result::Refused;
    if (!confirm || !confirm(QStringLiteral("Read TxCode"), QStringLiteral("Tx Code を読込みます。")))
        return Result::Cancelled;
    Exchange exchange = m_context.exchange.begin(QStringLiteral("Tx Code 読込"));
    if (!exchange) {
        refused();
        return Result::Refused;
    }
    // Nothing of the table is cleared: the receiver holds no comments, and a key it does not
    // answer keeps what the table had.
    call(clearMonitor);
    m_readMarker = 1;
    bool ok = transfer(exchange, KeyTable::isKey(startKey) ? startKey : 1, m_context.timing.keyReadAckMs,
                       Cmd::KeyRead, true);
    const bool stopped = exchange.stopRequested();
    m_readMarker = 0;
    exchange.release();
    // A transfer ended by quitting leaves no dialog behind that would keep the tool alive.
    if (!stopped)
        finish(ok, QStringLiteral("読込完了！"), QStringLiteral("読込失敗！"));
    leaveSetupMode(QStringLiteral("Tx Code 読込"));
    return ok ? Result::Completed : Result::Failed;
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
        if (reading)
            exchange.request(text, Answer::KeyReply(key));
        else
            exchange.send(text, Answer::KeyReply(key));
        if (!exchange.waitAck(timeoutMs))
            return false;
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
    if (Exchange exchange = m_context.exchange.begin(name))
        exchange.send(Cmd::SetupExit);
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
    if (m_writeMarker == 1 || m_readMarker == 0)
        return;
    const KeyReply reply = ParseKeyReply(text);
    if (!KeyTable::isKey(reply.key) || !reply.hasDlm)
        return;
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
