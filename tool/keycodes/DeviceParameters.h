// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

class AppContext;
class Exchange;
class SerialLink;
struct RS232C;

// The receiver's own serial parameters: bit rate, parity, stop bits and RTS control.
struct DeviceParameters
{
    int bitRate = 115200;
    QString parity = QStringLiteral("NONE"); // "NONE", "ODD", "EVEN"
    int stopBits = 1;
    bool rts = false;

    static DeviceParameters of(const RS232C& settings);
    // Into the tool's link settings (the other fields stay).
    void applyTo(RS232C& settings) const;
    // "Bps:%d,P_%s,S%d,RTS_ON|RTS_OFF": the command and the text shown in the monitor.
    QByteArray text() const;

    friend bool operator==(const DeviceParameters&, const DeviceParameters&) = default;
};

// The choice made in the "COM Port Setting" panel, as its controls hold it.
struct ParameterChoice
{
    QString bitRate;  // text of cmbBps
    QString parity;   // text of cmbParity
    QString stopBits; // text of cmbSBits: "S1" or "S2"
    bool rts = false; // ckRTS
};

// The parameters a choice asks for: a bit rate that is no number keeps the current one; "S1" is one
// stop bit, anything else two.
DeviceParameters ParametersFromChoice(const ParameterChoice& choice, const RS232C& current);

// The bit rates the receiver can be set to (the rate table of the panel and the settings dialog).
bool IsTableBitRate(int rate);

// The bit rate of a version line: the digits right after "Bps:" (so "Bps:9600," is 9600), 115200
// when none follow or they make no number.
int ReportedBitRate(QByteArrayView line);
// The parameters a setup-mode version line reports, starting from the current ones: a rate outside
// the rate table keeps the current one ("Bps:0" is no setting to save), a parity is
// kept when the line names none, a line without "S1" means two stop bits, without "RTS_ON" no RTS.
DeviceParameters ReportedParameters(QByteArrayView line, const RS232C& current);

// The parameter change of the "通信設定" button: "Bps:" is sent with the port still open at the old
// parameters. Once the receiver confirmed it (its ACK, or its restart report), the new parameters
// become the tool's link settings and are saved; a change it never confirmed changes nothing. The
// receiver restarts and reports "SystemReset"; the change takes that report itself and reopens the
// port at the new settings in its own exchange, so nothing starts in between.
class ParameterChange
{
public:
    enum class Result
    {
        Cancelled,       // the panel was closed without OK
        Unchanged,       // OK with the current parameters: nothing is sent
        Sent,            // the receiver confirmed and restarted ("SystemReset"): reopened
        AwaitingRestart, // confirmed, no restart report yet: the new settings kept and saved
        NotConfirmed,    // no confirmation within the wait: nothing changed, the user told
        Refused,         // another exchange runs, or the receiver is in its loader: nothing sent
        LoaderRestarted, // the receiver restarted into its boot loader during the change: told
    };

    ParameterChange(AppContext& context, SerialLink& link);

    // Shows the panel filled from the link settings; no value when it was cancelled.
    std::function<std::optional<ParameterChoice>()> choose;
    // The change marker: 1 from the panel's opening until the receiver's restart was handled.
    std::function<void(bool)> setChangeMarker;
    // A notice the user acknowledges (caption, text).
    std::function<void(const QString&, const QString&)> notice;
    // The reopening after the receiver's restart, run in the change's exchange.
    std::function<void(Exchange&)> reopenAfterRestart;

    Result run();

private:
    // The receiver's loader banner ended the change (when: where it came); the user is told what
    // became of the settings.
    void loaderRestarted(const QString& when, const QString& settings);

    AppContext& m_context;
    SerialLink& m_link;
};
