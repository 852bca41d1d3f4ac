// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// CPU figures of this process: what the tool burns while nothing should happen.

#include <QTest>

#include <sys/resource.h>

// CPU seconds (user + system) this process has used so far.
inline double cpuSeconds()
{
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// CPU seconds used while the event loop runs for ms.
inline double cpuWhileIdle(int ms = 1000)
{
    const double before = cpuSeconds();
    QTest::qWait(ms);
    return cpuSeconds() - before;
}
