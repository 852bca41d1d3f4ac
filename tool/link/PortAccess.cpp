// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/PortAccess.h"

#include <QList>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString PermissionAdvice(const PortPermission& p)
{
    if (p.group.isEmpty() || !p.groupCanUse)
        return QStringLiteral("Permission denied: %1 may be used by its owner only. Ask the administrator for "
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
    struct stat st{};
    if (::stat(local.constData(), &st) != 0)
        return std::nullopt;
    if (::access(local.constData(), R_OK | W_OK) == 0 || errno != EACCES)
        return std::nullopt;
    PortPermission p;
    p.path = path;
    p.groupCanUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (const group* g = ::getgrgid(st.st_gid))
        p.group = QString::fromLocal8Bit(g->gr_name);
    QList<gid_t> now(::getgroups(0, nullptr));
    now.resize(std::max(0, ::getgroups(int(now.size()), now.data())));
    p.inGroupNow = ::getegid() == st.st_gid || now.contains(st.st_gid);
    if (const passwd* pw = ::getpwuid(::geteuid())) {
        int count = 64;
        QList<gid_t> listed(count);
        if (::getgrouplist(pw->pw_name, pw->pw_gid, listed.data(), &count) < 0) {
            listed.resize(count);
            ::getgrouplist(pw->pw_name, pw->pw_gid, listed.data(), &count);
        }
        listed.resize(std::max(0, count));
        p.inGroupDatabase = listed.contains(st.st_gid);
    }
    return p;
#else
    Q_UNUSED(path);
    return std::nullopt;
#endif
}
