// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "setup/RegistryFile.h"

#include "link/Codec.h"

#include <QDir>

#include <array>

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
    stored.form = TextForm::split(data, &stored.text);
    const QList<TextForm::Line>& lines = stored.text.lines;
    stored.rows.fill(0, lines.size());
    // The line each row is written back in: its last line with ",MEM" (the one its comment comes
    // from), else its last line.
    std::array<qsizetype, RegistryTable::RowCount> owner;
    owner.fill(-1);
    std::bitset<RegistryTable::RowCount> withComment;
    stored.unread = lines.size();
    const QByteArray bracket = stored.form.encode(u"[");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Only a line that starts with "[" is decoded (a note or junk may be long).
        if (!lines.at(i).bytes.startsWith(bracket))
            continue;
        const QString line = stored.form.decode(lines.at(i).bytes);
        if (line.indexOf(u']') != 4)
            continue;
        bool ok = false;
        const int number = QStringView(line).sliced(1, 3).trimmed().toInt(&ok, 10);
        const int row = ok ? number : 1;
        // Nothing from here on is read; those lines stay as they are.
        if (row > RegistryTable::RowCount) {
            stored.unread = i;
            break;
        }
        if (row < 1)
            continue;
        const qsizetype mem = line.indexOf(u",MEM");
        if (mem >= 0)
            stored.comments.setCell(row, RegistryTable::ColComment, line.mid(mem + 5));
        if (mem >= 0 || !withComment[row - 1]) {
            if (owner[row - 1] >= 0)
                stored.rows[owner[row - 1]] = -1;
            owner[row - 1] = i;
            stored.rows[i] = row;
        } else {
            stored.rows[i] = -1;
        }
        if (mem >= 0)
            withComment.set(row - 1);
    }
    return stored;
}

RegistryTable parse(QByteArrayView data)
{
    return parseStored(data).comments;
}

namespace {

QString numberPart(int row)
{
    return u'[' + QString::number(row).rightJustified(3, u'0') + u']';
}

// A row's line as the grid shows it; nothing for a row without a condition.
std::optional<QString> recordLine(int row, const RegistryRow& r)
{
    if (r.condition.isEmpty())
        return std::nullopt;
    return numberPart(row) + QStringLiteral(",CND:") + r.condition + QStringLiteral(",DID:") + r.deviceId +
           QStringLiteral(",RCH:") + r.channel + QStringLiteral(",MEM:") + r.comment;
}

// The user's comment in a row's line; the part before ",MEM" as the file had it. (The character
// after ",MEM" becomes ":": another one could join the comment's first byte into one character.)
QString withComment(const QString& line, const QString& comment)
{
    const qsizetype mem = line.indexOf(u",MEM");
    return (mem < 0 ? line : line.left(mem)) + QStringLiteral(",MEM:") + comment;
}

} // namespace

QByteArray format(const RegistryTable& table)
{
    ListedRows all;
    all.set();
    return format(table, all, Stored{});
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
    const QList<TextForm::Line>& lines = file.text.lines;
    std::array<qsizetype, RegistryTable::RowCount> owner;
    owner.fill(-1);
    for (qsizetype i = 0; i < file.rows.size(); ++i) {
        if (file.rows.at(i) > 0)
            owner[file.rows.at(i) - 1] = i;
    }

    // What each row's line holds: the file's line as it is (kept), a new text, or nothing.
    const ListedRows changed = changedComments(grid, file);
    std::array<std::optional<QString>, RegistryTable::RowCount> text;
    ListedRows kept;
    for (int row = 1; row <= RegistryTable::RowCount; ++row) {
        const qsizetype at = owner[row - 1];
        if (listed[row - 1])
            text[row - 1] = recordLine(row, grid.row(row));
        else if (at >= 0 && !changed[row - 1])
            kept.set(row - 1);
        else if (changed[row - 1])
            text[row - 1] = withComment(at >= 0 ? file.form.decode(lines.at(at).bytes) : numberPart(row),
                                        grid.row(row).comment);
    }
    // Rows 1 to the last one with a line; those between without one as the number part alone.
    int last = RegistryTable::RowCount;
    while (last >= 1 && !kept[last - 1] && !text[last - 1])
        --last;
    for (int row = 1; row <= last; ++row) {
        if (!kept[row - 1] && !text[row - 1])
            text[row - 1] = numberPart(row);
    }

    // The file's lines in their order: other lines as they are, each row's in its place. keepFirst:
    // a first line that goes stays as its number part alone.
    const auto compose = [&](bool keepFirst) {
        struct Out
        {
            TextForm::Line line;
            int row = 0;
        };
        QList<Out> out;
        out.reserve(lines.size() + last);
        qsizetype unread = -1; // where the unread lines start in out
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const int row = i < file.rows.size() ? file.rows.at(i) : 0;
            if (i == file.unread)
                unread = out.size();
            if (row == 0) {
                out.append({lines.at(i), 0});
            } else if (row > 0 && row <= last) {
                const QByteArray bytes = kept[row - 1] ? lines.at(i).bytes : file.form.encode(*text[row - 1]);
                out.append({{bytes, lines.at(i).end}, row});
            } else if (i == 0 && keepFirst) {
                out.append(
                    {{file.form.encode(file.form.decode(lines.at(i).bytes).left(5)), lines.at(i).end}, 0});
            }
        }
        // New lines end like the file's first line; CR LF in a file that has none.
        QByteArray end = file.form.crlf();
        for (const TextForm::Line& line : lines) {
            if (!line.end.isEmpty()) {
                end = line.end;
                break;
            }
        }
        // A row without a line gets one after the record of the nearest row above it (before the
        // first record when there is none; at the end of a file without records, before the lines
        // the reader does not reach).
        for (int row = 1; row <= last; ++row) {
            if (owner[row - 1] >= 0)
                continue;
            qsizetype at = -1;
            for (qsizetype i = 0; i < out.size(); ++i) {
                if (out.at(i).row > 0 && out.at(i).row < row)
                    at = i + 1;
            }
            if (at < 0) {
                at = unread >= 0 ? unread : out.size();
                for (qsizetype i = 0; i < out.size(); ++i) {
                    if (out.at(i).row > 0) {
                        at = i;
                        break;
                    }
                }
            }
            if (unread >= at)
                ++unread;
            TextForm::Line line{file.form.encode(*text[row - 1]), end};
            // After a last line without a line end: that line gets one, the new line is the last.
            if (at == out.size() && at > 0 && out.at(at - 1).line.end.isEmpty())
                std::swap(out[at - 1].line.end, line.end);
            out.insert(at, {line, row});
        }

        TextForm::Split split;
        split.tail = file.text.tail;
        for (const Out& o : out)
            split.lines.append(o.line);
        return file.form.toBytes(split);
    };
    // A file without a byte order mark is told UTF-16 (and its byte order) from its first two
    // characters: when the lines that go would change what they say, the first one stays. (CP932
    // and UTF-8 are told apart by all of their bytes: a file left with ASCII alone is both.)
    const QByteArray bytes = compose(false);
    const auto plain = [](TextForm::Encoding e) {
        return e == TextForm::Encoding::Cp932 || e == TextForm::Encoding::Utf8;
    };
    const TextForm::Encoding now = TextForm::of(bytes).encoding();
    if (!bytes.isEmpty() && now != file.form.encoding() && !(plain(now) && plain(file.form.encoding())))
        return compose(true);
    return bytes;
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
