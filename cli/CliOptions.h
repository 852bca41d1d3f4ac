// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for. Parsing decides nothing about the receiver.
struct CliOptions
{
    // ports, probe, read-keys, write-keys, flash, send, monitor, help; "version" for --version,
    // "usage" for no argument at all
    QString command;
    QString port;          // --port: overrides the settings file's port
    QStringList ports;     // every --port given: a job runs on each of them at once
    bool allPorts = false; // --all: every listed port that answers "Ver"
    QString report;        // --report FILE.json, "-" for stdout
    bool identify = false; // ask "Ver" on opening (set for runs that keep a report)
    QString settingsFile;  // --settings: another settings file
    int baudRate = 0;      // --baud: overrides the bit rate (0: as the settings say)
    QString file;          // write-keys TABLE, flash IMAGE, read-keys --out TABLE
    int ackLines = 0;      // flash --ack-lines (0: the tool's default)
    // flash: the image's bytes when the caller already read them (they are what is sent).
    QByteArray image;
    bool imageRead = false;
    bool hex = false; // monitor --hex
    bool timestamps = false;
    QString logFile;   // monitor --log: the traffic also goes to this file
    QStringList texts; // send TEXT...
    // --timing quick (not in the usage text): every time-out a fifth as long, for tests that
    // drive a simulated receiver and are not about the receiver's patience.
    bool quickTiming = false;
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
QString CliVersion();
// The bit rates the receiver knows, for messages: "1200, 2400, ...".
QString BitRateList();
