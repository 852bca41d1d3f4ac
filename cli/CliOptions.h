#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for. Parsing decides nothing about the receiver.
struct CliOptions
{
    QString command;      // ports, probe, read-keys, write-keys, flash, send, monitor, help
    QString port;         // --port: overrides the settings file's port
    QString settingsFile; // --settings: another settings file
    int baudRate = 0;     // --baud: overrides the bit rate (0: as the settings say)
    QString file;         // write-keys TABLE, flash IMAGE, read-keys --out TABLE
    int ackLines = 0;     // flash --ack-lines (0: the tool's default)
    bool hex = false;     // monitor --hex
    bool timestamps = false;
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
QString CliUsage();
