// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "setup/RegistryFile.h"

#include "link/Codec.h"

#include <QFileInfo>

#include <algorithm>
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
        // A new file is CP932: a comment of a UTF-8 or UTF-16 file may hold what CP932 cannot.
        roundTrip = roundTrip && Codec::isStorable(r.comment);
        if (!r.comment.isEmpty())
            table.setCell(row, RegistryTable::ColCondition, ConditionActive.toString());
    }
    const RegistryTable reread = RegistryFile::parse(RegistryFile::format(table));
    for (int row = 1; roundTrip && row <= RegistryTable::RowCount; ++row) {
        if (reread.row(row).comment != table.row(row).comment)
            std::abort();
    }

    // Written back in its own form: a marked or UTF-16 file keeps its form; CP932 and UTF-8 without
    // a mark can only be told apart by their bytes (a file left with ASCII only reads as CP932). In
    // the same form the comments read back as the grid shows them, those the user changed (here:
    // every row's, from the input's own bytes) and the others alike.
    const RegistryFile::Stored stored = RegistryFile::parseStored(bytes);
    RegistryTable grid = stored.comments;
    const QString typed = Codec::fromLocal(bytes.first(std::min<qsizetype>(bytes.size(), 16)));
    RegistryFile::ListedRows listed;
    for (int row = 1; row <= RegistryTable::RowCount; row += 7) {
        if (row % 3 == 0) {
            grid.apply(
                RegistryRecord{row, false, RegistryRow{ConditionActive.toString(), "8341-0001", " 5", {}}});
            listed.set(row - 1);
        } else if (!typed.contains(u'\r') && !typed.contains(u'\n')) {
            grid.setCell(row, RegistryTable::ColComment, typed);
        }
    }
    for (const bool changed : {false, true}) {
        const QByteArray written = RegistryFile::format(
            changed ? grid : stored.comments, changed ? listed : RegistryFile::ListedRows{}, stored);
        const RegistryFile::Stored back = RegistryFile::parseStored(written);
        const auto plain = [](TextForm::Encoding e) {
            return e == TextForm::Encoding::Cp932 || e == TextForm::Encoding::Utf8;
        };
        if (back.form != stored.form && !written.isEmpty() &&
            !(plain(back.form.encoding()) && plain(stored.form.encoding())))
            std::abort();
        if (back.form != stored.form)
            continue;
        const RegistryTable& shown = changed ? grid : stored.comments;
        for (int row = 1; row <= RegistryTable::RowCount; ++row) {
            const bool listedEmpty = changed && listed[row - 1] && shown.row(row).condition.isEmpty();
            if (back.comments.row(row).comment != (listedEmpty ? QString() : shown.row(row).comment))
                std::abort();
        }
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
