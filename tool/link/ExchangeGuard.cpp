// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/ExchangeGuard.h"

#include "link/SerialLink.h"

#include <utility>

// Admits one exchange at a time and passes what its handle says on to the serial link. begin()
// asks refusal() first, then numbers the exchange and returns a handle that sends this number with
// each call to the link. Releasing the handle leads to end(), which tells the link and makes the
// guard idle again. A handle without a guard or link sends nothing, and its waits fail at once.
QString ExchangeGuard::refusal(Talk talk) const
{
    if (busy())
        return QStringLiteral("%1 の実行中です。\n終わってからやり直して下さい。").arg(m_running);
    if (talk == Talk::Application && m_link && m_link->state().inLoader)
        return loaderRefusal();
    return {};
}

QString ExchangeGuard::loaderRefusal()
{
    return QStringLiteral("the receiver waits in its boot loader: an update did not finish.\n"
                          "Download in the update window (ファームウェア更新) retries.");
}

QString ExchangeGuard::loaderRestartText()
{
    return QStringLiteral("the receiver restarted into its boot loader");
}

Exchange ExchangeGuard::begin(const QString& name, Talk talk)
{
    if (!refusal(talk).isEmpty())
        return {};
    m_running = name.isEmpty() ? QStringLiteral("通信") : name;
    // Numbers keep counting up from m_last, so an old handle's number does not match a later
    // exchange.
    m_current = ++m_last;
    m_stopRequested = false;
    m_talk = talk;
    m_loaderRestarted = false;
    // Emitted last, so that a slot already sees the new exchange as running.
    emit busyChanged(true);
    return Exchange(this, m_current);
}

void ExchangeGuard::end(quint64 id)
{
    // The test for 0 matters while idle, when m_current is 0 too.
    if (id == 0 || id != m_current)
        return;
    if (m_link)
        m_link->exchangeEnded(id);
    m_running.clear();
    m_current = 0;
    m_stopRequested = false;
    m_talk = Talk::Any;
    // The state is cleared before the signal, so a slot may begin the next exchange.
    emit busyChanged(false);
}

void ExchangeGuard::requestStop()
{
    // A repeated request emits no second signal.
    if (!busy() || m_stopRequested)
        return;
    m_stopRequested = true;
    emit stopRequest();
}

// The source is left empty, so its destructor does not end the exchange that moved here.
Exchange::Exchange(Exchange&& other) noexcept
    : m_guard(std::exchange(other.m_guard, nullptr)), m_id(std::exchange(other.m_id, 0))
{
}

Exchange& Exchange::operator=(Exchange&& other) noexcept
{
    if (this != &other) {
        // Ends the exchange held so far. Assigning a new begin() of the same guard to a handle
        // still running therefore leaves it empty: begin() was refused before this release.
        release();
        m_guard = std::exchange(other.m_guard, nullptr);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

SerialLink* Exchange::link() const
{
    return m_guard ? m_guard->m_link.data() : nullptr;
}

QString Exchange::name() const
{
    return m_guard ? m_guard->running() : QString();
}

void Exchange::release()
{
    // The guard pointer is cleared before end() emits its signal, so a nested release() does
    // nothing.
    if (ExchangeGuard* guard = std::exchange(m_guard, nullptr))
        guard->end(m_id);
    m_id = 0;
}

void Exchange::send(QByteArrayView text, const LineMatch& answer)
{
    if (SerialLink* l = link())
        l->sendCommand(m_id, text, answer, true);
}

void Exchange::request(QByteArrayView text, const LineMatch& reply)
{
    if (SerialLink* l = link())
        l->sendCommand(m_id, text, reply, false);
}

bool Exchange::waitAck(unsigned ms)
{
    SerialLink* l = link();
    return l && l->waitAnswer(m_id, ms);
}

bool Exchange::waitLine(const LineMatch& match, unsigned ms)
{
    SerialLink* l = link();
    // An empty match is turned down here, because calling an empty std::function throws.
    return l && match && l->waitLine(m_id, match, ms);
}

void Exchange::claim(const LineMatch& match)
{
    if (SerialLink* l = link(); l && match)
        l->claim(m_id, match);
}

std::optional<QByteArray> Exchange::takeLine(unsigned ms)
{
    SerialLink* l = link();
    if (!l)
        return std::nullopt;
    return l->takeLine(m_id, ms);
}

void Exchange::pause(unsigned ms)
{
    if (SerialLink* l = link())
        l->pause(m_id, ms);
}

void Exchange::cancelWait()
{
    if (SerialLink* l = link())
        l->cancelWaits(m_id);
}

namespace Answer {
bool VersionLine(const QByteArray& text)
{
    return text.startsWith("K-SERLNK-");
}

bool SystemReset(const QByteArray& text)
{
    return text.startsWith("SystemReset");
}

// The prefix is captured by value because the returned matcher outlives this call. Key 5 gives
// "KC:05,".
LineMatch KeyReply(int key)
{
    const QByteArray prefix = "KC:" + QByteArray::number(key).rightJustified(2, '0') + ',';
    // The reply form, not an echo of the command ("KC:05,?" from a boot loader).
    return [prefix](const QByteArray& text) { return text.startsWith(prefix) && text.contains(",DLM:"); };
}

bool RadioIdentity(const QByteArray& text)
{
    return text.startsWith("RF:");
}

bool LoaderBanner(const QByteArray& text)
{
    return text.contains("-Loader");
}
} // namespace Answer
