// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "setup/RegistryActions.h"

#include "link/Codec.h"
#include "link/Commands.h"

// The first marker that matches decides and returns, so the order of the tests is part of the
// result.
RegistryReplyAction ClassifyRegistryReply(QByteArrayView line, Extended extendedMode)
{
    RegistryReplyAction action;
    if (line.contains("Already")) {
        action.kind = RegistryReplyAction::Kind::Already;
        action.sound = QStringLiteral("chord.wav");
        action.toMonitor = true;
        return action;
    }
    // The search is for "DID" without a colon, so a line holding these letters anywhere never
    // reaches the record parser below.
    if (const qsizetype at = Field::find(line, "DID"); at >= 0) {
        action.kind = RegistryReplyAction::Kind::PairedRemote;
        // Skips the three letters and the one character after them: "DID:1234-5678" gives
        // "1234-5678".
        action.deviceId = Codec::fromLocal(Field::mid(line, at + 4, 9));
        action.sound = QStringLiteral("chimesW10.wav");
        action.toMonitor = true;
        return action;
    }
    // Without a usable record the action keeps its defaults: Ignore, no sound and nothing for the
    // monitor.
    const auto record = ParseRegistryRecord(line);
    if (!record)
        return action;
    action.kind = RegistryReplyAction::Kind::Record;
    action.record = *record;
    if (line.contains("Saved") || line.contains("Set RFch:")) {
        action.sound = QStringLiteral("chimes.wav");
        action.toMonitor = true;
        action.select = true;
    } else {
        action.toMonitor = extendedMode == Extended::On;
    }
    return action;
}

namespace {
QString question(const char16_t* pattern, int row, const QString& id)
{
    // One pass, so a device ID holding "%1" stays as it is.
    return QString::fromUtf16(pattern).arg(QString::number(row), id);
}
} // namespace

// The question shows the grid row as the user sees it, while the command counts from 0: row 5 is
// asked about as Rno:5 and sent as entry 4.
std::optional<RegistryRequest> PauseRequest(const RegistryTable& table, int row)
{
    const RegistryRow& r = table.row(row);
    if (r.deviceId.isEmpty() || table.isPaused(row))
        return std::nullopt;
    return RegistryRequest{QStringLiteral("Pause"),
                           question(u"Rno:%1 DevID:%2 を休止にします。", row, r.deviceId),
                           Cmd::PauseRecord(row - 1, r.deviceId, table.channelOf(row))};
}

std::optional<RegistryRequest> ResumeRequest(const RegistryTable& table, int row)
{
    const RegistryRow& r = table.row(row);
    // The paused state comes from the table, not from the receiver, so the grid has to be up to
    // date for the right requests to be offered.
    if (r.deviceId.isEmpty() || !table.isPaused(row))
        return std::nullopt;
    return RegistryRequest{QStringLiteral("Resume"),
                           question(u"Rno:%1 DevID:%2 を再開します。", row, r.deviceId),
                           Cmd::ResumeRecord(row - 1, r.deviceId, table.channelOf(row))};
}

std::optional<RegistryRequest> DeleteRequest(const RegistryTable& table, int row)
{
    const RegistryRow& r = table.row(row);
    if (r.deviceId.isEmpty())
        return std::nullopt;
    // Unlike pause and resume, the command names the entry by number alone, without device ID or
    // channel, so the row number must be right. A paused entry can be deleted too.
    return RegistryRequest{QStringLiteral("Delete"),
                           question(u"Rno:%1 DevID:%2 を削除します。", row, r.deviceId),
                           Cmd::DeleteRecord(row - 1)};
}

int ChannelFromChooser(const QString& text)
{
    const qsizetype at = text.indexOf(QLatin1String("ch"));
    if (at < 0)
        return 0;
    bool ok = false;
    // Base 10 makes the leading zero harmless: "08ch" gives 8. A result of 0 stands for "00ch" as
    // well as for text that holds no number.
    const int channel = text.left(at).toInt(&ok, 10);
    return ok ? channel : 0;
}
