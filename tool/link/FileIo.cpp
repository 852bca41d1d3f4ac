// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/FileIo.h"

#include "link/Codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <utility>

#ifdef Q_OS_WIN
#include <QSaveFile>
#else
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace FileIo {

namespace {

QString tooLarge(qint64 maxBytes)
{
    return QStringLiteral("larger than %1 KiB").arg(maxBytes / 1024);
}

QString notRegular()
{
    return QStringLiteral("not a regular file");
}

} // namespace

QString displayName(const QString& path)
{
    return Codec::printableName(path);
}

#ifndef Q_OS_WIN

namespace {

QString reasonOf(int error)
{
    return qt_error_string(error);
}

// A descriptor closed when it goes out of scope.
struct Fd
{
    explicit Fd(int fd = -1) : fd(fd) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Closes now and says whether the close succeeded (a late write error shows here).
    bool close()
    {
        const int f = std::exchange(fd, -1);
        return f < 0 || ::close(f) == 0 || errno == EINTR;
    }
    int fd;
};

bool writeAllAt(int fd, QByteArrayView bytes, off_t offset)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = offset >= 0
                              ? ::pwrite(fd, bytes.data() + done, size_t(bytes.size() - done), offset + done)
                              : ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

// Reads at most maxBytes + 1 bytes (maxBytes < 0: everything).
bool readAllFrom(int fd, QByteArray* data, qint64 maxBytes)
{
    data->clear();
    char buffer[65536];
    for (;;) {
        const qint64 room = maxBytes < 0 ? qint64(sizeof buffer) : maxBytes + 1 - data->size();
        if (room <= 0)
            return true;
        const ssize_t n = ::read(fd, buffer, size_t(std::min<qint64>(room, sizeof buffer)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        data->append(buffer, n);
    }
}

QByteArray folderOf(const QByteArray& name)
{
    const qsizetype slash = name.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : name.left(slash);
}

QByteArray baseOf(const QByteArray& name)
{
    return name.mid(name.lastIndexOf('/') + 1);
}

// The file a name stands for: symbolic links followed to their end, which need not exist yet (a
// link to a file not yet created names the file to create).
bool followLinks(QByteArray* name, int* error)
{
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st
        {
        };
        if (::lstat(name->constData(), &st) != 0) {
            if (errno == ENOENT)
                return true;
            *error = errno;
            return false;
        }
        if (!S_ISLNK(st.st_mode))
            return true;
        QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, Qt::Uninitialized);
        const ssize_t n = ::readlink(name->constData(), target.data(), size_t(target.size()));
        if (n < 0) {
            *error = errno;
            return false;
        }
        if (n >= target.size()) // grew meanwhile: read it again
            continue;
        target.truncate(n);
        *name = target.startsWith('/') ? target : folderOf(*name) + '/' + target;
    }
    *error = ELOOP;
    return false;
}

// A new file ".kserlnk-XXXXXX" in the folder: short, so that it fits beside a name of any length.
int createTemporary(int folder, int mode, QByteArray* tempName)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = QByteArrayLiteral(".kserlnk-");
        for (int i = 0; i < 6; ++i)
            name += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        const int fd =
            ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            *tempName = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

// Hard links and owners that a new file could not keep: the file itself is rewritten, after a
// copy of its old content beside it (removed once the new content is safely written).
bool writeInPlace(int fd, int folder, const QByteArray& bytes, QString* error)
{
    QByteArray old;
    if (!readAllFrom(fd, &old, -1))
        return fail(error, reasonOf(errno));
    QByteArray copyName;
    Fd copy(createTemporary(folder, 0600, &copyName));
    if (copy.fd < 0)
        return fail(error, reasonOf(errno));
    if (!writeAllAt(copy.fd, old, 0) || ::fsync(copy.fd) != 0 || !copy.close()) {
        const int e = errno;
        ::unlinkat(folder, copyName.constData(), 0);
        return fail(error, reasonOf(e));
    }
    if (writeAllAt(fd, bytes, 0) && ::ftruncate(fd, off_t(bytes.size())) == 0 && ::fsync(fd) == 0) {
        ::unlinkat(folder, copyName.constData(), 0);
        return true;
    }
    const int e = errno;
    // The old content back; the copy stays should even that fail.
    const bool restored =
        writeAllAt(fd, old, 0) && ::ftruncate(fd, off_t(old.size())) == 0 && ::fsync(fd) == 0;
    if (restored)
        ::unlinkat(folder, copyName.constData(), 0);
    return fail(error, restored ? reasonOf(e)
                                : reasonOf(e) + QStringLiteral("; the old content is in ") +
                                      Codec::fromName(copyName));
}

} // namespace

ReadResult readAll(const QString& path, QByteArray* data, qint64 maxBytes)
{
    data->clear();
    if (path.isEmpty())
        return {ReadStatus::Missing, {}};
    const QByteArray name = Codec::toName(path);
    struct stat st
    {
    };
    // Checked before opening: opening a FIFO blocks until a writer comes, opening a serial port
    // may reset what hangs on it.
    if (::stat(name.constData(), &st) != 0)
        return errno == ENOENT ? ReadResult{ReadStatus::Missing, {}}
                               : ReadResult{ReadStatus::CantOpen, reasonOf(errno)};
    if (!S_ISREG(st.st_mode))
        return {ReadStatus::NotRegular, notRegular()};
    if (st.st_size > maxBytes)
        return {ReadStatus::TooLarge, tooLarge(maxBytes)};
    Fd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.fd < 0)
        return errno == ENOENT ? ReadResult{ReadStatus::Missing, {}}
                               : ReadResult{ReadStatus::CantOpen, reasonOf(errno)};
    // The name may have changed hands between the check and the opening.
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {ReadStatus::NotRegular, notRegular()};
    // The file may grow between the check and the read: never take more than the cap.
    if (!readAllFrom(fd.fd, data, maxBytes)) {
        const int e = errno;
        data->clear();
        return {ReadStatus::CantOpen, reasonOf(e)};
    }
    if (data->size() > maxBytes) {
        data->clear();
        return {ReadStatus::TooLarge, tooLarge(maxBytes)};
    }
    return {ReadStatus::Loaded, {}};
}

bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error, qint64 maxBytes)
{
    if (maxBytes >= 0 && bytes.size() > maxBytes)
        return fail(error, tooLarge(maxBytes) + QStringLiteral(": the tool could not read it back"));
    if (isStandardOutput(path))
        return writeAllAt(STDOUT_FILENO, bytes, -1) || fail(error, reasonOf(errno));
    if (path.isEmpty())
        return fail(error, reasonOf(ENOENT));

    QByteArray name = Codec::toName(path);
    int e = 0;
    if (!followLinks(&name, &e))
        return fail(error, reasonOf(e));
    Fd folder(::open(folderOf(name).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0)
        return fail(error, reasonOf(errno));
    const QByteArray base = baseOf(name);
    if (base.isEmpty() || base == "." || base == "..")
        return fail(error, notRegular());

    // What stands there is looked at before it is opened: opening a FIFO may block, opening a
    // serial port may reset what hangs on it.
    struct stat old
    {
    };
    bool exists = ::fstatat(folder.fd, base.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return fail(error, reasonOf(errno));
    if (exists && !S_ISREG(old.st_mode))
        return fail(error, notRegular());
    // A file the saver may not write is refused, never replaced behind its owner's back (the
    // folder may well allow a new file in its place).
    Fd current(exists ? ::openat(folder.fd, base.constData(),
                                 O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW)
                      : -1);
    if (exists && current.fd < 0)
        return fail(error, errno == ELOOP ? notRegular() : reasonOf(errno));
    if (exists && (::fstat(current.fd, &old) != 0 || !S_ISREG(old.st_mode)))
        return fail(error, notRegular());

    QByteArray tempName;
    Fd temp(createTemporary(folder.fd, exists ? 0600 : 0666, &tempName));
    if (temp.fd < 0)
        return fail(error, reasonOf(errno));
    const auto discard = [&](int reason) {
        temp.close();
        ::unlinkat(folder.fd, tempName.constData(), 0);
        return fail(error, reasonOf(reason));
    };
    if (exists) {
        struct stat created
        {
        };
        bool sameHands =
            ::fstat(temp.fd, &created) == 0 && created.st_uid == old.st_uid && created.st_gid == old.st_gid;
        if (!sameHands)
            sameHands = ::fchown(temp.fd, old.st_uid, old.st_gid) == 0;
        if (!sameHands || old.st_nlink > 1) {
            temp.close();
            ::unlinkat(folder.fd, tempName.constData(), 0);
            return writeInPlace(current.fd, folder.fd, bytes, error);
        }
        // After the owner: a change of owner clears the set-user-ID bits. A file system without
        // modes refuses, and has nothing to keep.
        ::fchmod(temp.fd, old.st_mode & 07777);
    }
    if (!writeAllAt(temp.fd, bytes, 0) || ::fsync(temp.fd) != 0)
        return discard(errno);
    if (!temp.close()) {
        const int reason = errno;
        ::unlinkat(folder.fd, tempName.constData(), 0);
        return fail(error, reasonOf(reason));
    }
    if (::renameat(folder.fd, tempName.constData(), folder.fd, base.constData()) != 0) {
        const int reason = errno;
        ::unlinkat(folder.fd, tempName.constData(), 0);
        return fail(error, reasonOf(reason));
    }
    // The new name itself survives a power cut.
    ::fsync(folder.fd);
    return true;
}

bool openForAppending(QFile& file, const QString& path, QString* error)
{
    const int fd =
        ::open(Codec::toName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return fail(error, reasonOf(errno));
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(error, file.errorString());
    }
    return true;
}

Kind kindOf(const QString& path)
{
    struct stat st
    {
    };
    if (path.isEmpty() || ::stat(Codec::toName(path).constData(), &st) != 0)
        return Kind::Missing;
    return S_ISREG(st.st_mode) ? Kind::Regular : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

namespace {
// A name of descriptor 1 itself, whatever it is open on.
bool namesDescriptorOne(const QByteArray& name)
{
    const QString clean = QDir::cleanPath(Codec::fromName(name));
    static const QStringList names = {QStringLiteral("/dev/stdout"), QStringLiteral("/dev/fd/1"),
                                      QStringLiteral("/proc/self/fd/1"),
                                      QStringLiteral("/proc/thread-self/fd/1")};
    return names.contains(clean) || clean == QStringLiteral("/proc/%1/fd/1").arg(::getpid());
}
} // namespace

bool isStandardOutput(const QString& path)
{
    if (path == u"-")
        return true;
    if (path.isEmpty())
        return false;
    QByteArray name = Codec::toName(path);
    if (!name.startsWith('/'))
        name = QFile::encodeName(QDir::currentPath()) + '/' + name;
    // Link by link: /dev/stdout leads to /proc/self/fd/1, which leads to what it is open on.
    for (int hop = 0; hop < 40; ++hop) {
        if (namesDescriptorOne(name))
            return true;
        struct stat st
        {
        };
        if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(name.constData(), target.data(), size_t(target.size()));
        if (n <= 0 || n >= target.size())
            break;
        target.truncate(n);
        name = target.startsWith('/') ? target : folderOf(name) + '/' + target;
    }
    // The pipe, socket or terminal itself under another name writes where standard output does.
    struct stat out
    {
    }, named{};
    return ::fstat(STDOUT_FILENO, &out) == 0 && !S_ISREG(out.st_mode) && !S_ISDIR(out.st_mode) &&
           ::stat(Codec::toName(path).constData(), &named) == 0 && named.st_dev == out.st_dev &&
           named.st_ino == out.st_ino;
}

std::optional<QString> saveRefusal(const QString& path)
{
    if (isStandardOutput(path))
        return std::nullopt;
    if (path.isEmpty())
        return reasonOf(ENOENT);
    QByteArray name = Codec::toName(path);
    int e = 0;
    if (!followLinks(&name, &e))
        return reasonOf(e);
    Fd folder(::open(folderOf(name).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0)
        return reasonOf(errno);
    const QByteArray base = baseOf(name);
    if (base.isEmpty() || base == "." || base == "..")
        return notRegular();
    // The save makes its new file in the folder, whether or not the file exists.
    if (::faccessat(folder.fd, ".", W_OK, 0) != 0)
        return reasonOf(errno);
    struct stat st
    {
    };
    if (::fstatat(folder.fd, base.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::nullopt : std::optional<QString>(reasonOf(errno));
    if (!S_ISREG(st.st_mode))
        return notRegular();
    // Opened as the save opens it, without truncating or writing: nothing of it changes.
    Fd current(
        ::openat(folder.fd, base.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
    if (current.fd < 0)
        return errno == ELOOP ? notRegular() : reasonOf(errno);
    return std::nullopt;
}

#else // Q_OS_WIN: names are UTF-16 there; Qt's own classes keep them.

ReadResult readAll(const QString& path, QByteArray* data, qint64 maxBytes)
{
    data->clear();
    const QFileInfo info(path);
    if (!info.exists())
        return {ReadStatus::Missing, {}};
    if (!info.isFile())
        return {ReadStatus::NotRegular, notRegular()};
    if (info.size() > maxBytes)
        return {ReadStatus::TooLarge, tooLarge(maxBytes)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {ReadStatus::CantOpen, file.errorString()};
    *data = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        data->clear();
        return {ReadStatus::CantOpen, file.errorString()};
    }
    if (data->size() > maxBytes) {
        data->clear();
        return {ReadStatus::TooLarge, tooLarge(maxBytes)};
    }
    return {ReadStatus::Loaded, {}};
}

bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error, qint64 maxBytes)
{
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (maxBytes >= 0 && bytes.size() > maxBytes)
        return fail(tooLarge(maxBytes) + QStringLiteral(": the tool could not read it back"));
    if (isStandardOutput(path)) {
        QFile out;
        return (out.open(stdout, QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.flush()) ||
               fail(out.errorString());
    }
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return fail(notRegular());
    if (info.exists() && !info.isWritable())
        return fail(QStringLiteral("read-only"));
    QSaveFile file(path);
    // QSaveFile::commit() does not see a failure of the buffered write it flushes on closing (a
    // full disk then commits an empty file), so the buffer is flushed and checked first.
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush() &&
                    file.error() == QFileDevice::NoError && file.commit();
    if (!ok) {
        fail(file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}

bool openForAppending(QFile& file, const QString& path, QString* error)
{
    file.setFileName(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

Kind kindOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Kind::Missing;
    return info.isFile() ? Kind::Regular : info.isDir() ? Kind::Folder : Kind::Other;
}

bool isStandardOutput(const QString& path)
{
    return path == u"-" || path == u"/dev/stdout";
}

std::optional<QString> saveRefusal(const QString& path)
{
    if (isStandardOutput(path))
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.absoluteDir().exists())
        return QStringLiteral("No such file or directory");
    if (info.exists() && !info.isFile())
        return notRegular();
    if (info.exists() && !info.isWritable())
        return QStringLiteral("read-only");
    return std::nullopt;
}

#endif

QString openErrorText(const QString& path)
{
    return QStringLiteral("Can't Open ! ... ") + displayName(QFileInfo(path).fileName());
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
    return QStringLiteral("Can't Save ! ... ") + displayName(QFileInfo(path).fileName());
}

QString saveErrorText(const QString& path, const QString& reason)
{
    return reason.isEmpty() ? saveErrorText(path) : saveErrorText(path) + QLatin1Char('\n') + reason;
}

} // namespace FileIo
