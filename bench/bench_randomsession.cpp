// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The seeded random session of the whole tool (tests/reliability/RandomSession.h) over many more
// seeds and steps than the test suite runs. Prints the figures of the run; a failing seed prints
// its steps and the program exits with 1.
//
//   bench_randomsession [SEEDS [STEPS [FIRST_SEED]]]     (default 100 seeds of 200 steps from 1000)
#include "RandomSession.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seeds = args.value(1, QStringLiteral("100")).toInt();
    const int steps = args.value(2, QStringLiteral("200")).toInt();
    const quint32 first = args.value(3, QStringLiteral("1000")).toUInt();
    QElapsedTimer clock;
    clock.start();
    RandomSession::Figures total;
    int failed = 0;
    for (quint32 seed = first; seed < first + quint32(seeds); ++seed) {
        RandomSession session(seed, steps);
        const QString failure = session.run();
        const RandomSession::Figures& f = session.figures();
        total.steps += f.steps;
        total.checks += f.checks;
        total.completions += f.completions;
        total.cablePulls += f.cablePulls;
        total.commands += f.commands;
        if (!failure.isEmpty()) {
            ++failed;
            std::fprintf(stderr, "%s\n", qPrintable(failure));
        }
    }
    std::printf("figure: random_seeds %d\n", seeds);
    std::printf("figure: random_steps %d\n", total.steps);
    std::printf("figure: random_invariant_checks %lld\n", total.checks);
    std::printf("figure: random_completions_checked %d\n", total.completions);
    std::printf("figure: random_cable_pulls %d\n", total.cablePulls);
    std::printf("figure: random_receiver_commands %d\n", total.commands);
    std::printf("figure: random_seconds %.1f s\n", clock.elapsed() / 1000.0);
    std::printf("figure: random_failed_seeds %d\n", failed);
    return failed ? 1 : 0;
}
