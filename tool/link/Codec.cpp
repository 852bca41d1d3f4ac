// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/Codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace Codec {

namespace {

constexpr char16_t escapeBase = 0xF700;

bool isEscape(QChar c)
{
    return c.unicode() >= escapeBase + 0x80 && c.unicode() <= escapeBase + 0xFF;
}

QChar escapeOf(quint8 byte)
{
    return QChar(char16_t(escapeBase + byte));
}

bool isLeadByte(quint8 b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool isTrailByte(quint8 b)
{
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

QString decodeCp932(QByteArrayView bytes)
{
    QStringDecoder decoder("CP932", QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

QByteArray encodeCp932(QStringView text, bool* failed = nullptr)
{
    QStringEncoder encoder("CP932", QStringConverter::Flag::Stateless);
    QByteArray out = encoder.encode(text);
    if (failed)
        *failed = encoder.hasError();
    return out;
}

// One character (or unit of one or two bytes) decoded and checked to come back as the same bytes.
std::optional<QString> exactUnit(QByteArrayView unit)
{
    const QString text = decodeCp932(unit);
    bool failed = false;
    // ASCII stands for itself (below); a unit that decodes to it would not come back.
    if (text.size() != 1 || text.at(0).unicode() < 0x80 || text.at(0) == QChar::ReplacementCharacter)
        return std::nullopt;
    if (encodeCp932(text, &failed) != unit || failed)
        return std::nullopt;
    return text;
}

QString decodeSlowly(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const auto b = quint8(bytes.at(pos));
        if (b < 0x80) {
            out += QLatin1Char(char(b));
            ++pos;
            continue;
        }
        if (isLeadByte(b) && pos + 1 < bytes.size() && isTrailByte(quint8(bytes.at(pos + 1)))) {
            if (const auto unit = exactUnit(bytes.sliced(pos, 2))) {
                out += *unit;
                pos += 2;
                continue;
            }
        } else if (const auto unit = exactUnit(bytes.sliced(pos, 1))) {
            out += *unit;
            ++pos;
            continue;
        }
        out += escapeOf(b);
        ++pos;
    }
    return out;
}

} // namespace

QString fromLocal(QByteArrayView bytes)
{
    // Nearly always the whole text comes back exactly; only then is the converter's answer taken.
    // (Its table swaps a few control codes, 0x1A, 0x1C and 0x7F among them; toLocal() keeps
    // ASCII as it is, so such a text takes the slow way.)
    const QString text = decodeCp932(bytes);
    if (!text.contains(QChar::ReplacementCharacter) && toLocal(text) == bytes)
        return text;
    return decodeSlowly(bytes);
}

QByteArray toLocal(QStringView text)
{
    // ASCII is written as it is, as Windows does (the converter's table swaps some control
    // codes); escaped bytes go back as themselves; the rest through the converter.
    QByteArray out;
    out.reserve(text.size());
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        const char16_t u = end ? 0 : text.at(i).unicode();
        if (!end && u >= 0x80 && !isEscape(text.at(i)))
            continue;
        if (i > start)
            out += encodeCp932(text.sliced(start, i - start));
        if (!end)
            out += char(u < 0x80 ? u : u - escapeBase);
        start = i + 1;
    }
    return out;
}

QChar standIn(quint8 byte)
{
    return escapeOf(byte);
}

std::optional<quint8> standInByte(QChar c)
{
    if (!isEscape(c))
        return std::nullopt;
    return quint8(c.unicode() - escapeBase);
}

QString fromName(QByteArrayView bytes)
{
    // A name may start with the bytes of a byte order mark: they are part of it.
    constexpr auto flags = QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;
    QStringDecoder decoder(QStringConverter::Utf8, flags);
    QString text = decoder.decode(bytes);
    const auto escapeLike = [](QChar c) { return isEscape(c); };
    if (!decoder.hasError() && std::none_of(text.cbegin(), text.cend(), escapeLike))
        return text;
    // One sequence at a time: what does not decode, and what would read as an escape, stays bytes.
    text.clear();
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const auto b = quint8(bytes.at(pos));
        const int length = b < 0x80                 ? 1
                           : b >= 0xC2 && b <= 0xDF ? 2
                           : b >= 0xE0 && b <= 0xEF ? 3
                           : b >= 0xF0 && b <= 0xF4 ? 4
                                                    : 0;
        if (length > 0 && pos + length <= bytes.size()) {
            QStringDecoder one(QStringConverter::Utf8, flags);
            const QString unit = one.decode(bytes.sliced(pos, length));
            if (!one.hasError() && !unit.isEmpty() && !isEscape(unit.at(0))) {
                text += unit;
                pos += length;
                continue;
            }
        }
        text += escapeOf(b);
        ++pos;
    }
    return text;
}

QByteArray toName(QStringView name)
{
    QByteArray out;
    out.reserve(name.size());
    qsizetype start = 0;
    for (qsizetype i = 0; i <= name.size(); ++i) {
        const bool end = i == name.size();
        if (!end && !isEscape(name.at(i)))
            continue;
        if (i > start)
            out += name.sliced(start, i - start).toUtf8();
        if (!end)
            out += char(name.at(i).unicode() - escapeBase);
        start = i + 1;
    }
    return out;
}

bool holdsRawBytes(QStringView text)
{
    return std::any_of(text.begin(), text.end(), isEscape);
}

QString printableName(QStringView name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const int byte = isEscape(c) ? u - escapeBase : u < 0x20 || u == 0x7F ? u : -1;
        if (byte < 0)
            out += c;
        else
            out += QStringLiteral("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, u'0');
    }
    return out;
}

bool isStorable(QStringView text)
{
    return fromLocal(toLocal(text)) == text;
}

std::optional<QString> refusalReason(QStringView text)
{
    if (text.contains(u'\r') || text.contains(u'\n'))
        return QStringLiteral("改行は送信・保存できません (line break)");
    if (isStorable(text))
        return std::nullopt;
    // Name the first character that does not survive.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QStringView one = text.sliced(i, length);
        if (!isStorable(one))
            return QStringLiteral("「%1」は CP932 にない文字です: 送信・保存できません").arg(one);
        i += length - 1;
    }
    return QStringLiteral("CP932 にない文字は送信・保存できません");
}

bool looksLikeUtf8(QByteArrayView bytes)
{
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return quint8(c) < 0x80; });
    if (ascii)
        return false;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace Codec
