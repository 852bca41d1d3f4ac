// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// Read-only view of a Windows profile file, read the way the Windows profile functions read it:
// "[section]" and "key=value" lines, section and key names compared without regard to case, the
// first match wins, values trimmed and stripped of one pair of enclosing quotes. Text is CP932
// unless the file starts with a UTF-16 LE byte order mark. The launcher never writes its file.
class LauncherIni
{
public:
    // Reads the file; a missing, unreadable or oversized file gives an empty profile (false).
    bool load(const QString& path);
    // Takes the profile from bytes as they would be on disk.
    void parse(QByteArrayView data);

    std::optional<QString> value(QStringView section, QStringView key) const;
    QString readString(QStringView section, QStringView key, const QString& defaultValue) const;

private:
    struct Entry
    {
        QString key;
        QString value;
    };
    struct Section
    {
        QString name;
        QList<Entry> entries;
    };
    QList<Section> m_sections;
};
