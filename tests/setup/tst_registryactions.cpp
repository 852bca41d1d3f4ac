// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// What the setup window makes of registry replies, and the records it sends back.

#include "setup/RegistryActions.h"

#include <QTest>

using Kind = RegistryReplyAction::Kind;
// Needed for the Kind column of classify_data, whose values travel in a QVariant.
Q_DECLARE_METATYPE(RegistryReplyAction::Kind)

class TestRegistryActions : public QObject
{
    Q_OBJECT
private slots:
    void classify_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("extendedMode");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("sound");
        QTest::addColumn<bool>("toMonitor");

        // The line would also parse as the record of entry 3; "Already" has to be looked for
        // first, or the refusal would pass as a normal record.
        QTest::newRow("already wins over a record")
            << QByteArray("Dev:003=1234-ABCD,05,01 Already") << 0 << Kind::Already << "chord.wav" << true;
        QTest::newRow("already with a DID")
            << QByteArray("DID:8341-2001 Already") << 0 << Kind::Already << "chord.wav" << true;
        QTest::newRow("paired remote")
            << QByteArray("DID:8341-2001") << 0 << Kind::PairedRemote << "chimesW10.wav" << true;
        // The word after the record makes the difference: "Saved" brings a sound and the monitor
        // line even in normal mode.
        QTest::newRow("saved") << QByteArray("Dev:000=8341-2001,05,01 Saved") << 0 << Kind::Record
                               << "chimes.wav" << true;
        QTest::newRow("channel set") << QByteArray("Dev:000=8341-2001,05,01 Set RFch:05") << 0 << Kind::Record
                                     << "chimes.wav" << true;
        // The same line as in the next row: a record without "Saved" or "Set" has no sound, and
        // only extended mode sends it to the monitor.
        QTest::newRow("plain record, normal mode")
            << QByteArray("Dev:000=8341-2001,05,01") << 0 << Kind::Record << "" << false;
        QTest::newRow("plain record, extended mode")
            << QByteArray("Dev:000=8341-2001,05,01") << 1 << Kind::Record << "" << true;
        // Entries run from 000 to 127, for rows 1 to 128. 128 is outside, and neither "Saved" nor
        // extended mode changes that.
        QTest::newRow("entry 128: no sound, no monitor")
            << QByteArray("Dev:128=8341-2001,05,01 Saved") << 1 << Kind::Ignore << "" << false;
        QTest::newRow("entry not a number")
            << QByteArray("Dev:1x3=8341-2001,05,01") << 1 << Kind::Ignore << "" << false;
    }
    void classify()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, extendedMode);
        const RegistryReplyAction action = ClassifyRegistryReply(line, Extended(extendedMode));
        QFETCH(Kind, kind);
        QCOMPARE(action.kind, kind);
        QFETCH(QString, sound);
        QCOMPARE(action.sound, sound);
        QFETCH(bool, toMonitor);
        QCOMPARE(action.toMonitor, toMonitor);
    }

    void pairedRemoteId()
    {
        // The ID is taken four characters after "DID", whatever stands in the fourth.
        QCOMPARE(ClassifyRegistryReply("Pair DID:8341-2001 ok", Extended::Off).deviceId, "8341-2001");
        // An ID cut short is passed on as it came, without padding or refusal.
        QCOMPARE(ClassifyRegistryReply("DID=8341-20", Extended::Off).deviceId, "8341-20");
        // Entry 127 is the last valid one and becomes row 128. The channel is hexadecimal in the
        // reply and decimal in the table: 0A gives "10". The final 00 means paused.
        const RegistryReplyAction record = ClassifyRegistryReply("Dev:127=1234-ABCD,0A,00", Extended::Off);
        QCOMPARE(record.record.row, 128);
        QCOMPARE(record.record.cells.channel, "10");
        QCOMPARE(record.record.cells.condition, ConditionPaused.toString());
    }

    void requests()
    {
        // Row 1 is active, row 2 paused, row 3 has no channel and row 4 no ID; the requests below
        // depend on these differences.
        RegistryTable table;
        table.setRow(1, {ConditionActive.toString(), "1234-ABCD", " 5", "desk"});
        table.setRow(2, {ConditionPaused.toString(), "2222-0001", "10", ""});
        table.setRow(3, {ConditionActive.toString(), "3333-0001", "", ""});
        table.setRow(4, {ConditionActive.toString(), "", " 1", "no id"});

        // Channel " 5" goes back as 05; a full stop before "00", a comma before "01".
        const auto pause = PauseRequest(table, 1);
        // A refused request is an empty result, so this has to hold before the fields are read.
        QVERIFY(pause);
        QCOMPARE(pause->caption, "Pause");
        QCOMPARE(pause->text, "Rno:1 DevID:1234-ABCD を休止にします。");
        QCOMPARE(pause->command, QByteArray("Dev:000=1234-ABCD,05.00"));
        const auto resume = ResumeRequest(table, 2);
        QVERIFY(resume);
        QCOMPARE(resume->caption, "Resume");
        QCOMPARE(resume->text, "Rno:2 DevID:2222-0001 を再開します。");
        // The way back from table to receiver: row 2 is entry 001, and decimal channel 10 is sent
        // as hexadecimal 0A.
        QCOMPARE(resume->command, QByteArray("Dev:001=2222-0001,0A,01"));
        // An empty Rch cell is sent as channel 15.
        QCOMPARE(PauseRequest(table, 3)->command, QByteArray("Dev:002=3333-0001,0F.00"));
        const auto del = DeleteRequest(table, 2);
        QCOMPARE(del->caption, "Delete");
        QCOMPARE(del->text, "Rno:2 DevID:2222-0001 を削除します。");
        // Deleting overwrites the entry with all F, the form in which the receiver also lists an
        // empty one.
        QCOMPARE(del->command, QByteArray("Dev:001=FFFF-FFFF,FF,FF"));

        // Refused: pause a paused entry, resume an active one, anything on a row without an ID.
        QVERIFY(!PauseRequest(table, 2));
        QVERIFY(!ResumeRequest(table, 1));
        // Row 4 has no ID, row 5 was never filled and row 0 lies before the first row; all three
        // must be refused without a command.
        for (int row : {4, 5, 0}) {
            QVERIFY(!PauseRequest(table, row));
            QVERIFY(!ResumeRequest(table, row));
            QVERIFY(!DeleteRequest(table, row));
        }
    }

    void channelFromChooser_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("channel");
        QTest::newRow("item") << "05ch" << 5;
        QTest::newRow("two digits") << "33ch" << 33;
        // Text without a number in front of "ch" gives 0 rather than an error.
        QTest::newRow("no selection") << "" << 0;
        QTest::newRow("no ch") << "15" << 0;
        QTest::newRow("not a number") << "xxch" << 0;
        // Cut at the first "ch" this leaves 7; cut at the last it would leave "7ch", which is no
        // number.
        QTest::newRow("first ch counts") << "7chch" << 7;
    }
    void channelFromChooser()
    {
        QFETCH(QString, text);
        QFETCH(int, channel);
        QCOMPARE(ChannelFromChooser(text), channel);
    }
};

QTEST_GUILESS_MAIN(TestRegistryActions)
#include "tst_registryactions.moc"
