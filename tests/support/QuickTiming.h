// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// Protocol time-outs for tests whose subject is not the time-out itself: a fifth of the
// receiver's figures (a probe waits 100 ms), still far above the simulator's answer time on a
// busy machine, so a silent port or a missing ACK costs a fifth of the time.
//
// KSERLNK_TEST_TIMING=receiver runs those tests at the receiver's own figures instead: it shows
// that no case depends on the short ones, and what they save.

#include "link/Timing.h"

#include <QStringList>
#include <QtGlobal>

inline bool receiverTimingAsked()
{
    return qEnvironmentVariable("KSERLNK_TEST_TIMING") == QLatin1String("receiver");
}

inline Timing quickTiming()
{
    return receiverTimingAsked() ? Timing() : Timing().scaledDown(5);
}

// The same choice for the kserlnk program.
inline QStringList quickTimingArguments()
{
    return receiverTimingAsked() ? QStringList()
                                 : QStringList{QStringLiteral("--timing"), QStringLiteral("quick")};
}
