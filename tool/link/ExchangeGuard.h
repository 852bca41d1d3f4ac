// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>

// Knows whether an exchange with the receiver is running (a transfer, a parameter change, a port
// search, the setup window's talk, a firmware download). Only one runs at a time: a second one is
// refused with a reason, never nested inside the first one's wait. A stop request (quit, SIGTERM)
// ends the running exchange at its next step.
class ExchangeGuard : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool busy() const { return !m_running.isEmpty(); }
    // What runs, as the user knows it ("Tx Code 登録"); empty while idle.
    const QString& running() const { return m_running; }
    // Why a new exchange cannot start now; empty while idle.
    QString refusal() const;

    // Starts an exchange named name: false (nothing changed) while another one runs.
    bool begin(const QString& name);
    void end();

    bool stopRequested() const { return m_stopRequested; }
    // Asks the running exchange to end at its next step; nothing happens while idle.
    void requestStop();

signals:
    void busyChanged(bool busy);
    void stopRequest();

private:
    QString m_running;
    bool m_stopRequested = false;
};

// An exchange for the length of a scope, when the guard granted it.
class ExchangeScope
{
public:
    ExchangeScope(ExchangeGuard& guard, const QString& name) : m_guard(guard), m_granted(guard.begin(name)) {}
    ~ExchangeScope()
    {
        if (m_granted)
            m_guard.end();
    }
    ExchangeScope(const ExchangeScope&) = delete;
    ExchangeScope& operator=(const ExchangeScope&) = delete;

    explicit operator bool() const { return m_granted; }
    // Ends the exchange before the scope does (a result notice is not part of it).
    void release()
    {
        if (m_granted)
            m_guard.end();
        m_granted = false;
    }

private:
    ExchangeGuard& m_guard;
    bool m_granted;
};
