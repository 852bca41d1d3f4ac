// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/Commands.h"
#include "link/FrameSplitter.h"
#include "link/ReplyText.h"

#include <cstdint>

// Received bytes through every delimiter mode, each line through the reply text, the routing
// classes and the positional field takes the handlers use.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (int mode = 0; mode <= 4; ++mode) {
        FrameSplitter splitter(mode);
        for (const QByteArray& line : splitter.feed(bytes)) {
            const QByteArray text = ReplyText(line);
            (void)ClassifyMainReply(text);
            (void)ClassifyLoaderReply(text);
            (void)ParseKeyReply(text);
            (void)Field::after(text, "RFch:", 2);
        }
        (void)splitter.takeLine();
    }
    return 0;
}
