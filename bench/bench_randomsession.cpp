// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The seeded random session of the whole tool (tests/reliability/RandomSession.h) over many more
// seeds and steps than the test suite runs. Prints the figures of the run; a failing seed prints
// its steps and the program exits with 1.
//
//   bench_randomsession [SEEDS [STEPS [FIRST_SEED]]]     (default 100 seeds of 200 steps from 1000)
//
// Each seed runs in a child process of its own: the session sends itself SIGTERM (the tool must
// take it as its quit), so only a parent that runs no session can tell a SIGTERM or SIGINT from
// outside (a `timeout` around the run, Ctrl+C). That one ends the run at once, with the figures of
// the seeds finished so far.
#include "RandomSession.h"

#include <QApplication>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t stopSignal = 0;

void onStop(int number)
{
    stopSignal = number;
}

struct SeedResult
{
    RandomSession::Figures figures;
    bool failed = false;
};

// Runs one seed in this (child) process; its figures go to fd, its failure to stderr.
[[noreturn]] void runSeed(int argc, char** argv, quint32 seed, int steps, int fd)
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    SeedResult result;
    {
        QApplication app(argc, argv);
        RandomSession session(seed, steps);
        const QString failure = session.run();
        result.figures = session.figures();
        result.failed = !failure.isEmpty();
        if (result.failed)
            std::fprintf(stderr, "%s\n", qPrintable(failure));
    }
    std::fflush(stderr);
    const ssize_t written = ::write(fd, &result, sizeof result);
    ::_exit(written == ssize_t(sizeof result) ? 0 : 3);
}
} // namespace

int main(int argc, char** argv)
{
    const int seeds = argc > 1 ? std::atoi(argv[1]) : 100;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 200;
    const quint32 first = argc > 3 ? quint32(std::strtoul(argv[3], nullptr, 10)) : 1000;
    struct sigaction action = {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr); // no SA_RESTART: the wait for a child returns at once
    ::sigaction(SIGINT, &action, nullptr);

    QElapsedTimer clock;
    clock.start();
    RandomSession::Figures total;
    int done = 0;
    int failed = 0;
    for (quint32 seed = first; seed < first + quint32(seeds) && !stopSignal; ++seed) {
        int fds[2];
        if (::pipe(fds) != 0)
            return 2;
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = ::fork();
        if (child < 0)
            return 2;
        if (child == 0) {
            ::close(fds[0]);
            runSeed(argc, argv, seed, steps, fds[1]);
        }
        ::close(fds[1]);
        SeedResult result;
        ssize_t got = 0;
        while (got < ssize_t(sizeof result) && !stopSignal) {
            const ssize_t n =
                ::read(fds[0], reinterpret_cast<char*>(&result) + got, sizeof result - size_t(got));
            if (n > 0)
                got += n;
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::close(fds[0]);
        if (stopSignal)
            ::kill(child, SIGKILL); // the seed is not finished: its figures are not counted
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (stopSignal && got < ssize_t(sizeof result))
            break;
        ++done;
        if (got != ssize_t(sizeof result)) {
            ++failed;
            std::fprintf(stderr, "seed %u: the session's process ended without its figures\n", seed);
            continue;
        }
        total.steps += result.figures.steps;
        total.checks += result.figures.checks;
        total.completions += result.figures.completions;
        total.cablePulls += result.figures.cablePulls;
        total.commands += result.figures.commands;
        failed += result.failed ? 1 : 0;
    }
    if (stopSignal)
        std::fprintf(stderr, "bench_randomsession: stopped by signal %d after %d of %d seeds\n",
                     int(stopSignal), done, seeds);
    std::printf("figure: random_seeds %d\n", done);
    std::printf("figure: random_steps %d\n", total.steps);
    std::printf("figure: random_invariant_checks %lld\n", total.checks);
    std::printf("figure: random_completions_checked %d\n", total.completions);
    std::printf("figure: random_cable_pulls %d\n", total.cablePulls);
    std::printf("figure: random_receiver_commands %d\n", total.commands);
    std::printf("figure: random_seconds %.1f s\n", double(clock.elapsed()) / 1000.0);
    std::printf("figure: random_failed_seeds %d\n", failed);
    return failed ? 1 : 0;
}
