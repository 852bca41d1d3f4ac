// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "MakeHexImage.h"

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
    // Images that may be sent: the count covers the highest byte any data record writes.
    void analyse_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("status");
        using MakeHex::record;
        const QByteArray eof = ":00000001FF\r\n";
        const QByteArray sixteen(16, '\x11');
        const QByteArray upper1 = record(4, 0, QByteArray("\x00\x01", 2));

        // The two examples the old rule got right keep their counts.
        QTest::newRow("upper 1, last record at FFF0")
            << upper1 + record(0, 0xFFF0, sixteen) + eof << "LastAdrs[0x0001:FFFF] ErasePage:128";
        QTest::newRow("no upper, record at 3F80")
            << record(0, 0x3F80, sixteen) + eof << "LastAdrs[0x0000:3F8F] ErasePage:016";
        QTest::newRow("highest record, not the last in the file")
            << record(0, 0x4400, sixteen) + record(0, 0x0000, sixteen) + eof
            << "LastAdrs[0x0000:440F] ErasePage:018";
        QTest::newRow("length added across a page boundary")
            << record(0, 0x3FF8, sixteen) + eof << "LastAdrs[0x0000:4007] ErasePage:017";
        QTest::newRow("last byte of a page")
            << record(0, 0x03F0, sixteen) + eof << "LastAdrs[0x0000:03FF] ErasePage:001";
        QTest::newRow("type 02 segment base")
            << record(2, 0, QByteArray("\x18\x00", 2)) + record(0, 0x0FF0, sixteen) + eof
            << "LastAdrs[0x0001:8FFF] ErasePage:100";
        QTest::newRow("type 04 base, then back to 0")
            << upper1 + record(0, 0x0000, sixteen) + record(4, 0, QByteArray("\x00\x00", 2)) +
                   record(0, 0x1000, sixteen) + eof
            << "LastAdrs[0x0001:000F] ErasePage:065";
        QTest::newRow("start address records pass")
            << record(0, 0x0400, sixteen) + record(3, 0, QByteArray(4, '\0')) +
                   record(5, 0, QByteArray(4, '\0')) + eof
            << "LastAdrs[0x0000:040F] ErasePage:002";
        QTest::newRow("lower-case digits, LF")
            << QByteArray(":020000040001f9\n:10fc000000000000000000000000000000000000f4\n:00000001ff\n")
            << "LastAdrs[0x0001:FC0F] ErasePage:128";
        QTest::newRow("CR only, blank lines") << record(0, 0x0400, sixteen).trimmed() + "\r\r\r:00000001FF"
                                              << "LastAdrs[0x0000:040F] ErasePage:002";
        QTest::newRow("whatever follows the end record")
            << record(0, 0x0400, sixteen) + eof + "garbage\r\n" + record(0, 0x7C00, sixteen)
            << "LastAdrs[0x0000:040F] ErasePage:002";
    }
    void analyse()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, status);
        const HexAnalysis a = AnalyseHexData(data);
        QCOMPARE(a.statusText, status);
        QVERIFY(a.valid);
        QCOMPARE(a.erasePageCount, status.right(3).toInt());
        // The send plan takes the same image up to its end record.
        QCOMPARE(HexSendPlan(data).last().kind, HexSendLine::EndOfFile);
    }

    // Images refused before anything is sent, with the line and the fault.
    void refuse_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("status");
        using MakeHex::record;
        const QByteArray eof = ":00000001FF\r\n";
        const QByteArray d = record(0, 0x0000, QByteArray(16, '\x22'));

        QTest::newRow("empty file") << QByteArray() << "Invalid HEX line 1: no end-of-file record";
        QTest::newRow("text file") << QByteArray("Firmware notes\r\nversion 2\r\n")
                                   << "Invalid HEX line 1: no record mark";
        QTest::newRow("end record alone") << eof << "Invalid HEX line 1: no data record";
        QTest::newRow("cut before the end record") << d + d << "Invalid HEX line 3: no end-of-file record";
        QTest::newRow("cut inside a record") << d + d.left(21) << "Invalid HEX line 2: byte count";
        QTest::newRow("checksum") << d + QByteArray(d).replace(41, 2, "00") + eof
                                  << "Invalid HEX line 2: checksum";
        QTest::newRow("byte count") << QByteArray(d).replace(1, 2, "11") + eof
                                    << "Invalid HEX line 1: byte count";
        QTest::newRow("not hex") << QByteArray(d).replace(10, 1, "G") + eof
                                 << "Invalid HEX line 1: not a hex digit";
        QTest::newRow("blank inside a record")
            << QByteArray(d).replace(10, 1, " ") + eof << "Invalid HEX line 1: not a hex digit";
        QTest::newRow("too short") << QByteArray(":00000001\r\n") << "Invalid HEX line 1: record too short";
        QTest::newRow("odd digits") << QByteArray(":00000001FF0\r\n")
                                    << "Invalid HEX line 1: odd number of digits";
        QTest::newRow("record type 06")
            << d + record(6, 0, QByteArray(2, '\0')) + eof << "Invalid HEX line 2: record type 06";
        QTest::newRow("type 04 of 4 bytes")
            << record(4, 0, QByteArray(4, '\0')) + d + eof << "Invalid HEX line 1: byte count";
        QTest::newRow("empty data record")
            << d + record(0, 0x10, {}) + eof << "Invalid HEX line 2: byte count";
        QTest::newRow("at 0x20000") << record(4, 0, QByteArray("\x00\x02", 2)) + d + eof
                                    << "Invalid HEX line 2: outside the 128 KiB flash";
        QTest::newRow("last byte past the flash")
            << record(2, 0, QByteArray("\x1F\xFF", 2)) + record(0, 0x0008, QByteArray(16, '\0')) + eof
            << "Invalid HEX line 2: outside the 128 KiB flash";
        QTest::newRow("segment above the flash") << record(2, 0, QByteArray("\x20\x00", 2)) + d + eof
                                                 << "Invalid HEX line 2: outside the 128 KiB flash";
        QTest::newRow("record across 64 KiB") << record(0, 0xFFF8, QByteArray(16, '\0')) + eof
                                              << "Invalid HEX line 1: crosses a 64 KiB boundary";
        QTest::newRow("blank lines counted")
            << QByteArray("\r\n\n") + "x" + eof << "Invalid HEX line 3: no record mark";
    }
    void refuse()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, status);
        const HexAnalysis a = AnalyseHexData(data);
        QCOMPARE(a.statusText, status);
        QVERIFY(!a.valid);
        QVERIFY(a.readable);
        QCOMPARE(a.faultLine, status.section(QLatin1Char(' '), 3, 3).chopped(1).toInt());
    }

    void imageFile()
    {
        const HexAnalysis a = AnalyseHexImage(imagePath);
        QVERIFY(a.readable && a.valid);
        QCOMPARE(a.upper, 0x0001);
        // The highest record (0x13F80), not the last data record in the file (0x10100).
        QCOMPARE(a.lower, 0x3F8F);
        QCOMPARE(a.lastAddress, 0x13F8Fu);
        QCOMPARE(a.statusText, QStringLiteral("LastAdrs[0x0001:3F8F] ErasePage:080"));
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
