// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/FileIo.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A profile file as the Windows profile functions read and write it: "[section]" lines and
// "key=value" lines, names compared without regard to ASCII case, values trimmed and stripped of
// one pair of enclosing quotes. Lines we do not touch (other sections, other keys, comments,
// junk) are kept byte for byte and in order. CR LF, CR and LF each end a line when read; lines
// end in CR LF when written.
//
// Text is CP932, as the Windows tool writes it. A value that CP932 cannot hold (a path with "é")
// turns the file into UTF-16 LE with a byte order mark, the other form the Windows profile
// functions read; a file that came with a UTF-8 or UTF-16 byte order mark keeps its form.
class IniFile
{
public:
    enum class Encoding
    {
        Cp932,
        Utf8Bom,
        Utf16Bom,
    };

    explicit IniFile(QString path);

    // Reads the file. A missing file yields an empty profile and true; a file that cannot be
    // read whole (unreadable, not a regular file, above the cap) yields an empty profile and
    // false, with readResult() and errorString() saying why.
    bool load();
    // Takes the profile from bytes as they would be on disk.
    void parse(QByteArrayView data);
    // Writes the whole profile atomically; false (with errorString()) when it cannot be written.
    bool save();

    QString readString(QByteArrayView section, QByteArrayView key, const QString& defaultValue) const;
    int readInteger(QByteArrayView section, QByteArrayView key, int defaultValue) const;
    bool readBool(QByteArrayView section, QByteArrayView key, bool defaultValue) const;

    void writeString(QByteArrayView section, QByteArrayView key, const QString& value);
    void writeInteger(QByteArrayView section, QByteArrayView key, int value);

    const QString& path() const { return m_path; }
    QString errorString() const { return m_error; }
    const FileIo::ReadResult& readResult() const { return m_readResult; }
    Encoding encoding() const { return m_encoding; }
    QByteArray toBytes() const;
    // The bytes toBytes() would give differ from those loaded or parsed.
    bool isModified() const { return toBytes() != m_original; }

private:
    // Index of the section header line, or -1.
    qsizetype findSection(QByteArrayView section) const;
    // Index of the key line inside the section that starts at sectionLine, or -1.
    qsizetype findKey(qsizetype sectionLine, QByteArrayView key) const;
    std::optional<QByteArray> rawValue(QByteArrayView section, QByteArrayView key) const;
    QString decode(QByteArrayView bytes) const;
    QByteArray encode(QStringView text) const;

    QString m_path;
    QString m_error;
    FileIo::ReadResult m_readResult;
    Encoding m_encoding = Encoding::Cp932;
    // CP932 bytes, or UTF-8 for a file with a byte order mark.
    QList<QByteArray> m_lines;
    QByteArray m_original;
};
