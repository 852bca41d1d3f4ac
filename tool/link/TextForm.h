// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The form a text file of the tool came in, so that it is written back in that form: CP932 (as the
// Windows tool writes it), UTF-8 with or without a byte order mark, UTF-16 LE or BE with or
// without one, and each line with the line end it had. The settings file and the registry file
// are read and written through it.
//
// Telling the form: a byte order mark says it; without one, UTF-16 shows in its first two
// characters (printable ASCII, each with a zero byte, in one order or the other: no CP932 or UTF-8
// text starts so), and UTF-8 is text that is not plain ASCII and is valid UTF-8 throughout.
// Anything else is CP932.
//
// Text crosses losslessly in every form: CP932 through Codec::fromLocal/toLocal, UTF-8 through
// Codec::fromName/toName (bytes that are no UTF-8 stay those bytes), UTF-16 unit for unit (a lone
// surrogate included).
class TextForm
{
public:
    enum class Encoding
    {
        Cp932,
        Utf8,
        Utf8Bom,
        Utf16Le,
        Utf16LeBom,
        Utf16Be,
        Utf16BeBom,
    };

    // One line of a file: its bytes in the file's form, without the line end, and the line end as
    // it was ("\r\n", "\r", "\n", in UTF-16 two or four bytes), empty for a last line without one.
    struct Line
    {
        QByteArray bytes;
        QByteArray end;
    };

    // A file's bytes taken apart: the form, the lines (CR LF, CR and LF each end one), and bytes
    // after the last whole UTF-16 unit of an odd-sized file. toBytes() gives the bytes back.
    struct Split
    {
        QList<Line> lines;
        QByteArray tail;
    };

    TextForm() = default;
    explicit TextForm(Encoding encoding) : m_encoding(encoding) {}

    // The form of a file's bytes.
    static TextForm of(QByteArrayView data);
    // The form and the lines of a file's bytes.
    static TextForm split(QByteArrayView data, Split* split);

    Encoding encoding() const { return m_encoding; }
    // The byte order mark the form starts with; empty when it has none.
    QByteArray bom() const;
    // Bytes per code unit: 2 for UTF-16, else 1.
    int unitSize() const;

    QString decode(QByteArrayView bytes) const;
    QByteArray encode(QStringView text) const;
    // CR LF in this form.
    QByteArray crlf() const { return encode(u"\r\n"); }

    // The mark, the lines with their ends and the tail.
    QByteArray toBytes(const Split& split) const;

    friend bool operator==(const TextForm&, const TextForm&) = default;

private:
    bool bigEndian() const { return m_encoding == Encoding::Utf16Be || m_encoding == Encoding::Utf16BeBom; }

    Encoding m_encoding = Encoding::Cp932;
};
