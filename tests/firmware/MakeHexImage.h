// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// Intel HEX images for the download tests and the firmware benchmark.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>

namespace MakeHex {

// One record: ":" count, offset, type, data, checksum, CR LF.
inline QByteArray record(int type, quint16 offset, QByteArrayView data)
{
    QByteArray raw;
    raw.append(char(data.size()));
    raw.append(char(offset >> 8));
    raw.append(char(offset & 0xFF));
    raw.append(char(type));
    raw.append(data.data(), data.size());
    quint8 sum = 0;
    for (char c : raw)
        sum += quint8(c);
    raw.append(char(quint8(-sum)));
    return ':' + raw.toHex().toUpper() + "\r\n";
}

// size bytes of pseudo-random program data from address 0 in records of recordBytes, with an
// extended linear address record at every 64 KiB, then the end-of-file record.
inline QByteArray image(qsizetype size, int recordBytes, quint32 seed, QByteArray* dataOut = nullptr)
{
    QRandomGenerator random(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(random.bounded(256));
    QByteArray text;
    for (qsizetype address = 0; address < size; address += recordBytes) {
        if (address % 0x10000 == 0) {
            const quint16 upper = quint16(address >> 16);
            const char word[2] = {char(upper >> 8), char(upper & 0xFF)};
            text += record(4, 0, QByteArrayView(word, 2));
        }
        const qsizetype n = std::min<qsizetype>(recordBytes, size - address);
        text += record(0, quint16(address & 0xFFFF), QByteArrayView(data.constData() + address, n));
    }
    text += ":00000001FF\r\n";
    if (dataOut)
        *dataOut = data;
    return text;
}

// Runs an image maker (srec_cat, objcopy) with "{in}" and "{out}" in its arguments replaced.
inline bool run(QStringList command, const QString& in, const QString& out)
{
    for (QString& arg : command)
        arg.replace(QLatin1String("{in}"), in).replace(QLatin1String("{out}"), out);
    QProcess process;
    process.start(command.takeFirst(), command);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("%s", process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Number of lines an image text holds.
inline int lineCount(const QByteArray& text)
{
    return int(text.count('\n'));
}

} // namespace MakeHex
