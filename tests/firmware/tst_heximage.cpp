// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "MakeHexImage.h"

#include "firmware/HexImage.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {
// FIXTURES_DIR must be defined by the build as a string literal, because it is joined to the file
// name at compile time.
const QString imagePath = QStringLiteral(FIXTURES_DIR "/image.hex");

// Returns an empty array when the image can't be opened, so a missing image shows up as failed
// comparisons in the tests that call this, not as a skip.
QByteArray fixture()
{
    QFile file(imagePath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reduces a plan to its texts so that sendPlan can compare it with a plain list of expected lines.
QByteArrayList texts(const QList<HexSendLine>& lines)
{
    QByteArrayList out;
    for (const HexSendLine& line : lines)
        out.append(line.text);
    return out;
}

// What srec_cat reads from an image: the 128 KiB with fill where no record writes, or nothing
// when it refuses the image.
std::optional<QByteArray> srecCatMemory(const QByteArray& text, const char* fill)
{
    // The directory and both files in it are deleted when this goes out of scope, so the result
    // has to be read into memory before the return.
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.hex"));
    const QString out = dir.filePath(QStringLiteral("out.bin"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return std::nullopt;
    // Closing flushes the buffered text to disk. Without it srec_cat could read a shortened image.
    file.close();
    QProcess process;
    // The fill covers 0 up to but not including 0x20000, so the binary output starts at address 0
    // and is 128 KiB long however few bytes the image writes.
    process.start(QStringLiteral("srec_cat"),
                  {in, QStringLiteral("-intel"), QStringLiteral("-fill"), QString::fromLatin1(fill),
                   QStringLiteral("0"), QStringLiteral("0x20000"), QStringLiteral("-o"), out,
                   QStringLiteral("-binary")});
    // A program that doesn't start, runs longer than 30 seconds, crashes or exits with a nonzero
    // code ends in the same empty optional as a refused image.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    QFile result(out);
    if (!result.open(QIODevice::ReadOnly))
        return std::nullopt;
    return result.readAll();
}

// The same size and seed give the same bytes on each run, so a failing row can be repeated. The
// array may start uninitialized because the loop overwrites it from end to end.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray data(size, Qt::Uninitialized);
    // The bound is exclusive, so the values run from 0 to 255.
    for (char& c : data)
        c = char(random.bounded(256));
    return data;
}

// An image made by a tool from size random bytes.
QByteArray madeBy(QStringList command, int size, quint32 seed)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("fw.bin"));
    const QString out = dir.filePath(QStringLiteral("fw.hex"));
    QFile bin(in);
    if (!bin.open(QIODevice::WriteOnly))
        return {};
    bin.write(randomBytes(size, seed));
    // The bytes must be on disk before the tool opens the file.
    bin.close();
    // An empty result stands for a tool that failed. matchesSrecCat checks for it before it
    // analyses the text.
    if (!MakeHex::run(std::move(command), in, out))
        return {};
    QFile hex(out);
    return hex.open(QIODevice::ReadOnly) ? hex.readAll() : QByteArray();
}

// Keeps the order and the empty entries, so the addresses line up index by index with the result
// of texts().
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
        // Qt Test pairs this function with analyse() by the _data suffix. The columns must exist
        // before the first row, and each row streams its values in column order.
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("status");
        using MakeHex::record;
        const QByteArray eof = ":00000001FF\r\n";
        // Sixteen bytes make a record at address A end at A + 0x0F, which is where the expected
        // last addresses below come from.
        const QByteArray sixteen(16, '\x11');
        // The length is given because the first byte is zero; without it the array would end there
        // and be empty. The value 0x0001 moves the following data records up by 0x10000.
        const QByteArray upper1 = record(4, 0, QByteArray("\x00\x01", 2));

        // The two examples the old rule got right keep their counts.
        QTest::newRow("upper 1, last record at FFF0")
            << upper1 + record(0, 0xFFF0, sixteen) + eof << "LastAdrs[0x0001:FFFF] ErasePage:128";
        // The count is the last address divided by 0x400, rounded down, plus one. Here 0x3F80 +
        // 0x0F = 0x3F8F, which lies in page 15, so 16 pages are erased.
        QTest::newRow("no upper, record at 3F80")
            << record(0, 0x3F80, sixteen) + eof << "LastAdrs[0x0000:3F8F] ErasePage:016";
        // 0x440F lies in page 17, which gives 18. Counting from the last record in the file, at
        // 0x0000, would give 1.
        QTest::newRow("highest record, not the last in the file")
            << record(0, 0x4400, sixteen) + record(0, 0x0000, sixteen) + eof
            << "LastAdrs[0x0000:440F] ErasePage:018";
        // The record starts in page 15 but ends at 0x4007 in page 16, so the count is 17. Its
        // start address alone would give 16.
        QTest::newRow("length added across a page boundary")
            << record(0, 0x3FF8, sixteen) + eof << "LastAdrs[0x0000:4007] ErasePage:017";
        // 0x03FF is still in page 0. One byte more would make the count 2.
        QTest::newRow("last byte of a page")
            << record(0, 0x03F0, sixteen) + eof << "LastAdrs[0x0000:03FF] ErasePage:001";
        // A type 02 value is shifted left by four bits: 0x1800 becomes 0x18000. Adding 0x0FF0 +
        // 0x0F gives 0x18FFF, in page 99, hence 100.
        QTest::newRow("type 02 segment base")
            << record(2, 0, QByteArray("\x18\x00", 2)) + record(0, 0x0FF0, sixteen) + eof
            << "LastAdrs[0x0001:8FFF] ErasePage:100";
        // The highest byte, 0x1000F, is written under the first base. The second type 04 record
        // returns to base 0 and must not lower the result to 0x100F.
        QTest::newRow("type 04 base, then back to 0")
            << upper1 + record(0, 0x0000, sixteen) + record(4, 0, QByteArray("\x00\x00", 2)) +
                   record(0, 0x1000, sixteen) + eof
            << "LastAdrs[0x0001:000F] ErasePage:065";
        QTest::newRow("start address records pass")
            << record(0, 0x0400, sixteen) + record(3, 0, QByteArray(4, '\0')) +
                   record(5, 0, QByteArray(4, '\0')) + eof
            << "LastAdrs[0x0000:040F] ErasePage:002";
        // Written out by hand to get lower-case digits and bare LF. The checksum still holds: 10 +
        // FC is 10C, and the low byte 0C needs F4 to sum to zero.
        QTest::newRow("lower-case digits, LF")
            << QByteArray(":020000040001f9\n:10fc000000000000000000000000000000000000f4\n:00000001ff\n")
            << "LastAdrs[0x0001:FC0F] ErasePage:128";
        // The trimmed record loses its own line end, the three CRs then end it and add two blank
        // lines, and the end record closes the text with no line end at all.
        QTest::newRow("CR only, blank lines") << record(0, 0x0400, sixteen).trimmed() + "\r\r\r:00000001FF"
                                              << "LastAdrs[0x0000:040F] ErasePage:002";
        // With no type 02 record the address runs on past 0xFFFF: 0xFFF8 + 0x0F = 0x10007, in page
        // 64, so 65 pages. It must not wrap round to 0x0007.
        QTest::newRow("record across 64 KiB, linear")
            << record(0, 0xFFF8, sixteen) + eof << "LastAdrs[0x0001:0007] ErasePage:065";
        QTest::newRow("record across 64 KiB after type 04")
            << record(4, 0, QByteArray("\x00\x00", 2)) + record(0, 0xFFF8, sixteen) + eof
            << "LastAdrs[0x0001:0007] ErasePage:065";
        // Addresses 0x0108 to 0x010F are written twice with 0x11. Such a rewrite is accepted
        // because it changes nothing.
        QTest::newRow("overlap with the same bytes")
            << record(0, 0x0100, sixteen) + record(0, 0x0108, QByteArray(16, '\x11')) + eof
            << "LastAdrs[0x0000:0117] ErasePage:001";
        QTest::newRow("blanks after records, byte order mark")
            << "\xEF\xBB\xBF" + record(0, 0x0400, sixteen).replace("\r\n", "  \r\n") + ":00000001FF\t\r\n"
            << "LastAdrs[0x0000:040F] ErasePage:002";
        // Reading stops at the end record. If the record at 0x7C00 counted, the result would be 32
        // pages, and the garbage line would be refused.
        QTest::newRow("whatever follows the end record")
            << record(0, 0x0400, sixteen) + eof + "garbage\r\n" + record(0, 0x7C00, sixteen)
            << "LastAdrs[0x0000:040F] ErasePage:002";
    }
    void analyse()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, status);
        const HexAnalysis a = AnalyseHexData(data);
        // The text is compared before the valid flag so that a wrongly refused image fails with
        // its fault message in the output.
        QCOMPARE(a.statusText, status);
        QVERIFY(a.valid);
        // The status ends in three decimal digits, so "016" is read as 16 and checked against the
        // numeric field.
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
        // The offsets used in the rows below depend on this layout: colon at 0, count at 1,
        // address at 3, type at 7, data from 9 to 40, checksum at 41, then CR LF, 45 characters in
        // all.
        const QByteArray d = record(0, 0x0000, QByteArray(16, '\x22'));

        QTest::newRow("empty file") << QByteArray() << "Invalid HEX line 1: no end-of-file record";
        QTest::newRow("text file") << QByteArray("Firmware notes\r\nversion 2\r\n")
                                   << "Invalid HEX line 1: no record mark";
        QTest::newRow("end record alone") << eof << "Invalid HEX line 1: no data record";
        QTest::newRow("cut before the end record") << d + d << "Invalid HEX line 3: no end-of-file record";
        // The 21 characters are a colon and 20 digits. Ten whole bytes pass the length and
        // odd-digit checks, so the fault is the count: 16 data bytes are promised and 5 are there
        // before the checksum.
        QTest::newRow("cut inside a record") << d + d.left(21) << "Invalid HEX line 2: byte count";
        // The right checksum is D0, since 0x10 + 16 * 0x22 = 0x230. The copy is needed because
        // replace() changes the array it is called on and d is const.
        QTest::newRow("checksum") << d + QByteArray(d).replace(41, 2, "00") + eof
                                  << "Invalid HEX line 2: checksum";
        // Count 0x11 promises 17 data bytes where 16 follow. The checksum no longer fits either,
        // so this row also fixes the order: the count is reported first.
        QTest::newRow("byte count") << QByteArray(d).replace(1, 2, "11") + eof
                                    << "Invalid HEX line 1: byte count";
        QTest::newRow("not hex") << QByteArray(d).replace(10, 1, "G") + eof
                                 << "Invalid HEX line 1: not a hex digit";
        QTest::newRow("blank inside a record")
            << QByteArray(d).replace(10, 1, " ") + eof << "Invalid HEX line 1: not a hex digit";
        // Four bytes are present, but the shortest record has five: count, two for the address,
        // type and checksum.
        QTest::newRow("too short") << QByteArray(":00000001\r\n") << "Invalid HEX line 1: record too short";
        QTest::newRow("odd digits") << QByteArray(":00000001FF0\r\n")
                                    << "Invalid HEX line 1: odd number of digits";
        QTest::newRow("record type 06")
            << d + record(6, 0, QByteArray(2, '\0')) + eof << "Invalid HEX line 2: record type 06";
        // A type 04 record carries exactly two data bytes.
        QTest::newRow("type 04 of 4 bytes")
            << record(4, 0, QByteArray(4, '\0')) + d + eof << "Invalid HEX line 1: byte count";
        QTest::newRow("empty data record")
            << d + record(0, 0x10, {}) + eof << "Invalid HEX line 2: byte count";
        QTest::newRow("at 0x20000") << record(4, 0, QByteArray("\x00\x02", 2)) + d + eof
                                    << "Invalid HEX line 2: outside the 128 KiB flash";
        // The record starts inside the flash at 0x1FFF0 + 8 = 0x1FFF8 but ends at 0x20007, so the
        // check has to cover the last byte as well as the first.
        QTest::newRow("last byte past the flash")
            << record(2, 0, QByteArray("\x1F\xFF", 2)) + record(0, 0x0008, QByteArray(16, '\0')) + eof
            << "Invalid HEX line 2: outside the 128 KiB flash";
        QTest::newRow("segment above the flash") << record(2, 0, QByteArray("\x20\x00", 2)) + d + eof
                                                 << "Invalid HEX line 2: outside the 128 KiB flash";
        // The same addresses pass in analyse_data when no type 02 base is set. Under a segment
        // base the offset is 16 bits wide, so a record running past 0xFFFF is refused even with
        // base 0.
        QTest::newRow("record across 64 KiB of a segment")
            << record(2, 0, QByteArray("\x00\x00", 2)) + record(0, 0xFFF8, QByteArray(16, '\0')) + eof
            << "Invalid HEX line 2: crosses a 64 KiB boundary of its segment";
        QTest::newRow("overlap with other bytes")
            << d + record(0, 0x0008, QByteArray(4, '\x22')) + record(0, 0x000C, QByteArray(4, '\x23')) + eof
            << "Invalid HEX line 3: rewrites 0x000C with other bytes than line 1";
        // One mark at the start is dropped; a second one is ordinary text and not a colon.
        QTest::newRow("byte order mark twice")
            << "\xEF\xBB\xBF\xEF\xBB\xBF" + d + eof << "Invalid HEX line 1: no record mark";
        QTest::newRow("blank before a record") << " " + d + eof << "Invalid HEX line 1: no record mark";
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
        // A refused image still counts as readable. imageFile() has the opposite case, a file that
        // can't be opened.
        QVERIFY(a.readable);
        QCOMPARE(a.faultLine, status.section(QLatin1Char(' '), 3, 3).chopped(1).toInt());
    }

    // Every image form against the reference reader: what the check says the image writes is
    // what srec_cat reads from the lines the loader is sent, byte for byte and hole for hole. An
    // image refused for a rewritten byte is refused by srec_cat too.
    void matchesSrecCat_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        using MakeHex::record;
        const QString srec = QStringLiteral("srec_cat");
        const QString objcopy = QStringLiteral("objcopy");
        const QByteArray eof = ":00000001FF\r\n";
        // Fixed seeds, and different content in a and b, so that data placed at a wrong address
        // shows up as a mismatch.
        const QByteArray a = randomBytes(16, 1), b = randomBytes(32, 2);
        QTest::newRow("objcopy 20 KiB")
            << madeBy({objcopy, "-I", "binary", "-O", "ihex", "{in}", "{out}"}, 20480, 3) << true;
        QTest::newRow("objcopy 100 KiB, type 02")
            << madeBy({objcopy, "-I", "binary", "-O", "ihex", "{in}", "{out}"}, 102400, 4) << true;
        QTest::newRow("srec_cat type 04")
            << madeBy({srec, "{in}", "-binary", "-o", "{out}", "-intel"}, 102400, 5) << true;
        QTest::newRow("srec_cat type 02")
            << madeBy({srec, "{in}", "-binary", "-o", "{out}", "-intel", "--address-length=3"}, 102400, 6)
            << true;
        // 40960 bytes end at 0x9FFF, so 16-bit addresses are enough.
        QTest::newRow("srec_cat 16-bit")
            << madeBy({srec, "{in}", "-binary", "-o", "{out}", "-intel", "--address-length=2"}, 40960, 7)
            << true;
        QTest::newRow("srec_cat 32-byte records across a page")
            << madeBy({srec, "{in}", "-binary", "-offset", "0x3FF0", "-o", "{out}", "-intel", "-obs=32"}, 100,
                      8)
            << true;
        // The data runs from 0xFF00 to 0x102E7 and so passes 0x10000.
        QTest::newRow("srec_cat 255-byte records across 64 KiB")
            << madeBy({srec, "{in}", "-binary", "-offset", "0xFF00", "-o", "{out}", "-intel", "-obs=255"},
                      1000, 9)
            << true;
        // 0x1F000 + 4096 = 0x20000, so the last byte written is 0x1FFFF, the highest the flash
        // has.
        QTest::newRow("srec_cat up to the last byte")
            << madeBy({srec, "{in}", "-binary", "-offset", "0x1F000", "-o", "{out}", "-intel"}, 4096, 10)
            << true;
        // If the first record wrapped at 64 KiB, its second half would land on 0x0000 to 0x0007,
        // where the second record writes.
        QTest::newRow("record across 64 KiB, no extended address")
            << record(0, 0xFFF8, a) + record(0, 0x0000, a) + eof << true;
        QTest::newRow("record across 64 KiB after type 04")
            << record(4, 0, QByteArray("\x00\x00", 2)) + record(0, 0xFFF0, b) + eof << true;
        // The highest byte, 0x1001F, is written by the middle record, and the gaps between the
        // three test the map of written bytes.
        QTest::newRow("records out of order, holes")
            << record(0, 0x2000, a) + record(4, 0, QByteArray("\x00\x01", 2)) + record(0, 0x0010, b) +
                   record(4, 0, QByteArray("\x00\x00", 2)) + record(0, 0x0100, a) + eof
            << true;
        // The base is 0x1234 shifted left by four, 0x12340, so the data starts at 0x12350.
        QTest::newRow("type 02 base")
            << record(2, 0, QByteArray("\x12\x34", 2)) + record(0, 0x0010, b) + eof << true;
        QTest::newRow("overlap with the same bytes")
            << record(0, 0x0100, b) + record(0, 0x0110, b.mid(16)) + eof << true;
        QTest::newRow("start addresses, lower case, LF")
            << (record(0, 0x0400, a) + record(3, 0, QByteArray(4, '\x01')) +
                record(5, 0, QByteArray(4, '\x02')) + eof)
                   .toLower()
                   .replace("\r\n", "\n")
            << true;
        QTest::newRow("CR only, blank lines")
            << record(0, 0x0400, a).replace("\r\n", "\r\r\r") + ":00000001FF" << true;
        QTest::newRow("blanks at line ends")
            << record(0, 0x0040, b).replace("\r\n", " \t \r\n") + eof << true;
        QTest::newRow("UTF-8 byte order mark") << "\xEF\xBB\xBF" + record(0, 0x0040, b) + eof << true;
        QTest::newRow("records after the end record")
            << record(0, 0x0040, a) + eof + record(0, 0x0080, a) + eof << true;
        // Bytes 0x0108 to 0x0117 are already written from b, and a puts different ones there.
        QTest::newRow("overlap with other bytes")
            << record(0, 0x0100, b) + record(0, 0x0108, a) + eof << false;
    }
    void matchesSrecCat()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        // Fails here when a tool made no image, before the empty text can be mistaken for a fault
        // in the analysis.
        QVERIFY(!text.isEmpty());
        const HexAnalysis a = AnalyseHexData(text);
        QCOMPARE(a.valid, valid);
        if (!valid) {
            QVERIFY(!srecCatMemory(text, "0xFF"));
            return;
        }
        // The reference reads the lines of the send plan and not the original text, so blanks
        // dropped, marks removed and the stop at the end record are tested along with the
        // analysis.
        QByteArray sent;
        for (const HexSendLine& line : HexSendPlan(text))
            sent += line.text + "\r\n";
        // Two fills tell a hole from data: a hole reads FF in the first and 00 in the second,
        // while a written byte, even FF or 00, reads the same in both.
        const std::optional<QByteArray> ff = srecCatMemory(sent, "0xFF");
        const std::optional<QByteArray> zero = srecCatMemory(sent, "0x00");
        QVERIFY(ff && zero);
        // The size is checked first because the loop below indexes both arrays up to HexFlashSize.
        QCOMPARE(ff->size(), qsizetype(HexFlashSize));
        // Matches the image filled with FF, so the analysis must hold 0xFF where no record writes.
        QVERIFY(a.memory == *ff);
        quint32 highest = 0;
        for (quint32 i = 0; i < HexFlashSize; ++i) {
            // The cast matters where char is signed: there the byte would be -1 and never equal
            // 0xFF.
            const bool hole = quint8(ff->at(i)) == 0xFF && zero->at(i) == 0;
            QVERIFY2(a.written.at(i) == !hole, qPrintable(QString::number(i, 16)));
            if (!hole)
                highest = i;
        }
        QCOMPARE(a.lastAddress, highest);
    }

    void imageFile()
    {
        const HexAnalysis a = AnalyseHexImage(imagePath);
        QVERIFY(a.readable && a.valid);
        QCOMPARE(a.upper, 0x0001);
        // The highest record (0x13F80), not the last data record in the file (0x10100).
        QCOMPARE(a.lower, 0x3F8F);
        // Upper half 0x0001 and lower half 0x3F8F joined. The address lies in page 79, hence the
        // 80 in the status.
        QCOMPARE(a.lastAddress, 0x13F8Fu);
        QCOMPARE(a.statusText, QStringLiteral("LastAdrs[0x0001:3F8F] ErasePage:080"));
        // The same image with LF line ends gives the same result.
        QByteArray lf = fixture();
        lf.replace("\r\n", "\n");
        QCOMPARE(AnalyseHexData(lf).statusText, a.statusText);

        const QString missing = QStringLiteral(FIXTURES_DIR "/missing.hex");
        const HexAnalysis none = AnalyseHexImage(missing);
        QVERIFY(!none.readable);
        // Even without an image the count is 1, not 0.
        QCOMPARE(none.erasePageCount, 1);
        QCOMPARE(none.statusText, QStringLiteral("Can't open ... ") + missing);
    }

    void sendPlan_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<QByteArrayList>("addresses");

        // These records are spelled out instead of made by the helper, so the plan is compared
        // with literal text.
        const QByteArray ela = ":020000040001F9";
        const QByteArray d1 = ":10FFF000000102030405060708090A0B0C0D0E0F89";
        const QByteArray d0 = ":10000000000102030405060708090A0B0C0D0E0F78";
        const QByteArray eof = ":00000001FF";
        // Before a type 04 record the address text is the bare offset, ":0000"; after it the upper
        // half is put in front. Records without data have an empty one. The d0 after the end
        // record is not in the plan.
        QTest::newRow("CR LF, stops after end of file")
            << QByteArray(d0 + "\r\n" + ela + "\r\n" + d1 + "\r\n" + eof + "\r\n" + d0 + "\r\n")
            << QByteArrayList{d0, ela, d1, eof} << QByteArrayList{":0000", "", "0x0001:FFF0", ""};
        QTest::newRow("LF line ends")
            << QByteArray(ela + "\n" + d1 + "\n" + eof + "\n") << QByteArrayList{ela, d1, eof}
            << QByteArrayList{"", "0x0001:FFF0", ""};
        QTest::newRow("CR line ends")
            << QByteArray(ela + "\r" + d1 + "\r" + eof) << QByteArrayList{ela, d1, eof}
            << QByteArrayList{"", "0x0001:FFF0", ""};
        // The blank line keeps its place as an entry with empty text.
        QTest::newRow("blank line is sent") << QByteArray(d0 + "\r\n\r\n" + eof + "\r\n")
                                            << QByteArrayList{d0, "", eof} << QByteArrayList{":0000", "", ""};
        // The plan does not judge the image: it simply ends with the text, where AnalyseHexData
        // refuses. The final CR LF adds no empty entry.
        QTest::newRow("no end-of-file record") << QByteArray(d0 + "\r\n" + d1 + "\r\n")
                                               << QByteArrayList{d0, d1} << QByteArrayList{":0000", ":FFF0"};
        // The address is cut from characters 3 to 6 of the line, not counted from the colon. The
        // leading blank shifts it, so ":0fff" comes out where the record holds fff0. The case of
        // the digits is kept.
        QTest::newRow("text kept, blanks at the end dropped")
            << QByteArray(" :10fff0000001 \t\r\n") << QByteArrayList{" :10fff0000001"}
            << QByteArrayList{":0fff"};
        QTest::newRow("byte order mark not sent") << QByteArray("\xEF\xBB\xBF" + d0 + "\r\n" + eof + "\r\n")
                                                  << QByteArrayList{d0, eof} << QByteArrayList{":0000", ""};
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
        // Checked before the entries are indexed, since the calls below reach up to index 6.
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

// Runs the slots without a GUI application, so no display is needed. The moc file is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHexImage)
#include "tst_heximage.moc"
