// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "SimLine.h"
#include "ToolFixture.h"

#include "firmware/FirmwarePart.h"
#include "keycodes/KeyCodeFile.h"
#include "keycodes/KeyCodeTransfer.h"
#include "link/Codec.h"
#include "link/Commands.h"
#include "link/LinkLifecycle.h"
#include "link/ReplyRouter.h"
#include "link/SerialLink.h"
#include "link/TextRules.h"

#include <QAction>
#include <QFile>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QToolButton>

// Writing and reading the key table over a pseudo-terminal against the simulated receiver.
class TestTransfer : public QObject
{
    Q_OBJECT

private:
    struct Rig
    {
        Rig() : fixture(sim.path())
        {
            connect(sim.transport.get(), &PtyTransport::received, [this](const QByteArray& b) { wire += b; });
            opened = sim.opened && fixture.tool().link->OpenPort();
        }
        SimLine sim;
        ToolFixture fixture;
        QByteArray wire;
        bool opened = false;
    };

    static QList<QByteArray> keyCommands(int first, int last, const std::function<QByteArray(int)>& command)
    {
        QList<QByteArray> list;
        for (int key = first; key <= last; ++key)
            list << command(key);
        return list;
    }

    static QByteArray frames(const QList<QByteArray>& commands)
    {
        QByteArray bytes;
        for (const QByteArray& c : commands)
            bytes += c + "\r\n";
        return bytes;
    }

    static ReceiverModel::KeyEntry entry(const QString& code, int dlm, int rep)
    {
        return {Codec::toLocal(code), dlm, rep};
    }

private slots:
    void writeThenReadRoundTrip()
    {
        Rig rig;
        QVERIFY(rig.opened);
        ToolFixture& f = rig.fixture;
        const QList<KeyRow> rows = {
            {"電源", "CRLF", " - ", "power"}, {"音量＋", "CR", "Rep", ""}, {"a\"b", "NONE", "Rep", ""},
            {"", "ETX", "Rep", "no code"},    {"x,y", "ETX", " - ", ""},   {"ﾃﾚﾋﾞ", "LF", "junk", ""},
        };
        for (int i = 0; i < rows.size(); ++i)
            f.setRow(i + 1, rows[i].code, rows[i].delimiter, rows[i].repeat, rows[i].comment);
        f.setRow(70, "最後", "LF", "Rep");
        KeyGrid::select(f.grid(), 40, KeyTable::ColComment);

        ModalAnswerer answer;
        f.part().btnKCWriteClick();
        QCOMPARE(answer.messages,
                 (QStringList{"Write TxCode|Tx Code を登録します。", "確認|登録完了！ (照合済み)"}));
        QCOMPARE(f.tool().sounds->played().last(), QStringLiteral("chimesW10.wav"));
        QCOMPARE(KeyGrid::selectedKey(f.grid()), 1);
        QCOMPARE(f.grid()->currentColumn(), int(KeyTable::ColCode));
        QCOMPARE(f.part().transfer().writeMarker(), 0);

        // Every key goes out, keys without a code too; "NONE" is 4, unknown marks are sent as 0.
        const QList<QByteArray> written = keyCommands(1, 70, [&](int key) {
            const ReceiverKey k = ReceiverKey::fromRow(f.row(key));
            return Cmd::KeyWrite(key, k.code, k.delimiter, k.repeat);
        });
        QCOMPARE(written[2], Codec::toLocal(QStringLiteral("KC:03,\"a\"b\",DLM:4,REP:1")));
        QCOMPARE(written[3], QByteArray("KC:04,\"\",DLM:3,REP:1"));
        QCOMPARE(written[9], QByteArray("KC:10,\"\",DLM:0,REP:0"));
        // Then read back within the same exchange; the grid keeps what was written ("junk" stays).
        QTRY_COMPARE(rig.wire,
                     frames(written + keyCommands(1, 70, Cmd::KeyRead) + QList<QByteArray>{"Setup:EXIT"}));
        QCOMPARE(f.row(6), (KeyRow{"ﾃﾚﾋﾞ", "LF", "junk", ""}));
        QCOMPARE(f.row(4), (KeyRow{"", "ETX", "Rep", "no code"}));
        QCOMPARE(rig.sim.model().keyTable().at(0).code, Codec::toLocal(QStringLiteral("電源")));
        QCOMPARE(rig.sim.model().keyTable().at(69).dlm, 2);

        // Read it back from key 1: the monitor is emptied first; the comments stay.
        rig.wire.clear();
        f.main().memoRecv()->setPlainText("old");
        KeyGrid::select(f.grid(), 1, KeyTable::ColDelimiter);
        answer.messages.clear();
        f.part().btnKCReadClick();
        QCOMPARE(answer.messages, (QStringList{"Read TxCode|Tx Code を読込みます。", "確認|読込完了！"}));
        QCOMPARE(f.tool().sounds->played().last(), QStringLiteral("chimesW10.wav"));
        QTRY_COMPARE(rig.wire, frames(keyCommands(1, 70, Cmd::KeyRead) + QList<QByteArray>{"Setup:EXIT"}));
        QCOMPARE(f.row(1), (KeyRow{"電源", "CRLF", " - ", "power"}));
        QCOMPARE(f.row(2), (KeyRow{"音量＋", "CR", "Rep", ""}));
        QCOMPARE(f.row(3), (KeyRow{"a\"b", "NONE", "Rep", ""}));
        QCOMPARE(f.row(4), (KeyRow{"", "", "", "no code"}));
        QCOMPARE(f.row(5), (KeyRow{"x,y", "ETX", " - ", ""}));
        QCOMPARE(f.row(6), (KeyRow{"ﾃﾚﾋﾞ", "LF", " - ", ""}));
        QCOMPARE(f.row(7), KeyRow{});
        QCOMPARE(f.row(70), (KeyRow{"最後", "LF", "Rep", ""}));
        QVERIFY(!f.main().memoRecv()->toPlainText().contains("old"));
        QCOMPARE(f.part().transfer().readMarker(), 0);
    }

    // A table file with a comment on a key without a code: the write sends that key as it always
    // did (an empty code, DLM:0, REP:0) and the receiver holds no code there; the grid keeps the
    // comment through the write and its read-back.
    void commentOfAKeyWithoutCodeIsNotSent()
    {
        Rig rig;
        QVERIFY(rig.opened);
        ToolFixture& f = rig.fixture;
        const QString path = f.dir.path() + "/t.Csv";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("KC:01,\"A\",DLM:1,REP:1,CMT:a\r\nKC:02,\"\",DLM:0,REP:0,CMT:spare\r\n"
                   "KC:03,\"C\",DLM:0,REP:0,CMT:\r\n");
        file.close();
        f.part().LoadKeyCodeFile(path);
        QCOMPARE(f.row(2), (KeyRow{"", "", "", "spare"}));
        ModalAnswerer answer;
        f.part().btnKCWriteClick();
        QCOMPARE(answer.messages.last(), QStringLiteral("確認|登録完了！ (照合済み)"));
        QTRY_VERIFY(rig.wire.endsWith("Setup:EXIT\r\n"));
        QVERIFY(rig.wire.startsWith(
            "KC:01,\"A\",DLM:1,REP:1\r\nKC:02,\"\",DLM:0,REP:0\r\nKC:03,\"C\",DLM:0,REP:0\r\n"
            "KC:04,\"\",DLM:0,REP:0\r\n"));
        QVERIFY(!rig.wire.contains("spare"));
        QCOMPARE(rig.sim.model().keyTable().at(1).code, QByteArray());
        QCOMPARE(f.row(2), (KeyRow{"", "", "", "spare"}));
    }

    void lastKeyReplyAfterItsAckIsKept()
    {
        // Real receivers may send the ACK and the reply line in separate writes.
        Rig rig;
        QVERIFY(rig.opened);
        ToolFixture& f = rig.fixture;
        rig.sim.model().setKeyLineLag(40);
        rig.sim.model().setKey(70, entry(QStringLiteral("最後"), 2, 1));
        KeyGrid::select(f.grid(), 68, KeyTable::ColCode);
        ModalAnswerer answer;
        f.part().btnKCReadClick();
        QVERIFY(answer.messages.last().startsWith(QStringLiteral("確認|読込完了！")));
        QCOMPARE(f.row(70), (KeyRow{"最後", "LF", "Rep", ""}));
    }

    void readFromSelectedRow_data()
    {
        QTest::addColumn<int>("extended");
        QTest::newRow("setup mode ends") << 0;
        QTest::newRow("extended mode stays") << 1;
    }
    void readFromSelectedRow()
    {
        QFETCH(int, extended);
        Rig rig;
        QVERIFY(rig.opened);
        ToolFixture& f = rig.fixture;
        for (int key = 1; key <= 70; ++key)
            rig.sim.model().setKey(key, entry(QStringLiteral("K%1").arg(key), 1, 0));
        f.context().ExtendedMode = Extended(extended);
        f.setRow(9, "above", "CR", "Rep", "kept");
        f.setRow(10, "old", "LF", "Rep", "comment");
        KeyGrid::select(f.grid(), 10, KeyTable::ColCode);
        ModalAnswerer answer;
        f.part().btnKCReadClick();
        QList<QByteArray> expected = keyCommands(10, 70, Cmd::KeyRead);
        if (!extended)
            expected << "Setup:EXIT";
        QTRY_COMPARE(rig.wire, frames(expected));
        QTest::qWait(50);
        QCOMPARE(rig.wire, frames(expected));
        // Every code in the table is the receiver's: the keys above the selected one are empty,
        // and the notice says so. Comments stay.
        QCOMPARE(f.row(8), KeyRow{});
        QCOMPARE(f.row(9), (KeyRow{"", "", "", "kept"}));
        QCOMPARE(f.row(10), (KeyRow{"K10", "CR", " - ", "comment"}));
        QCOMPARE(f.row(70), (KeyRow{"K70", "CR", " - ", ""}));
        QCOMPARE(answer.messages.last(),
                 QStringLiteral("確認|読込完了！\nKey 10 から読み込みました。Key 1〜9 は空です。"));
    }

    void stopsAtFirstUnansweredKey_data()
    {
        QTest::addColumn<bool>("write");
        QTest::newRow("write") << true;
        QTest::newRow("read") << false;
    }
    void stopsAtFirstUnansweredKey()
    {
        QFETCH(bool, write);
        Rig rig;
        QVERIFY(rig.opened);
        ToolFixture& f = rig.fixture;
        for (int key = 1; key <= 70; ++key) {
            f.setRow(key, QStringLiteral("G%1").arg(key));
            rig.sim.model().setKey(key, entry(QStringLiteral("R%1").arg(key), 0, 1));
        }
        rig.sim.model().setAckStopAtKey(37);
        KeyGrid::select(f.grid(), 1, KeyTable::ColCode);
        ModalAnswerer answer;
        write ? f.part().btnKCWriteClick() : f.part().btnKCReadClick();
        QCOMPARE(answer.messages.last(),
                 write ? QStringLiteral("確認|登録失敗！\nKey 37 で止まりました。")
                       : QStringLiteral("確認|読込失敗！\nKey 37 で止まりました。\n表は読込前のままです。"));
        QCOMPARE(f.tool().sounds->played().last(), QStringLiteral("notify.wav"));
        // The last key asked is 37; "Setup:EXIT" follows even a failed transfer.
        QTRY_VERIFY(rig.sim.model().commands().size() == 38);
        QCOMPARE(rig.sim.model().commands().at(36),
                 write ? Cmd::KeyWrite(37, "G37", 0, 0) : Cmd::KeyRead(37));
        QCOMPARE(rig.sim.model().commands().last(), QByteArray("Setup:EXIT"));
        if (write) {
            QCOMPARE(KeyGrid::selectedKey(f.grid()), 37);
        } else {
            // A read that did not get every key changes nothing: no row mixes the receiver's
            // keys with the table's own.
            QCOMPARE(KeyGrid::selectedKey(f.grid()), 1);
            for (int key : {1, 36, 37, 70})
                QCOMPARE(f.row(key), (KeyRow{QStringLiteral("G%1").arg(key), "", "", ""}));
        }
    }

    // The receiver restarts into its boot loader once key 30 is answered: the transfer ends there,
    // as failed and saying so, and nothing more meant for the application goes out (at most the
    // key already on its way; no "Setup:EXIT" to the loader).
    void loaderRestartStopsTheTransfer_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QString>("notice");
        const QString why = QStringLiteral("the receiver restarted into its boot loader at key 31");
        QTest::newRow("write") << true << false << QStringLiteral("確認|登録失敗！\n") + why;
        QTest::newRow("write, read-back") << true << true << QStringLiteral("確認|登録失敗！\n") + why;
        QTest::newRow("read") << false << false
                              << QStringLiteral("確認|読込失敗！\n") + why +
                                     QStringLiteral("\n表は読込前のままです。");
    }
    void loaderRestartStopsTheTransfer()
    {
        QFETCH(bool, write);
        QFETCH(bool, verify);
        Rig rig;
        QVERIFY(rig.opened);
        ToolFixture& f = rig.fixture;
        f.context().VerifyWrite = verify;
        for (int key = 1; key <= 70; ++key)
            f.setRow(key, QStringLiteral("G%1").arg(key));
        ReceiverModel& model = rig.sim.model();
        model.setLoaderAfterKey(30);
        ModalAnswerer answer;
        write ? f.part().btnKCWriteClick() : f.part().btnKCReadClick();
        QTEST(answer.messages.last(), "notice");
        QCOMPARE(f.main().statusPanel(1)->text(),
                 QStringLiteral("the receiver restarted into its boot loader at key 31"));
        QVERIFY(f.tool().link->state().inLoader);
        QTest::qWait(100);
        const QList<QByteArray> commands = model.commands();
        const qsizetype at = commands.indexOf(write ? Cmd::KeyWrite(30, "G30", 0, 0) : Cmd::KeyRead(30));
        QVERIFY(at >= 0);
        QVERIFY2(commands.size() - at - 1 <= 1, qPrintable(QString::fromLatin1(commands.mid(at).join(' '))));
        QVERIFY(!commands.contains("Setup:EXIT"));
    }

    // The read-back after a write finds a receiver that keeps another code than it acknowledged, or
    // whose key does not answer; the grid keeps what was written and marks the key.
    void verifyFindsWhatTheReceiverHolds_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("reads");
        QTest::newRow("another code") << "alter"
                                      << "確認|登録失敗！\n照合で違いがありました: Key 12\n"
                                         "Key 12: 書込 \"電源⟦1B⟧12\" CR Rep / 受信機 \"電源⟦1B⟧1X\" CR Rep"
                                      << 70;
        QTest::newRow("NAK") << "nak"
                             << "確認|登録失敗！\n照合できません: Key 12 が答えませんでした。\n"
                                "Key 13〜70 は照合していません。"
                             << 12;
        QTest::newRow("silent key") << "silent"
                                    << "確認|登録失敗！\n照合できません: Key 12 が答えませんでした。\n"
                                       "Key 13〜70 は照合していません。"
                                    << 12;
    }
    void verifyFindsWhatTheReceiverHolds()
    {
        QFETCH(QString, fault);
        QFETCH(int, reads);
        Rig rig;
        QVERIFY(rig.opened);
        ToolFixture& f = rig.fixture;
        for (int key = 1; key <= 70; ++key)
            f.setRow(key, QStringLiteral("電源\x1b%1").arg(key), "CR", "Rep", QStringLiteral("c%1").arg(key));
        ReceiverModel& model = rig.sim.model();
        if (fault == u"alter")
            model.setAlterKey(12);
        else if (fault == u"nak")
            model.setNakKeyRead(12);
        else
            model.setSilentKeyRead(12);
        ModalAnswerer answer;
        f.part().btnKCWriteClick();
        QTEST(answer.messages.last(), "notice");
        QCOMPARE(f.tool().sounds->played().last(), QStringLiteral("notify.wav"));
        QCOMPARE(f.part().transfer().verification().failedKeys(), QList<int>{12});
        // 70 keys written, read back up to the key that failed (all 70 for a wrong code).
        QTRY_COMPARE(model.commands().size(), 70 + reads + 1);
        QCOMPARE(model.commands().at(70 + reads - 1), Cmd::KeyRead(reads));
        QCOMPARE(model.commands().last(), QByteArray("Setup:EXIT"));
        // The grid keeps what the user wrote; only key 12 is marked, with what the receiver holds.
        QCOMPARE(KeyGrid::selectedKey(f.grid()), 12);
        for (int key = 1; key <= 70; ++key) {
            QCOMPARE(f.row(key), (KeyRow{QStringLiteral("電源\x1b%1").arg(key), "CR", "Rep",
                                         QStringLiteral("c%1").arg(key)}));
            QCOMPARE(KeyGrid::marks(f.grid(), key), key == 12 ? int(KeyGrid::Differs) : 0);
        }
        const QString tip = f.grid()->item(KeyGrid::rowOfKey(12), KeyTable::ColCode)->toolTip();
        QCOMPARE(tip, fault == u"alter" ? QStringLiteral("受信機の値: \"電源⟦1B⟧1X\" CR Rep")
                                        : QStringLiteral("照合で答えませんでした"));
        // Written again to a receiver that keeps it: the mark goes.
        model.setAlterKey(0);
        model.setNakKeyRead(0);
        model.setSilentKeyRead(0);
        f.part().btnKCWriteClick();
        QCOMPARE(answer.messages.last(), QStringLiteral("確認|登録完了！ (照合済み)"));
        QCOMPARE(KeyGrid::marks(f.grid(), 12), 0);
    }

    // Keys a host program cannot tell apart are marked as typed and named before a write, which
    // goes ahead when confirmed; without the setting no read-back follows.
    void duplicatesAreNamedAndWriteGoesOn()
    {
        Rig rig;
        QVERIFY(rig.opened);
        ToolFixture& f = rig.fixture;
        f.setRow(3, "POWER", "CRLF", " - ");
        f.setRow(9, "POWER", "CRLF", "Rep"); // the repeat mark does not tell them apart
        f.setRow(4, "POWER", "CR", " - ");   // the delimiter does
        f.setRow(20, "MUTE", "", "");
        f.setRow(21, "MUTE", "CRLF", "");
        QTRY_VERIFY(KeyGrid::marks(f.grid(), 3) & KeyGrid::Duplicate);
        for (int key : {9, 20, 21})
            QVERIFY(KeyGrid::marks(f.grid(), key) & KeyGrid::Duplicate);
        QCOMPARE(KeyGrid::marks(f.grid(), 4), 0);
        QCOMPARE(f.grid()->item(KeyGrid::rowOfKey(9), KeyTable::ColCode)->toolTip(),
                 QStringLiteral("Key 3, Key 9: 同じコード・区切り (受信側で区別できません)"));
        f.context().VerifyWrite = false;
        ModalAnswerer answer;
        f.part().btnKCWriteClick();
        QCOMPARE(answer.messages,
                 (QStringList{
                     "Write TxCode|Tx Code を登録します。\n\n同じコード・区切りのキーがあります "
                     "(受信側で区別できません):\nKey 3, Key 9: \"POWER\" CRLF\nKey 20, Key 21: \"MUTE\" CRLF",
                     "確認|登録完了！"}));
        QTRY_COMPARE(rig.sim.model().commands().size(), 71);
        QCOMPARE(rig.sim.model().keyTable().at(8).code, QByteArray("POWER"));
        // Told apart again, the marks go.
        f.setCell(9, KeyTable::ColDelimiter, "LF");
        QTRY_COMPARE(KeyGrid::marks(f.grid(), 3), 0);
        QCOMPARE(KeyGrid::marks(f.grid(), 9), 0);
    }

    void cancelledTransferSendsNothing()
    {
        Rig rig;
        QVERIFY(rig.opened);
        ToolFixture& f = rig.fixture;
        f.setRow(2, "keep", "CR", "Rep", "c");
        ModalAnswerer answer;
        answer.cancelStart = true;
        f.part().btnKCWriteClick();
        f.part().btnKCReadClick();
        QCOMPARE(answer.answered, 2);
        QTest::qWait(100);
        QCOMPARE(rig.wire, QByteArray());
        QCOMPARE(f.row(2), (KeyRow{"keep", "CR", "Rep", "c"}));
    }

    // An acknowledgement left from an earlier key must not count once the port is gone.
    void portClosedDuringWriteFails()
    {
        Rig rig;
        QVERIFY(rig.opened);
        ToolFixture& f = rig.fixture;
        connect(f.grid(), &QTableWidget::currentCellChanged, f.grid(), [&](int row) {
            if (row == KeyGrid::rowOfKey(5))
                f.tool().link->ClosePort();
        });
        ModalAnswerer answer;
        f.part().btnKCWriteClick();
        QCOMPARE(answer.messages.last(), QStringLiteral("確認|登録失敗！\nKey 5 で止まりました。"));
        QCOMPARE(f.tool().sounds->played().last(), QStringLiteral("notify.wav"));
        QCOMPARE(rig.sim.model().commands().size(), 4);
    }

    // With the port closed a read asks nothing and the table stays whole.
    void readWithPortClosedWipesNothing()
    {
        ToolFixture f;
        f.setRow(1, "one", "CR", "Rep", "c1");
        f.setRow(70, "last", "LF", " - ", "c70");
        ModalAnswerer answer;
        f.part().btnKCReadClick();
        QCOMPARE(answer.messages.last(),
                 QStringLiteral("確認|読込失敗！\nKey 1 で止まりました。\n表は読込前のままです。"));
        QCOMPARE(f.row(1), (KeyRow{"one", "CR", "Rep", "c1"}));
        QCOMPARE(f.row(70), (KeyRow{"last", "LF", " - ", "c70"}));
    }

    // A second action started inside a write's wait is refused with a reason; the write goes on to
    // the end and the receiver gets the table the write started with.
    void secondActionInsideWriteIsRefused_data()
    {
        QTest::addColumn<QString>("action");
        for (const char* a : {"read", "write", "new", "open", "connect", "search", "settings", "setup mode",
                              "send", "update"})
            QTest::newRow(a) << QString::fromLatin1(a);
    }
    void secondActionInsideWriteIsRefused()
    {
        QFETCH(QString, action);
        Rig rig;
        QVERIFY(rig.opened);
        ToolFixture& f = rig.fixture;
        for (int key = 1; key <= 70; ++key)
            f.setRow(key, QStringLiteral("G%1").arg(key), "CR", "Rep", QStringLiteral("c%1").arg(key));
        rig.sim.model().setKeyReplyDelay(5);
        bool controlsDisabled = false;
        bool fired = false;
        connect(f.grid(), &QTableWidget::currentCellChanged, f.grid(), [&](int row) {
            if (row != KeyGrid::rowOfKey(10) || fired)
                return;
            fired = true;
            // Runs inside the wait for key 10's answer.
            QTimer::singleShot(0, f.grid(), [&] {
                controlsDisabled = !f.main().btnKCRead()->isEnabled() && !f.grid()->isEnabled() &&
                                   !f.main().btnConnect()->isEnabled() &&
                                   !f.main().findChild<QAction*>("mmNew")->isEnabled();
                TfrmMain& m = f.main();
                if (action == "read")
                    f.part().btnKCReadClick();
                else if (action == "write")
                    f.part().btnKCWriteClick();
                else if (action == "new")
                    f.part().mmNewClick();
                else if (action == "open")
                    f.part().mmOpenClick();
                else if (action == "connect")
                    m.btnConnectClick();
                else if (action == "search")
                    f.tool().lifecycle->DetectPort();
                else if (action == "settings")
                    m.mmComPortClick();
                else if (action == "setup mode")
                    m.sBarDblClick();
                else if (action == "send")
                    m.btnSendClick();
                else if (action == "update")
                    f.tool().firmware->mmUpdateClick();
            });
        });
        ModalAnswerer answer;
        f.part().btnKCWriteClick();
        QVERIFY(fired);
        QVERIFY(controlsDisabled);
        QCOMPARE(answer.messages.size(), 3);
        QCOMPARE(answer.messages.at(1),
                 QStringLiteral("確認|Tx Code 登録 の実行中です。\n終わってからやり直して下さい。"));
        QCOMPARE(answer.messages.last(), QStringLiteral("確認|登録完了！ (照合済み)"));
        QVERIFY(f.main().btnKCRead()->isEnabled());
        QVERIFY(f.grid()->isEnabled());
        // The receiver got every key exactly once, its read-back, then "Setup:EXIT", and nothing else.
        QTRY_COMPARE(rig.sim.model().commands().size(), 141);
        const QList<QByteArray> commands = rig.sim.model().commands();
        for (int key = 1; key <= 70; ++key) {
            QCOMPARE(commands.at(key - 1),
                     Cmd::KeyWrite(key, Codec::toLocal(QStringLiteral("G%1").arg(key)),
                                   DelimiterCode(QStringLiteral("CR")), RepeatCode(QStringLiteral("Rep"))));
            QCOMPARE(f.row(key),
                     (KeyRow{QStringLiteral("G%1").arg(key), "CR", "Rep", QStringLiteral("c%1").arg(key)}));
            QCOMPARE(commands.at(70 + key - 1), Cmd::KeyRead(key));
        }
        QCOMPARE(commands.last(), QByteArray("Setup:EXIT"));
        QVERIFY(f.tool().link->isOpen());
    }

    void replyOutsideReadFillsNothing()
    {
        ToolFixture f;
        f.setRow(3, "old", "CR");
        f.part().HandleKeyCodeReply("KC:03,\"AB\",DLM:2,REP:1");
        QCOMPARE(f.row(3), (KeyRow{"old", "CR", "", ""}));
    }

    // The procedure alone, as a front end without windows uses it: replies by key number, names of
    // the delimiter digits (4 is NONE), a reply with an empty code; a reply whose delimiter is no
    // digit of the protocol is no answer, and a read without every key gives nothing.
    void readRepliesIntoTable()
    {
        SimLine sim;
        QVERIFY(sim.opened);
        AppContext context;
        context.timing = quickTiming();
        context.CommSettings.PortName = sim.path();
        context.ExtendedMode = Extended::On;
        SerialLink link(context);
        ReplyRouter router(link);
        KeyCodeTransfer transfer(context, link);
        router.main.HandleKeyCodeReply = [&](const QByteArray& line) { transfer.HandleKeyCodeReply(line); };
        KeyTable table;
        transfer.confirm = [](const QString&, const QString&) { return true; };
        table.setRow(6, {"stale", "CR", "Rep", "note"});
        transfer.readCompleted = [&](const KeyCodeTransfer::KeysRead& read) { read.applyTo(table); };
        QStringList notices;
        transfer.notice = [&](const QString&, const QString& text) { notices << text; };
        sim.model().setKey(3, entry("AB", 2, 1));
        sim.model().setKey(4, entry("N", 4, 0));
        sim.model().setKey(6, entry("", 0, 0));
        QVERIFY(link.OpenPort());
        QCOMPARE(transfer.read(1), KeyCodeTransfer::Result::Completed);
        QCOMPARE(notices, QStringList{"読込完了！"});
        QCOMPARE(table.row(3), (KeyRow{"AB", "LF", "Rep", ""}));
        QCOMPARE(table.row(4), (KeyRow{"N", "NONE", " - ", ""}));
        QCOMPARE(table.row(6), (KeyRow{"", "", "", "note"}));
        QCOMPARE(table.row(7), (KeyRow{"K07", "CRLF", " - ", ""}));

        const KeyTable before = table;
        sim.model().setKey(5, entry("S", 7, 3));
        notices.clear();
        QCOMPARE(transfer.read(1), KeyCodeTransfer::Result::Failed);
        QCOMPARE(transfer.failedKey(), 5);
        QCOMPARE(table, before);
    }

    // Generated tables (random bytes in codes and comments within what a key holds, every
    // delimiter and repeat) written into the receiver, read back and saved give the same file as
    // the table written; the receiver holds every code byte for byte. Fixed seeds.
    void randomTablesComeBackByteForByte()
    {
        SimLine sim;
        QVERIFY(sim.opened);
        AppContext context;
        context.timing = quickTiming();
        context.CommSettings.PortName = sim.path();
        context.ExtendedMode = Extended::On;
        SerialLink link(context);
        ReplyRouter router(link);
        KeyCodeTransfer transfer(context, link);
        router.main.HandleKeyCodeReply = [&](const QByteArray& line) { transfer.HandleKeyCodeReply(line); };
        transfer.confirm = [](const QString&, const QString&) { return true; };
        QVERIFY(link.OpenPort());
        for (quint32 seed = 1; seed <= 4; ++seed) {
            QRandomGenerator random(seed);
            const auto bytes = [&](int most, QByteArrayView never) {
                QByteArray out;
                for (int n = random.bounded(most + 1); n > 0; --n) {
                    char c;
                    do
                        c = char(random.bounded(256));
                    while (never.contains(c));
                    out += c;
                }
                return out;
            };
            KeyTable table;
            for (int key = 1; key <= KeyTable::KeyCount; ++key) {
                QByteArray code;
                do
                    code = bytes(seed == 4 ? 200 : 24, QByteArrayView("\r\n\x03\x06\x15", 5));
                while (TextRules::codeRefusal(code));
                table.setRow(key, ReceiverKey{code, random.bounded(5), random.bounded(2)}.toRow(
                                      Codec::fromLocal(bytes(24, "\r\n"))));
            }
            transfer.keyRow = [&](int key) { return table.row(key); };
            QCOMPARE(transfer.write(), KeyCodeTransfer::Result::Completed);
            for (int key = 1; key <= KeyTable::KeyCount; ++key) {
                const ReceiverModel::KeyEntry& e = sim.model().keyTable().at(key - 1);
                QCOMPARE((ReceiverKey{e.code, e.dlm, e.rep}), ReceiverKey::fromRow(table.row(key)));
            }
            KeyTable read;
            for (int key = 1; key <= KeyTable::KeyCount; ++key)
                read.setCell(key, KeyTable::ColComment, table.row(key).comment);
            transfer.readCompleted = [&](const KeyCodeTransfer::KeysRead& keys) { keys.applyTo(read); };
            QCOMPARE(transfer.read(1), KeyCodeTransfer::Result::Completed);
            const QByteArray file = KeyCodeFile::format(read);
            QCOMPARE(file, KeyCodeFile::format(table));
            const KeyCodeFile::Parsed again = KeyCodeFile::parse(file);
            QVERIFY2(again.table, qPrintable(again.refusal));
            QCOMPARE(KeyCodeFile::format(*again.table), file);
        }
    }

    // Codes with control bytes and bytes that are no CP932 text come back from the receiver as
    // the receiver holds them, not in the monitor's printable form; the monitor shows that form.
    void readGivesTheReceiversBytes()
    {
        Rig rig;
        QVERIFY(rig.opened);
        ToolFixture& f = rig.fixture;
        const QList<ReceiverKey> held = {{"12\t34", 0, 0},
                                         {"\x1B[A", 1, 1},
                                         {"\x81\x7F", 2, 0},
                                         {QByteArray("\x00\x01\x1F\x7F\x80\xFF", 6), 4, 1},
                                         {"a h", 3, 0}};
        for (int i = 0; i < held.size(); ++i)
            rig.sim.model().setKey(i + 1, {held[i].code, held[i].delimiter, held[i].repeat});
        ModalAnswerer answer;
        f.part().btnKCReadClick();
        QCOMPARE(answer.messages.last(), QStringLiteral("確認|読込完了！"));
        for (int i = 0; i < held.size(); ++i)
            QCOMPARE(ReceiverKey::fromRow(f.row(i + 1)), held[i]);
        // The monitor shows the printable form.
        QVERIFY(
            f.main().memoRecv()->toPlainText().contains(QStringLiteral("KC:01,\"12 09h 34\",DLM:0,REP:0")));
        // Written back, the receiver gets the very bytes, and its read-back finds them the same.
        for (int i = 0; i < held.size(); ++i)
            rig.sim.model().setKey(i + 1, {"x", 0, 0});
        answer.messages.clear();
        f.part().btnKCWriteClick();
        QCOMPARE(answer.messages.last(), QStringLiteral("確認|登録完了！ (照合済み)"));
        for (int i = 0; i < held.size(); ++i) {
            const ReceiverModel::KeyEntry& e = rig.sim.model().keyTable().at(i);
            QCOMPARE((ReceiverKey{e.code, e.dlm, e.rep}), held[i]);
        }
    }

    // A code the receiver could not give back unchanged is never sent: the write is refused
    // before the confirmation, naming the key and why.
    void unsendableCodeIsNotWritten_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("reasonPart");
        QTest::newRow(",DLM: in the code") << QStringLiteral("a\",DLM:1") << QStringLiteral("「DLM:」");
        QTest::newRow("REP: in the code") << QStringLiteral("xREP:1") << QStringLiteral("「REP:」");
        QTest::newRow("ACK byte") << QStringLiteral("12\x06") << QStringLiteral("ACK (06h)");
        QTest::newRow("NAK byte") << QStringLiteral("12\x15") << QStringLiteral("NAK (15h)");
        QTest::newRow("too long") << QString(TextRules::MaxCodeBytes + 1, u'x') << QStringLiteral("長すぎ");
    }
    void unsendableCodeIsNotWritten()
    {
        QFETCH(QString, code);
        QFETCH(QString, reasonPart);
        Rig rig;
        QVERIFY(rig.opened);
        ToolFixture& f = rig.fixture;
        f.setRow(1, "ok", "CR");
        f.setRow(12, code, "CR");
        ModalAnswerer answer;
        f.part().btnKCWriteClick();
        QCOMPARE(answer.answered, 1);
        QVERIFY2(answer.messages.last().startsWith(QStringLiteral("確認|登録できません。\nKey 12: ")) &&
                     answer.messages.last().contains(reasonPart),
                 qPrintable(answer.messages.last()));
        QTest::qWait(50);
        QCOMPARE(rig.wire, QByteArray());
    }

    // A key reply cut by a NAK inside its code is no answer: the read fails at that key instead of
    // taking an empty or cut code.
    void replyCutInsideTheCodeIsNoAnswer()
    {
        Rig rig;
        QVERIFY(rig.opened);
        ToolFixture& f = rig.fixture;
        f.setRow(2, "mine", "CR");
        rig.sim.model().setKey(2, {QByteArray("12\x15"
                                              "34"),
                                   0, 0});
        ModalAnswerer answer;
        f.part().btnKCReadClick();
        QCOMPARE(answer.messages.last(),
                 QStringLiteral("確認|読込失敗！\nKey 2 で止まりました。\n表は読込前のままです。"));
        QCOMPARE(f.row(2), (KeyRow{"mine", "CR", "", ""}));
        QCOMPARE(f.row(1), KeyRow{});
    }
};

QTEST_MAIN(TestTransfer)
#include "tst_transfer.moc"
