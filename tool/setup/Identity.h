// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/DeviceModel.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

// The receiver's identity replies as the setup window shows them. Markers are found anywhere in
// the line (case-sensitive) and fields are taken by position after them, cut where the line
// ends: a field that begins beyond the end of the line is empty.
struct IdentityReply
{
    enum class Kind
    {
        Custom,  // "CUSTOM:" (wins over "MKID:" in the same line)
        Mkid,    // "MKID:"
        Radio,   // "RF:"
        Unknown, // none of the three
    };
    Kind kind = Kind::Unknown;

    // Custom and Mkid: the new text of lblIR, the switch state and the code fields.
    QString irLabel;
    bool makerIdScheme = false; // tswIR on
    QString maker;              // edtMK
    QString id;                 // edtID (Mkid only)

    // Radio: each field only when the line carries its marker.
    std::optional<QStringList> channels;        // "RFch:" present: the new items of cmbRFch
    QString channelItem;                        // the item to select: 2 characters after "RFch:" + "ch"
    bool ack = false, chk = false, dsp = false; // "isAck:1", "isChk:1", "isDsp:1"
    std::optional<QString> pid;                 // 9 characters after "PID:"
    std::optional<QString> did;                 // 9 characters after "DID:"
};

IdentityReply ParseIdentityReply(QByteArrayView line);

// Channel items by the model tag found in the line: "QVRA" 00ch to 15ch; "QVRB" (and not
// "QVRA") 24ch to 31ch and 33ch to 37ch, there is no 32ch; neither: no items.
QStringList ChannelList(QByteArrayView line);

// Text of lblMyDevID: " K-SERLNK-" + model name + " DevID: " + device ID, where the model name
// follows DeviceModel (2 "QVRA", 3 "QVRB", 4 "Qvrcnet", else "None").
QString MyDevIdText(Model deviceModel, const QString& deviceId);

// Legends of the code fields by scheme.
inline constexpr QStringView LegendCustom = u"CUSTOM:LLHH";
inline constexpr QStringView LegendMakerId = u"MK:LLHH - ID:LLHH";
