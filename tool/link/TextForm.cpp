// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/TextForm.h"

#include "link/Codec.h"

TextForm TextForm::of(QByteArrayView data)
{
    if (data.startsWith("\xEF\xBB\xBF"))
        return TextForm(Encoding::Utf8Bom);
    if (data.startsWith("\xFF\xFE"))
        return TextForm(Encoding::Utf16LeBom);
    if (data.startsWith("\xFE\xFF"))
        return TextForm(Encoding::Utf16BeBom);
    // A save keeps the first four bytes of a file as they are (the tool writes no zero byte into an
    // 8-bit file, and what it adds to a shorter one starts with a line end or is a whole line of its
    // own), so a file is read in the same form after a save.
    const auto printable = [](char c) { return c >= ' ' && c <= '~'; };
    // The bytes 41 00 42 00 ("AB") match here, and 00 41 00 42 match the big-endian test below.
    // Data shorter than four bytes without a mark is never taken for UTF-16.
    if (data.size() >= 4 && printable(data.at(0)) && data.at(1) == '\0' && printable(data.at(2)) &&
        data.at(3) == '\0')
        return TextForm(Encoding::Utf16Le);
    if (data.size() >= 4 && data.at(0) == '\0' && printable(data.at(1)) && data.at(2) == '\0' &&
        printable(data.at(3)))
        return TextForm(Encoding::Utf16Be);
    if (Codec::looksLikeUtf8(data))
        return TextForm(Encoding::Utf8);
    return TextForm(Encoding::Cp932);
}

TextForm TextForm::split(QByteArrayView data, Split* split)
{
    const TextForm form = of(data);
    split->lines.clear();
    // From here on all offsets count from behind the mark. The lines don't hold it; toBytes() puts
    // it back from the form.
    data = data.sliced(form.bom().size());
    const int unit = form.unitSize();
    // Rounds down to whole units: 7 bytes of UTF-16 give 6 to split into lines and 1 for the tail.
    // With one-byte units the tail is always empty.
    const qsizetype whole = data.size() - data.size() % unit;
    split->tail = data.sliced(whole).toByteArray();
    // Reads the unit at byte offset i. Line ends must be compared as whole units: in UTF-16 LE the
    // bytes 0A 01 are the character U+010A, not a line feed. The quint8 casts keep bytes from 80h
    // up from being sign-extended.
    const auto at = [&](qsizetype i) -> char16_t {
        if (unit == 1)
            return quint8(data.at(i));
        const auto a = quint8(data.at(i));
        const auto b = quint8(data.at(i + 1));
        return form.bigEndian() ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
    };
    // CR LF, CR and LF each end a line. No CP932 or UTF-8 byte sequence holds either byte.
    qsizetype start = 0;
    // Each pass takes the text from start to end and the line end from end to next. "a\r\n\nb" in
    // one-byte units gives "a" with CR LF (0, 1, 3), an empty line with LF (3, 3, 4) and "b" with
    // no end (4, 5, 5). A final line end adds no empty line after it, and empty data gives no
    // lines.
    while (start < whole) {
        qsizetype end = start;
        while (end < whole && at(end) != u'\r' && at(end) != u'\n')
            end += unit;
        qsizetype next = end;
        if (end < whole) {
            next += unit;
            // The bound on next keeps a CR in the last unit from reading past the data; it then
            // ends the line alone.
            if (at(end) == u'\r' && next < whole && at(next) == u'\n')
                next += unit;
        }
        // Both parts are copied, so the lines stay valid after the caller's buffer is gone.
        split->lines.append(
            Line{data.sliced(start, end - start).toByteArray(), data.sliced(end, next - end).toByteArray()});
        start = next;
    }
    return form;
}

QByteArray TextForm::bom() const
{
    switch (m_encoding) {
    case Encoding::Utf8Bom:
        return QByteArrayLiteral("\xEF\xBB\xBF");
    case Encoding::Utf16LeBom:
        return QByteArrayLiteral("\xFF\xFE");
    case Encoding::Utf16BeBom:
        return QByteArrayLiteral("\xFE\xFF");
    default:
        return {};
    }
}

int TextForm::unitSize() const
{
    switch (m_encoding) {
    case Encoding::Utf16Le:
    case Encoding::Utf16LeBom:
    case Encoding::Utf16Be:
    case Encoding::Utf16BeBom:
        return 2;
    default:
        return 1;
    }
}

QString TextForm::decode(QByteArrayView bytes) const
{
    switch (m_encoding) {
    case Encoding::Cp932:
        return Codec::fromLocal(bytes);
    case Encoding::Utf8:
    case Encoding::Utf8Bom:
        return Codec::fromName(bytes);
    case Encoding::Utf16Le:
    case Encoding::Utf16LeBom:
    case Encoding::Utf16Be:
    case Encoding::Utf16BeBom: {
        // The halved size leaves out an odd last byte: 5 bytes give 2 characters. The loop sets
        // every character, so none stays uninitialized.
        QString text(bytes.size() / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const auto a = quint8(bytes.at(2 * i));
            const auto b = quint8(bytes.at(2 * i + 1));
            text[i] = QChar(bigEndian() ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
        }
        return text;
    }
    }
    return {};
}

QByteArray TextForm::encode(QStringView text) const
{
    switch (m_encoding) {
    case Encoding::Cp932:
        return Codec::toLocal(text);
    case Encoding::Utf8:
    case Encoding::Utf8Bom:
        return Codec::toName(text);
    case Encoding::Utf16Le:
    case Encoding::Utf16LeBom:
    case Encoding::Utf16Be:
    case Encoding::Utf16BeBom: {
        QByteArray out;
        out.reserve(text.size() * 2);
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            // U+3042 goes out as 42 30 in little-endian and as 30 42 in big-endian order. No mark
            // is added here, so single lines can be encoded.
            out += char(bigEndian() ? u >> 8 : u & 0xFF);
            out += char(bigEndian() ? u & 0xFF : u >> 8);
        }
        return out;
    }
    }
    return {};
}

// Joins the bytes without converting them, so untouched lines come back exactly. The form must
// therefore be the one split() returned, and a changed line must already be encoded in it.
QByteArray TextForm::toBytes(const Split& split) const
{
    QByteArray out = bom();
    for (const Line& line : split.lines) {
        out += line.bytes;
        out += line.end;
    }
    return out + split.tail;
}
