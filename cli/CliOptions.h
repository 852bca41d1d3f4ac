// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for. Parsing decides nothing about the receiver.
struct CliOptions
{
    // ports, probe, read-keys, write-keys, watch-keys, flash, send, monitor, help; "version" for
    // --version, "usage" for no argument at all
    QString command;
    QString helpTopic;       // help: the command whose usage is asked for (empty: all of them)
    QString port;            // --port: overrides the settings file's port
    QStringList ports;       // every --port given: a job runs on each of them at once
    bool allPorts = false;   // --all: every listed port that answers "Ver"
    QString report;          // --report FILE.json, "-" for stdout
    bool identify = false;   // ask "Ver" on opening (set for runs that keep a report)
    QString settingsFile;    // --settings: another settings file
    int baudRate = 0;        // --baud: overrides the bit rate (0: as the settings say)
    QString file;            // write-keys TABLE, flash IMAGE, read-keys --out TABLE, watch-keys [TABLE]
    bool verify = true;      // write-keys: read the keys back and compare (--no-verify: not)
    bool expectAll = false;  // watch-keys --expect all: every key with a code
    QList<int> expectKeys;   // watch-keys --expect N,M-K
    int timeoutSeconds = -1; // watch-keys --timeout (-1: 60 with --expect, else none)
    int ackLines = 0;        // flash --ack-lines (0: the tool's default)
    // write-keys, watch-keys, flash: the file's bytes when the caller already read them (standard
    // input for "-", or the image a run over several ports hashed): they are what is used.
    QByteArray fileBytes;
    bool fileBytesRead = false;
    bool hex = false; // monitor --hex
    bool timestamps = false;
    QString logFile;   // monitor --log: the traffic also goes to this file
    QStringList texts; // send TEXT...
    // --timing quick (not in the usage text): every time-out a fifth as long, for tests that
    // drive a simulated receiver and are not about the receiver's patience.
    bool quickTiming = false;
    // Not an option: set by main when standard output was closed at start (it is /dev/null now),
    // so that data meant for it is refused rather than lost.
    bool standardOutputClosed = false;
};

// What a write-keys job left in the receiver, as far as it knows: keys written and acknowledged,
// the key sent whose answer did not come (stored or not, unknown), keys not sent (as they were).
struct KeysWritten
{
    QList<int> written, unknown, unsent;
};

struct CliParse
{
    std::optional<CliOptions> options;
    QString error; // one line, for stderr, when options is empty
};

CliParse ParseCliArguments(const QStringList& arguments); // without the program name
// Commands that serve receivers and so may run on several ports at once.
bool IsJobCommand(const QString& command);
QString CliUsage();
// The usage of one command: its synopsis, what it does, the options it takes and the exit codes.
QString CliCommandUsage(const QString& command);
QString CliVersion();
// "1,3,5-9": key numbers 1 to 70, in the order given, each once; nothing for anything else.
std::optional<QList<int>> ParseKeyList(const QString& text);
// The bit rates the receiver knows, for messages: "1200, 2400, ...".
QString BitRateList();
// Whether the command's table or image is read from standard input ("-").
bool ReadsStandardInput(const CliOptions& options);
// Text from a receiver, an adapter or the command line (a version line, a serial number, a port
// name) as a message shows it: every control character (C0, DEL, C1) and every byte that is no
// text as "\xNN", so that it can neither act on the terminal nor break a line in two.
QString PrintableText(const QString& text);
// A line the receiver sent, its bytes in the receiver's code page, shown so.
QString PrintableReceiverText(QByteArrayView bytes);
