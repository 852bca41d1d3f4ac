// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// Runs a piece of a test as a user without privileges. The tests run as root (CI too), and root
// may write what a user may not; a child process drops to "nobody" (65534) and runs it there. Run
// as a normal user already, the piece runs in this process.

#include <QByteArray>
#include <QString>

#include <functional>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

struct NormalUser
{
    static constexpr uid_t uid = 65534;
    static constexpr gid_t gid = 65534;

    // What the piece returned, and the text it gave back (an error string); nothing when the
    // child could not drop its privileges.
    struct Result
    {
        bool ran = false;
        bool ok = false;
        QString text;
    };

    static Result run(const std::function<bool(QString*)>& piece)
    {
        Result r;
        if (::geteuid() != 0) {
            r.ran = true;
            r.ok = piece(&r.text);
            return r;
        }
        int fds[2];
        if (::pipe(fds) != 0)
            return r;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(3);
            QString text;
            const bool ok = piece(&text);
            const QByteArray bytes = text.toUtf8();
            [[maybe_unused]] const ssize_t n = ::write(fds[1], bytes.constData(), size_t(bytes.size()));
            ::_exit(ok ? 0 : 1);
        }
        ::close(fds[1]);
        QByteArray bytes;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            bytes.append(buffer, n);
        ::close(fds[0]);
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
            return r;
        r.ran = true;
        r.ok = WEXITSTATUS(status) == 0;
        r.text = QString::fromUtf8(bytes);
        return r;
    }
};
