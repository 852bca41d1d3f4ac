// SPDX-FileCopyrightText: 2026 VORNEK
// SPDX-License-Identifier: Apache-2.0
#include "keycodes/KeyCodeFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

Q_DECLARE_METATYPE(KeyRow)

// Shown by QCOMPARE when rows differ.
char* toString(const KeyRow& row)
{
    return QTest::toString(QStringList{row.code, row.delimiter, row.repeat, row.comment}.join(u'|'));
}

namespace {
QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(FIXTURES_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}
} // namespace

// The key-code table file: what is written, what is read back, and the failures the window reports.
class TestKeyCodeFile : public QObject
{
    Q_OBJECT

private slots:
    void formatWritesUpToLastCode()
    {
        KeyTable table;
        table.setRow(5, KeyRow{"X5", "ETX", "Rep", "five"});
        table.setRow(2, KeyRow{"", "LF", "Rep", "no code"});
        QCOMPARE(KeyCodeFile::format(table), QByteArray("KC:01,\"\",DLM:0,REP:0,CMT:\r\n"
                                                        "KC:02,\"\",DLM:0,REP:0,CMT:\r\n"
                                                        "KC:03,\"\",DLM:0,REP:0,CMT:\r\n"
                                                        "KC:04,\"\",DLM:0,REP:0,CMT:\r\n"
                                                        "KC:05,\"X5\",DLM:3,REP:1,CMT:five\r\n"));
        QCOMPARE(KeyCodeFile::format(KeyTable()), QByteArray());
        // NONE and unknown texts are saved as code 0; only "Rep" repeats.
        QCOMPARE(KeyCodeFile::formatLine(70, KeyRow{"Z", "NONE", "rep", ""}),
                 QByteArray("KC:70,\"Z\",DLM:0,REP:0,CMT:"));
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("key");
        QTest::addColumn<KeyRow>("expected");
        QTest::addColumn<int>("lastUsed"); // nothing is set beyond this key

        QTest::newRow("all fields") << QByteArray("KC:03,\"AB\",DLM:2,REP:1,CMT:Power\r\n") << 3
                                    << KeyRow{"AB", "LF", "Rep", "Power"} << 3;
        QTest::newRow("comment with commas, quotes and markers")
            << QByteArray("KC:01,\"A\",DLM:1,REP:0,CMT:a,\"b\",DLM:3,REP:1,CMT:x\r\n") << 1
            << KeyRow{"A", "CR", " - ", "a,\"b\",DLM:3,REP:1,CMT:x"} << 1;
        QTest::newRow("marker inside the code is misread")
            << QByteArray("KC:01,\"xDLM:3\",DLM:1,REP:0,CMT:\r\n") << 1 << KeyRow{"xDLM:3", "ETX", " - ", ""}
            << 1;
        QTest::newRow("quote and comma cut the code")
            << QByteArray("KC:01,\"a\",b\",DLM:1,REP:0,CMT:\r\n") << 1 << KeyRow{"a", "CR", " - ", ""} << 1;
        QTest::newRow("code starting with a comma is empty")
            << QByteArray("KC:01,\",b\",DLM:1,REP:0,CMT:c\r\n") << 1 << KeyRow{} << 0;
        QTest::newRow("delimiter 4 loads as CRLF")
            << QByteArray("KC:01,\"A\",DLM:4,REP:2,CMT:\r\n") << 1 << KeyRow{"A", "CRLF", " - ", ""} << 1;
        QTest::newRow("fields in any order, some missing")
            << QByteArray("KC:02,\"A\",CMT:c,REP:1\r\n") << 2 << KeyRow{"A", "CRLF", "Rep", "c,REP:1"} << 2;
        QTest::newRow("no closing quote: no code") << QByteArray("KC:02,\"A\r\n") << 2 << KeyRow{} << 0;
        QTest::newRow("one-digit key number is key 1")
            << QByteArray("KC:5,\"A\",DLM:1,REP:0,CMT:\r\n") << 1 << KeyRow{"A", "CR", " - ", ""} << 1;
        QTest::newRow("key 0 skipped") << QByteArray("KC:00,\"A\",DLM:1\r\nKC:02,\"B\",DLM:0\r\n") << 2
                                       << KeyRow{"B", "CRLF", " - ", ""} << 2;
        QTest::newRow("key above 70 ends the reading")
            << QByteArray("KC:02,\"B\",DLM:0\r\nKC:71,\"X\",DLM:0\r\nKC:03,\"C\",DLM:0\r\n") << 2
            << KeyRow{"B", "CRLF", " - ", ""} << 2;
        QTest::newRow("later line wins, empty code does not clear")
            << QByteArray("KC:04,\"A\",DLM:1\r\nKC:04,\"B\",DLM:2\r\nKC:04,\"\",DLM:3\r\n") << 4
            << KeyRow{"B", "LF", " - ", ""} << 4;
        QTest::newRow("other lines skipped")
            << QByteArray("\r\n KC:01,\"A\",DLM:1\r\nkc:01,\"B\"\r\nKC:01,\"C\",DLM:3\r\n") << 1
            << KeyRow{"C", "ETX", " - ", ""} << 1;
        // A file edited on another system: LF alone ends a line too, so every key is read.
        QTest::newRow("LF line ends")
            << QByteArray("KC:01,\"A\",DLM:1,REP:0,CMT:x\nKC:02,\"B\",DLM:2,REP:1,CMT:y\n") << 2
            << KeyRow{"B", "LF", "Rep", "y"} << 2;
        QTest::newRow("CR line ends, no final line end")
            << QByteArray("KC:01,\"A\",DLM:1\rKC:02,\"B\",DLM:2,REP:1,CMT:y") << 2
            << KeyRow{"B", "LF", "Rep", "y"} << 2;
        QTest::newRow("CP932 code and comment")
            << QByteArray("KC:01,\"\x83\x65\x83\x8c\x83\x72\",DLM:0,REP:0,CMT:\x93\x64\x8c\xb9\r\n") << 1
            << KeyRow{QStringLiteral("テレビ"), "CRLF", " - ", QStringLiteral("電源")} << 1;
    }
    void parse()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, key);
        const KeyTable table = KeyCodeFile::parse(data);
        QFETCH(KeyRow, expected);
        QCOMPARE(table.row(key), expected);
        QFETCH(int, lastUsed);
        QCOMPARE(table.lastUsedKey(), lastUsed);
    }

    // A table written by the tool reads back as it was, and writing it again gives the same bytes.
    void fixtureReadsAndRewritesUnchanged()
    {
        const QByteArray bytes = fixture("table.Csv");
        QVERIFY(!bytes.isEmpty());
        const KeyTable table = KeyCodeFile::parse(bytes);
        QCOMPARE(table.row(1), (KeyRow{"PWR", "CRLF", " - ", QStringLiteral("電源")}));
        QCOMPARE(table.row(2), (KeyRow{"VOL+", "ETX", "Rep", QStringLiteral("音量 上げ, \"大\"")}));
        QVERIFY(table.row(3).isEmpty());
        QCOMPARE(table.row(4), (KeyRow{QStringLiteral("テレビ"), "LF", " - ", "CMT: DLM:3 REP:1"}));
        QCOMPARE(table.row(5), (KeyRow{"a,b", "CR", "Rep", ""}));
        QCOMPARE(table.lastUsedKey(), 5);
        QCOMPARE(KeyCodeFile::format(table), bytes);
    }

    void writeAndReadRoundTrip()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("keys.Csv"));

        KeyTable table;
        table.setRow(
            1, KeyRow{QStringLiteral("リモコン1"), "CR", "Rep", QStringLiteral("コメント, \"引用\" CMT:x")});
        table.setRow(3, KeyRow{"", "ETX", "Rep", "dropped"});
        table.setRow(70, KeyRow{"\"q\"", "NONE", " - ", ""});
        QVERIFY(QFile(path).open(QIODevice::WriteOnly)); // an older file is replaced
        QString error;
        QVERIFY2(KeyCodeFile::write(path, table, &error), qPrintable(error));
        // Saving drops what a key without a code held, in the table the grid shows as well.
        QVERIFY(table.row(3).isEmpty());

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes.count("\r\n"), 70);
        QVERIFY(bytes.startsWith("KC:01,\"\x83\x8a\x83\x82\x83\x52\x83\x93"
                                 "1\",DLM:1,REP:1,CMT:"));

        KeyTable loaded;
        loaded.setRow(10, KeyRow{"stale", "", "", ""});
        const auto result = KeyCodeFile::read(path, loaded);
        QCOMPARE(result.status, KeyCodeFile::ReadStatus::Loaded);
        // NONE is saved as code 0 and so comes back as CRLF; all else is as written.
        table.setCell(70, KeyTable::ColDelimiter, QStringLiteral("CRLF"));
        QCOMPARE(loaded, table);
    }

    // Bytes that are no CP932 characters (0x80, 0xA0, 0xFD to 0xFF, a lead byte whose trail byte
    // is not one, a lone lead byte at the end of a field) and SUB/DEL come back from a save
    // exactly as they were read: a table read is written byte for byte.
    void foreignBytesRoundTrip()
    {
        const QByteArray file = "KC:01,\"\x80\xA0\xFD\xFE\xFF\",DLM:1,REP:0,CMT:\x81\x7F tail\r\n"
                                "KC:02,\"A\x1A\x1C\x7F\x82\xA0\x83\",DLM:0,REP:1,CMT:\x88\xA0\xEF\xBF\r\n";
        KeyTable table = KeyCodeFile::parse(file);
        QCOMPARE(table.row(2).code.left(1), QStringLiteral("A"));
        QCOMPARE(KeyCodeFile::format(table), file);
    }

    // A table saved as UTF-8 (the Linux editors' default) reads as UTF-8, never garbled; with or
    // without a byte order mark.
    void utf8File()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("u.Csv"));
        for (const QByteArray& bom : {QByteArray(), QByteArray("\xEF\xBB\xBF")}) {
            writeFile(path,
                      bom +
                          "KC:01,\"\xE9\x9B\xBB\xE6\xBA\x90\",DLM:1,REP:1,CMT:\xE3\x83\xA1\xE3\x83\xA2\r\n");
            KeyTable table;
            QCOMPARE(KeyCodeFile::read(path, table).status, KeyCodeFile::ReadStatus::Loaded);
            QCOMPARE(table.row(1), (KeyRow{QStringLiteral("電源"), "CR", "Rep", QStringLiteral("メモ")}));
        }
    }

    // Files that are not what the reader expects are refused before they are read, whatever
    // they are; the table comes back empty.
    void hostileFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("missing") << "missing" << int(KeyCodeFile::ReadStatus::Missing);
        QTest::newRow("folder") << "folder" << int(KeyCodeFile::ReadStatus::NotRegular);
        QTest::newRow("fifo (would block)") << "fifo" << int(KeyCodeFile::ReadStatus::NotRegular);
        QTest::newRow("/dev/zero (endless)") << "zero" << int(KeyCodeFile::ReadStatus::NotRegular);
        QTest::newRow("above the cap") << "large" << int(KeyCodeFile::ReadStatus::TooLarge);
        QTest::newRow("at the cap") << "cap" << int(KeyCodeFile::ReadStatus::Loaded);
        QTest::newRow("UTF-8 outside CP932") << "utf8foreign" << int(KeyCodeFile::ReadStatus::Unsupported);
    }

    void hostileFiles()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("t.Csv"));
        if (kind == u"folder") {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("t.Csv")));
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"zero") {
            path = QStringLiteral("/dev/zero");
        } else if (kind == u"large" || kind == u"cap") {
            // One key with a huge comment: the size decides, not the content.
            QByteArray line = "KC:01,\"A\",DLM:0,REP:0,CMT:";
            line += QByteArray(FileIo::TableFileCap - line.size() + (kind == u"large" ? 1 : 0), 'x');
            writeFile(path, line);
        } else if (kind == u"utf8foreign") {
            writeFile(path, "KC:01,\"caf\xC3\xA9\",DLM:0,REP:0,CMT:\r\n");
        }
        KeyTable table;
        table.setRow(1, KeyRow{"stale", "", "", ""});
        const auto result = KeyCodeFile::read(path, table);
        QCOMPARE(int(result.status), status);
        if (status == int(KeyCodeFile::ReadStatus::Loaded)) {
            QCOMPARE(table.row(1).code, QStringLiteral("A"));
            return;
        }
        QCOMPARE(table, KeyTable());
        if (result.failed())
            QVERIFY(KeyCodeFile::openErrorText(path, result).startsWith(QStringLiteral("Can't Open ! ... ")));
    }

    void writeFailure()
    {
        QTemporaryDir dir;
        KeyTable table;
        table.setRow(1, KeyRow{"A", "", "", ""});
        QString error;
        QVERIFY(!KeyCodeFile::write(dir.filePath(QStringLiteral("missing/keys.Csv")), table, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(KeyCodeFile::saveErrorText(dir.filePath(QStringLiteral("missing/keys.Csv"))),
                 QStringLiteral("Can't Save ! ... keys.Csv"));
    }
};

QTEST_GUILESS_MAIN(TestKeyCodeFile)
#include "tst_keycodefile.moc"
