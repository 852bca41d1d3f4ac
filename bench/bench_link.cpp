// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// Link figures: CPU used while the port is open and idle and while waiting for a pulled port to
// come back, the "Ver" to ACK round trip through an exchange (send, waitAck), and the start-up
// search with the saved rate right and with the receiver at the last rate the search tries, against
// the simulator on a pseudo-terminal (which answers only at its own line settings).
#include "PtyTransport.h"
#include "ReceiverModel.h"

#include "link/AppContext.h"
#include "link/LinkLifecycle.h"
#include "link/PortCatalog.h"
#include "link/PortReturnWatcher.h"
#include "link/RateSearch.h"
#include "link/SerialLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int roundTrips = argc > 2 ? std::atoi(argv[2]) : 1000;

    // The simulator shares the process, so the idle figure covers both ends of the line.
    ReceiverModel model;
    PtyTransport transport(&model);
    QString error;
    if (!transport.open(&error)) {
        std::fprintf(stderr, "pty: %s\n", qPrintable(error));
        return 1;
    }
    AppContext context;
    context.CommSettings.PortName = transport.slavePath();
    SerialLink link(context);
    if (!link.OpenPort()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(transport.slavePath()));
        return 1;
    }

    QList<double> samples;
    samples.reserve(roundTrips);
    for (int i = 0; i < roundTrips; ++i) {
        QElapsedTimer clock;
        clock.start();
        Exchange exchange = context.exchange.begin(QStringLiteral("Ver"));
        exchange.send("Ver");
        if (!exchange.waitAck(1000)) {
            std::fprintf(stderr, "no ACK at round trip %d\n", i);
            return 1;
        }
        samples.append(clock.nsecsElapsed() / 1e6);
        idle(1); // let the version line that follows the ACK arrive before the next probe
    }
    std::sort(samples.begin(), samples.end());
    const double median = samples.at(samples.size() / 2);
    const double p99 = samples.at(std::min<qsizetype>(samples.size() - 1, samples.size() * 99 / 100));

    // The start-up search: the receiver at the saved rate (one "Ver"), and at the last rate the
    // search tries, with noise at every other one. Medians of a few searches each.
    transport.setLineCheck(PtyTransport::LineCheck::Noise);
    QTemporaryDir settingsDir;
    context.baseDir = settingsDir.path();
    PortCatalog catalog;
    catalog.setPortNames({});
    LinkLifecycle lifecycle(context, link, catalog);
    const RS232C configured = context.CommSettings;
    const int lastRate = RateSearchOrder(configured, SearchScope::Rates).last().bitRate;
    auto search = [&](int receiverRate, int rounds, int* commands) {
        QList<double> times;
        for (int i = 0; i < rounds; ++i) {
            ReceiverModel::LineSettings line;
            line.bitRate = receiverRate;
            model.setLineSettings(line);
            link.ClosePort();
            context.CommSettings = configured;
            model.clearCommands();
            QElapsedTimer clock;
            clock.start();
            if (!lifecycle.DetectPort() || context.CommSettings.BaudRate != receiverRate) {
                std::fprintf(stderr, "the search did not find the receiver at %d bit/s\n", receiverRate);
                return -1.0;
            }
            times.append(clock.nsecsElapsed() / 1e6);
            *commands = int(model.commands().size());
            idle(20);
        }
        std::sort(times.begin(), times.end());
        return times.at(times.size() / 2);
    };
    // The reference: the port opened and greeted once, without the search around it.
    QList<double> plain;
    for (int i = 0; i < 11; ++i) {
        link.ClosePort();
        context.CommSettings = configured;
        QElapsedTimer clock;
        clock.start();
        Exchange exchange = context.exchange.begin(QStringLiteral("Ver"));
        if (!link.OpenPort())
            return 1;
        exchange.send("Ver", Answer::VersionLine);
        if (!exchange.waitAck(context.timing.probeMs))
            return 1;
        plain.append(clock.nsecsElapsed() / 1e6);
        exchange.release();
        idle(20);
    }
    std::sort(plain.begin(), plain.end());
    int rightCommands = 0, searchCommands = 0; // commands the receiver understood
    const double rightMs = search(configured.BaudRate, 11, &rightCommands);
    const double searchMs = search(lastRate, 5, &searchCommands);
    if (rightMs < 0 || searchMs < 0)
        return 1;
    // The search proper starts after the saved rate's own probe has waited its full time.
    const double rateSearchMs = searchMs - context.timing.probeMs;
    // Every rate once: the slowest (a slow rate late in the order waits for its long line).
    double worstMs = 0;
    int worstRate = 0;
    for (const LineChoice& c : RateSearchOrder(configured, SearchScope::Rates)) {
        int commands = 0;
        const double ms = search(c.bitRate, 1, &commands);
        if (ms < 0)
            return 1;
        if (ms > worstMs) {
            worstMs = ms;
            worstRate = c.bitRate;
        }
    }
    link.ClosePort();
    context.CommSettings = configured;
    link.OpenPort();

    idle(200);
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    idle(idleSeconds * 1000);
    const double percent = 100.0 * (cpuSeconds() - before) / (wall.nsecsElapsed() / 1e9);

    // Waiting for a pulled adapter to come back: udev events and the port's folder, nothing polled.
    link.ClosePort();
    QTemporaryDir folder;
    const QString lost = folder.filePath(QStringLiteral("ttyUSB-gone"));
    PortReturnWatcher watcher;
    bool back = false;
    QObject::connect(&watcher, &PortReturnWatcher::portMayBeBack, [&] { back = true; });
    watcher.watch({lost, QStringLiteral("A10K1Z7Q")});
    idle(200);
    const double waitBefore = cpuSeconds();
    QElapsedTimer waitWall;
    waitWall.start();
    idle(idleSeconds * 1000);
    const double waitPercent = 100.0 * (cpuSeconds() - waitBefore) / (waitWall.nsecsElapsed() / 1e9);
    QFile(lost).open(QIODevice::WriteOnly);
    QElapsedTimer noticed;
    noticed.start();
    while (!back && noticed.elapsed() < 2000)
        idle(1);
    if (!back) {
        std::fprintf(stderr, "the watcher did not notice the port's return\n");
        return 1;
    }

    std::printf("figure: idle_cpu_percent %.2f %%\n", percent);
    std::printf("# hot-plug wait: udev events %s, folder watch on\n",
                watcher.hasDeviceEvents() ? "on" : "off");
    std::printf("figure: hotplug_wait_cpu_percent %.2f %%\n", waitPercent);
    std::printf("figure: hotplug_notice_ms %lld ms\n", static_cast<long long>(noticed.elapsed()));
    std::printf("figure: ack_roundtrip_median_ms %.3f ms\n", median);
    std::printf("figure: ack_roundtrip_p99_ms %.3f ms\n", p99);
    std::printf("figure: startup_probe_right_rate_ms %.1f ms\n", rightMs);
    std::printf("figure: startup_probe_reference_ms %.1f ms\n", plain.at(plain.size() / 2));
    std::printf("figure: startup_probe_right_rate_commands %d\n", rightCommands);
    std::printf("# receiver at %d bit/s, the last of %lld rates tried from %d bit/s\n", lastRate,
                static_cast<long long>(RateSearchOrder(configured, SearchScope::Rates).size()),
                configured.BaudRate);
    std::printf("figure: rate_search_ms %.1f ms\n", rateSearchMs);
    std::printf("figure: rate_search_total_ms %.1f ms\n", searchMs);
    std::printf("# slowest: the receiver at %d bit/s\n", worstRate);
    std::printf("figure: rate_search_worst_ms %.1f ms\n", worstMs - context.timing.probeMs);
    return 0;
}
