#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A profile file as the Windows profile functions read and write it: "[section]" lines and
// "key=value" lines, names compared without regard to ASCII case, values trimmed and stripped of
// one pair of enclosing quotes. Lines we do not touch (other sections, other keys, comments,
// junk) are kept byte for byte and in order. Text is CP932, lines end in CR LF when written;
// a file with LF-only lines is read as well.
class IniFile
{
public:
    explicit IniFile(QString path);

    // Reads the file; a missing or unreadable file simply yields an empty profile.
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
    QByteArray toBytes() const;

private:
    // Index of the section header line, or -1.
    qsizetype findSection(QByteArrayView section) const;
    // Index of the key line inside the section that starts at sectionLine, or -1.
    qsizetype findKey(qsizetype sectionLine, QByteArrayView key) const;
    std::optional<QByteArray> rawValue(QByteArrayView section, QByteArrayView key) const;

    QString m_path;
    QString m_error;
    QList<QByteArray> m_lines;
};
