// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "setup/Identity.h"

#include "link/Codec.h"
#include "link/Commands.h"

namespace {
QString text(QByteArrayView bytes)
{
    return Codec::fromLocal(bytes);
}

// Pads to two digits, so channel 7 becomes "07ch". ParseIdentityReply builds the item to select
// from two characters of the reply plus "ch", which finds its entry only while both keep this
// form.
QString channelItem(int channel)
{
    return QStringLiteral("%1ch").arg(channel, 2, 10, QLatin1Char('0'));
}
} // namespace

QStringList ChannelList(QByteArrayView line)
{
    QStringList items;
    if (line.contains("QVRA")) {
        for (int ch = 0; ch <= 15; ++ch)
            items << channelItem(ch);
    } else if (line.contains("QVRB")) {
        for (int ch = 24; ch <= 37; ++ch) {
            if (ch != 32)
                items << channelItem(ch);
        }
    }
    return items;
}

QString MyDevIdText(Model deviceModel, const QString& deviceId)
{
    QString name = QStringLiteral("None");
    switch (deviceModel) {
    case Model::QVRA:
        name = QStringLiteral("QVRA");
        break;
    case Model::QVRB:
        name = QStringLiteral("QVRB");
        break;
    case Model::QVRC:
        name = QStringLiteral("Qvrcnet");
        break;
    case Model::None:
    case Model::LX:
        break;
    }
    // RegistryFile::DeviceIdFromLabel searches a label for "DevID: " and takes the nine characters
    // after it, so that part of the text must change in both places together.
    return QStringLiteral(" K-SERLNK-") + name + QStringLiteral(" DevID: ") + deviceId;
}

IdentityReply ParseIdentityReply(QByteArrayView line)
{
    IdentityReply reply;
    // The label keeps the marker: "CUSTOM:12AB" gives 11 characters for irLabel, and the maker
    // code "12AB" starts 7 characters further on.
    if (const qsizetype at = Field::find(line, "CUSTOM:"); at >= 0) {
        reply.kind = IdentityReply::Kind::Custom;
        reply.irLabel = QStringLiteral("K-SERLNK-LX ") + text(Field::mid(line, at, 11));
        reply.makerIdScheme = false;
        reply.maker = text(Field::mid(line, at + 7, 4));
        return reply;
    }
    // The nine characters are two codes of four with one separator, which is skipped unchecked:
    // "1234-5678" gives maker "1234" and id "5678".
    if (const auto pair = Field::after(line, "MKID:", 9)) {
        reply.kind = IdentityReply::Kind::Mkid;
        reply.irLabel = QStringLiteral("K-SERLNK-LX VNK-ID:") + text(*pair);
        reply.makerIdScheme = true;
        reply.maker = text(Field::mid(*pair, 0, 4));
        reply.id = text(Field::mid(*pair, 5, 4));
        return reply;
    }
    if (!line.contains("RF:"))
        return reply;

    reply.kind = IdentityReply::Kind::Radio;
    // The list depends on a model tag in the same line; with "RFch:" but no tag, channels is set
    // yet holds an empty list.
    if (const auto channel = Field::after(line, "RFch:", 2)) {
        reply.channels = ChannelList(line);
        reply.channelItem = text(*channel) + QStringLiteral("ch");
    }
    // A missing marker reads the same as a flag that is off.
    reply.ack = line.contains("isAck:1");
    reply.chk = line.contains("isChk:1");
    reply.dsp = line.contains("isDsp:1");
    if (const auto pid = Field::after(line, "PID:", 9))
        reply.pid = text(*pid);
    if (const auto did = Field::after(line, "DID:", 9))
        reply.did = text(*did);
    return reply;
}
