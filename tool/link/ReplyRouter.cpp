// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/ReplyRouter.h"

#include "link/Codec.h"
#include "link/ReplyText.h"
#include "link/SerialLink.h"

#include <QScopeGuard>

#include <utility>

namespace {
// Takes each line the link receives, decides by its text which handler gets it and calls that
// handler at once. RouteReply makes the printable text, asks loader.visible and picks routeLoader
// or routeMain; each switches on a classifier's answer. The handlers are run through call, which
// skips one that is not set, since invoking an empty std::function throws.
template <typename F, typename... A> void call(const F& f, A&&... args)
{
    if (f)
        f(std::forward<A>(args)...);
}
} // namespace

ReplyRouter::ReplyRouter(SerialLink& link, QObject* parent) : QObject(parent)
{
    connect(&link, &SerialLink::lineReceived, this, &ReplyRouter::RouteReply);
}

void ReplyRouter::RouteReply(const QByteArray& raw)
{
    // Kept for the monitor's byte view while the line's handlers run (a handler may route another).
    const QByteArray outer = std::exchange(m_currentRaw, raw);
    // Runs on every way out. When a handler routes a second line, the first line's bytes are back
    // in m_currentRaw once the inner call ends, and after the outermost line it holds what it held
    // before.
    const auto restore = qScopeGuard([&] { m_currentRaw = outer; });
    const QByteArray text = ReplyText(raw);
    // Asked anew for each line, so the route follows the update window as it opens and closes.
    // With no visible handler set, lines take the main route.
    if (loader.visible && loader.visible())
        routeLoader(text);
    else
        routeMain(text);
}

void ReplyRouter::routeLoader(const QByteArray& text)
{
    switch (ClassifyLoaderReply(text)) {
    case LoaderRoute::Banner:
        call(loader.loaderReady, Codec::fromLocal(text));
        break;
    case LoaderRoute::EraseProgress:
        call(loader.showStatus, Codec::fromLocal(text));
        break;
    case LoaderRoute::HexRequest:
        call(loader.HexRequested);
        break;
    case LoaderRoute::Failure:
        call(loader.loaderError, Codec::fromLocal(text));
        break;
    case LoaderRoute::Monitor:
        break;
    }
    // Every case leaves the switch by break, so the loader monitor shows the line whatever its
    // route, after its handler has run.
    call(loader.appendMonitor, Codec::fromLocal(text));
}

void ReplyRouter::routeMain(const QByteArray& text)
{
    switch (ClassifyMainReply(text)) {
    case MainRoute::SystemReset:
        call(main.HandleSystemReset);
        return;
    case MainRoute::Registry:
        call(main.HandleRegistryReply, text);
        return;
    case MainRoute::Identity:
        call(main.HandleIdentityReply, text);
        return;
    case MainRoute::Version:
        call(main.HandleVersionReply, text);
        return;
    case MainRoute::KeyCode:
        // A key's code is taken from the received bytes, control bytes and all.
        call(main.HandleKeyCodeReply, m_currentRaw);
        break;
    case MainRoute::Monitor:
        call(main.appendMonitor, Codec::fromLocal(text));
        call(main.otherLine, m_currentRaw);
        return;
    }
    call(main.appendMonitor, Codec::fromLocal(text));
}
