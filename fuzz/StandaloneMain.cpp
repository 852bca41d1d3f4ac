// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// Driver for fuzz targets in builds without libFuzzer: replays every file of the given corpus
// folders, then feeds random mutations of them (or of random bytes) for --runs inputs.
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cstdint>
#include <cstdio>
#include <cstring>

// Collects seed inputs from the paths on the command line, passes each one unchanged to the linked
// target, then passes it randomly edited copies. A target reports a failure by ending the process,
// so reaching the final message means that every input went through. The random generator has a
// fixed seed, so the same files and run count give the same inputs again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    long runs = 1000;
    QList<QByteArray> seeds;
    for (int i = 1; i < argc; ++i) {
        // A --runs with no value after it falls through and is treated as a path. A value that is
        // not a number becomes 0, which leaves only the replay.
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atol(argv[++i]);
            continue;
        }
        // A folder is read one level deep; a path that is not a folder is tried as a single file
        // below. What cannot be opened is skipped.
        const QDir dir(QString::fromLocal8Bit(argv[i]));
        const QStringList files = dir.exists() ? dir.entryList(QDir::Files) : QStringList();
        for (const QString& name : files) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                seeds.append(file.readAll());
        }
        if (!dir.exists()) {
            QFile file(QString::fromLocal8Bit(argv[i]));
            if (file.open(QIODevice::ReadOnly))
                seeds.append(file.readAll());
        }
    }
    for (const QByteArray& seed : seeds)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seed.constData()), seed.size());

    QRandomGenerator rng(12345);
    for (long run = 0; run < runs; ++run) {
        // Without seeds each input starts empty and can only grow through the insert cases.
        QByteArray input = seeds.isEmpty() ? QByteArray() : seeds.at(rng.bounded(seeds.size()));
        const int edits = 1 + rng.bounded(8);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size, so inserts can also append; the overwrite case then
            // does nothing.
            const quint32 pos = input.isEmpty() ? 0 : rng.bounded(input.size() + 1);
            switch (rng.bounded(4)) {
            case 0:
                input.insert(pos, char(rng.bounded(256)));
                break;
            case 1:
                if (!input.isEmpty() && pos < quint32(input.size()))
                    input[pos] = char(rng.bounded(256));
                break;
            case 2:
                // QByteArray cuts the removal off at the end of the data, so the length needs no
                // check.
                if (!input.isEmpty())
                    input.remove(pos, 1 + rng.bounded(16));
                break;
            default:
                input.insert(pos, QByteArray(1 + rng.bounded(64), char(rng.bounded(256))));
                break;
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), input.size());
    }
    std::printf("%ld inputs, %lld seeds, no crash\n", runs, static_cast<long long>(seeds.size()));
    return 0;
}
