// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#pragma once

// Seeded random ends of conversations: a kserlnk job (key write with or without its read-back, key
// read, update) against a simulated receiver at line speed, and a fault at the last command of one
// of its conversations: the last key, the closing "Setup:EXIT", the parameter change "Bps:", the
// update's end record or its "Reset". The fault is a signal (SIGINT or SIGTERM) or a cable pulled and
// put back. What is said must be true: a job that succeeds leaves the receiver out of setup mode
// with the keys written; "Completed" means the new program runs; a receiver left in its loader is
// said to wait there. tst_production runs a few seeds, bench_conversationends many.

#include "CliProcess.h"
#include "MakeHexImage.h"
#include "SimLine.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>

namespace ConversationEnds {

struct Outcome
{
    QString failure; // empty when every rule held
    QString job;     // what ran and what was done to it, for the figures and the failure
    bool faulted = false;
    int exitCode = -1;
};

// Runs one seed: kserlnk at program, a fresh receiver in this process.
inline Outcome run(const QString& program, quint32 seed)
{
    QRandomGenerator rng(seed);
    Outcome o;
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("tool.ini"));
    {
        QFile f(settings);
        if (!f.open(QIODevice::WriteOnly))
            return {QStringLiteral("no settings file"), {}, false, -1};
        f.write("[COMPORT]\r\nPortName=/dev/kserlnk-none\r\n");
    }
    SimLine sim;
    if (!sim.opened)
        return {QStringLiteral("no pseudo-terminal"), {}, false, -1};
    // The receiver hears the tool's bytes at the line's speed, and only at its own settings.
    sim.transport->setLineCheck(PtyTransport::LineCheck::Noise);
    sim.transport->setReadRate(11520);
    sim.model().setEndRecordAck(rng.bounded(2) == 0);

    const QString table = dir.filePath(QStringLiteral("keys.Csv"));
    {
        QFile f(table);
        if (!f.open(QIODevice::WriteOnly))
            return {QStringLiteral("no table file"), {}, false, -1};
        for (int key = 1; key <= 70; ++key)
            f.write("KC:" + QByteArray::number(key).rightJustified(2, '0') + ",\"S" +
                    QByteArray::number(seed % 97) + "-" + QByteArray::number(key) +
                    "\",DLM:0,REP:0,CMT:\r\n");
    }
    const QString image = dir.filePath(QStringLiteral("fw.hex"));
    {
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly))
            return {QStringLiteral("no image file"), {}, false, -1};
        f.write(MakeHex::image(2048, 16, seed));
    }
    const QString out = dir.filePath(QStringLiteral("read.Csv"));
    const int kind = int(rng.bounded(4));
    QStringList args;
    QList<QByteArray> lasts; // the conversation ends the fault may hit
    if (kind == 0) {
        args = {"write-keys", table};
        lasts = {"KC:70,?", "Setup:EXIT"};
    } else if (kind == 1) {
        args = {"write-keys", table, "--no-verify"};
        lasts = {"KC:70,\"", "Setup:EXIT"};
    } else if (kind == 2) {
        args = {"read-keys", "--out", out};
        lasts = {"KC:70,?", "Setup:EXIT"};
    } else {
        args = {"flash", image};
        lasts = {"Bps:", ":00000001FF", "Reset"};
    }
    const QByteArray at = lasts.at(rng.bounded(int(lasts.size())));
    const int fault = int(rng.bounded(4)); // SIGINT, SIGTERM, cable, none
    // The update's first "Reset" starts the loader; its end is the second.
    const int occurrence = at == "Reset" ? 2 : 1;
    o.job = args.first() + (args.contains(u"--no-verify") ? QStringLiteral(" --no-verify") : QString()) +
            QStringLiteral(", ") +
            (fault == 0   ? QStringLiteral("SIGINT")
             : fault == 1 ? QStringLiteral("SIGTERM")
             : fault == 2 ? QStringLiteral("cable pulled")
                          : QStringLiteral("nothing")) +
            QStringLiteral(" at \"") + QString::fromLatin1(at) + u'"';

    QProcess process;
    int seen = 0;
    QByteArray heard;
    QObject::connect(sim.transport.get(), &PtyTransport::received, sim.transport.get(),
                     [&](const QByteArray& bytes) {
                         heard += bytes;
                         int from = 0;
                         while (!o.faulted && (from = int(heard.indexOf(at, from))) >= 0) {
                             from += int(at.size());
                             if (++seen < occurrence || fault == 3)
                                 continue;
                             o.faulted = true;
                             if (fault == 2)
                                 QTimer::singleShot(0, sim.transport.get(), [&sim] { sim.pullCable(300); });
                             else if (process.processId() > 0)
                                 ::kill(pid_t(process.processId()), fault == 0 ? SIGINT : SIGTERM);
                         }
                         if (heard.size() > 256)
                             heard = heard.right(64);
                     });
    process.start(program,
                  args + QStringList{"--port", sim.path(), "--baud", "115200", "--settings", settings});
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
        process.kill();
        process.waitForFinished();
        o.failure = QStringLiteral("did not end within 60 s");
        return o;
    }
    o.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QString said = QString::fromUtf8(process.readAllStandardOutput()) +
                         QString::fromUtf8(process.readAllStandardError());
    // What was still on its way reaches the receiver; a pulled cable is back.
    QTest::qWait(500);
    const ReceiverModel& m = sim.model();
    auto fail = [&](const QString& why) {
        o.failure = QStringLiteral("seed %1 (%2): %3\n%4").arg(seed).arg(o.job, why, said);
        return o;
    };
    if (o.exitCode != 0 && o.exitCode != 1 && o.exitCode != 130)
        return fail(QStringLiteral("exit %1").arg(o.exitCode));
    if (kind < 3) {
        if (o.exitCode == 0 && m.inSetupMode())
            return fail(QStringLiteral("succeeded with the receiver left in setup mode"));
        if (o.exitCode == 0 && kind < 2) {
            for (int key = 1; key <= 70; ++key) {
                const QByteArray want = "S" + QByteArray::number(seed % 97) + "-" + QByteArray::number(key);
                if (m.keyTable().at(key - 1).code != want)
                    return fail(QStringLiteral("succeeded, but key %1 holds %2")
                                    .arg(key)
                                    .arg(QString::fromLatin1(m.keyTable().at(key - 1).code)));
            }
        }
        if (o.exitCode == 0 && kind == 2 && !QFile::exists(out))
            return fail(QStringLiteral("succeeded without a table file"));
        if (o.exitCode != 0 && kind == 2 && QFile::exists(out))
            return fail(QStringLiteral("failed, but wrote a table file"));
    } else {
        if (said.contains(u"Completed") && (m.inLoader() || !m.downloadEnded()))
            return fail(QStringLiteral("\"Completed\" with the receiver in its loader"));
        if (m.inLoader() && !said.contains(u"boot loader"))
            return fail(QStringLiteral("the receiver waits in its loader, and nothing says so"));
        if (o.exitCode == 0 && !said.contains(u"Completed"))
            return fail(QStringLiteral("exit 0 without \"Completed\""));
    }
    if (m.bricked())
        return fail(QStringLiteral("the receiver was left with a half-written program"));
    return o;
}

} // namespace ConversationEnds
