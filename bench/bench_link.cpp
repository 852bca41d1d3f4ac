// Link figures: CPU used while the port is open and idle, and the "Ver" to ACK round trip
// through SendCommand and WaitForAck against the simulator on a pseudo-terminal.
#include "PtyTransport.h"
#include "ReceiverModel.h"

#include "link/AppContext.h"
#include "link/SerialLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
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
        link.SendCommand("Ver");
        if (!link.WaitForAck(1000)) {
            std::fprintf(stderr, "no ACK at round trip %d\n", i);
            return 1;
        }
        samples.append(clock.nsecsElapsed() / 1e6);
        idle(1); // let the version line that follows the ACK arrive before the next probe
    }
    std::sort(samples.begin(), samples.end());
    const double median = samples.at(samples.size() / 2);
    const double p99 = samples.at(std::min<qsizetype>(samples.size() - 1, samples.size() * 99 / 100));

    idle(200);
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    idle(idleSeconds * 1000);
    const double percent = 100.0 * (cpuSeconds() - before) / (wall.nsecsElapsed() / 1e9);

    std::printf("figure: idle_cpu_percent %.2f %%\n", percent);
    std::printf("figure: ack_roundtrip_median_ms %.3f ms\n", median);
    std::printf("figure: ack_roundtrip_p99_ms %.3f ms\n", p99);
    return 0;
}
