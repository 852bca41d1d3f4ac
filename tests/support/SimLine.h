// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// A simulated receiver on a real pseudo-terminal, in-process: the tool side opens slavePath().

#include "PtyTransport.h"
#include "ReceiverModel.h"

#include "SilentLine.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

struct SimLine
{
    explicit SimLine(ReceiverModel::Model model = ReceiverModel::Model::LX)
        : receiver(std::make_unique<ReceiverModel>(model)),
          transport(std::make_unique<PtyTransport>(receiver.get()))
    {
        QString error;
        opened = transport->open(&error);
        if (!opened)
            qWarning("pty: %s", qPrintable(error));
    }

    QString path() const { return transport->slavePath(); }
    ReceiverModel& model() { return *receiver; }

    // Waits until the receiver has taken n commands (or the time-out ran out).
    bool waitForCommands(int n, int timeoutMs = 3000)
    {
        return QTest::qWaitFor([&] { return receiver->commands().size() >= n; }, timeoutMs);
    }

    std::unique_ptr<ReceiverModel> receiver;
    std::unique_ptr<PtyTransport> transport;
    bool opened = false;
};
