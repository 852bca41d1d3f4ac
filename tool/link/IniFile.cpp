// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/IniFile.h"

#include "link/Codec.h"
#include "link/FileIo.h"

#include <algorithm>

namespace {

constexpr QStringView escapePrefix = u"UTF-8''";

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\n';
}

// Blanks at both ends off, as the profile functions take names and values (other spaces, such as
// U+3000, belong to the text).
QStringView trimmed(QStringView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// b is one of the tool's own ASCII names.
bool sameName(QStringView a, QByteArrayView b)
{
    return trimmed(a).compare(QLatin1String(b.data(), b.size()), Qt::CaseInsensitive) == 0;
}

// "[name]" with optional blanks around it: the name, else nothing.
std::optional<QStringView> sectionName(QStringView line)
{
    line = trimmed(line);
    if (line.size() < 2 || line.front() != u'[')
        return std::nullopt;
    const qsizetype close = line.indexOf(u']');
    if (close < 0)
        return std::nullopt;
    return line.sliced(1, close - 1);
}

// What a reader takes from the text after "=": trimmed, one pair of enclosing quotes off, and
// the escaped form turned back into its value.
QString valueOf(QStringView text)
{
    text = trimmed(text);
    if (text.size() >= 2 && (text.front() == u'"' || text.front() == u'\'') && text.back() == text.front())
        text = text.sliced(1, text.size() - 2);
    if (const auto value = IniFile::unescaped(text))
        return *value;
    return text.toString();
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

QString IniFile::escaped(const QString& value)
{
    QString out = escapePrefix.toString();
    for (const char byte : Codec::toName(value)) {
        const auto b = quint8(byte);
        if (b > ' ' && b < 0x7F && b != '%')
            out += QLatin1Char(char(b));
        else
            out += QLatin1Char('%') + QString::number(b, 16).toUpper().rightJustified(2, u'0');
    }
    return out;
}

std::optional<QString> IniFile::unescaped(QStringView text)
{
    if (!text.startsWith(escapePrefix, Qt::CaseInsensitive))
        return std::nullopt;
    QByteArray bytes;
    for (qsizetype i = escapePrefix.size(); i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u <= ' ' || u >= 0x7F)
            return std::nullopt;
        if (u != '%') {
            bytes += char(u);
            continue;
        }
        const int high = i + 2 < text.size() ? hexDigit(text.at(i + 1)) : -1;
        const int low = high >= 0 ? hexDigit(text.at(i + 2)) : -1;
        if (low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        i += 2;
    }
    return Codec::fromName(bytes);
}

bool IniFile::load()
{
    m_lines.clear();
    m_tail.clear();
    m_original.clear();
    m_error.clear();
    m_form = TextForm();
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
    m_original = data.toByteArray();
    TextForm::Split split;
    m_form = TextForm::split(data, &split);
    m_tail = split.tail;
    m_lines.clear();
    for (const TextForm::Line& line : split.lines)
        m_lines.append(Line{line.bytes, line.end, structure(line.bytes)});
}

QString IniFile::structure(const QByteArray& bytes) const
{
    // In CP932 and UTF-8 every ASCII byte is the character it looks like: brackets, "=" and
    // blanks are found in the bytes, so the lines of a file mean the same in either form. (The
    // names looked for are ASCII.)
    return m_form.unitSize() == 1 ? QString::fromLatin1(bytes) : m_form.decode(bytes);
}

IniFile::Line IniFile::makeLine(const QString& text) const
{
    // New lines end like the file's first line; CR LF in a file that has none yet.
    QByteArray end = m_form.crlf();
    for (const Line& line : m_lines) {
        if (!line.end.isEmpty()) {
            end = line.end;
            break;
        }
    }
    const QByteArray bytes = m_form.encode(text);
    return {bytes, end, structure(bytes)};
}

QByteArray IniFile::toBytes() const
{
    TextForm::Split split;
    split.tail = m_tail;
    for (const Line& line : m_lines)
        split.lines.append(TextForm::Line{line.bytes, line.end});
    return m_form.toBytes(split);
}

bool IniFile::save()
{
    return FileIo::writeAtomically(m_path, toBytes(), &m_error, FileIo::SettingsFileCap);
}

qsizetype IniFile::findSection(QByteArrayView section) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const auto name = sectionName(m_lines.at(i).text);
        if (name && sameName(*name, section))
            return i;
    }
    return -1;
}

qsizetype IniFile::findKey(qsizetype sectionLine, QByteArrayView key) const
{
    for (qsizetype i = sectionLine + 1; i < m_lines.size(); ++i) {
        const QString& line = m_lines.at(i).text;
        if (sectionName(line))
            return -1;
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && sameName(QStringView(line).first(eq), key))
            return i;
    }
    return -1;
}

std::optional<QString> IniFile::rawValue(QByteArrayView section, QByteArrayView key) const
{
    const qsizetype s = findSection(section);
    if (s < 0)
        return std::nullopt;
    const qsizetype k = findKey(s, key);
    if (k < 0)
        return std::nullopt;
    const Line& line = m_lines.at(k);
    const qsizetype value = (line.text.indexOf(u'=') + 1) * m_form.unitSize();
    return valueOf(m_form.decode(QByteArrayView(line.bytes).sliced(value)));
}

QString IniFile::readString(QByteArrayView section, QByteArrayView key, const QString& defaultValue) const
{
    return rawValue(section, key).value_or(defaultValue);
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

bool IniFile::holdsPlainly(const QString& value) const
{
    // Control characters: a line break would split the line, a zero byte could make the file
    // read as UTF-16.
    const auto control = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; };
    if (std::any_of(value.cbegin(), value.cend(), control) || valueOf(value) != value)
        return false;
    const QByteArray bytes = m_form.encode(value);
    if (m_form.decode(bytes) != value)
        return false;
    // The form is told from the bytes when the file is read again: a CP932 file must not turn into
    // UTF-8 by a value of ours (half-width katakana can look like it), and a UTF-8 or UTF-16 file
    // holds text only, no stray bytes.
    if (m_form.encoding() == Encoding::Cp932)
        return !Codec::looksLikeUtf8(bytes);
    return !Codec::holdsRawBytes(value);
}

void IniFile::writeString(QByteArrayView section, QByteArrayView key, const QString& value)
{
    const Line line =
        makeLine(QString::fromLatin1(key) + u'=' + (holdsPlainly(value) ? value : escaped(value)));

    const qsizetype s = findSection(section);
    if (s < 0) {
        // A last line without a line end gets one, so the new section starts a line of its own.
        if (!m_lines.isEmpty() && m_lines.last().end.isEmpty())
            m_lines.last().end = line.end;
        m_lines.append(makeLine(u'[' + QString::fromLatin1(section) + u']'));
        m_lines.append(line);
        return;
    }
    const qsizetype k = findKey(s, key);
    if (k >= 0) {
        // The line end stays as it was.
        m_lines[k].bytes = line.bytes;
        m_lines[k].text = line.text;
        return;
    }
    // Appended after the last non-empty line of the section.
    qsizetype insertAt = s + 1;
    for (qsizetype i = s + 1; i < m_lines.size() && !sectionName(m_lines.at(i).text); ++i) {
        if (!trimmed(m_lines.at(i).text).isEmpty())
            insertAt = i + 1;
    }
    if (m_lines.at(insertAt - 1).end.isEmpty())
        m_lines[insertAt - 1].end = line.end;
    m_lines.insert(insertAt, line);
}

void IniFile::writeInteger(QByteArrayView section, QByteArrayView key, int value)
{
    writeString(section, key, QString::number(value));
}
