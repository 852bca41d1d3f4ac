// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// All receiver traffic and every file of the tool is CP932 text; widgets hold QString.
// These functions are the only crossing between the two.
//
// The crossing is lossless: a byte that is not CP932 (0x80, 0xA0, 0xFD to 0xFF, a lead byte
// without its trail byte, ...) becomes one character of the private range U+F780 to U+F7FF and
// turns back into the same byte, so a table read from a file or a receiver is written and sent
// exactly as it came.
namespace Codec {
QByteArray toLocal(QStringView text);
QString fromLocal(QByteArrayView bytes);

// The character that stands for a byte that is no CP932 text, and the byte a character stands for
// (nothing for any other character).
QChar standIn(quint8 byte);
std::optional<quint8> standInByte(QChar c);

// True when the text survives the way to CP932 bytes and back unchanged.
bool isStorable(QStringView text);
// Why a text typed by the user cannot be sent or stored as it is (a line break, a character
// that CP932 does not have); nothing when it can.
std::optional<QString> refusalReason(QStringView text);

// UTF-8 text that is not plain ASCII and is valid UTF-8 throughout (a table or settings file
// saved by a Linux editor); CP932 text almost never is.
bool looksLikeUtf8(QByteArrayView bytes);

// File and device names are bytes to the system, whatever the locale. fromName() keeps every
// byte: valid UTF-8 becomes its characters, any other byte the same private-range character as
// above, so toName() gives back exactly the bytes the name came with (a CP932 name from a
// Windows archive too). Names that came from CP932 text, where such a character stands for a
// byte that was no CP932, go to the system with that byte.
QString fromName(QByteArrayView bytes);
QByteArray toName(QStringView name);
// The text holds one of those private-range characters that stand for a byte.
bool holdsRawBytes(QStringView text);
// A name as messages show it: a byte that is no text, and a control character, as "\xNN".
QString printableName(QStringView name);
} // namespace Codec
