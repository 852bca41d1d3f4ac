#include "link/FileIo.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace FileIo {

ReadResult readAll(const QString& path, QByteArray* data)
{
    data->clear();
    QFile file(path);
    if (!file.exists())
        return {ReadStatus::Missing, {}};
    if (!file.open(QIODevice::ReadOnly))
        return {ReadStatus::CantOpen, file.errorString()};
    *data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {ReadStatus::CantOpen, file.errorString()};
    return {ReadStatus::Loaded, {}};
}

bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

QString openErrorText(const QString& path)
{
    return QStringLiteral("Can't Open ! ... ") + QFileInfo(path).fileName();
}

QString saveErrorText(const QString& path)
{
    return QStringLiteral("Can't Save ! ... ") + QFileInfo(path).fileName();
}

} // namespace FileIo
