// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "setup/RegistryFile.h"

#include <QFileInfo>

#include <cstdint>
#include <cstdlib>

// Reads a registry file and a "Dev:" record from arbitrary bytes; comments must come back
// unchanged when written and read again, and no device ID may lead the file name out of its folder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    RegistryTable table = RegistryFile::parse(bytes);
    bool roundTrip = true;
    for (int row = 1; row <= RegistryTable::RowCount; ++row) {
        const RegistryRow& r = table.row(row);
        if (!r.condition.isEmpty() || !r.deviceId.isEmpty() || !r.channel.isEmpty())
            std::abort();
        if (r.comment.contains(u'\r') || r.comment.contains(u'\n'))
            std::abort();
        roundTrip = roundTrip && !r.comment.contains(QChar::ReplacementCharacter);
        if (!r.comment.isEmpty())
            table.setCell(row, RegistryTable::ColCondition, ConditionActive.toString());
    }
    const RegistryTable reread = RegistryFile::parse(RegistryFile::format(table));
    for (int row = 1; roundTrip && row <= RegistryTable::RowCount; ++row) {
        if (reread.row(row).comment != table.row(row).comment)
            std::abort();
    }

    if (const auto record = ParseRegistryRecord(bytes)) {
        if (!RegistryTable::isRow(record->row))
            std::abort();
        table.apply(*record);
        (void)table.findDeviceId(record->cells.deviceId);
        (void)table.channelOf(record->row);
    }

    const QString folder = QStringLiteral("/opt/kserlnk");
    const QString label = QStringLiteral("DevID: ") + QString::fromUtf8(bytes);
    const auto path = RegistryFile::RegistryFileName(folder, Model::QVRA, label);
    if (!path || QFileInfo(*path).path() != folder || path->contains(QStringLiteral("..")))
        std::abort();
    return 0;
}
