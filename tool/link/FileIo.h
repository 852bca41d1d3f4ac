#pragma once

#include <QByteArray>
#include <QString>

// Reading and saving the tool's data files (key-code tables, registry comments, settings). A
// save replaces the file atomically: a crash or a full disk never leaves a half-written file.
namespace FileIo {

enum class ReadStatus
{
    Loaded,   // the file was read
    Missing,  // no such file: nothing is to be reported
    CantOpen, // exists but cannot be opened or read
};

struct ReadResult
{
    ReadStatus status = ReadStatus::Loaded;
    QString errorString; // the system's reason, for diagnostics only
};

ReadResult readAll(const QString& path, QByteArray* data);
// False on failure, with the system's reason in *error when given; an earlier file stays as it was.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// The texts the windows show for a failed open or save: "Can't Open ! ... " / "Can't Save ! ... "
// followed by the file's name without its folder.
QString openErrorText(const QString& path);
QString saveErrorText(const QString& path);
inline constexpr QStringView FileErrorCaption = u"File Error";

} // namespace FileIo
