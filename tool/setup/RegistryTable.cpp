// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "setup/RegistryTable.h"

#include "link/Codec.h"
#include "link/Commands.h"

namespace {

// The width of 2 is a minimum that pads with a blank: 5 gives " 5", while 255 keeps its three
// characters. channelOf() trims the blank off again.
QString channelText(int channel)
{
    return QStringLiteral("%1").arg(channel, 2);
}

} // namespace

std::optional<RegistryRecord> ParseRegistryRecord(QByteArrayView line)
{
    // The marker may stand anywhere in the line; each offset counts from it.
    // "Dev:004=1234-5678,0A,01" gives row 5, channel "10" and ConditionActive.
    const qsizetype t = Field::find(line, "Dev:");
    if (t < 0)
        return std::nullopt;
    // RowCount serves as the result for text that is no number, so the range check below rejects
    // that too.
    const int entry = Field::toInt(Field::mid(line, t + 4, 3), RegistryTable::RowCount);
    if (entry < 0 || entry >= RegistryTable::RowCount)
        return std::nullopt;

    RegistryRecord record;
    record.row = entry + 1;
    const QByteArray id = Field::mid(line, t + 8, 9);
    // Returns with the cells still empty, as apply() looks only at row and emptySlot for such a
    // record.
    if (id == "FFFF-FFFF") {
        record.emptySlot = true;
        return record;
    }
    record.cells.deviceId = Codec::fromLocal(id);
    record.cells.channel = channelText(int(Field::hex(Field::mid(line, t + 18, 2)).value_or(0)));
    record.cells.condition =
        (Field::mid(line, t + 21, 2) == "01" ? ConditionActive : ConditionPaused).toString();
    return record;
}

QString RegistryTable::header(int column)
{
    static const char* const headers[ColumnCount] = {"RNo.", "Condition", "Device ID", "Rch", "Comments"};
    return column >= 0 && column < ColumnCount ? QString::fromLatin1(headers[column]) : QString();
}

int RegistryTable::defaultWidth(int column)
{
    static const int widths[ColumnCount - 1] = {40, 60, 80, 36};
    // Must come before the lookup, since widths has no entry for this column. The result is 404 -
    // 30 - 216 = 158.
    if (column == ColComment)
        return commentWidth(404, 40 + 60 + 80 + 36);
    return column >= 0 && column < ColComment ? widths[column] : 0;
}

int RegistryTable::commentWidth(int gridWidth, int widthOfColumns0To3)
{
    return gridWidth - 30 - widthOfColumns0To3;
}

void RegistryTable::apply(const RegistryRecord& record)
{
    // A default-constructed record has row 0, which would index before the first row.
    if (!isRow(record.row))
        return;
    RegistryRow& r = m_rows[record.row - 1];
    if (record.emptySlot) {
        r = RegistryRow{};
        return;
    }
    // Copied cell by cell, because assigning the whole row would wipe the user's comment, which a
    // receiver record never carries.
    r.condition = record.cells.condition;
    r.deviceId = record.cells.deviceId;
    r.channel = record.cells.channel;
}

int RegistryTable::findDeviceId(QStringView id) const
{
    // An empty id matches the first row without a device ID instead of giving 0.
    for (int row = 1; row <= RowCount; ++row) {
        if (m_rows[row - 1].deviceId == id)
            return row;
    }
    return 0;
}

int RegistryTable::channelOf(int row) const
{
    bool ok = false;
    const int channel = this->row(row).channel.trimmed().toInt(&ok, 10);
    return ok ? channel : 15;
}

void RegistryTable::dropRowsWithoutCondition()
{
    for (RegistryRow& r : m_rows) {
        // A comment loaded from the file goes too if no receiver record has filled its row yet.
        if (r.condition.isEmpty())
            r = RegistryRow{};
    }
}
