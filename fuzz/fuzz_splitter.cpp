// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyTable.h"
#include "link/Commands.h"
#include "link/FrameSplitter.h"
#include "link/ReplyText.h"

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

// Received bytes through every delimiter mode, each line through the reply text, the routing
// classes, the key reply reader (on the line's bytes) and the positional field takes the handlers use.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (int mode = 0; mode <= 4; ++mode) {
        FrameSplitter splitter(mode);
        for (const QByteArray& line : splitter.feed(bytes)) {
            const QByteArray text = ReplyText(line);
            (void)ClassifyMainReply(text);
            (void)ClassifyLoaderReply(text);
            // The key reply handler reads the line's bytes.
            if (const auto key = KeyFromReply(line))
                check(KeyTable::isKey(key->key) && key->value.code.size() < line.size() &&
                      key->value.delimiter >= 0 && key->value.delimiter <= 4);
            (void)Field::after(text, "RFch:", 2);
        }
        (void)splitter.takeLine();
    }
    return 0;
}
