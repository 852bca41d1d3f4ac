// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/IniFile.h"

#include "link/Codec.h"
#include "link/FileIo.h"

namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// "[name]" with optional blanks around it: the name, else nothing.
std::optional<QByteArrayView> sectionName(QByteArrayView line)
{
    line = line.trimmed();
    if (line.size() < 2 || line.front() != '[')
        return std::nullopt;
    const qsizetype close = line.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return line.sliced(1, close - 1);
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

bool IniFile::load()
{
    m_lines.clear();
    m_original.clear();
    m_error.clear();
    m_encoding = Encoding::Cp932;
    QByteArray data;
    m_readResult = FileIo::readAll(m_path, &data, FileIo::SettingsFileCap);
    if (m_readResult.failed()) {
        m_error = m_readResult.errorString;
        return false;
    }
    parse(data);
    return true;
}

void IniFile::parse(QByteArrayView data)
{
    m_lines.clear();
    m_original = data.toByteArray();
    m_encoding = Encoding::Cp932;
    QByteArray utf8;
    if (data.startsWith("\xEF\xBB\xBF")) {
        m_encoding = Encoding::Utf8Bom;
        data = data.sliced(3);
    } else if (data.startsWith("\xFF\xFE")) {
        m_encoding = Encoding::Utf16Bom;
        const QByteArrayView units = data.sliced(2);
        utf8 = QString::fromUtf16(reinterpret_cast<const char16_t*>(units.data()), units.size() / 2).toUtf8();
        data = utf8;
    }
    // CR LF, CR and LF each end a line. No CP932 or UTF-8 byte sequence holds either byte.
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = start;
        while (end < data.size() && data.at(end) != '\r' && data.at(end) != '\n')
            ++end;
        m_lines.append(data.sliced(start, end - start).toByteArray());
        start = end + 1;
        if (end < data.size() && data.at(end) == '\r' && start < data.size() && data.at(start) == '\n')
            ++start;
    }
}

QString IniFile::decode(QByteArrayView bytes) const
{
    return m_encoding == Encoding::Cp932 ? Codec::fromLocal(bytes) : QString::fromUtf8(bytes);
}

QByteArray IniFile::encode(QStringView text) const
{
    return m_encoding == Encoding::Cp932 ? Codec::toLocal(text) : text.toUtf8();
}

QByteArray IniFile::toBytes() const
{
    QByteArray out;
    for (const QByteArray& line : m_lines) {
        out += line;
        out += "\r\n";
    }
    switch (m_encoding) {
    case Encoding::Cp932:
        return out;
    case Encoding::Utf8Bom:
        return "\xEF\xBB\xBF" + out;
    case Encoding::Utf16Bom: {
        const QString text = QString::fromUtf8(out);
        QByteArray wide("\xFF\xFE", 2);
        for (const QChar c : text) {
            wide += char(c.unicode() & 0xFF);
            wide += char(c.unicode() >> 8);
        }
        return wide;
    }
    }
    return out;
}

bool IniFile::save()
{
    return FileIo::writeAtomically(m_path, toBytes(), &m_error);
}

qsizetype IniFile::findSection(QByteArrayView section) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const auto name = sectionName(m_lines.at(i));
        if (name && sameName(*name, section))
            return i;
    }
    return -1;
}

qsizetype IniFile::findKey(qsizetype sectionLine, QByteArrayView key) const
{
    for (qsizetype i = sectionLine + 1; i < m_lines.size(); ++i) {
        const QByteArray& line = m_lines.at(i);
        if (sectionName(line))
            return -1;
        const qsizetype eq = line.indexOf('=');
        if (eq > 0 && sameName(QByteArrayView(line).first(eq), key))
            return i;
    }
    return -1;
}

std::optional<QByteArray> IniFile::rawValue(QByteArrayView section, QByteArrayView key) const
{
    const qsizetype s = findSection(section);
    if (s < 0)
        return std::nullopt;
    const qsizetype k = findKey(s, key);
    if (k < 0)
        return std::nullopt;
    const QByteArray& line = m_lines.at(k);
    QByteArray value = line.mid(line.indexOf('=') + 1).trimmed();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

QString IniFile::readString(QByteArrayView section, QByteArrayView key, const QString& defaultValue) const
{
    const auto value = rawValue(section, key);
    return value ? decode(*value) : defaultValue;
}

int IniFile::readInteger(QByteArrayView section, QByteArrayView key, int defaultValue) const
{
    const auto value = rawValue(section, key);
    if (!value)
        return defaultValue;
    bool ok = false;
    const int number = value->toInt(&ok, 10);
    return ok ? number : defaultValue;
}

bool IniFile::readBool(QByteArrayView section, QByteArrayView key, bool defaultValue) const
{
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::writeString(QByteArrayView section, QByteArrayView key, const QString& value)
{
    if (m_encoding == Encoding::Cp932 && !Codec::isStorable(value)) {
        // Everything the file holds is carried over to the form that keeps the value whole.
        for (QByteArray& line : m_lines)
            line = Codec::fromLocal(line).toUtf8();
        m_encoding = Encoding::Utf16Bom;
    }
    // Line breaks inside a value would split it into other keys on the next read.
    QByteArray encoded = encode(value);
    encoded.replace('\r', ' ').replace('\n', ' ');
    const QByteArray line = key.toByteArray() + '=' + encoded;

    qsizetype s = findSection(section);
    if (s < 0) {
        m_lines.append('[' + section.toByteArray() + ']');
        m_lines.append(line);
        return;
    }
    const qsizetype k = findKey(s, key);
    if (k >= 0) {
        m_lines[k] = line;
        return;
    }
    // Append after the last non-empty line of the section.
    qsizetype insertAt = s + 1;
    for (qsizetype i = s + 1; i < m_lines.size() && !sectionName(m_lines.at(i)); ++i) {
        if (!m_lines.at(i).trimmed().isEmpty())
            insertAt = i + 1;
    }
    m_lines.insert(insertAt, line);
}

void IniFile::writeInteger(QByteArrayView section, QByteArrayView key, int value)
{
    writeString(section, key, QString::number(value));
}
