// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/DeviceModel.h"
#include "setup/RegistryTable.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What the setup window does with a registry reply ("Dev:" records and pairing results).
struct RegistryReplyAction
{
    enum class Kind
    {
        Already,      // a remote paired before: chord sound and the monitor, nothing else
        PairedRemote, // "DID": select the row of that remote, if the grid has one
        Record,       // a "Dev:" record for one row
        Ignore,       // a record whose entry number is no number or out of range
    };
    Kind kind = Kind::Ignore;
    QString deviceId;      // PairedRemote
    RegistryRecord record; // Record
    QString sound;         // file name of the sound to play; empty for none
    bool toMonitor = false;
    // The record's row is shown selected: a remote just paired ("Saved") or given its channel
    // ("Set RFch:"). The listing and the answers to pause, resume and delete fill their rows and
    // leave the selection where the user has it.
    bool select = false;
};

// Markers in this order: "Already", "DID", "Dev:". A record line reaches the monitor with
// "Saved" or "Set RFch:" (and the chimes, and its row selected), otherwise only when extendedMode
// is 1.
RegistryReplyAction ClassifyRegistryReply(QByteArrayView line, Extended extendedMode);

// A confirmed change of one registry entry: the question and the record sent after OK.
struct RegistryRequest
{
    QString caption;
    QString text;
    QByteArray command;
};

// Nothing when the row has no device ID; pause also refuses a paused entry, resume an active one.
// The record numbers the entry row - 1; the channel is the Rch cell (15 when not a number).
std::optional<RegistryRequest> PauseRequest(const RegistryTable& table, int row);
std::optional<RegistryRequest> ResumeRequest(const RegistryTable& table, int row);
std::optional<RegistryRequest> DeleteRequest(const RegistryTable& table, int row);

// The number before the first "ch" of the channel chooser's text; 0 when the text has no "ch" or
// that is not a number.
int ChannelFromChooser(const QString& text);

inline constexpr QStringView PairingCaption = u"Pairing";
inline constexpr QStringView PairingText = u"リモコンの設定(Pairing)をします。\r\n任意のキーを押して下さい。";
inline constexpr QStringView ChannelChangeCaption = u"RFch Change";
inline constexpr QStringView ChannelChangeText =
    u"リモコンの無線チャンネルを変更します。\r\n任意のキーを押して下さい。";
