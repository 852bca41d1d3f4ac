// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
// Identity replies of the receiver: infrared code lines and the radio identity line.

#include "setup/Identity.h"

#include <QTest>

using Kind = IdentityReply::Kind;
// Lets the columns below hold a Kind, which QTest stores in a QVariant.
Q_DECLARE_METATYPE(IdentityReply::Kind)

class TestIdentity : public QObject
{
    Q_OBJECT
private slots:
    void infraredCode_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("makerId");
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("id");

        // For CUSTOM the whole text after the marker is the maker; the id stays empty and
        // makerIdScheme stays false.
        QTest::newRow("custom") << QByteArray("CUSTOM:8341") << Kind::Custom << "K-SERLNK-LX CUSTOM:8341"
                                << false << "8341"
                                << "";
        // The marker may stand anywhere in the line. The label is built anew from it, so the
        // version and port text in front does not show.
        QTest::newRow("custom in a version line")
            << QByteArray("K-SERLNK-LX Ver2.10 Bps:19200,P_NONE,S1,RTS_OFF CUSTOM:12AB") << Kind::Custom
            << "K-SERLNK-LX CUSTOM:12AB" << false << "12AB"
            << "";
        QTest::newRow("custom wins over mkid") << QByteArray("MKID:1111-2222 CUSTOM:3333") << Kind::Custom
                                               << "K-SERLNK-LX CUSTOM:3333" << false << "3333"
                                               << "";
        QTest::newRow("custom cut two after the marker")
            << QByteArray("CUSTOM:83") << Kind::Custom << "K-SERLNK-LX CUSTOM:83" << false << "83"
            << "";
        // The marker alone decides the kind: an empty maker is still Custom, so it is no sign of
        // an unknown reply.
        QTest::newRow("custom with nothing after")
            << QByteArray("xx CUSTOM:") << Kind::Custom << "K-SERLNK-LX CUSTOM:" << false << ""
            << "";
        // MKID text is split at the hyphen: 8341-0100 gives maker 8341 and id 0100. The label says
        // VNK-ID where the line says MKID.
        QTest::newRow("mkid") << QByteArray("MKID:8341-0100") << Kind::Mkid << "K-SERLNK-LX VNK-ID:8341-0100"
                              << true << "8341"
                              << "0100";
        // The id ends before the blank, so " 0Dh" reaches neither the id nor the label.
        QTest::newRow("mkid with a CR after it") << QByteArray("MKID:8341-0100 0Dh") << Kind::Mkid
                                                 << "K-SERLNK-LX VNK-ID:8341-0100" << true << "8341"
                                                 << "0100";
        QTest::newRow("mkid cut inside the id")
            << QByteArray("MKID:8341-01") << Kind::Mkid << "K-SERLNK-LX VNK-ID:8341-01" << true << "8341"
            << "01";
        // With no hyphen received yet, what is there counts as maker and the id is empty.
        QTest::newRow("mkid cut inside the maker")
            << QByteArray("MKID:83") << Kind::Mkid << "K-SERLNK-LX VNK-ID:83" << true << "83"
            << "";
        QTest::newRow("markers are case-sensitive")
            << QByteArray("custom:8341") << Kind::Unknown << "" << false << ""
            << "";
    }
    void infraredCode()
    {
        QFETCH(QByteArray, line);
        const IdentityReply reply = ParseIdentityReply(line);
        QFETCH(Kind, kind);
        QCOMPARE(reply.kind, kind);
        // An unknown reply is judged by its kind alone; the other columns of that row are only
        // fillers.
        if (reply.kind == Kind::Unknown)
            return;
        QFETCH(QString, label);
        QCOMPARE(reply.irLabel, label);
        QFETCH(bool, makerId);
        QCOMPARE(reply.makerIdScheme, makerId);
        QFETCH(QString, maker);
        QCOMPARE(reply.maker, maker);
        QFETCH(QString, id);
        QCOMPARE(reply.id, id);
    }

    void channelLists()
    {
        const QStringList qvra = ChannelList("RF:RFch:05,QVRA");
        QCOMPARE(qvra.size(), 16);
        QCOMPARE(qvra.first(), "00ch");
        QCOMPARE(qvra.last(), "15ch");

        // 24 to 37 would be 14 channels; without 32 there are 13.
        const QStringList qvrb = ChannelList("RF:RFch:32,QVRB");
        QCOMPARE(qvrb.size(), 13);
        QCOMPARE(qvrb.first(), "24ch");
        QCOMPARE(qvrb.last(), "37ch");
        QVERIFY(!qvrb.contains("32ch"));
        // 33ch must follow 31ch directly, so the left-out channel leaves no empty item in the
        // list.
        QCOMPARE(qvrb.indexOf("33ch"), qvrb.indexOf("31ch") + 1);

        // Both tags: the QVRA list.
        QCOMPARE(ChannelList("RF:QVRB QVRA").size(), 16);
        QVERIFY(ChannelList("RF:RFch:05,QVRC").isEmpty());
    }

    void radioIdentity()
    {
        const IdentityReply r =
            ParseIdentityReply("RF:RFch:05,isAck:1,isChk:0,isDsp:1,PID:8341-0100,DID:1234-5678,QVRA");
        QCOMPARE(r.kind, Kind::Radio);
        // Checked before the list is dereferenced in the next line; a reply without a model tag
        // has no list.
        QVERIFY(r.channels);
        QCOMPARE(r.channels->size(), 16);
        // The item is made from RFch:05 in the spelling of the list, so that it can be looked up
        // there.
        QCOMPARE(r.channelItem, "05ch");
        QVERIFY(r.ack);
        QVERIFY(!r.chk);
        QVERIFY(r.dsp);
        // The "?" tells an absent field from an empty one, which would give "".
        QCOMPARE(r.pid.value_or("?"), "8341-0100");
        QCOMPARE(r.did.value_or("?"), "1234-5678");

        // QVRB has no 32ch: the item to select is not in the list.
        const IdentityReply b = ParseIdentityReply("RF:RFch:32,isAck:0,QVRB");
        QCOMPARE(b.channels->size(), 13);
        QVERIFY(!b.channels->contains(b.channelItem));
        QVERIFY(!b.ack);

        // Absent items stay untouched; a flag absent or not "1" is off; a cut field is short.
        const IdentityReply bare = ParseIdentityReply("RF:isAck:2,DID:12");
        QVERIFY(!bare.channels);
        QVERIFY(!bare.ack && !bare.chk && !bare.dsp);
        QVERIFY(!bare.pid);
        QCOMPARE(bare.did.value_or("?"), "12");
        // PID with nothing after it counts as present: the result is "", not "?".
        QCOMPARE(ParseIdentityReply("RF:PID:").pid.value_or("?"), "");
    }

    void myDeviceIdText_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("text");
        // The numbers are Model values, cast in the test function.
        QTest::newRow("QVRA") << 2 << " K-SERLNK-QVRA DevID: 1234-5678";
        QTest::newRow("QVRB") << 3 << " K-SERLNK-QVRB DevID: 1234-5678";
        QTest::newRow("QVRC") << 4 << " K-SERLNK-Qvrcnet DevID: 1234-5678";
        // LX is a model without a radio name, so the text says None instead of failing.
        QTest::newRow("LX") << 1 << " K-SERLNK-None DevID: 1234-5678";
    }
    void myDeviceIdText()
    {
        QFETCH(int, model);
        QFETCH(QString, text);
        QCOMPARE(MyDevIdText(Model(model), "1234-5678"), text);
    }
};

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
