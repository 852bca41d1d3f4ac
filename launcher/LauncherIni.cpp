// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "LauncherIni.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

// A settings file is a few hundred bytes; anything this large is not one.
constexpr qint64 maxFileSize = 16 * 1024 * 1024;

QString decodeProfile(QByteArrayView data)
{
    if (data.size() >= 2 && uchar(data[0]) == 0xFF && uchar(data[1]) == 0xFE) {
        QStringDecoder decoder(QStringConverter::Utf16LE, QStringConverter::Flag::Stateless);
        return decoder.decode(data.sliced(2));
    }
    if (data.size() >= 3 && uchar(data[0]) == 0xEF && uchar(data[1]) == 0xBB && uchar(data[2]) == 0xBF)
        data = data.sliced(3);
    // A file saved as UTF-8 (as its comment files are) is read as UTF-8. Japanese CP932 text is
    // practically never valid UTF-8, so every file that is not goes on being read as CP932.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(data);
    if (!utf8.hasError())
        return text;
    QStringDecoder decoder("CP932", QStringConverter::Flag::Stateless);
    return decoder.decode(data);
}

QString unquoted(QStringView value)
{
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return value.toString();
}

} // namespace

bool LauncherIni::load(const QString& path)
{
    m_sections.clear();
    // Checked before opening: opening a FIFO for reading would block until a writer comes.
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileSize)
        return false;
    parse(file.read(maxFileSize));
    return true;
}

void LauncherIni::parse(QByteArrayView data)
{
    m_sections.clear();
    // Decoded before splitting: CP932 trail bytes include '[', ']' and '\'.
    const QString text = decodeProfile(data);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text.at(end) != u'\n' && text.at(end) != u'\r')
            ++end;
        const QStringView line = QStringView(text).sliced(start, end - start).trimmed();
        start = end + 1;
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            if (close > 0)
                m_sections.append({line.sliced(1, close - 1).trimmed().toString(), {}});
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (m_sections.isEmpty() || eq <= 0)
            continue;
        m_sections.last().entries.append(
            {line.first(eq).trimmed().toString(), unquoted(line.sliced(eq + 1))});
    }
}

std::optional<QString> LauncherIni::value(QStringView section, QStringView key) const
{
    // Only the first section of a name counts, as with the Windows profile functions.
    for (const Section& s : m_sections) {
        if (s.name.compare(section, Qt::CaseInsensitive) != 0)
            continue;
        for (const Entry& entry : s.entries) {
            if (entry.key.compare(key, Qt::CaseInsensitive) == 0)
                return entry.value;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

QString LauncherIni::readString(QStringView section, QStringView key, const QString& defaultValue) const
{
    return value(section, key).value_or(defaultValue);
}
