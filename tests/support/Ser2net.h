// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// ser2net serving one device over RFC 2217 on 127.0.0.1, with a configuration of its own in a
// temporary folder; stopped by its process id. Tests fail when ser2net is not installed: scripts/setup
// installs it, and a skip would hide a missing step.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/types.h>
#include <vector>

struct Ser2net
{
    static QString program()
    {
        QString p = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
        if (p.isEmpty())
            p = QStandardPaths::findExecutable(QStringLiteral("ser2net"), {"/usr/sbin", "/sbin"});
        return p;
    }

    // TCP ports that were free a moment ago, all different.
    static QList<quint16> freePorts(int count)
    {
        std::vector<std::unique_ptr<QTcpServer>> held;
        QList<quint16> ports;
        for (int i = 0; i < count; ++i) {
            held.push_back(std::make_unique<QTcpServer>());
            held.back()->listen(QHostAddress::LocalHost, 0);
            ports << held.back()->serverPort();
        }
        return ports;
    }
    static quint16 freePort() { return freePorts(1).first(); }

    // Serves device on 127.0.0.1:port (a free one when 0); rfc2217 false: plain telnet, which
    // takes no line settings.
    bool start(const QString& device, quint16 port = 0, bool rfc2217 = true)
    {
        return start(QStringList{device}, port ? QList<quint16>{port} : freePorts(1), rfc2217);
    }

    // One server for several devices (a device server with several ports), each on its own port.
    bool start(const QStringList& devices, const QList<quint16>& ports, bool rfc2217 = true)
    {
        stop();
        m_devices = devices;
        m_ports = ports;
        m_rfc2217 = rfc2217;
        const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        for (qsizetype i = 0; i < devices.size(); ++i) {
            f.write(QStringLiteral("connection: &rx%1\n"
                                   "  accepter: %2,tcp,127.0.0.1,%3\n"
                                   "  connector: serialdev,%4,19200n81,local\n%5")
                        .arg(i)
                        .arg(rfc2217 ? QStringLiteral("telnet(rfc2217)") : QStringLiteral("telnet"))
                        .arg(ports.at(i))
                        .arg(devices.at(i))
                        .arg(chardelay ? QString() : QStringLiteral("  options:\n    chardelay: false\n"))
                        .toUtf8());
        }
        f.close();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        // -n: in the foreground, so the process id is ours; -u: no UUCP lock files in /var/lock.
        m_process->start(program(), {"-n", "-u", "-c", config, "-P", m_dir.filePath("ser2net.pid")});
        if (!m_process->waitForStarted(5000))
            return false;
        m_pid = m_process->processId();
        // Ready once it listens; a connection to find out would hold the device for a moment.
        auto allListening = [&] {
            return std::all_of(ports.begin(), ports.end(), [](quint16 p) { return listening(p); });
        };
        if (QTest::qWaitFor(allListening, 5000))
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
    bool restart() { return start(m_devices, m_ports, m_rfc2217); }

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

    // ser2net holds bytes from the device back for a moment (up to 20 character times) to send
    // them in fewer packets; false sends each read at once.
    bool chardelay = true;

    // The port name of the i-th device.
    QString name(int i = 0) const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_ports.value(i)); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    qint64 m_pid = 0;
    QList<quint16> m_ports;
    QStringList m_devices;
    bool m_rfc2217 = true;
};

// Skips the test when ser2net is missing (scripts/setup installs it).
#define REQUIRE_SER2NET()                                                                                    \
    do {                                                                                                     \
        if (Ser2net::program().isEmpty())                                                                    \
            QFAIL("ser2net is not installed (scripts/setup installs it)");                                   \
    } while (false)
