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
    // link: the port's name as a symbolic link, which a cable pull takes away and brings back
    // (a /dev/pts/N name never comes back).
    explicit SimLine(ReceiverModel::Model model = ReceiverModel::Model::LX, const QString& link = QString())
        : receiver(std::make_unique<ReceiverModel>(model)),
          transport(std::make_unique<PtyTransport>(receiver.get()))
    {
        transport->setLinkPath(link);
        QString error;
        opened = transport->open(&error);
        if (!opened)
            qWarning("pty: %s", qPrintable(error));
    }

    QString path() const
    {
        return transport->linkPath().isEmpty() ? transport->slavePath() : transport->linkPath();
    }
    // Pulls the cable now and puts it back downMs later; the receiver keeps its state.
    void pullCable(int downMs) { transport->pullCable(downMs); }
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
