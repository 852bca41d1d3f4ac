// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/FixedRowTable.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// Condition texts of a registry row.
inline constexpr QStringView ConditionActive = u"〇";
inline constexpr QStringView ConditionPaused = u"休止";

// One registry entry as the setup window's grid shows it.
struct RegistryRow
{
    QString condition; // "Condition": ConditionActive, ConditionPaused, or empty for an empty slot
    QString deviceId;  // "Device ID": 9 characters, "XXXX-XXXX"
    QString channel;   // "Rch": the decimal channel right-aligned in two characters ("%2d")
    QString comment;   // "Comments": kept only by the tool, in the registry file

    bool isEmpty() const
    {
        return condition.isEmpty() && deviceId.isEmpty() && channel.isEmpty() && comment.isEmpty();
    }
    friend bool operator==(const RegistryRow&, const RegistryRow&) = default;
};

// A "Dev:" record of the receiver, read by position after the marker:
// "Dev:nnn=XXXX-XXXX,cc,ss" (entry nnn, device ID, hex channel cc, state ss; the separators are
// not checked).
struct RegistryRecord
{
    int row = 0;            // grid row 1 to 128 (entry + 1)
    bool emptySlot = false; // the device ID was "FFFF-FFFF": the row and its comment are cleared
    RegistryRow cells;      // condition, device ID and channel as the grid shows them; comment unused
};

// Reads a "Dev:" record from a reply line (ReplyText form). Nothing when the line has no "Dev:"
// or its entry number is not a number or lies outside 0 to 127. A channel that is not a hex
// number shows as 0; any state other than "01" is shown as paused.
std::optional<RegistryRecord> ParseRegistryRecord(QByteArrayView line);

// The registry of radio remotes: 128 entries, entry n - 1 of the receiver is grid row n. No
// widgets: the setup window's grid mirrors it cell for cell.
class RegistryTable : public FixedRowTable<RegistryTable, RegistryRow, 128>
{
public:

    enum Column
    {
        ColNumber = 0, // fixed column with the row number
        ColCondition = 1,
        ColDeviceId = 2,
        ColChannel = 3,
        ColComment = 4,
        ColumnCount = 5,
    };

    // Header text of a column ("RNo.", "Condition", "Device ID", "Rch", "Comments").
    static QString header(int column);
    // Width of columns 0 to 3 in pixels (40, 60, 80, 36); for column 4 the rest of a grid of
    // the standard width 404, see commentWidth().
    static int defaultWidth(int column);
    // Width of the comment column: grid width - 30 - the widths of columns 0 to 3.
    static int commentWidth(int gridWidth, int widthOfColumns0To3);
    static constexpr std::array<QString RegistryRow::*, ColumnCount - 1> Columns{
        &RegistryRow::condition, &RegistryRow::deviceId, &RegistryRow::channel, &RegistryRow::comment};

    // row(), setRow(), cell(), setCell(), clear() and lastUsedRow() come from FixedRowTable.

    // Writes a receiver record into its row: condition, device ID and channel; an empty slot
    // clears the comment as well.
    void apply(const RegistryRecord& record);

    // First row whose Device ID equals id; 0 when there is none.
    int findDeviceId(QStringView id) const;
    bool isPaused(int row) const { return this->row(row).condition == ConditionPaused; }
    // Channel of a row as sent in pause and resume records: the Rch cell as a decimal number
    // (leading blanks allowed), 15 when it is not a number.
    int channelOf(int row) const;

    // Before saving: every row without a condition is emptied, comment included.
    void dropRowsWithoutCondition();
    friend bool operator==(const RegistryTable&, const RegistryTable&) = default;
};
