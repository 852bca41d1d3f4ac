// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/PortAccess.h"

#include <QFile>
#include <QList>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

// Turns a failed opening of a serial port into text for the user, and guards an opened port with
// an advisory lock. PortOpenProblem() sorts the error; for a permission error it first asks
// PortPermissionProblem() whether rights are missing and words that through PermissionAdvice(),
// and otherwise takes the port as in use. PortInUseText() then names the process that
// PortLockHolder() finds in the kernel's lock table, where locks taken by LockOpenedPort() show up
// on Linux.
QString PermissionAdvice(const PortPermission& p)
{
    if (p.group.isEmpty() || !p.groupCanUse)
        return QStringLiteral(
                   "Permission denied: %1 may be used by its owner only. Ask the administrator for "
                   "access to it.")
            .arg(p.path);
    if (p.inGroupDatabase && !p.inGroupNow)
        return QStringLiteral("Permission denied: %1 belongs to the group \"%2\". You are a member, but this "
                              "session started before you were added: log out and in again.")
            .arg(p.path, p.group);
    return QStringLiteral("Permission denied: %1 belongs to the group \"%2\". Join it "
                          "(sudo usermod -aG %2 $USER), then log out and in again.")
        .arg(p.path, p.group);
}

std::optional<PortPermission> PortPermissionProblem(const QString& path)
{
#ifdef Q_OS_UNIX
    const QByteArray local = path.toLocal8Bit();
    struct stat st
    {
    };
    if (::stat(local.constData(), &st) != 0)
        return std::nullopt;
    // errno counts only after access() has failed. A failure other than EACCES is not a matter of
    // rights, so no advice is given for it.
    if (::access(local.constData(), R_OK | W_OK) == 0 || errno != EACCES)
        return std::nullopt;
    PortPermission p;
    p.path = path;
    // Both bits are needed: mode 0660 leaves 0060 and passes, 0640 leaves only 0040 and does not.
    p.groupCanUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (const group* g = ::getgrgid(st.st_gid))
        p.group = QString::fromLocal8Bit(g->gr_name);
    // The first call only asks for the number of groups, the second fills the list; a failure (-1)
    // becomes an empty list.
    QList<gid_t> now(::getgroups(0, nullptr));
    now.resize(std::max(0, ::getgroups(int(now.size()), now.data())));
    // getgroups() may leave out the effective group, so that one is compared by itself.
    p.inGroupNow = ::getegid() == st.st_gid || now.contains(st.st_gid);
    // This reads the user database as it is now, while the process keeps the groups it was started
    // with. A difference between the two is what leads to the "log out and in again" advice.
    if (const passwd* pw = ::getpwuid(::geteuid())) {
        int count = 64;
        QList<gid_t> listed(count);
        if (::getgrouplist(pw->pw_name, pw->pw_gid, listed.data(), &count) < 0) {
            // More than 64 groups: the failed call has put the needed number in count, so the
            // second try has room.
            listed.resize(count);
            ::getgrouplist(pw->pw_name, pw->pw_gid, listed.data(), &count);
        }
        // Cuts off the unused entries. They are zero, and would otherwise pass for membership of
        // group 0.
        listed.resize(std::max(0, count));
        p.inGroupDatabase = listed.contains(st.st_gid);
    }
    return p;
#else
    Q_UNUSED(path);
    return std::nullopt;
#endif
}

QString PortInUseText(const QString& path)
{
    const qint64 pid = PortLockHolder(path);
    return pid > 0 ? QStringLiteral("in use by another program (PID %1)").arg(pid)
                   : QStringLiteral("in use by another program");
}

QString PortOpenProblem(const QString& path, QSerialPort::SerialPortError error, const QString& systemText)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("no such device");
    case QSerialPort::PermissionError:
        // Refused rights, a device another program holds exclusively, and Qt's lock file of the
        // same name all come as this one.
        if (const auto denied = PortPermissionProblem(path))
            return PermissionAdvice(*denied);
        return PortInUseText(path);
    case QSerialPort::ResourceError:
        return QStringLiteral("I/O error");
    default:
        break;
    }
#ifdef Q_OS_UNIX
    struct stat st
    {
    };
    // Any other error is judged by the path itself: first whether it exists, then whether it is a
    // terminal at all. /dev/null is a character device too, so only the ENOTTY text gives it away.
    if (::stat(path.toLocal8Bit().constData(), &st) != 0)
        return QStringLiteral("no such device");
    // A file, a folder, /dev/null: the name is wrong, not the line.
    if (!S_ISCHR(st.st_mode) || systemText == QString::fromLocal8Bit(std::strerror(ENOTTY)))
        return QStringLiteral("not a serial device");
#endif
    return systemText.isEmpty() ? QStringLiteral("I/O error") : systemText;
}

qint64 PortLockHolder(const QString& path)
{
#ifdef Q_OS_LINUX
    struct stat st
    {
    };
    if (::stat(path.toLocal8Bit().constData(), &st) != 0)
        return 0;
    // "1: FLOCK  ADVISORY  WRITE 2542 00:1a:6 0 EOF": the pid, then the file system's device
    // (major:minor in hex) and the inode of the locked file.
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    // st_dev is the file system holding the node, not the serial device itself. Device 0:26 with
    // inode 6 gives "00:1a:6", as in the sample line above.
    const QByteArray device = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                              QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                              QByteArray::number(qulonglong(st.st_ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // In the sample line f.at(1) is "FLOCK", f.at(4) "2542" and f.at(5) "00:1a:6". A process
        // still waiting for a lock has "->" as its second field, so it is not taken for the
        // holder.
        if (f.size() >= 6 && f.at(1) == "FLOCK" && f.at(5) == device)
            return f.at(4).toLongLong();
    }
#else
    Q_UNUSED(path);
#endif
    return 0;
}

bool LockOpenedPort(qintptr descriptor)
{
#ifdef Q_OS_UNIX
    if (descriptor < 0)
        return true;
    // LOCK_NB makes a held lock fail at once instead of blocking. Only EWOULDBLOCK means another
    // holder; where locking fails for another reason, the port is still used.
    return ::flock(int(descriptor), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
#else
    Q_UNUSED(descriptor);
    return true; // Windows opens a port for one program only
#endif
}
