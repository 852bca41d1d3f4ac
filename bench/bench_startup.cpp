// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// Start-up figure: from exec to the first byte on the configured port, for the tool and for a
// minimal Qt window program that opens the same port and writes the same command, in the same
// run. Each is started ROUNDS times (default 7), alternating; medians are compared.
//   bench_startup [ROUNDS]
// The tool is copied into a temporary folder so that its settings file there names the port.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {
// A pseudo-terminal whose far end the program under test opens. A slave descriptor is kept open
// here so that the master does not report a hang-up before the program opens it.
struct Line
{
    int master = -1;
    int slave = -1;
    QString path;
    bool open()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return false;
        path = QString::fromLocal8Bit(::ptsname(master));
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        return slave >= 0;
    }
    ~Line()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
};

// Milliseconds from start to the first byte on the line, or -1.
double timeToFirstByte(const QString& program, const QStringList& arguments, const QString& dir)
{
    Line line;
    if (!line.open())
        return -1;
    QStringList args = arguments;
    args.replaceInStrings(QStringLiteral("@PORT@"), line.path);
    if (!dir.isEmpty()) {
        QFile ini(dir + QStringLiteral("/kserlnk-tool.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            return -1;
        ini.write("[COMPORT]\r\nPortName=" + line.path.toLocal8Bit() + "\r\n");
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    pollfd p{line.master, POLLIN, 0};
    double ms = -1;
    while (clock.elapsed() < 20000) {
        if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            ms = clock.nsecsElapsed() / 1e6;
            break;
        }
        if (process.state() == QProcess::NotRunning && !process.waitForStarted(0))
            break;
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
    return ms;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir dir;
    const QString tool = dir.filePath(QStringLiteral("kserlnk-tool"));
    if (!QFile::copy(QStringLiteral(KSERLNK_TOOL_PATH), tool)) {
        std::fprintf(stderr, "cannot copy the tool\n");
        return 1;
    }
    QList<double> toolMs, referenceMs;
    // One start of each first, unmeasured: both find the libraries and fonts in the page cache.
    for (int i = -1; i < rounds; ++i) {
        const double t = timeToFirstByte(tool, {}, dir.path());
        const double r = timeToFirstByte(QStringLiteral(KSERLNK_REFERENCE_PATH), {QStringLiteral("@PORT@")}, {});
        if (t < 0 || r < 0) {
            std::fprintf(stderr, "no byte on the port (tool %.0f ms, reference %.0f ms)\n", t, r);
            return 1;
        }
        if (i >= 0) {
            toolMs << t;
            referenceMs << r;
        }
    }
    const double t = median(toolMs), r = median(referenceMs);
    std::printf("# platform: %s, %d rounds\n", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "default" : qgetenv("QT_QPA_PLATFORM").constData(), rounds);
    std::printf("figure: startup_tool_ms %.0f ms\n", t);
    std::printf("figure: startup_reference_ms %.0f ms\n", r);
    std::printf("figure: startup_ratio %.2f\n", t / r);
    return 0;
}
