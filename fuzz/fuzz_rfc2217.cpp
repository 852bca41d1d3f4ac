// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/Rfc2217.h"

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

// A network port server's bytes through the telnet client, whole and split in two at the first
// byte's place, and the same bytes as a port name. The data must come out the same whichever way
// it was cut, and no answer may grow without end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Rfc2217::TelnetClient whole, split;
    for (Rfc2217::TelnetClient* c : {&whole, &split}) {
        (void)c->start();
        (void)c->setLine({});
        (void)c->purgeReceived();
    }
    whole.feed(bytes);
    const qsizetype cut = size > 0 ? data[0] % (bytes.size() + 1) : 0;
    split.feed(bytes.left(cut));
    QByteArray splitData = split.takeData();
    split.feed(bytes.mid(cut));
    splitData += split.takeData();
    check(whole.takeData() == splitData);
    // At most one three-byte answer per negotiation received.
    check(whole.takeReplies().size() <= bytes.size());
    (void)whole.unanswered();
    (void)whole.differing();

    const Rfc2217::ParsedName name = Rfc2217::ParsePortName(QString::fromUtf8(bytes));
    check(name.address.has_value() != !name.problem.isEmpty());
    if (name.address)
        check(name.address->port > 0 && !name.address->host.isEmpty());
    return 0;
}
