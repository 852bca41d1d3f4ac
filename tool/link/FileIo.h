// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>

// Reading and saving the tool's data files (key-code tables, registry comments, settings). A
// save replaces the file atomically: a crash or a full disk never leaves a half-written file.
namespace FileIo {

enum class ReadStatus
{
    Loaded,      // the file was read
    Missing,     // no such file: nothing is to be reported
    CantOpen,    // exists but cannot be opened or read
    NotRegular,  // a folder, FIFO, device or socket: never read (it may block or never end)
    TooLarge,    // larger than the reader's cap: refused before anything is read
    Unsupported, // read, but in a form the tool cannot take without changing it
};

struct ReadResult
{
    ReadStatus status = ReadStatus::Loaded;
    QString errorString; // the reason, for the message and diagnostics

    // The file exists but was not read whole.
    bool failed() const { return status != ReadStatus::Loaded && status != ReadStatus::Missing; }
};

// Caps of the readers: far above any file the tool writes, far below what would stall it.
inline constexpr qint64 TableFileCap = 1024 * 1024;
inline constexpr qint64 RegistryFileCap = 1024 * 1024;
inline constexpr qint64 SettingsFileCap = 4 * 1024 * 1024;
inline constexpr qint64 ImageFileCap = 4 * 1024 * 1024;

// Reads a regular file of at most maxBytes; anything else is refused before it is read.
ReadResult readAll(const QString& path, QByteArray* data, qint64 maxBytes);
// False on failure, with the system's reason in *error when given; an earlier file stays as it
// was. Every byte has reached the file system before the new file takes the old one's name.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// The texts the windows show for a failed open or save: "Can't Open ! ... " / "Can't Save ! ... "
// followed by the file's name without its folder.
QString openErrorText(const QString& path);
QString saveErrorText(const QString& path);
// openErrorText(), with the reason on a second line when the file was refused rather than
// unreadable (too large, not a regular file).
QString openErrorText(const QString& path, const ReadResult& result);
inline constexpr QStringView FileErrorCaption = u"File Error";

} // namespace FileIo
