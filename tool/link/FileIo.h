// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QFile;

// Reading and saving the tool's data files (key-code tables, registry comments, settings). A
// save replaces the file atomically: a crash or a full disk never leaves a half-written file.
//
// Names are bytes: a path goes to the system as Codec::toName() gives it, so a name that is no
// UTF-8 (a CP932 name from a Windows archive) is read and written under exactly that name.
//
// What a save keeps of the file it replaces (POSIX):
// - symbolic links are followed to the file they name, which is created when it does not exist;
// - the new file gets the old one's mode, owner and group;
// - a file the saver may not write (read-only to them, immutable, append-only) is refused, not
//   replaced, and so is anything but a regular file (folder, FIFO, device, socket);
// - a file with other hard links, or whose owner and group the saver could not give to a new
//   file, is written in place instead, after a copy of its old content beside it: the links and
//   the owner stay. Should the writing fail, the old content is put back; should the program die
//   while it writes, the copy (".kserlnk-XXXXXX" in the same folder) holds the old content;
// - the temporary file is ".kserlnk-XXXXXX" in the same folder, whatever the file's own name, so
//   any name the system allows can be saved again.
namespace FileIo {

enum class ReadStatus
{
    Loaded,      // the file was read
    Missing,     // no such file (or a link to none): nothing is to be reported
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

// Caps of the readers: far above any file the tool writes, far below what would stall it. The
// writer applies them too, so that nothing the tool saves is refused when it reads it back.
inline constexpr qint64 TableFileCap = 1024 * 1024;
inline constexpr qint64 RegistryFileCap = 1024 * 1024;
inline constexpr qint64 SettingsFileCap = 4 * 1024 * 1024;
inline constexpr qint64 ImageFileCap = 4 * 1024 * 1024;
inline constexpr qint64 NoCap = -1;

// Reads a regular file of at most maxBytes; anything else is refused before it is read.
ReadResult readAll(const QString& path, QByteArray* data, qint64 maxBytes);
// False on failure, with the system's reason in *error when given ("No space left on device"); an
// earlier file stays as it was. Every byte has reached the file system before the new file takes
// the old one's name. Content above maxBytes is refused unwritten. "-" and "/dev/stdout" write to
// standard output.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                     qint64 maxBytes = NoCap);

// Opens (creates) a file to append to, such as a log, under exactly its name; false with the
// system's reason in *error.
bool openForAppending(QFile& file, const QString& path, QString* error);

// Whether a name stands for standard output: "-", and any name of the descriptor itself
// (/dev/stdout, /dev/fd/1, /proc/self/fd/1, a link to one of them), or of the pipe, socket or
// device it is (a regular file standard output was sent to is itself only under those names).
bool isStandardOutput(const QString& path);

// Why writeAtomically() would refuse path, found as it would find it but without writing
// anything: a folder that does not exist or may not be written to (read-only, immutable), a file
// that may not be written, anything but a regular file. Nothing for standard output.
std::optional<QString> saveRefusal(const QString& path);

enum class Kind
{
    Missing,
    Regular,
    Folder,
    Other, // FIFO, device, socket
};
// What a name stands for, symbolic links followed.
Kind kindOf(const QString& path);

// A path as messages show it (Codec::printableName).
QString displayName(const QString& path);

// The texts the windows show for a failed open or save: "Can't Open ! ... " / "Can't Save ! ... "
// followed by the file's name without its folder.
QString openErrorText(const QString& path);
QString saveErrorText(const QString& path);
// saveErrorText() with the reason on a second line.
QString saveErrorText(const QString& path, const QString& reason);
// openErrorText(), with the reason on a second line when the file was refused rather than
// unreadable (too large, not a regular file).
QString openErrorText(const QString& path, const ReadResult& result);
inline constexpr QStringView FileErrorCaption = u"File Error";

} // namespace FileIo
