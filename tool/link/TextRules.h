// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// What typed text may hold on its way to the receiver or into a file, and how bytes that cannot be
// shown stand in a cell. One set of rules for every place text is typed: the key grid, the send
// lines, the setup window's fields and the command line.
//
// Texts are as the tool holds them: CP932 characters, and the codec's stand-ins for bytes that are
// no CP932 text (Codec), so every byte a file or a receiver gave is kept.
namespace TextRules {

enum class Kind
{
    Code,    // a key's code: sent inside "KC:nn,"...",DLM:d,REP:r" and read back from the reply
    Comment, // a comment of a key or a remote: one line of a file, never sent
    Command, // free text sent as one command (send lines, setup fields, "kserlnk send")
};

// The most bytes a code may have: its reply line "KC:nn,"<code>",DLM:d,REP:r" with CR LF must fit
// the 4097 bytes after which a received line is cut.
inline constexpr qsizetype MaxCodeBytes = 4074;

// Why the text cannot be sent or stored unchanged; nothing when it can. A code must not hold a
// line break, ETX, ACK or NAK (the link ends a command or a reply line at them, or takes them as
// an acknowledgement), nor "DLM:", "REP:" or "CMT:" (markers the key reply and the table file
// are read by), nor more than MaxCodeBytes. A comment must not hold a line break. A command must
// not hold a line break or ETX (each would end the command early: two commands would go out).
// None may hold a character CP932 does not have.
std::optional<QString> refusal(Kind kind, QStringView text);
// The same for a code given as its bytes.
std::optional<QString> codeRefusal(QByteArrayView code);

// Cell text as shown: a control byte (00h-1Fh, 7Fh) and a byte that is no CP932 text appear as
// "⟦1B⟧"; everything else as itself.
QString toDisplay(QStringView text);
// Back from the shown form (escapes of either case); nothing while an escape is incomplete.
std::optional<QString> fromDisplay(QStringView shown);

} // namespace TextRules
