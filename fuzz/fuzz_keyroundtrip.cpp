// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "ReceiverModel.h"

#include "keycodes/KeyCodeFile.h"
#include "keycodes/KeyTable.h"
#include "link/Codec.h"
#include "link/Commands.h"
#include "link/FrameBuilder.h"
#include "link/FrameSplitter.h"

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Reads the fuzzer's bytes as a table: per key a code length, the code's bytes, the delimiter,
// the repeat and a comment (line breaks left out: a comment is one line of the file).
KeyTable tableOf(QByteArrayView in)
{
    KeyTable table;
    qsizetype pos = 0;
    const auto next = [&]() -> int { return pos < in.size() ? quint8(in.at(pos++)) : -1; };
    for (int key = 1; key <= KeyTable::KeyCount && pos < in.size(); ++key) {
        const int codeLength = next() % 24;
        QByteArray code;
        for (int i = 0; i < codeLength && pos < in.size(); ++i)
            code += char(next());
        const int dlm = std::max(0, next()) % 5;
        const int rep = std::max(0, next()) % 2;
        const int commentLength = std::max(0, next()) % 16;
        QByteArray comment;
        for (int i = 0; i < commentLength && pos < in.size(); ++i) {
            const char c = char(next());
            if (c != '\r' && c != '\n')
                comment += c;
        }
        table.setRow(key, ReceiverKey{code, dlm, rep}.toRow(Codec::fromLocal(comment)));
    }
    return table;
}

// The replies of the simulated receiver to one command, as the tool's splitter cuts them.
QList<QByteArray> exchange(ReceiverModel& model, FrameSplitter& splitter, const QByteArray& command,
                           qint64& now, int* acks)
{
    model.feed(BuildFrame(command, QStringLiteral("無し"), QStringLiteral("CRLF")), now);
    QList<QByteArray> lines;
    for (const ReceiverModel::Output& out : model.takeOutput())
        lines += splitter.feed(out.bytes, acks);
    now += 10;
    return lines;
}
} // namespace

// A table of random codes, delimiters and repeats, written into the simulated receiver key by
// key and read back through the tool's splitter and key reply reader: a table whose codes the
// tool lets through comes back with the same bytes, delimiters and repeats, and saves to the same
// file as the table written. A table it refuses is never sent.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const KeyTable table = tableOf(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (table.sendRefusal())
        return 0;
    ReceiverModel model(ReceiverModel::Model::LX);
    FrameSplitter splitter(FrameSplitter::CrLf);
    qint64 now = 0;
    for (int key = 1; key <= KeyTable::KeyCount; ++key) {
        const ReceiverKey k = ReceiverKey::fromRow(table.row(key));
        int acks = 0;
        check(exchange(model, splitter, Cmd::KeyWrite(key, k.code, k.delimiter, k.repeat), now, &acks)
                  .isEmpty());
        check(acks == 1);
    }
    KeyTable read = table;
    for (int key = 1; key <= KeyTable::KeyCount; ++key) {
        int acks = 0;
        const QList<QByteArray> lines = exchange(model, splitter, Cmd::KeyRead(key), now, &acks);
        check(acks == 1 && lines.size() == 1);
        const std::optional<KeyReplyKey> reply = KeyFromReply(lines.first());
        check(reply && reply->key == key);
        const ReceiverKey sent = ReceiverKey::fromRow(table.row(key));
        // A key without a code is sent with the delimiter and repeat its cells give.
        check(reply->value == sent);
        read.setRow(key, reply->value.toRow(table.row(key).comment));
    }
    KeyTable saved = table;
    saved.dropSettingsWithoutCode();
    read.dropSettingsWithoutCode();
    check(read == saved);
    const QByteArray file = KeyCodeFile::format(read);
    check(file == KeyCodeFile::format(saved));
    const KeyCodeFile::Parsed again = KeyCodeFile::parse(file);
    check(again.table && *again.table == saved);
    return 0;
}
