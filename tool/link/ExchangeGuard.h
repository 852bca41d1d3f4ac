// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class Exchange;
class SerialLink;

// What a reply line must hold to answer a command or to end a wait; tested on the line's printable
// form (ReplyText).
using LineMatch = std::function<bool(const QByteArray& text)>;

// Knows whether an exchange with the receiver is running (a transfer, a parameter change, a port
// search, the setup window's talk, a firmware download, a reopening). Only one runs at a time: a
// second one is refused with a reason, never nested inside the first one's wait. The running
// exchange is also the only way to talk: begin() hands out its handle, and a command reaches the
// port only through that handle. A stop request (quit, a signal) ends the running exchange at its
// next step.
class ExchangeGuard : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Whom an exchange talks to: anyone who answers (a probe, a free command, the update), or the
    // receiver's application (setup mode, keys, parameters, the setup window), which a receiver
    // waiting in its boot loader is not: such an exchange is refused while the link knows the
    // loader is there.
    enum class Talk
    {
        Any,
        Application
    };

    bool busy() const { return m_current != 0; }
    // What runs, as the user knows it ("Tx Code 登録"); empty while idle.
    const QString& running() const { return m_running; }
    // Why a new exchange of that kind cannot start now; empty when it can.
    QString refusal(Talk talk = Talk::Any) const;
    // The reason an exchange with the application is refused while the receiver is in its loader.
    static QString loaderRefusal();
    // "the receiver restarted into its boot loader": how every exchange with the application that
    // a loader banner ended starts to say so (each adds where: "at key N", ...).
    static QString loaderRestartText();

    // Starts an exchange named name: its handle, or an empty one (false) while another one runs
    // (or, talking to the application, while the receiver waits in its boot loader).
    [[nodiscard]] Exchange begin(const QString& name, Talk talk = Talk::Any);

    bool stopRequested() const { return m_stopRequested; }
    // The running exchange talks to the application and the receiver restarted into its boot
    // loader meanwhile (its banner came): it has ended as failed; nothing more it sends goes out.
    bool loaderRestarted() const { return m_loaderRestarted; }
    // Asks the running exchange to end at its next step; nothing happens while idle.
    void requestStop();

signals:
    void busyChanged(bool busy);
    void stopRequest();

private:
    friend class Exchange;
    friend class SerialLink;
    void end(quint64 id);

    QPointer<SerialLink> m_link; // the link this guard's exchanges talk through
    QString m_running;
    quint64 m_current = 0; // number of the running exchange, 0 while idle
    quint64 m_last = 0;
    bool m_stopRequested = false;
    Talk m_talk = Talk::Any;
    bool m_loaderRestarted = false;
};

// The running exchange's handle: move-only, it ends the exchange when it goes (or on release()).
// Everything said to the receiver goes through it, and every wait concerns only what this
// exchange sent: an ACK or a reply releases the wait of the exchange whose command is outstanding,
// never another's, and one that arrives while none is outstanding is never counted.
class Exchange
{
public:
    Exchange() = default;
    Exchange(Exchange&& other) noexcept;
    Exchange& operator=(Exchange&& other) noexcept;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    ~Exchange() { release(); }

    // Granted and still running.
    explicit operator bool() const { return m_guard != nullptr; }
    QString name() const;

    // Sends one command (framed as the settings say); it is outstanding until its ACK comes, or a
    // reply line that answer accepts. Nothing goes out on a closed port, and then nothing is
    // outstanding.
    void send(QByteArrayView text, const LineMatch& answer = {});
    // The same for a command that asks for a reply line (a key read): only that line answers it,
    // so an ACK alone (its own, or one left over from before) never passes for the reply.
    void request(QByteArrayView text, const LineMatch& reply);
    // Waits up to ms (the GUI live) for the answer to this exchange's last command: true at once
    // when it has come, false at once when nothing is outstanding; a failed port or a stop request
    // ends the wait early.
    bool waitAck(unsigned ms);
    // Waits up to ms for a reply line that match accepts; the line is handled as usual as well.
    bool waitLine(const LineMatch& match, unsigned ms);
    // From now on, a line that match accepts is this exchange's alone: it reaches no window and
    // waits for takeLine(). Ends with the exchange.
    void claim(const LineMatch& match);
    // The next claimed line, waiting up to ms for it.
    std::optional<QByteArray> takeLine(unsigned ms);
    // A pause that counts nothing; a stop request ends it early.
    void pause(unsigned ms);
    // Ends a running wait of this exchange at once.
    void cancelWait();

    bool stopRequested() const { return m_guard && m_guard->stopRequested(); }
    // The receiver restarted into its boot loader during this exchange with its application.
    bool loaderRestarted() const { return m_guard && m_guard->loaderRestarted(); }
    // Ends the exchange before the handle goes (a result notice is not part of it).
    void release();

private:
    friend class ExchangeGuard;
    Exchange(ExchangeGuard* guard, quint64 id) : m_guard(guard), m_id(id) {}
    SerialLink* link() const;

    ExchangeGuard* m_guard = nullptr;
    quint64 m_id = 0;
};

// Answers the tools agree on, for send() and the waits.
namespace Answer {
// The receiver's version line, or its boot loader's banner: "K-SERLNK-..." at the line's start.
bool VersionLine(const QByteArray& text);
// The receiver's restart report.
bool SystemReset(const QByteArray& text);
// A "KC:" reply of one key, in the reply's form (with ",DLM:").
LineMatch KeyReply(int key);
// The radio identity ("RF:..." at the start).
bool RadioIdentity(const QByteArray& text);
// The boot loader's banner ("-Loader").
bool LoaderBanner(const QByteArray& text);
} // namespace Answer
