// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "setup/RegistryFile.h"

#include "link/Codec.h"

#include <QDir>

namespace RegistryFile {

std::optional<QString> ModelPart(Model deviceModel)
{
    switch (deviceModel) {
    case Model::QVRA:
        return QStringLiteral("QVRA_");
    case Model::QVRB:
        return QStringLiteral("QVRB_");
    case Model::QVRC:
        return QStringLiteral("Qvrcnet_");
    case Model::None:
    case Model::LX:
        break;
    }
    return std::nullopt;
}

std::optional<QString> DeviceIdFromLabel(const QString& labelText)
{
    static const QString marker = QStringLiteral("DevID: ");
    const qsizetype at = labelText.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    return labelText.mid(at + marker.size(), 9);
}

QString SanitiseDeviceId(QStringView deviceId)
{
    QString out;
    out.reserve(deviceId.size());
    for (const QChar c : deviceId) {
        const char16_t u = c.unicode();
        const bool keep =
            (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-';
        out += keep ? c : QLatin1Char('_');
    }
    return out;
}

std::optional<QString> RegistryFileName(const QString& folder, Model deviceModel, const QString& labelText)
{
    const auto model = ModelPart(deviceModel);
    const auto id = DeviceIdFromLabel(labelText);
    if (!model || !id)
        return std::nullopt;
    return QDir(folder).filePath(QStringLiteral("K-SERLNK-") + *model + SanitiseDeviceId(*id) +
                                 QStringLiteral(".Txt"));
}

Stored parseStored(QByteArrayView data)
{
    Stored stored;
    qsizetype pos = 0;
    while (pos < data.size()) {
        // CR, LF and CR LF each end one line.
        qsizetype end = pos;
        while (end < data.size() && data.at(end) != '\r' && data.at(end) != '\n')
            ++end;
        const QByteArrayView bytes = data.sliced(pos, end - pos);
        pos = end + 1;
        if (end < data.size() && data.at(end) == '\r' && pos < data.size() && data.at(pos) == '\n')
            ++pos;

        if (!bytes.startsWith('['))
            continue;
        const QString line = Codec::fromLocal(bytes);
        if (line.indexOf(u']') != 4)
            continue;
        bool ok = false;
        const int number = QStringView(line).sliced(1, 3).trimmed().toInt(&ok, 10);
        const int row = ok ? number : 1;
        if (row > RegistryTable::RowCount)
            break;
        if (row < 1)
            continue;
        stored.lines[row - 1] = bytes.toByteArray();
        const qsizetype mem = line.indexOf(u",MEM");
        if (mem >= 0)
            stored.comments.setCell(row, RegistryTable::ColComment, line.mid(mem + 5));
    }
    return stored;
}

RegistryTable parse(QByteArrayView data)
{
    return parseStored(data).comments;
}

namespace {

QByteArray numberPart(int row)
{
    return '[' + QByteArray::number(row).rightJustified(3, '0') + ']';
}

// A row's line as the grid shows it; empty for a row without a condition.
QByteArray recordLine(int row, const RegistryRow& r)
{
    if (r.condition.isEmpty())
        return {};
    return numberPart(row) +
           Codec::toLocal(QStringLiteral(",CND:") + r.condition + QStringLiteral(",DID:") + r.deviceId +
                          QStringLiteral(",RCH:") + r.channel + QStringLiteral(",MEM:") + r.comment);
}

// Lines 1 to the last non-empty one; empty rows before it as the number part alone.
QByteArray joinLines(const std::array<QByteArray, RegistryTable::RowCount>& lines)
{
    int last = RegistryTable::RowCount;
    while (last >= 1 && lines[last - 1].isEmpty())
        --last;
    QByteArray out;
    for (int row = 1; row <= last; ++row) {
        out += lines[row - 1].isEmpty() ? numberPart(row) : lines[row - 1];
        out += "\r\n";
    }
    return out;
}

} // namespace

QByteArray format(const RegistryTable& table)
{
    std::array<QByteArray, RegistryTable::RowCount> lines;
    for (int row = 1; row <= RegistryTable::RowCount; ++row)
        lines[row - 1] = recordLine(row, table.row(row));
    return joinLines(lines);
}

ListedRows changedComments(const RegistryTable& grid, const Stored& file)
{
    ListedRows changed;
    for (int row = 1; row <= RegistryTable::RowCount; ++row)
        changed[row - 1] = grid.row(row).comment != file.comments.row(row).comment;
    return changed;
}

QByteArray format(const RegistryTable& grid, const ListedRows& listed, const Stored& file)
{
    const ListedRows changed = changedComments(grid, file);
    std::array<QByteArray, RegistryTable::RowCount> lines;
    for (int row = 1; row <= RegistryTable::RowCount; ++row) {
        QByteArray& line = lines[row - 1];
        if (listed[row - 1]) {
            line = recordLine(row, grid.row(row));
            continue;
        }
        line = file.lines[row - 1];
        if (!changed[row - 1])
            continue;
        // The user's new comment in the row's line; the rest of the line as the file had it.
        if (line.isEmpty())
            line = numberPart(row);
        const QByteArray comment = Codec::toLocal(grid.row(row).comment);
        // "," is never the second byte of a CP932 character: the marker found is the marker read.
        const qsizetype mem = line.indexOf(",MEM");
        if (mem < 0)
            line += ",MEM:" + comment;
        else if (line.size() < mem + 5)
            line += ':' + comment;
        else
            line = line.left(mem + 5) + comment;
    }
    return joinLines(lines);
}

ReadResult read(const QString& path, RegistryTable& table)
{
    Stored stored;
    const ReadResult result = read(path, stored);
    table = stored.comments;
    return result;
}

ReadResult read(const QString& path, Stored& stored)
{
    QByteArray data;
    const ReadResult result = FileIo::readAll(path, &data, FileIo::RegistryFileCap);
    stored = parseStored(data);
    return result;
}

bool write(const QString& path, RegistryTable& table, QString* error)
{
    table.dropRowsWithoutCondition();
    return FileIo::writeAtomically(path, format(table), error, FileIo::RegistryFileCap);
}

bool write(const QString& path, RegistryTable& grid, const ListedRows& listed, const Stored& file,
           QString* error)
{
    const QByteArray bytes = format(grid, listed, file);
    for (int row = 1; row <= RegistryTable::RowCount; ++row) {
        if (listed[row - 1] && grid.row(row).condition.isEmpty())
            grid.setRow(row, RegistryRow{});
    }
    return FileIo::writeAtomically(path, bytes, error, FileIo::RegistryFileCap);
}

} // namespace RegistryFile
