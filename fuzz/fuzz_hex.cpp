// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "firmware/HexImage.h"

#include <cstdint>
#include <cstdlib>

// Analyses arbitrary bytes as a firmware image and plans their sending.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const HexAnalysis a = AnalyseHexData(bytes);
    if (a.erasePageCount < 1 || a.erasePageCount > 128 || a.lastAddress > 0x1FFFF)
        std::abort();
    if (a.valid ? !a.statusText.startsWith(QStringLiteral("LastAdrs[0x")) || a.statusText.size() != 35
                : !a.statusText.startsWith(QStringLiteral("Invalid HEX line ")) || a.faultLine < 1)
        std::abort();

    const QList<HexSendLine> plan = HexSendPlan(bytes);
    // A checked image is sent whole: its plan ends with the end record.
    if (a.valid && (plan.isEmpty() || plan.last().kind != HexSendLine::EndOfFile))
        std::abort();
    qsizetype offset = 0;
    for (qsizetype i = 0; i < plan.size(); ++i) {
        const HexSendLine& line = plan.at(i);
        if (line.text.contains('\r') || line.text.contains('\n'))
            std::abort();
        if (line.endOffset <= offset || line.endOffset > bytes.size())
            std::abort();
        if (line.kind == HexSendLine::EndOfFile && i != plan.size() - 1)
            std::abort();
        offset = line.endOffset;
    }
    if (!plan.isEmpty() && plan.last().kind != HexSendLine::EndOfFile && offset != bytes.size())
        std::abort();
    return 0;
}
