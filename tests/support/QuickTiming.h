#pragma once

// Protocol time-outs for tests whose subject is not the time-out itself: a fifth of the
// receiver's figures (a probe waits 100 ms), still far above the simulator's answer time on a
// busy machine, so a silent port or a missing ACK costs a fifth of the time.

#include "link/Timing.h"

inline Timing quickTiming()
{
    return Timing().scaledDown(5);
}
