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

RegistryTable parse(QByteArrayView data)
{
    RegistryTable table;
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
        const qsizetype mem = line.indexOf(u",MEM");
        if (mem >= 0)
            table.setCell(row, RegistryTable::ColComment, line.mid(mem + 5));
    }
    return table;
}

QByteArray format(const RegistryTable& table)
{
    QByteArray out;
    int last = RegistryTable::RowCount;
    while (last >= 1 && table.row(last).condition.isEmpty())
        --last;
    for (int row = 1; row <= last; ++row) {
        const RegistryRow& r = table.row(row);
        QString line = QStringLiteral("[%1]").arg(row, 3, 10, QLatin1Char('0'));
        if (!r.condition.isEmpty()) {
            line += QStringLiteral(",CND:") + r.condition + QStringLiteral(",DID:") + r.deviceId +
                    QStringLiteral(",RCH:") + r.channel + QStringLiteral(",MEM:") + r.comment;
        }
        out += Codec::toLocal(line);
        out += "\r\n";
    }
    return out;
}

ReadResult read(const QString& path, RegistryTable& table)
{
    QByteArray data;
    const ReadResult result = FileIo::readAll(path, &data, FileIo::RegistryFileCap);
    table = parse(data);
    return result;
}

bool write(const QString& path, RegistryTable& table, QString* error)
{
    table.dropRowsWithoutCondition();
    return FileIo::writeAtomically(path, format(table), error);
}

} // namespace RegistryFile
