// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// Large, self-checking contents of the three files the tool saves, one per generation, and the
// reverse: the generation a file on disk holds when it is one complete version, else nothing.

#include "keycodes/KeyCodeFile.h"
#include "link/IniFile.h"
#include "setup/RegistryFile.h"

#include <QFile>
#include <QString>

#include <optional>

namespace SaveContent {

inline QString tablePath(const QString& folder)
{
    return folder + QStringLiteral("/kserlnk-tool.Csv");
}
inline QString registryPath(const QString& folder)
{
    return folder + QStringLiteral("/K-SERLNK-QVRA_8341-2001.Txt");
}
inline QString settingsPath(const QString& folder)
{
    return folder + QStringLiteral("/kserlnk-tool.ini");
}

inline QString padded(const QString& head, int size)
{
    return head + QString(size - head.size(), QChar(u'ｘ'));
}

// 70 keys with long codes and comments: about 100 KB.
inline KeyTable table(long generation)
{
    KeyTable t;
    for (int key = 1; key <= KeyTable::KeyCount; ++key) {
        t.setRow(key, {padded(QStringLiteral("G%1K%2-").arg(generation).arg(key), 600),
                       DelimiterNames[key % 4].toString(), RepeatMarks[key % 2].toString(),
                       padded(QStringLiteral("コメント %1 %2 ").arg(generation).arg(key), 200)});
    }
    return t;
}

// 128 remotes with long comments: about 70 KB.
inline RegistryTable registry(long generation)
{
    RegistryTable t;
    for (int row = 1; row <= RegistryTable::RowCount; ++row) {
        t.setRow(row, {(row % 3 ? ConditionActive : ConditionPaused).toString(),
                       QStringLiteral("8341-%1").arg(row, 4, 10, QLatin1Char('0')),
                       QStringLiteral("%1").arg(row % 16, 2),
                       padded(QStringLiteral("リモコン %1 %2 ").arg(generation).arg(row), 250)});
    }
    return t;
}

// The settings file's own keys change; this many other keys of other sections must survive.
constexpr int foreignKeys = 2000;

inline QString dataFile(long generation)
{
    return padded(QStringLiteral("/home/user/Dat/G%1-").arg(generation), 300) + QStringLiteral(".Csv");
}

// A settings file with many sections the tool does not know (about 60 KB), before the first save.
inline QByteArray foreignSettings()
{
    QByteArray bytes;
    for (int i = 0; i < foreignKeys; ++i) {
        if (i % 100 == 0)
            bytes += "[OTHER" + QByteArray::number(i / 100) + "]\r\n";
        bytes += "Key" + QByteArray::number(i) + "=value of key " + QByteArray::number(i) + "\r\n";
    }
    return bytes;
}

inline std::optional<QByteArray> readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

inline std::optional<long> generationOf(QStringView text, QStringView marker)
{
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    qsizetype end = at + marker.size();
    while (end < text.size() && text.at(end).isDigit())
        ++end;
    bool ok = false;
    const long generation = text.sliced(at + marker.size(), end - at - marker.size()).toLong(&ok);
    return ok ? std::optional<long>(generation) : std::nullopt;
}

// The generation of a complete table file: every byte exactly as that generation writes it.
inline std::optional<long> tableGeneration(const QString& path)
{
    const auto bytes = readAll(path);
    if (!bytes)
        return std::nullopt;
    const KeyCodeFile::Parsed parsed = KeyCodeFile::parse(*bytes);
    if (!parsed.table)
        return std::nullopt;
    const auto generation = generationOf(parsed.table->row(1).code, u"G");
    if (!generation || KeyCodeFile::format(table(*generation)) != *bytes)
        return std::nullopt;
    return generation;
}

inline std::optional<long> registryGeneration(const QString& path)
{
    const auto bytes = readAll(path);
    if (!bytes)
        return std::nullopt;
    const auto generation = generationOf(RegistryFile::parse(*bytes).row(1).comment, u"リモコン ");
    if (!generation || RegistryFile::format(registry(*generation)) != *bytes)
        return std::nullopt;
    return generation;
}

// A complete settings file: the tool's keys of one generation and every foreign key.
inline std::optional<long> settingsGeneration(const QString& path)
{
    const auto bytes = readAll(path);
    if (!bytes || !bytes->endsWith("\r\n"))
        return std::nullopt;
    IniFile ini(path);
    ini.parse(*bytes);
    const QString data = ini.readString("FILE", "DataFile", QString());
    const auto generation = generationOf(data, u"/G");
    if (!generation || data != dataFile(*generation) ||
        ini.readString("COMPORT", "RecvDlmt", QString()).isEmpty())
        return std::nullopt;
    for (int i = 0; i < foreignKeys; ++i) {
        const QByteArray section = "OTHER" + QByteArray::number(i / 100);
        const QByteArray key = "Key" + QByteArray::number(i);
        if (ini.readString(section, key, QString()) != QStringLiteral("value of key %1").arg(i))
            return std::nullopt;
    }
    return generation;
}

} // namespace SaveContent
