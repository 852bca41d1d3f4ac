// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyTable.h"
#include "keycodes/KeyTest.h"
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

// Remote presses as the key test takes them from the lines: a code is never empty and never holds
// a delimiter byte, a matched key has the press's code and delimiter, and a key counts presses only.
void checkPresses(KeyTest& test, const QByteArray& line, FrameSplitter::End end, int mode, qint64 ms)
{
    for (const KeyPressMatcher::Event& e : test.line(line, end, mode, ms)) {
        check(!e.press.code.isEmpty() && !e.press.code.contains('\r') && !e.press.code.contains('\n') &&
              !e.press.code.contains('\x03') && e.press.delimiter >= 0 && e.press.delimiter <= 4);
        if (e.kind != KeyPressMatcher::Event::NoMatch) {
            const ReceiverKey k = test.matcher().key(e.key);
            check(k.code == e.press.code && k.delimiter == e.press.delimiter);
        }
    }
}

KeyTable pressTable()
{
    KeyTable table;
    const char* codes[] = {"A", "B", "AB", "\x1b[A", "1"};
    for (int i = 0; i < 10; ++i)
        table.setRow(i + 1, {QString::fromLatin1(codes[i % 5]), DelimiterNames[i % 5].toString(),
                             RepeatMarks[i % 2].toString(), QString()});
    return table;
}

// Received bytes through every delimiter mode, each line through the reply text, the routing
// classes, the key reply reader (on the line's bytes), the positional field takes the handlers use
// and the key test's press splitter and matcher.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static const KeyTable table = pressTable();
    for (int mode = 0; mode <= 4; ++mode) {
        FrameSplitter splitter(mode);
        KeyTest test;
        test.matcher().setTable(table);
        qint64 ms = 0;
        QList<QByteArray> lines;
        for (char byte : bytes) {
            const FrameSplitter::Result r = splitter.push(byte);
            if (r.ack)
                test.ackSeen(ms);
            if (r.line) {
                lines << splitter.takeLine();
                checkPresses(test, lines.last(), splitter.lastEnd(), mode, ms += 40);
                test.lineEnded();
            }
        }
        if (splitter.hasPartial())
            checkPresses(test, splitter.takeLine(), FrameSplitter::End::Silence, mode, ms += 40);
        (void)test.flush(ms);
        for (const QByteArray& line : lines) {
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
