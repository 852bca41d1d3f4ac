// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/TextRules.h"

#include "link/Codec.h"

namespace TextRules {

namespace {

constexpr QChar escapeOpen(0x27E6);  // ⟦
constexpr QChar escapeClose(0x27E7); // ⟧

bool isControl(char16_t c)
{
    return c < 0x20 || c == 0x7F;
}

// Gives -1 for anything but an ASCII hex digit, which fromDisplay() takes as a broken escape.
int hexValue(QChar c)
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

std::optional<QString> lineBreak(QStringView text)
{
    if (text.contains(u'\r') || text.contains(u'\n'))
        return Codec::refusalReason(text);
    return std::nullopt;
}

} // namespace

std::optional<QString> codeRefusal(QByteArrayView code)
{
    // Only bytes are at hand here, so the codec is asked for its reason with a lone line feed as
    // the text.
    if (code.contains('\r') || code.contains('\n'))
        return Codec::refusalReason(u"\n");
    struct Control
    {
        char byte;
        const char* name;
        const char* why;
    };
    static constexpr Control controls[] = {
        {'\x03', "ETX (03h)", "the receiver ends a command there"},
        {'\x06', "ACK (06h)", "the link takes it for an acknowledgement"},
        {'\x15', "NAK (15h)", "the link ends a reply line there"},
    };
    // Searching single bytes is enough: the second byte of a CP932 character is 40h or higher, so
    // none of these controls can be half of one.
    for (const Control& c : controls) {
        if (code.contains(c.byte))
            return QStringLiteral("%1 はコードに使えません (%2)")
                .arg(QLatin1String(c.name), QLatin1String(c.why));
    }
    // The match is on bytes, not characters: "．" is 81 44 in CP932, so "．LM:" holds the bytes of
    // "DLM:" and is refused as well.
    for (const char* marker : {"DLM:", "REP:", "CMT:"}) {
        if (code.contains(QByteArrayView(marker)))
            return QStringLiteral("「%1」はコードに使えません (a marker of the key reply and the table file)")
                .arg(QLatin1String(marker));
    }
    // Counts bytes, so a two-byte character counts twice: 2037 of them make 4074 and pass, one
    // more is refused.
    if (code.size() > MaxCodeBytes)
        return QStringLiteral("コードが長すぎます: %1 バイト (%2 バイトまで)")
            .arg(code.size())
            .arg(MaxCodeBytes);
    return std::nullopt;
}

std::optional<QString> refusal(Kind kind, QStringView text)
{
    if (auto reason = lineBreak(text))
        return reason;
    // Must come before the switch: the Code case converts the text with toLocal() and judges the
    // resulting bytes, which stand for the text only if CP932 can hold it.
    if (auto reason = Codec::refusalReason(text))
        return reason;
    switch (kind) {
    case Kind::Comment:
        return std::nullopt;
    case Kind::Command:
        if (text.contains(QChar(0x03)))
            return QStringLiteral("ETX (03h) は送信できません (it ends the command: the rest would go out as "
                                  "a second command)");
        return std::nullopt;
    case Kind::Code:
        return codeRefusal(Codec::toLocal(text));
    }
    return std::nullopt;
}

QString toDisplay(QStringView text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        std::optional<quint8> byte = Codec::standInByte(c);
        if (!byte && isControl(c.unicode()))
            byte = quint8(c.unicode());
        if (!byte) {
            shown += c;
            continue;
        }
        shown += escapeOpen;
        // Padded because fromDisplay() expects exactly two digits: 07h becomes "⟦07⟧", not "⟦7⟧".
        shown += QString::number(*byte, 16).rightJustified(2, u'0').toUpper();
        shown += escapeClose;
    }
    return shown;
}

std::optional<QString> fromDisplay(QStringView shown)
{
    QString raw;
    QString plain; // raw without the bytes given as escapes
    raw.reserve(shown.size());
    bool byteEscapes = false;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QChar c = shown.at(i);
        // An opening bracket is always read as the start of an escape, never as a character of the
        // text.
        if (c != escapeOpen) {
            raw += c;
            plain += c;
            continue;
        }
        // An escape is four characters long, with its closing bracket at i + 3. "⟦1B" has size 3,
        // so at i = 0 the size test stops it before that index is read.
        if (i + 3 >= shown.size() || shown.at(i + 3) != escapeClose)
            return std::nullopt;
        const int high = hexValue(shown.at(i + 1));
        const int low = hexValue(shown.at(i + 2));
        if (high < 0 || low < 0)
            return std::nullopt;
        const auto byte = quint8(high * 16 + low);
        // Below 80h the byte is its own character: "⟦41⟧" becomes "A". "⟦0A⟧" becomes a real line
        // feed, which refusal() then rejects.
        if (byte < 0x80) {
            raw += QChar(byte);
            plain += QChar(byte);
        } else {
            raw += Codec::standIn(byte);
            byteEscapes = true;
        }
        // Moves to the closing bracket; the loop's own step then passes it.
        i += 3;
    }
    // Bytes given one by one may form a CP932 character together ("⟦82⟧⟦A0⟧" is "あ"): the text
    // holds them as the codec reads them back. A character CP932 lacks is left for refusal().
    if (byteEscapes && Codec::isStorable(plain))
        return Codec::fromLocal(Codec::toLocal(raw));
    return raw;
}

} // namespace TextRules
