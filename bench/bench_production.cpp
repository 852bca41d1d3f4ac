// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// A production station: one kserlnk run serving several receivers at once, against one
// kserlnk-sim process serving 32 paced receivers (115200 bit/s line time each).
//
//   production_keys_1_s / _N_s       write-keys (read back) on 1 and on N = 8, 16, 32 receivers,
//                                    median of 11 rounds (a quarter of a second each: one round
//                                    is at the mercy of the scheduler), the counts alternating
//   production_keys_N_ratio          N / 1 (goal: at most 1.2)
//   production_flash_1_s / _N_s      flash of a 32 KiB image on 1 and on N receivers
//   production_flash_N_ratio         N / 1 (goal: at most 1.2)
//   production_flash_cpu_per_receiver_percent
//                                    kserlnk's CPU time during the 8-receiver flash, per receiver,
//                                    as a share of that run's wall time

#include "MakeHexImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

// Must be at least the largest entry of counts, since portArguments takes that many entries from
// the list of ports.
constexpr int receivers = 32;
// The first entry also selects the run behind the CPU figure, so reordering the list changes what
// that figure measures.
constexpr int counts[] = {8, 16, 32};
constexpr int keyRounds = 11;

// RUSAGE_CHILDREN covers only children that have ended and been waited for. The difference taken
// around a finished run is therefore that run's CPU time, and the simulator, still running, adds
// nothing to it.
double childCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing
{
    // Stays negative when the run failed; callers test this instead of a separate flag.
    double seconds = -1;
    double cpuSeconds = 0;
};

// Runs kserlnk to its end and times it from before the process starts, so start-up is part of the
// figure. A run that passes ten minutes, crashes or exits with anything but 0 prints its output
// and returns the default Timing.
Timing runCli(const QStringList& arguments)
{
    const double cpuBefore = childCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QProcess cli;
    // Puts error output into the same stream, so the failure message below shows both.
    cli.setProcessChannelMode(QProcess::MergedChannels);
    cli.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kserlnk"), arguments);
    if (!cli.waitForFinished(600000) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        std::fprintf(stderr, "kserlnk %s failed (exit %d)\n%s\n", qPrintable(arguments.join(' ')),
                     cli.exitCode(), cli.readAllStandardOutput().constData());
        return {};
    }
    // The child has been waited for by now, so its CPU time is already in the second reading.
    return {clock.elapsed() / 1000.0, childCpuSeconds() - cpuBefore};
}

// Takes a copy, so sorting leaves the caller's rounds in order. The list must not be empty; with
// 11 values the result is the sixth smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Takes the ports from the front: a count of 2 gives "--port", first, "--port", second. The single
// receiver is thus also part of every larger run.
QStringList portArguments(const QStringList& ports, int count)
{
    QStringList a;
    for (int i = 0; i < count; ++i)
        a << QStringLiteral("--port") << ports.at(i);
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("tool.ini"));
    QFile ini(settings);
    if (!ini.open(QIODevice::WriteOnly) || ini.write("[COMPORT]\r\nBaudRate=115200\r\n") <= 0)
        return 1;
    // Closing writes out the buffered text before kserlnk opens the file.
    ini.close();

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kserlnk-sim"),
              {QStringLiteral("--count"), QString::number(receivers), QStringLiteral("--pace"),
               QStringLiteral("115200")});
    QStringList ports;
    // The simulator prints one port per line. The five seconds apply to each wait for more output,
    // not to the whole start, and an incomplete line stays buffered until its end arrives.
    while (ports.size() < receivers && sim.waitForReadyRead(5000)) {
        while (sim.canReadLine())
            ports << QString::fromLocal8Bit(sim.readLine()).trimmed();
    }
    if (ports.size() < receivers) {
        std::fprintf(stderr, "kserlnk-sim did not start\n");
        return 1;
    }
    const QStringList common{QStringLiteral("--settings"), settings};

    const QString table = dir.filePath(QStringLiteral("keys.Csv"));
    // The table written in every round below is the one read here from the first receiver.
    if (runCli(QStringList{"read-keys", "--out", table} + common + portArguments(ports, 1)).seconds < 0)
        return 1;
    std::vector<double> keys1Rounds;
    std::vector<std::vector<double>> keysRounds(std::size(counts));
    for (int round = 0; round < keyRounds; ++round) {
        keys1Rounds.push_back(
            runCli(QStringList{"write-keys", table} + common + portArguments(ports, 1)).seconds);
        // Zero is refused along with the failure value because this time becomes a divisor.
        if (keys1Rounds.back() <= 0)
            return 1;
        for (size_t c = 0; c < std::size(counts); ++c) {
            keysRounds[c].push_back(
                runCli(QStringList{"write-keys", table} + common + portArguments(ports, counts[c])).seconds);
            if (keysRounds[c].back() <= 0)
                return 1;
        }
    }
    const double keys1 = median(keys1Rounds);

    const QString image = dir.filePath(QStringLiteral("fw.hex"));
    QFile hex(image);
    if (!hex.open(QIODevice::WriteOnly) || hex.write(MakeHex::image(32 * 1024, 16, 5)) <= 0)
        return 1;
    hex.close();
    const Timing flash1 = runCli(QStringList{"flash", image} + common + portArguments(ports, 1));
    // Filled in the order of counts, so the same index fits both, as with keysRounds.
    std::vector<Timing> flashes;
    for (int count : counts)
        flashes.push_back(runCli(QStringList{"flash", image} + common + portArguments(ports, count)));

    // Stopped before the flash results are checked, so a failed flash also ends the simulator in
    // the regular way.
    sim.terminate();
    sim.waitForFinished();
    if (flash1.seconds <= 0 ||
        std::any_of(flashes.begin(), flashes.end(), [](const Timing& t) { return t.seconds <= 0; }))
        return 1;

    std::printf("figure: production_keys_1_s %.3f s\n", keys1);
    for (size_t c = 0; c < std::size(counts); ++c) {
        const double keys = median(keysRounds[c]);
        std::printf("figure: production_keys_%d_s %.3f s\n", counts[c], keys);
        std::printf("figure: production_keys_%d_ratio %.2f x\n", counts[c], keys / keys1);
    }
    std::printf("figure: production_flash_1_s %.2f s\n", flash1.seconds);
    for (size_t c = 0; c < std::size(counts); ++c) {
        std::printf("figure: production_flash_%d_s %.2f s\n", counts[c], flashes[c].seconds);
        std::printf("figure: production_flash_%d_ratio %.2f x\n", counts[c],
                    flashes[c].seconds / flash1.seconds);
    }
    // For example, 2 s of CPU time over 8 receivers in a 10 s run gives 100 x 2 / 8 / 10 = 2.5 %.
    std::printf("figure: production_flash_cpu_per_receiver_percent %.1f %%\n",
                100.0 * flashes[0].cpuSeconds / counts[0] / flashes[0].seconds);
    return 0;
}
