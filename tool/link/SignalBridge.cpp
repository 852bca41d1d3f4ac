// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "link/SignalBridge.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

// Runs in signal context, where few calls are allowed; write() is one of them, so the handler only
// passes the number on and leaves the Qt work to readSignal().
void onSignal(int number)
{
    const char byte = static_cast<char>(number);
    // The writing end is non-blocking: with a full buffer the byte is dropped instead of hanging
    // the process inside the handler.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}
} // namespace
#endif

SignalBridge::SignalBridge(QObject* parent) : QObject(parent)
{
#ifdef Q_OS_UNIX
    // The pair must exist before the handlers are installed, as onSignal() writes to it. If it
    // cannot be made, the signals keep the handling they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    ::fcntl(signalPipe[0], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalBridge::readSignal);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
#endif
}

SignalBridge::~SignalBridge()
{
#ifdef Q_OS_UNIX
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::signal(number, SIG_DFL);
#endif
}

void SignalBridge::readSignal()
{
#ifdef Q_OS_UNIX
    char byte = 0;
    // Takes one byte per activation; while more are waiting, the notifier fires again.
    if (::read(signalPipe[1], &byte, 1) == 1)
        emit terminationRequested(byte);
#endif
}
