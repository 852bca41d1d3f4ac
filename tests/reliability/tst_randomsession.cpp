// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// The whole tool driven by seeded random sessions (RandomSession.h): for each seed of a fixed list,
// random actions in every window while the simulated receiver answers late, drops or repeats its
// answers and the cable is pulled and put back; the rules that must always hold are checked after
// every step. A failing seed prints the steps that led to it. bench_randomsession runs more seeds.
#include "RandomSession.h"

class TestRandomSession : public QObject
{
    Q_OBJECT
private slots:
    void session_data();
    void session();
};

void TestRandomSession::session_data()
{
    QTest::addColumn<quint32>("seed");
    // Even seeds drive the infrared receiver (LX), odd ones a radio receiver (QVRA).
    for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u})
        QTest::addRow("seed %u", seed) << seed;
}

void TestRandomSession::session()
{
    QFETCH(quint32, seed);
    QElapsedTimer clock;
    clock.start();
    RandomSession session(seed, 60);
    const QString failure = session.run();
    const RandomSession::Figures& f = session.figures();
    qInfo("figure: seed %u | %d steps | %lld checks | %d completions checked | %d cable pulls | %d commands "
          "| %lld ms",
          seed, f.steps, f.checks, f.completions, f.cablePulls, f.commands, clock.elapsed());
    if (qEnvironmentVariableIsSet("KSERLNK_RANDOM_STEPS_SHOWN"))
        qInfo("%s", qPrintable(session.steps().join(QLatin1Char('\n'))));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

QTEST_MAIN(TestRandomSession)
#include "tst_randomsession.moc"
