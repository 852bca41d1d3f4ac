// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "SimLine.h"
#include "ToolFixture.h"

#include "keycodes/KeyTest.h"
#include "keycodes/KeyTestPart.h"
#include "link/Codec.h"
#include "link/SerialLink.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QToolButton>

// A line as the link hands it on, and how it ended.
struct Line
{
    QByteArray bytes;
    FrameSplitter::End end;
};
Q_DECLARE_METATYPE(QList<Line>)

// The key test: remote presses cut from the received lines, matched against the table, and the
// main window showing which key each press is, against the simulated receiver pressing keys.
class TestKeyTest : public QObject
{
    Q_OBJECT

private:
    using End = FrameSplitter::End;

    static QString named(const QList<KeyPress>& presses)
    {
        QStringList parts;
        for (const KeyPress& p : presses)
            parts << Codec::fromLocal(p.code) + QLatin1Char('/') + DelimiterNames[p.delimiter].toString();
        return parts.join(QLatin1Char(' '));
    }

    static KeyTable tableOf(const QList<KeyRow>& rows)
    {
        KeyTable table;
        for (int i = 0; i < rows.size(); ++i)
            table.setRow(i + 1, rows[i]);
        return table;
    }

    // A tool on a simulated receiver whose keys are the grid's.
    struct Rig
    {
        explicit Rig(const QList<KeyRow>& rows) : fixture(sim.path())
        {
            for (int i = 0; i < rows.size(); ++i) {
                fixture.setRow(i + 1, rows[i].code, rows[i].delimiter, rows[i].repeat, rows[i].comment);
                const ReceiverKey k = ReceiverKey::fromRow(rows[i]);
                sim.model().setKey(i + 1, {k.code, k.delimiter, k.repeat});
            }
            opened = sim.opened && fixture.tool().link->OpenPort();
        }
        void press(int key, qint64 holdMs = -1)
        {
            sim.model().pressKey(key, sim.transport->nowMs(), holdMs);
            sim.transport->service();
        }
        void raw(const QByteArray& bytes)
        {
            sim.model().sendRaw(bytes, sim.transport->nowMs());
            sim.transport->service();
        }
        KeyTestPart& test() { return *fixture.tool().keyTest; }
        QString status() { return fixture.main().keyTestPanel()->text(); }
        SimLine sim;
        ToolFixture fixture;
        bool opened = false;
    };

private slots:
    void pressesFromLines_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<Line>>("lines");
        QTest::addColumn<QString>("presses");
        const int crlf = FrameSplitter::CrLf, cr = FrameSplitter::Cr;
        // The link cutting at CR LF, the receiver's usual reply end: other delimiters reach the key
        // test when the line goes quiet, with the delimiter still in the line.
        QTest::newRow("CRLF") << crlf << QList<Line>{{"K12", End::Delimiter}} << "K12/CRLF";
        QTest::newRow("CR") << crlf << QList<Line>{{"K12\r", End::Silence}} << "K12/CR";
        QTest::newRow("LF") << crlf << QList<Line>{{"K12\n", End::Silence}} << "K12/LF";
        QTest::newRow("ETX") << crlf << QList<Line>{{"K12\x03", End::Silence}} << "K12/ETX";
        QTest::newRow("NONE") << crlf << QList<Line>{{"K12", End::Silence}} << "K12/NONE";
        QTest::newRow("repeats in one quiet stretch")
            << crlf << QList<Line>{{"K12\rK12\rK12", End::Silence}} << "K12/CR K12/CR K12/NONE";
        QTest::newRow("CR then CRLF in one line")
            << crlf << QList<Line>{{"A\rB", End::Delimiter}} << "A/CR B/CRLF";
        QTest::newRow("control bytes and CP932")
            << crlf
            << QList<Line>{{"\x1b[A", End::Delimiter}, {Codec::toLocal(u"電源") + '\x03', End::Silence}}
            << QStringLiteral("\x1b[A/CRLF 電源/ETX");
        // Cutting at CR, the LF of a CR LF starts the next line.
        QTest::newRow("CR mode: CR LF across lines")
            << cr << QList<Line>{{"K1\r", End::Delimiter}, {"\nK2\r", End::Delimiter}} << "K1/CRLF";
        QTest::newRow("CR mode: CR then another key")
            << cr << QList<Line>{{"K1\r", End::Delimiter}, {"K2\r", End::Delimiter}} << "K1/CR";
        QTest::newRow("LF mode: CR LF")
            << int(FrameSplitter::Lf) << QList<Line>{{"K1\r\n", End::Delimiter}} << "K1/CRLF";
        QTest::newRow("ETX mode") << int(FrameSplitter::Etx)
                                  << QList<Line>{{"K1\x03", End::Delimiter}, {"K2\r", End::Silence}}
                                  << "K1/ETX K2/CR";
        QTest::newRow("NAK ends a reply") << crlf << QList<Line>{{"K12\x15", End::Nak}} << "";
        QTest::newRow("empty line, stray LF")
            << crlf << QList<Line>{{" ", End::Delimiter}, {"\n", End::Silence}} << "";
    }
    void pressesFromLines()
    {
        QFETCH(int, mode);
        QFETCH(QList<Line>, lines);
        PressSplitter splitter;
        QList<KeyPress> presses;
        for (const Line& l : lines)
            presses += splitter.take(l.bytes, l.end, mode);
        QTEST(named(presses), "presses");
        // What waits for an LF ends as CR once the line stays quiet.
        if (mode == FrameSplitter::Cr) {
            QVERIFY(splitter.pending());
            QCOMPARE(named(splitter.flush()), QStringLiteral("K2/CR"));
        }
        QVERIFY(!splitter.pending());
    }

    void pressesAreCountedOnceAndRepliesNever()
    {
        const KeyTable table = tableOf({{"POWER", "CRLF", " - ", "電源"},
                                        {"VOL+", "CRLF", "Rep", ""},
                                        {"VOL+", "CR", "Rep", ""},
                                        {"MUTE", "CRLF", " - ", ""},
                                        {"MUTE", "CRLF", "Rep", "same"}});
        KeyTest test(500);
        test.matcher().setTable(table);
        const auto feed = [&](const QByteArray& bytes, qint64 ms, End end = End::Delimiter) {
            QStringList kinds;
            for (const KeyPressMatcher::Event& e : test.line(bytes, end, FrameSplitter::CrLf, ms))
                kinds << QStringLiteral("%1:%2").arg(e.kind).arg(e.key);
            test.lineEnded();
            return kinds.join(QLatin1Char(' '));
        };
        const KeyPressMatcher& m = test.matcher();
        // A held key repeats about every 100 ms: one press; a pause longer than the gap, another.
        QCOMPARE(feed("VOL+", 0), QStringLiteral("0:2"));
        QCOMPARE(feed("VOL+", 100), QStringLiteral("1:2"));
        QCOMPARE(feed("VOL+", 200), QStringLiteral("1:2"));
        QCOMPARE(m.presses(2), 1);
        QCOMPARE(feed("VOL+", 200 + KeyPressMatcher::DefaultGapMs + 50), QStringLiteral("0:2"));
        QCOMPARE(m.presses(2), 2);
        // Another key between two codes ends the press; the delimiter tells keys 2 and 3 apart.
        QCOMPARE(feed("VOL+\r", 1000, End::Silence), QStringLiteral("0:3"));
        QCOMPARE(feed("VOL+", 1050), QStringLiteral("0:2"));
        // A key that does not repeat sends once per press: every code is a press.
        QCOMPARE(feed("POWER", 2000), QStringLiteral("0:1"));
        QCOMPARE(feed("POWER", 2100), QStringLiteral("0:1"));
        QCOMPARE(m.presses(1), 2);
        // Keys with the same code and delimiter cannot be told apart: the press is theirs alike.
        const QList<KeyPressMatcher::Event> same =
            test.line("MUTE", End::Delimiter, FrameSplitter::CrLf, 3000);
        QCOMPARE(same.size(), 1);
        QCOMPARE(same[0].key, 4);
        QCOMPARE(same[0].sameCode, QList<int>{5});
        QVERIFY(m.seen(5));
        // No key: the code of key 1 with another delimiter is named.
        const QList<KeyPressMatcher::Event> none =
            test.line("POWER\n", End::Silence, FrameSplitter::CrLf, 4000);
        QCOMPARE(none.size(), 1);
        QCOMPARE(none[0].kind, KeyPressMatcher::Event::NoMatch);
        QCOMPARE(none[0].otherDelimiterKey, 1);
        QCOMPARE(none[0].press.shown(), QStringLiteral("POWER⟦0A⟧"));
        // The line after an ACK answers a command, even when it holds a key's code; a reply the
        // router gave to its handler ends the ACK's mark.
        test.ackSeen(5000);
        QCOMPARE(feed("POWER", 5010), QString());
        test.ackSeen(6000);
        test.lineEnded();
        QCOMPARE(feed("POWER", 6010), QStringLiteral("0:1"));
        QCOMPARE(m.presses(1), 3);
        QCOMPARE(m.name(1), QStringLiteral("Key 1 (電源)"));
        QCOMPARE(m.name(2), QStringLiteral("Key 2"));
        test.reset();
        QVERIFY(m.seenKeys().isEmpty());
    }

    void windowMarksTheKeyPressed_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("status");
        // One code with each delimiter: only the delimiter tells these five keys apart.
        QTest::newRow("CRLF") << 1 << "Key 1 (改行) を受信";
        QTest::newRow("CR") << 2 << "Key 2 を受信";
        QTest::newRow("LF") << 3 << "Key 3 を受信";
        QTest::newRow("ETX") << 4 << "Key 4 を受信";
        QTest::newRow("NONE") << 5 << "Key 5 を受信";
        QTest::newRow("control bytes") << 6 << "Key 6 (上) を受信";
        QTest::newRow("CP932 text") << 7 << "Key 7 (POWER) を受信";
    }
    void windowMarksTheKeyPressed()
    {
        QFETCH(int, key);
        QFETCH(QString, status);
        Rig rig({{"K", "CRLF", " - ", "改行"},
                 {"K", "CR", " - ", ""},
                 {"K", "LF", " - ", ""},
                 {"K", "ETX", " - ", ""},
                 {"K", "NONE", " - ", ""},
                 {QStringLiteral("\x1b[A"), "CR", "Rep", "上"},
                 {"電源", "CRLF", " - ", "POWER"}});
        QVERIFY(rig.opened);
        QTableWidget* grid = rig.fixture.grid();
        rig.fixture.main().btnKeyTest()->click();
        QVERIFY(rig.test().running());
        QCOMPARE(KeyGrid::pressed(grid, key), std::optional<bool>(false));
        QCOMPARE(KeyGrid::pressed(grid, 8), std::nullopt); // no code: no check mark
        rig.press(key);
        QTRY_COMPARE(rig.status(), status);
        QVERIFY(KeyGrid::marks(grid, key) & KeyGrid::Lit);
        for (int other = 1; other <= 7; ++other)
            QCOMPARE(KeyGrid::pressed(grid, other), std::optional<bool>(other == key));
        QCOMPARE(rig.fixture.main().btnKeyTest()->text(), QStringLiteral("キーテスト 1/7"));
        // The light goes out; the check mark stays until the test ends.
        QTRY_VERIFY(!(KeyGrid::marks(grid, key) & KeyGrid::Lit));
        // The monitor keeps the raw line; the test never sent anything.
        QVERIFY(!rig.fixture.main().memoRecv()->toPlainText().isEmpty());
        QVERIFY(rig.sim.model().commands().isEmpty());
        rig.fixture.main().btnKeyTest()->click();
        QCOMPARE(KeyGrid::pressed(grid, key), std::nullopt);
    }

    void windowPassesOverRepliesAndSetupMode()
    {
        // A key whose code is also what the receiver answers to a command.
        Rig rig({{"Dump:1", "CRLF", " - ", ""}, {"K2", "CRLF", " - ", ""}});
        QVERIFY(rig.opened);
        TfrmMain& main = rig.fixture.main();
        QTableWidget* grid = rig.fixture.grid();
        main.btnKeyTest()->click();
        // The answer to a sent command (ACK, then the echo) is no press, even when it comes after
        // its exchange has ended (as the one that sends "Setup:EXIT" does).
        {
            Exchange exchange = rig.fixture.context().exchange.begin(QStringLiteral("test"));
            QVERIFY(exchange);
            exchange.send("Dump:1");
        }
        QVERIFY(rig.sim.waitForCommands(1));
        QTest::qWait(150);
        QCOMPARE(KeyGrid::pressed(grid, 1), std::optional<bool>(false));
        // A NAK-ended line is a refusal.
        rig.raw("K2\x15");
        QTest::qWait(150);
        QCOMPARE(KeyGrid::pressed(grid, 2), std::optional<bool>(false));
        QCOMPARE(rig.status(), QStringLiteral("キーテスト: リモコンのキーを押して下さい"));
        // Nor while an exchange runs: its lines are answers.
        {
            Exchange exchange = rig.fixture.context().exchange.begin(QStringLiteral("Tx Code 読込"));
            QVERIFY(exchange);
            rig.press(2);
            QTest::qWait(150);
            QCOMPARE(KeyGrid::pressed(grid, 2), std::optional<bool>(false));
        }
        // In setup mode nothing is matched (the simulated receiver sends no codes then: the bytes
        // stand for what a receiver might send).
        main.sBarDblClick();
        QTRY_VERIFY(main.setupModeShown());
        rig.raw("K2\r\n");
        QTRY_COMPARE(rig.status(), QStringLiteral("設定モード中はキーを照合しません"));
        QCOMPARE(KeyGrid::pressed(grid, 2), std::optional<bool>(false));
        // Out of it again, the same press counts.
        main.sBarDblClick();
        QTRY_VERIFY(!main.setupModeShown());
        QTest::qWait(100); // the answer to "Setup:EXIT" has gone by
        rig.press(2);
        QTRY_COMPARE(rig.status(), QStringLiteral("Key 2 を受信"));
        QCOMPARE(KeyGrid::pressed(grid, 2), std::optional<bool>(true));
        // A code no key has is said so, with its bytes.
        rig.raw("ZZ\x1b\r\n");
        QTRY_COMPARE(rig.status(), QStringLiteral("一致するキーなし: ZZ⟦1B⟧⟦0D⟧⟦0A⟧"));
    }

    void windowCountsAHeldKeyOnce()
    {
        Rig rig({{"VOL+", "CR", "Rep", "音量"}});
        QVERIFY(rig.opened);
        rig.fixture.main().btnKeyTest()->click();
        rig.press(1, 450); // codes at 0, 100, ... 400 ms
        QTRY_VERIFY(rig.sim.model().keyPresses() == 1 && rig.sim.model().nextEventMs() < 0);
        QTest::qWait(600);
        QCOMPARE(rig.test().test().matcher().presses(1), 1);
        QCOMPARE(rig.fixture.grid()->item(0, KeyTable::ColKeyNo)->toolTip(), QStringLiteral("押下 1 回"));
        QVERIFY(rig.fixture.main().memoRecv()->toPlainText().count(QStringLiteral("VOL+")) >= 4);
        rig.press(1, 0);
        QTRY_COMPARE(rig.test().test().matcher().presses(1), 2);
        // A code typed while the test runs is the one matched from then on.
        rig.fixture.setCell(1, KeyTable::ColCode, QStringLiteral("VOL-"));
        rig.sim.model().setKey(1, {"VOL-", 1, 1});
        QTest::qWait(KeyPressMatcher::DefaultGapMs + 50); // a press of its own, not the last one held
        rig.press(1, 0);
        QTRY_COMPARE(rig.test().test().matcher().presses(1), 3);
        QCOMPARE(rig.status(), QStringLiteral("Key 1 (音量) を受信"));
    }
};

QTEST_MAIN(TestKeyTest)
#include "tst_keytest.moc"
