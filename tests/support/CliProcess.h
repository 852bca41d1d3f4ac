// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// Runs the project's programs as processes of their own while this process's event loop keeps
// turning, so that simulated receivers living in the test go on answering.

#include <QProcess>
#include <QStringList>
#include <QTest>

struct CliRun
{
    int code = -1; // -1: crashed or did not end in time (then killed)
    QString out;
    QString err;
};

inline CliRun runCliProcess(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    CliRun r;
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

// Starts a window program on the offscreen platform (no display needed).
inline void startOffscreen(QProcess& process, const QString& program, const QStringList& arguments = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
}
