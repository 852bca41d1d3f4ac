// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "keycodes/KeyTest.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class AppContext;
class QAbstractButton;
class QTableWidget;
class SerialLink;

// The key test of the main window: while it runs, every line the receiver sends that is no reply
// is matched against the grid's table; the row of the key lights up, its check mark is set, and
// the status panel names the key ("Key 12 (POWER) を受信") or says that no key has that code. It
// only listens: nothing is sent, and nothing is taken while an exchange runs or the receiver is in
// setup mode. The monitor keeps showing every line as it came.
class KeyTestPart : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        AppContext& context;
        SerialLink& link;
        QTableWidget& grid;
        QAbstractButton& toggle; // checkable: starts (and so resets) and stops the test
        std::function<void(const QString&)> showStatus;
        // The receiver is in setup mode (its controls or the setup window are shown).
        std::function<bool()> setupMode;
    };

    static constexpr int LitMs = 600;

    explicit KeyTestPart(Deps deps);

    // Starts over: every press forgotten, an empty check mark on every key with a code.
    void start();
    // Ends the test; the check marks go, the status panel keeps the count.
    void stop();
    bool running() const { return m_running; }
    // A line no reply handler took, its received bytes (the router hands it on).
    void lineReceived(const QByteArray& raw);

    const KeyTest& test() const { return m_test; }
    // The key whose row is lit now (0: none).
    int litKey() const { return m_litKey; }

private:
    void show(const QList<KeyPressMatcher::Event>& events);
    void light(int key);
    void unlight();
    void takeTable();
    void showProgress();

    Deps m_deps;
    KeyTest m_test;
    bool m_running = false;
    bool m_tableDirty = true;
    int m_litKey = 0;
    int m_keyColumnWidth = 0; // the key number column's width before the test
    QTimer m_unlight;
    QTimer m_flush;
    QElapsedTimer m_clock;
};
