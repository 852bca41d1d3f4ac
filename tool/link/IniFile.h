// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "link/FileIo.h"
#include "link/TextForm.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A profile file as the Windows profile functions read and write it: "[section]" lines and
// "key=value" lines, names compared without regard to ASCII case, values trimmed of blanks and
// stripped of one pair of enclosing quotes. CR LF, CR and LF each end a line.
//
// The file keeps the form it came in (TextForm): CP932 (as the Windows tool writes it), UTF-8 with
// or without a byte order mark, UTF-16 LE or BE with or without one. Every line the tool does not
// write (other sections, other keys, comments, junk) keeps its bytes, line end included; the
// lines it writes are in the file's form and end like the file's first line.
//
// A value the file's form cannot hold as it is (a path with "é" in a CP932 file, a name whose
// bytes are no UTF-8, blanks or quotes at its ends, a line break) is written in the escaped form
// "UTF-8''" followed by the value's bytes (Codec::toName) with every byte outside "!" to "~" and
// "%" itself as "%XX" (the extended parameter value of RFC 8187): plain ASCII in any form, so no
// other line has to change. A value in that form reads back as the value. The Windows tool reads
// it as a path that does not exist.
class IniFile
{
public:
    using Encoding = TextForm::Encoding;

    explicit IniFile(QString path);

    // Reads the file. A missing file yields an empty profile and true; a file that cannot be
    // read whole (unreadable, not a regular file, above the cap) yields an empty profile and
    // false, with readResult() and errorString() saying why.
    bool load();
    // Takes the profile from bytes as they would be on disk.
    void parse(QByteArrayView data);
    // Writes the whole profile atomically; false (with errorString()) when it cannot be written,
    // or when it would be larger than the reader's cap.
    bool save();

    QString readString(QByteArrayView section, QByteArrayView key, const QString& defaultValue) const;
    int readInteger(QByteArrayView section, QByteArrayView key, int defaultValue) const;
    bool readBool(QByteArrayView section, QByteArrayView key, bool defaultValue) const;

    void writeString(QByteArrayView section, QByteArrayView key, const QString& value);
    void writeInteger(QByteArrayView section, QByteArrayView key, int value);

    const QString& path() const { return m_path; }
    QString errorString() const { return m_error; }
    const FileIo::ReadResult& readResult() const { return m_readResult; }
    Encoding encoding() const { return m_form.encoding(); }
    QByteArray toBytes() const;
    // The bytes toBytes() would give differ from those loaded or parsed.
    bool isModified() const { return toBytes() != m_original; }

    // The form a value is written in (plain, or escaped when the file's form cannot hold it), and
    // the value that form stands for; exposed for tests and the fuzz target.
    static QString escaped(const QString& value);
    static std::optional<QString> unescaped(QStringView text);

private:
    struct Line
    {
        QByteArray bytes; // in the file's form, without the line end
        QByteArray end;   // the line end as it was ("\r\n", "\r", "\n", UTF-16 units), or none
        QString text;     // the line for finding sections and keys (see structure())
    };
    // Index of the section header line, or -1.
    qsizetype findSection(QByteArrayView section) const;
    // Index of the key line inside the section that starts at sectionLine, or -1.
    qsizetype findKey(qsizetype sectionLine, QByteArrayView key) const;
    std::optional<QString> rawValue(QByteArrayView section, QByteArrayView key) const;
    Line makeLine(const QString& text) const;
    QString structure(const QByteArray& bytes) const;
    // The file's form gives the value back as it is, and keeps telling itself from its bytes.
    bool holdsPlainly(const QString& value) const;

    QString m_path;
    QString m_error;
    FileIo::ReadResult m_readResult;
    TextForm m_form;
    QList<Line> m_lines;
    // Bytes after the last whole UTF-16 unit (an odd-sized file): kept as they were.
    QByteArray m_tail;
    QByteArray m_original;
};
