// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "CliOptions.h"

#include "keycodes/KeyTable.h"

#include "link/AppContext.h"
#include "link/ReplyRouter.h"
#include "link/SerialLink.h"

#include <QObject>
#include <QTextStream>

#include <optional>

// One command-line run: the tool's link, settings file and procedures without any window.
class CliSession : public QObject
{
    Q_OBJECT
public:
    enum Exit
    {
        Success = 0,
        NoAnswer = 1, // the receiver refused or did not answer
        UsageError = 2,
        Interrupted = 130, // Ctrl+C, as a shell reports it
    };

    CliSession(CliOptions options, QTextStream& out, QTextStream& err);

    int run();

signals:
    void interruptRequested();

public:
    // For a run over several ports: progress goes to the sink instead of the terminal, and the
    // outcome is read back after run().
    // Ctrl+C then reaches the session through interrupt(), from the caller's thread.
    void setProgressSink(std::function<void(int percent, const QString& detail)> sink)
    {
        m_progressSink = std::move(sink);
        m_terminal = false;
        m_ownSignals = false;
    }
    // Stops the job at its next safe step, as Ctrl+C does. Thread-safe when queued.
    Q_INVOKABLE void interrupt() { emit interruptRequested(); }
    QString versionLine() const { return m_identity.isEmpty() ? m_lastVersion : m_identity; }
    QString reason() const { return m_reason; }
    // write-keys: whether the read-back matched (nothing when it did not run to its end without
    // finding a difference), and the keys that differ or did not answer it (a key it did not
    // reach because of a stop is not one of them).
    std::optional<bool> verified() const { return m_verified; }
    QList<int> differingKeys() const { return m_differingKeys; }
    // write-keys: what the receiver holds, as far as the write knows (nothing before the table
    // was read).
    std::optional<KeysWritten> keysWritten() const { return m_keysWritten; }
    // read-keys: the SHA-256 (hex) of the table written; write-keys, watch-keys, flash: of the
    // file used.
    QString fileSha256() const { return m_fileSha256; }
    // watch-keys: the keys seen, and those expected but not seen (nothing without --expect).
    QList<int> seenKeys() const { return m_seenKeys; }
    std::optional<QList<int>> missingKeys() const { return m_missingKeys; }

private:
    int ports();
    int probe();
    int readKeys();
    int writeKeys();
    int watchKeys();
    // The table file of write-keys and watch-keys; exit code (or nothing) and the table.
    std::optional<int> readTableFile(KeyTable& table);

public:
    // Loads the settings file into context and lays the options over it; why the run cannot use
    // them (one line), or nothing.
    static std::optional<QString> ApplySettings(const CliOptions& options, AppContext& context);
    // The table of write-keys or watch-keys: the file is read whole once, its bytes kept in
    // options (what is hashed is what is sent); why it cannot be used (one line), or nothing.
    static std::optional<QString> ReadTable(CliOptions& options, KeyTable& table);
    // Why the settings file cannot take what the run will surely save in it (flash keeps the
    // update's speed there), found before any port is touched; nothing when it can.
    static std::optional<QString> SettingsSaveRefusal(const CliOptions& options, const AppContext& context);
    // Why read-keys --out cannot take the table, found before the receiver is asked; nothing
    // when it can.
    static std::optional<QString> TableTargetRefusal(const CliOptions& options, const QString& target);

private:
    int flash();
    int send();
    int monitor();

    // Settings file, then the options; false (with the message written) when the port will not open.
    bool openLink();
    // The first opening: "Ver", the rate search when nothing answers, the rate used told.
    void seekReceiver();
    static QString inLoaderText();
    // Sends "Ver" and returns the version line, if the receiver answers within the time.
    std::optional<QString> askVersion(unsigned timeoutMs);
    bool enterSetupMode();
    void wait(int ms);
    int fail(int code, const QString& text);
    void progress(qint64 value, qint64 maximum, const QString& detail);

    CliOptions m_options;
    bool m_greeted = false;
    QTextStream& m_out;
    QTextStream& m_err;
    AppContext m_context;
    SerialLink m_link;
    ReplyRouter m_router;
    bool m_terminal = false;
    int m_lastPercent = -1;
    QString m_lastVersion;
    std::function<void(const QByteArray&)> m_onLine; // every routed line, raw
    std::function<void(int, const QString&)> m_progressSink;
    QString m_reason;   // the last failure, one line
    QString m_identity; // the answer to the first "Ver"
    bool m_ownSignals = true;
    bool m_interrupted = false; // a stop was asked for: no further step starts
    std::optional<bool> m_verified;
    QList<int> m_differingKeys;
    std::optional<KeysWritten> m_keysWritten;
    QString m_fileSha256;
    QList<int> m_seenKeys;
    std::optional<QList<int>> m_missingKeys;
};
