// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/FileIo.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace FileIo {

ReadResult readAll(const QString& path, QByteArray* data, qint64 maxBytes)
{
    data->clear();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {ReadStatus::Missing, {}};
    // Checked before opening: opening a FIFO for reading blocks until a writer comes.
    if (!info.isFile())
        return {ReadStatus::NotRegular, QStringLiteral("not a regular file")};
    if (info.size() > maxBytes)
        return {ReadStatus::TooLarge, QStringLiteral("larger than %1 KiB").arg(maxBytes / 1024)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {ReadStatus::CantOpen, file.errorString()};
    // The file may grow between the check and the read: never take more than the cap.
    *data = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        data->clear();
        return {ReadStatus::CantOpen, file.errorString()};
    }
    if (data->size() > maxBytes) {
        data->clear();
        return {ReadStatus::TooLarge, QStringLiteral("larger than %1 KiB").arg(maxBytes / 1024)};
    }
    return {ReadStatus::Loaded, {}};
}

bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    // QSaveFile::commit() does not see a failure of the buffered write it flushes on closing (a
    // full disk then commits an empty file), so the buffer is flushed and checked first.
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush() &&
                    file.error() == QFileDevice::NoError && file.commit();
    if (!ok) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

QString openErrorText(const QString& path)
{
    return QStringLiteral("Can't Open ! ... ") + QFileInfo(path).fileName();
}

QString openErrorText(const QString& path, const ReadResult& result)
{
    if (result.status == ReadStatus::NotRegular || result.status == ReadStatus::TooLarge ||
        result.status == ReadStatus::Unsupported)
        return openErrorText(path) + QLatin1Char('\n') + result.errorString;
    return openErrorText(path);
}

QString saveErrorText(const QString& path)
{
    return QStringLiteral("Can't Save ! ... ") + QFileInfo(path).fileName();
}

} // namespace FileIo
