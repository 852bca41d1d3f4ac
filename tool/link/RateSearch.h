// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QList>
#include <QString>

class Exchange;
class SerialLink;
struct RS232C;
struct Timing;

// Line parameters of the receiver that the rate search may try.
struct LineChoice
{
    int bitRate = 115200;
    QString parity = QStringLiteral("NONE");
    int stopBits = 1;
    friend bool operator==(const LineChoice&, const LineChoice&) = default;
};

// What a search tries after the saved parameters got no answer: the receiver's other rates at the
// saved parity and stop bits, every rate at each other parity and stop bits, or both in that order.
enum class SearchScope
{
    Rates,
    OtherLineSettings,
    Everything
};

// The order the search tries: rates most likely first (the receiver's default and the update's
// speed, the link's fallback, the common ones, the rare ones).
QList<LineChoice> RateSearchOrder(const RS232C& saved, SearchScope scope);
// What one step waits for the first answer at that rate: "Ver" and an ACK on the line, plus the
// receiver's own time.
unsigned RateSearchWaitMs(int bitRate, const Timing& timing);

struct ProbeResult
{
    bool answered = false; // the receiver answered "Ver"
    bool moved = false;    // ... at other line parameters than the saved ones (now in the settings)
};

// The search on the open port: retuned to each choice of RateSearchOrder in turn and greeted with
// "Ver"; a step counts only with the receiver's version line (noise at a wrong rate may hold an
// ACK byte, never a version line). The first choice that answers stays in settings with the port
// open at it: true. Else the saved parameters are put back and the port retuned to them. A stop
// request or a failed port ends the search.
bool SearchLineSettings(Exchange& exchange, SerialLink& link, RS232C& settings, const Timing& timing,
                        SearchScope scope);
// Greets the receiver on the open port with "Ver" at the settings in force and waits probeMs for
// its ACK or version line; without an answer, and unless search is false, SearchLineSettings with
// every other parameter.
ProbeResult ProbeReceiver(Exchange& exchange, SerialLink& link, RS232C& settings, const Timing& timing,
                          bool search = true);

// "found at 9600 bit/s; settings updated", naming the parity and stop bits when they changed too;
// without "settings updated" when they were not saved.
QString FoundAtText(const RS232C& before, const RS232C& found, bool saved = true);
