// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The seeded random ends of conversations (tests/reliability/ConversationEnds.h) over many more
// seeds than the test suite runs: a kserlnk job and a signal or a pulled cable at its last
// command. Prints the figures; a failing seed prints what was said and the program exits with 1.
// SIGTERM or SIGINT ends the run after the seed in progress, with the figures so far.
//
//   bench_conversationends [SEEDS [FIRST_SEED]]     (default 100 seeds from 1000)
#include "ConversationEnds.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <cstdio>

namespace {
volatile std::sig_atomic_t stopSignal = 0;
void onStop(int number)
{
    stopSignal = number;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seeds = args.value(1, QStringLiteral("100")).toInt();
    const quint32 first = args.value(2, QStringLiteral("1000")).toUInt();
    ::signal(SIGTERM, onStop);
    ::signal(SIGINT, onStop);
    QElapsedTimer clock;
    clock.start();
    int done = 0, failed = 0, faulted = 0, succeeded = 0;
    for (quint32 seed = first; seed < first + quint32(seeds) && !stopSignal; ++seed) {
        const ConversationEnds::Outcome o = ConversationEnds::run(QStringLiteral(KSERLNK_CLI), seed);
        ++done;
        faulted += o.faulted ? 1 : 0;
        succeeded += o.exitCode == 0 ? 1 : 0;
        if (!o.failure.isEmpty()) {
            ++failed;
            std::fprintf(stderr, "%s\n", qPrintable(o.failure));
        }
    }
    if (stopSignal)
        std::fprintf(stderr, "bench_conversationends: stopped by signal %d after %d of %d seeds\n",
                     int(stopSignal), done, seeds);
    std::printf("figure: conversation_ends_seeds %d\n", done);
    std::printf("figure: conversation_ends_faults %d\n", faulted);
    std::printf("figure: conversation_ends_jobs_succeeded %d\n", succeeded);
    std::printf("figure: conversation_ends_seconds %.1f s\n", double(clock.elapsed()) / 1000.0);
    std::printf("figure: conversation_ends_failed_seeds %d\n", failed);
    return failed ? 1 : 0;
}
