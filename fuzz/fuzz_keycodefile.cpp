// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyCodeFile.h"
#include "link/Codec.h"

#include <cstdint>
#include <cstdlib>

// Reads a key-code file from arbitrary bytes: it is refused with a one-line reason, or it gives a
// table whose rows hold only what a row may hold and which, saved, reads back as the same table
// and saves to the same bytes again. Any bytes also cross the codec losslessly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (Codec::toLocal(Codec::fromLocal(bytes)) != bytes)
        std::abort();
    const KeyCodeFile::Parsed parsed = KeyCodeFile::parse(bytes);
    if (!parsed.table) {
        if (parsed.refusal.isEmpty() || parsed.refusal.contains(u'\n') || parsed.refusal.contains(u'\r'))
            std::abort();
        return 0;
    }
    const KeyTable& table = *parsed.table;
    for (int key = 1; key <= KeyTable::KeyCount; ++key) {
        const KeyRow& row = table.row(key);
        if (row.code.isEmpty()) {
            // A key without a code holds at most its comment.
            if (!row.delimiter.isEmpty() || !row.repeat.isEmpty() || row.comment.contains(u'\r') ||
                row.comment.contains(u'\n') || !Codec::isStorable(row.comment))
                std::abort();
            continue;
        }
        if (DelimiterCode(row.delimiter) == 0 && row.delimiter != DelimiterNames[0])
            std::abort();
        if (row.repeat != RepeatMarks[0] && row.repeat != RepeatMarks[1])
            std::abort();
        if (row.code.contains(u"\",DLM:"))
            std::abort();
        for (const QString* text : {&row.code, &row.comment}) {
            if (text->contains(u'\r') || text->contains(u'\n') || !Codec::isStorable(*text))
                std::abort();
        }
    }
    const QByteArray written = KeyCodeFile::format(table);
    if (written.count("\r\n") != std::max(1, table.lastKeyWithCodeOrComment()))
        std::abort();
    const KeyCodeFile::Parsed again = KeyCodeFile::parse(written);
    if (!again.table || !(*again.table == table) || KeyCodeFile::format(*again.table) != written)
        std::abort();
    return 0;
}
