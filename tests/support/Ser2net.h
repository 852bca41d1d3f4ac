// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// ser2net serving one device over RFC 2217 on 127.0.0.1, with a configuration of its own in a
// temporary folder; stopped by its process id. Tests skip when ser2net is not installed.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

struct Ser2net
{
    static QString program()
    {
        QString p = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
        if (p.isEmpty())
            p = QStandardPaths::findExecutable(QStringLiteral("ser2net"), {"/usr/sbin", "/sbin"});
        return p;
    }

    // A TCP port that was free a moment ago.
    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // Serves device on 127.0.0.1:port (a free one when 0); rfc2217 false: plain telnet, which
    // takes no line settings.
    bool start(const QString& device, quint16 port = 0, bool rfc2217 = true)
    {
        stop();
        m_device = device;
        m_rfc2217 = rfc2217;
        m_port = port ? port : freePort();
        const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        f.write(QStringLiteral("connection: &rx\n"
                               "  accepter: %1,tcp,127.0.0.1,%2\n"
                               "  connector: serialdev,%3,19200n81,local\n")
                    .arg(rfc2217 ? QStringLiteral("telnet(rfc2217)") : QStringLiteral("telnet"))
                    .arg(m_port)
                    .arg(device)
                    .toUtf8());
        f.close();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        // -n: in the foreground, so the process id is ours; -u: no UUCP lock files in /var/lock.
        m_process->start(program(), {"-n", "-u", "-c", config, "-P", m_dir.filePath("ser2net.pid")});
        if (!m_process->waitForStarted(5000))
            return false;
        m_pid = m_process->processId();
        // Ready once it listens; a connection to find out would hold the device for a moment.
        if (QTest::qWaitFor([&] { return listening(m_port); }, 5000))
            return true;
        qWarning("ser2net does not listen: %s", m_process->readAll().constData());
        return false;
    }

    // Whether a socket of this machine listens on 127.0.0.1:port (from /proc/net/tcp).
    static bool listening(quint16 port)
    {
        QFile f(QStringLiteral("/proc/net/tcp"));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields.at(1) == local && fields.at(3) == "0A")
                return true;
        }
        return false;
    }

    // Starts it again on the same port and device.
    bool restart() { return start(m_device, m_port, m_rfc2217); }

    void stop()
    {
        if (!m_process)
            return;
        if (m_pid > 0)
            ::kill(pid_t(m_pid), SIGTERM);
        if (!m_process->waitForFinished(5000)) {
            ::kill(pid_t(m_pid), SIGKILL);
            m_process->waitForFinished(2000);
        }
        m_process.reset();
        m_pid = 0;
    }

    ~Ser2net() { stop(); }

    QString name() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_port); }
    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    qint64 m_pid = 0;
    quint16 m_port = 0;
    QString m_device;
    bool m_rfc2217 = true;
};

// Skips the test when ser2net is missing (scripts/setup installs it).
#define REQUIRE_SER2NET()                                                                                    \
    do {                                                                                                     \
        if (Ser2net::program().isEmpty())                                                                    \
            QSKIP("ser2net is not installed (scripts/setup installs it)");                                   \
    } while (false)
