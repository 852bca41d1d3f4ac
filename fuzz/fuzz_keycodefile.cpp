// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyCodeFile.h"
#include "link/Codec.h"

#include <cstdint>
#include <cstdlib>

namespace {
bool safeForRoundTrip(const KeyRow& row)
{
    // Texts the format cannot carry: a quote or a marker in the code is misread by design.
    for (const char16_t* marker : {u"\"", u"DLM:", u"REP:", u"CMT:"}) {
        if (row.code.contains(QStringView(marker)))
            return false;
    }
    return true;
}
} // namespace

// Reads a key-code file from arbitrary bytes, checks what a row may hold, that any bytes cross
// the codec losslessly, and that a table whose texts the format can carry comes back unchanged
// when written and read again (foreign bytes included).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Any bytes, CP932 or not, cross to text and back unchanged.
    if (Codec::toLocal(Codec::fromLocal(bytes)) != bytes)
        std::abort();
    const KeyTable table = KeyCodeFile::parse(bytes);
    bool roundTrip = true;
    for (int key = 1; key <= KeyTable::KeyCount; ++key) {
        const KeyRow& row = table.row(key);
        if (row.code.isEmpty()) {
            if (!row.isEmpty())
                std::abort();
            continue;
        }
        if (DelimiterCode(row.delimiter) == 0 && row.delimiter != DelimiterNames[0])
            std::abort();
        if (row.repeat != RepeatMarks[0] && row.repeat != RepeatMarks[1])
            std::abort();
        for (const QString* text : {&row.code, &row.comment}) {
            if (text->contains(u'\r') || text->contains(u'\n'))
                std::abort();
        }
        roundTrip = roundTrip && safeForRoundTrip(row);
    }
    const QByteArray written = KeyCodeFile::format(table);
    if (written.count("\r\n") != table.lastKeyWithCode())
        std::abort();
    if (roundTrip && !(KeyCodeFile::parse(written) == table))
        std::abort();
    return 0;
}
