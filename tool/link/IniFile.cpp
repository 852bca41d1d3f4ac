#include "link/IniFile.h"

#include "link/Codec.h"
#include "link/FileIo.h"

#include <QFile>

namespace {

// Profile files are meant to be small; a larger one is junk and is treated as absent.
constexpr qint64 maxFileSize = 16 * 1024 * 1024;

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
    m_error.clear();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = file.errorString();
        return false;
    }
    if (file.size() > maxFileSize) {
        m_error = QStringLiteral("file too large");
        return false;
    }
    parse(file.readAll());
    return true;
}

void IniFile::parse(QByteArrayView data)
{
    m_lines.clear();
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        if (end < 0)
            end = data.size();
        qsizetype stop = end;
        if (stop > start && data.at(stop - 1) == '\r')
            --stop;
        m_lines.append(data.sliced(start, stop - start).toByteArray());
        start = end + 1;
    }
}

QByteArray IniFile::toBytes() const
{
    QByteArray out;
    for (const QByteArray& line : m_lines) {
        out += line;
        out += "\r\n";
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
    return value ? Codec::fromLocal(*value) : defaultValue;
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
    // Line breaks inside a value would split it into other keys on the next read.
    QByteArray encoded = Codec::toLocal(value);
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
