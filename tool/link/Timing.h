// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// Every protocol time-out and pause in one place. The defaults are the receiver's documented
// figures; tests of behaviour that is not about timing shorten them with scaledDown().
struct Timing
{
    // Port search and connect/disconnect: the version probe and the setup-exit answer.
    unsigned probeMs = 500;
    // Key code transfer: each key written, each key read.
    unsigned keyWriteAckMs = 1000;
    unsigned keyReadAckMs = 500;
    // Setup window and its opening: the identity and version answers.
    unsigned setupAnswerMs = 500;
    // System reset: the pause before the port is reopened, and the wait after closing it.
    int resetReopenMs = 500;
    unsigned resetSettleMs = 500;
    // Parameter change: the receiver's restart report after "Bps:".
    unsigned parameterResetMs = 2000;
    // Firmware: the receiver's pause after the port opens, its answers while the rate switches,
    // the restart at the new rate, and the pause after the update window closes.
    unsigned firmwareOpenSettleMs = 500;
    unsigned firmwareAnswerMs = 1000;
    unsigned firmwareRestartMs = 2000;
    unsigned firmwareAfterCloseMs = 500;
    unsigned loaderEntryWaitMs = 100;
    // After the loader's image request the sending starts from a fresh event: the loader asked,
    // and its ACK to "AckLno:" confirms it listens, so no fixed pause is waited.
    int autoStartMs = 0;
    unsigned ackLnoWaitMs = 1000;
    unsigned recordAckWaitMs = 5000;
    // A loader left running by a failed update answers "Ver" with its banner within this.
    unsigned loaderBannerWaitMs = 1000;
    // Command line: an answer to one command; the boot loader's banner after the entry
    // commands, and its image request after the last erase line (a busy loader's sign of life).
    unsigned answerMs = 1000;
    unsigned loaderAnnounceMs = 10000;
    unsigned loaderEraseMs = 30000;
    // A network port: a connection not made within this is "does not answer"; a line setting the
    // server has not acknowledged within networkAnswerMs is noted and the port used without it.
    // Times of the network, not of the receiver: never scaled down.
    int networkConnectMs = 5000;
    int networkAnswerMs = 1000;
    // Rate search: the receiver's own time to answer "Ver", beyond the bytes' time on the line.
    // Not shortened with the rest: it bounds a search step, and a step cut too short would pass
    // the receiver's rate by.
    unsigned rateSearchAnswerMs = 120;

    // Every figure divided by divisor (at least 1 ms each), for tests that need the receiver's
    // answers but not its patience.
    Timing scaledDown(unsigned divisor) const
    {
        Timing t = *this;
        auto cut = [divisor](auto& v) { v = v / divisor > 0 ? v / divisor : 1; };
        cut(t.probeMs);
        cut(t.keyWriteAckMs);
        cut(t.keyReadAckMs);
        cut(t.setupAnswerMs);
        cut(t.resetReopenMs);
        cut(t.resetSettleMs);
        cut(t.parameterResetMs);
        cut(t.firmwareOpenSettleMs);
        cut(t.firmwareAnswerMs);
        cut(t.firmwareRestartMs);
        cut(t.firmwareAfterCloseMs);
        cut(t.loaderBannerWaitMs);
        cut(t.loaderEntryWaitMs);
        cut(t.ackLnoWaitMs);
        cut(t.recordAckWaitMs);
        cut(t.answerMs);
        cut(t.loaderAnnounceMs);
        cut(t.loaderEraseMs);
        return t;
    }
};
