#include "firmware/HexImage.h"

#include <QFile>
#include <QTest>

namespace {
const QString imagePath = QStringLiteral(FIXTURES_DIR "/image.hex");

QByteArray fixture()
{
    QFile file(imagePath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArrayList texts(const QList<HexSendLine>& lines)
{
    QByteArrayList out;
    for (const HexSendLine& line : lines)
        out.append(line.text);
    return out;
}

QByteArrayList addressTexts(const QList<HexSendLine>& lines)
{
    QByteArrayList out;
    for (const HexSendLine& line : lines)
        out.append(line.addressText);
    return out;
}
} // namespace

// The erase-page analysis of a firmware image and the lines the download sends.
class TestHexImage : public QObject
{
    Q_OBJECT

private slots:
    void analyse_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("status");

        QTest::newRow("upper 1, last offset FFF0")
            << QByteArray(":020000040001F9\r\n:10FFF00000000000000000000000000000000000F1\r\n:00000001FF\r\n")
            << "LastAdrs[0x0001:FFF0] ErasePage:128";
        QTest::newRow("no upper, offset 3F80")
            << QByteArray(":103F800000000000000000000000000000000000B1\r\n:00000001FF\r\n")
            << "LastAdrs[0x0000:3F80] ErasePage:016";
        QTest::newRow("no data record")
            << QByteArray(":020000040001F9\r\n:00000001FF\r\n") << "LastAdrs[0x0001:0000] ErasePage:065";
        QTest::newRow("empty") << QByteArray() << "LastAdrs[0x0000:0000] ErasePage:001";
        QTest::newRow("records after end of file do not count")
            << QByteArray(":10040000000000000000000000000000000000000C\r\n:00000001FF\r\n"
                          ":107C000000000000000000000000000000000000074\r\n")
            << "LastAdrs[0x0000:0400] ErasePage:002";
        QTest::newRow("last extended address in file order")
            << QByteArray(":020000040001F9\r\n:10000000000000000000000000000000000000F0\r\n"
                          ":020000040000FA\r\n:10100000000000000000000000000000000000E0\r\n")
            << "LastAdrs[0x0000:1000] ErasePage:005";
        QTest::newRow("last data record, not the highest")
            << QByteArray(":10F00000000000000000000000000000000000000\r\n:"
                          "10080000000000000000000000000000000000E8\r\n")
            << "LastAdrs[0x0000:0800] ErasePage:003";
        QTest::newRow("FC00 in upper 1")
            << QByteArray(":020000040001F9\r\n:10FC000000000000000000000000000000000000F4\r\n")
            << "LastAdrs[0x0001:FC00] ErasePage:128";
        QTest::newRow("upper 2 wraps to 0")
            << QByteArray(":020000040002F8\r\n:1000000000000000000000000000000000000000F0\r\n")
            << "LastAdrs[0x0002:0000] ErasePage:001";
        QTest::newRow("upper 3 keeps its low bit")
            << QByteArray(":020000040003F7\r\n:10040000000000000000000000000000000000000C\r\n")
            << "LastAdrs[0x0003:0400] ErasePage:066";
        QTest::newRow("lower-case digits")
            << QByteArray(":020000040001f9\n:10fc000000000000000000000000000000000000f4\n")
            << "LastAdrs[0x0001:FC00] ErasePage:128";
        QTest::newRow("other record types ignored")
            << QByteArray(
                   ":10040000000000000000000000000000000000000C\r\n:020000021000EC\r\n:0400000300001000E9\r\n"
                   ":04000005000010E7\r\n")
            << "LastAdrs[0x0000:0400] ErasePage:002";
        QTest::newRow("field that is not hex counts 0")
            << QByteArray(":020000040001F9\r\n:10FC00000000\r\n:10G4000000000000\r\n")
            << "LastAdrs[0x0001:0000] ErasePage:065";
        QTest::newRow("no line ends at all")
            << QByteArray(":020000040001F9:10FC0000000000") << "LastAdrs[0x0001:FC00] ErasePage:128";
        QTest::newRow("data field cut by the end")
            << QByteArray(":10080000000000\r\n:10FC") << "LastAdrs[0x0000:0800] ErasePage:003";
        QTest::newRow("type cut by the end")
            << QByteArray(":10080000000000\r\n:10FC000") << "LastAdrs[0x0000:0800] ErasePage:003";
        QTest::newRow("upper field cut by the end")
            << QByteArray(":020000040001F9\r\n:020000040") << "LastAdrs[0x0001:0000] ErasePage:065";
        QTest::newRow("upper field ends with the data")
            << QByteArray(":020000040001") << "LastAdrs[0x0001:0000] ErasePage:065";
        QTest::newRow("lone record marks")
            << QByteArray(":\r\n:0\r\n:") << "LastAdrs[0x0000:0000] ErasePage:001";
    }
    void analyse()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, status);
        const HexAnalysis a = AnalyseHexData(data);
        QCOMPARE(a.statusText, status);
        QCOMPARE(a.erasePageCount, status.right(3).toInt());
        QVERIFY(a.readable);
    }

    void imageFile()
    {
        const HexAnalysis a = AnalyseHexImage(imagePath);
        QVERIFY(a.readable);
        QCOMPARE(a.upper, 0x0001);
        QCOMPARE(a.lower, 0x0100);
        QCOMPARE(a.lastAddress, 0x10100u);
        QCOMPARE(a.statusText, QStringLiteral("LastAdrs[0x0001:0100] ErasePage:065"));
        // The same image with LF line ends gives the same result.
        QByteArray lf = fixture();
        lf.replace("\r\n", "\n");
        QCOMPARE(AnalyseHexData(lf).statusText, a.statusText);

        const QString missing = QStringLiteral(FIXTURES_DIR "/missing.hex");
        const HexAnalysis none = AnalyseHexImage(missing);
        QVERIFY(!none.readable);
        QCOMPARE(none.erasePageCount, 1);
        QCOMPARE(none.statusText, QStringLiteral("Can't open ... ") + missing);
    }

    void sendPlan_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<QByteArrayList>("addresses");

        const QByteArray ela = ":020000040001F9";
        const QByteArray d1 = ":10FFF000000102030405060708090A0B0C0D0E0F89";
        const QByteArray d0 = ":10000000000102030405060708090A0B0C0D0E0F78";
        const QByteArray eof = ":00000001FF";
        QTest::newRow("CR LF, stops after end of file")
            << QByteArray(d0 + "\r\n" + ela + "\r\n" + d1 + "\r\n" + eof + "\r\n" + d0 + "\r\n")
            << QByteArrayList{d0, ela, d1, eof} << QByteArrayList{":0000", "", "0x0001:FFF0", ""};
        QTest::newRow("LF line ends")
            << QByteArray(ela + "\n" + d1 + "\n" + eof + "\n") << QByteArrayList{ela, d1, eof}
            << QByteArrayList{"", "0x0001:FFF0", ""};
        QTest::newRow("CR line ends")
            << QByteArray(ela + "\r" + d1 + "\r" + eof) << QByteArrayList{ela, d1, eof}
            << QByteArrayList{"", "0x0001:FFF0", ""};
        QTest::newRow("blank line is sent") << QByteArray(d0 + "\r\n\r\n" + eof + "\r\n")
                                            << QByteArrayList{d0, "", eof} << QByteArrayList{":0000", "", ""};
        QTest::newRow("no end-of-file record") << QByteArray(d0 + "\r\n" + d1 + "\r\n")
                                               << QByteArrayList{d0, d1} << QByteArrayList{":0000", ":FFF0"};
        QTest::newRow("text kept exactly") << QByteArray(" :10fff0000001 \r\n")
                                           << QByteArrayList{" :10fff0000001 "} << QByteArrayList{":0fff"};
        QTest::newRow("empty image") << QByteArray() << QByteArrayList{} << QByteArrayList{};
    }
    void sendPlan()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArrayList, lines);
        QFETCH(QByteArrayList, addresses);
        const QList<HexSendLine> plan = HexSendPlan(data);
        QCOMPARE(texts(plan), lines);
        QCOMPARE(addressTexts(plan), addresses);
    }

    void sendPlanOfImage()
    {
        const QByteArray data = fixture();
        const QList<HexSendLine> plan = HexSendPlan(data);
        QCOMPARE(plan.size(), 8);
        QCOMPARE(plan.first().kind, HexSendLine::ExtendedLinearAddress);
        QCOMPARE(plan.at(1).kind, HexSendLine::Data);
        QCOMPARE(plan.at(4).addressText, QByteArray("0x0001:3F80"));
        QCOMPARE(plan.at(6).kind, HexSendLine::Other);
        QCOMPARE(plan.last().kind, HexSendLine::EndOfFile);
        // Line ends lie just past each CR LF; the last one at the end of the file.
        QCOMPARE(plan.first().endOffset, 17);
        QCOMPARE(plan.last().endOffset, data.size());
        QCOMPARE(HexProgressMaximum(800), 700);
    }
};

QTEST_GUILESS_MAIN(TestHexImage)
#include "tst_heximage.moc"
