// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "CliOptions.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class AppContext;
class CliSession;
class KeyTable;
class SignalBridge;
class QEventLoop;
class QThread;
class QTimer;

// One job command on several receivers at once, for a production station with a hub of adapters.
// Each port gets its own CliSession on its own thread: the procedures wait for answers in local
// event loops, and in one thread those waits would nest, so every port would wait for the last one
// started. A port that fails, hangs or vanishes only ends its own job. At the end a table (and, when
// asked, a JSON report) says what each receiver got.
class ProductionRun : public QObject
{
    Q_OBJECT
public:
    struct PortResult
    {
        QString port;
        QString serial;                         // the USB adapter's serial number, when the system knows it
        QString file;                           // the table or image of the job (read-keys: the file written)
        QString sha256;                         // of that file, hex
        QString version;                        // the receiver's version line
        QString reason;                         // why it failed, one line
        std::optional<bool> verified;           // write-keys: the read-back matched (none: not run)
        QList<int> differingKeys;               // write-keys: keys that differ or did not answer it
        std::optional<KeysWritten> keysWritten; // write-keys: what the receiver holds (none: not known)
        QList<int> seenKeys;                    // watch-keys
        std::optional<QList<int>> missingKeys;  // watch-keys --expect: expected, not seen
        bool done = false;
        bool succeeded = false;
        int exitCode = -1;
        int percent = -1;
        QString detail;
        QDateTime start, end;
    };

    // listPorts: the ports --all considers (the system's serial ports by default).
    ProductionRun(CliOptions options, QTextStream& out, QTextStream& err,
                  std::function<QStringList()> listPorts = {});
    ~ProductionRun() override;

    // Runs the job on every port; the exit code: 0 all succeeded, 1 any receiver failed, 2 usage
    // or file error (found before any port is touched).
    int run();

    const QList<PortResult>& results() const { return m_results; }
    // The report as written by --report.
    QByteArray reportJson() const;

    // The file name of one port's table: {port} and {serial} replaced by names safe in a path.
    static QString expandName(const QString& pattern, const QString& port, const QString& serial);

private:
    int fail(int code, const QString& text);
    // A run refused before any port is touched: said, and kept as the report's reason (exit 2).
    int refuse(const QString& text);
    // Why the report cannot go where --report says (one line), or nothing.
    std::optional<QString> reportRefusal(const AppContext& settings) const;
    // A FIFO or device named as the report is opened at the start and kept open until the report
    // is written: a FIFO nobody reads is refused before any port is touched, and its reader sees
    // no end of file before the report.
    std::optional<QString> openReportDevice();
    // Everything refused before any port is touched, in order; why, or nothing.
    std::optional<QString> refusalBeforeAnyPort(const AppContext& settings, KeyTable& table);
    // Writes the report when one is asked for: code, or 2 when it cannot be written.
    int writeReport(int code);
    QStringList discover();
    void start(int index, const CliOptions& options);
    void runAll(const CliOptions& base);
    void interruptAll();
    void onLine(int index, const QString& line, bool error);
    void onProgress(int index, int percent, const QString& detail);
    // What a port's session found, handed from its thread at its end.
    struct Outcome
    {
        int code = -1;
        QString version;
        QString reason;
        std::optional<bool> verified;
        QList<int> differingKeys;
        std::optional<KeysWritten> keysWritten;
        QList<int> seenKeys;
        std::optional<QList<int>> missingKeys;
        QString sha256;
    };
    void onFinished(int index, const Outcome& outcome);
    void redraw();
    void printTable(QTextStream& to) const;
    QString title(int index) const;

    CliOptions m_options;
    QTextStream& m_out;
    QTextStream& m_err;
    std::function<QStringList()> m_listPorts;
    QList<PortResult> m_results;
    QList<QThread*> m_threads;
    // The sessions that are running, for Ctrl+C; set and cleared by their threads.
    std::mutex m_sessionsMutex;
    QList<CliSession*> m_sessions;
    int m_running = 0;
    bool m_terminal = false;
    bool m_drawn = false;
    std::atomic_bool m_interrupted = false; // Ctrl+C once: every job asked to stop
    bool m_abandoned = false;               // Ctrl+C twice: leave without waiting
    QTimer* m_redraw = nullptr;
    QEventLoop* m_loop = nullptr;
    std::unique_ptr<SignalBridge> m_signals; // SIGINT, SIGTERM, SIGHUP for as long as run() runs
    QDateTime m_start, m_end;
    QString m_reason;            // why no job ran (refused up front, --all with no answering port)
    QString m_fileHash;          // write-keys and flash: the one file every receiver gets
    int m_reportFd = -1;         // the report's FIFO or device, open from the start
    bool m_dataOnStdout = false; // the report or read-keys' table goes to standard output
};
